import { afterEach, describe, expect, it } from 'vitest';
import { redactPdf } from '../bridge/delivery';
import { installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import { recordingCore } from './fixtures';
import { gateOutcomes, sha256Hex, type LayerDeps } from './gates';
import { EMPTY_PASSWORD, ENCRYPTED_REMOVAL, GATE_EVALUATION_FAILED, LAYER_WITH_PASSWORD, runRemoval, type RemovalRequest } from './runRemoval';

afterEach(removeFakeBridge);

function request(fields: Partial<RemovalRequest> = {}): RemovalRequest {
  return {
    input: new Uint8Array([1]),
    out: '/out/a.pdf',
    sourceName: 'a.pdf',
    regionInputs: [{ page: 0, x: 1, y: 2, width: 3, height: 4, reason_code: 'NAME_LIST' }],
    stamps: [],
    anchorTsaUrl: null,
    preserveMetadata: false,
    removeLabels: false,
    encryptPassword: null,
    onStatus: () => undefined,
    verifySurvivors: () => [],
    survivorFailure: (s) => `still there: ${s.join(', ')}`,
    verifyThrewFailure: (e) => `check failed: ${String(e)}`,
    ...fields,
  };
}

describe('gateOutcomes', () => {
  it('reports each gate passed with the digest, targets only where counted', () => {
    expect(gateOutcomes(['text_survivors', 'scanned_reocr'], 'ab', { scanned_reocr: 2 })).toEqual([
      { gate: 'text_survivors', passed: true, bytes_sha256: 'ab' },
      { gate: 'scanned_reocr', passed: true, bytes_sha256: 'ab', targets: 2 },
    ]);
  });

  it('digests as lowercase hexadecimal SHA-256', async () => {
    expect(await sha256Hex(new TextEncoder().encode('abc'))).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
  });
});

describe('runRemoval', () => {
  it.each([
    ['an empty password', { encryptPassword: '' }, EMPTY_PASSWORD],
    ['a password with a searchable layer', { encryptPassword: 'pw', layerPages: new Set([0]) }, LAYER_WITH_PASSWORD],
    ['any other password', { encryptPassword: 'pw' }, ENCRYPTED_REMOVAL],
  ])('refuses %s before anything is prepared', async (_name, fields, text) => {
    const core = recordingCore();
    await expect(runRemoval(request(fields), core)).rejects.toThrow(text);
    expect(core.log).toEqual([]);
  });

  it.each([
    ['survivors', { verifySurvivors: () => ['Alice'] }, 'still there: Alice'],
    ['a survivor test that throws', { verifySurvivors: () => Promise.reject(new Error('boom')) }, 'check failed: Error: boom'],
    ['a refused tally', { stampTallyFailure: () => 'labels missing' }, 'labels missing'],
  ])('aborts on %s with the flow\u2019s text and commits nothing', async (_name, fields, reason) => {
    const core = recordingCore();
    const outcome = await runRemoval(request(fields), core);
    expect(outcome).toMatchObject({ ok: false, reason, deliveryId: 'd-1' });
    expect(core.aborts).toEqual([['d-1', reason]]);
    expect(core.commits).toEqual([]);
  });

  it('reports only text_survivors without a tally test, and stamp_tally when the flow accepts the tally', async () => {
    const plain = recordingCore();
    await runRemoval(request(), plain);
    expect(plain.commits[0]!.map((g) => g.gate)).toEqual(['text_survivors']);
    const stamped = recordingCore();
    const outcome = await runRemoval(
      request({ stampTallyFailure: () => null, stamps: [{ page: 0, rect: { x: 1, y: 2, width: 3, height: 4 }, text: 'X' }] }),
      stamped,
    );
    expect(stamped.commits[0]!.map((g) => g.gate)).toEqual(['text_survivors', 'stamp_tally']);
    expect(outcome).toMatchObject({ ok: true, tally: { applied: 0, unencodable: 0, overflow: 0 } });
  });

  it('sends three gates on one digest for a name list with a searchable layer, targets on the last only', async () => {
    const core = recordingCore();
    const layer: LayerDeps = {
      buildSearchableCandidate: async (r) => {
        core.log.push(`candidate pages=${[...r.layerPages].join(',')} drawBox=${String(r.drawBox)}`);
        return { prepared: core.delivery, record: { layer: { pages: [] }, candidateSha256: 'x' } };
      },
      confirmSearchableLayer: async () => ({ accepted: true, reason: '', confirmed: 7 }),
    };
    const outcome = await runRemoval(request({ layerPages: new Set([1]), stampTallyFailure: () => null }), { ...core, layer });
    expect(core.log[0]).toBe('candidate pages=1 drawBox=false');
    expect(core.commits[0]).toEqual([
      { gate: 'text_survivors', passed: true, bytes_sha256: 'e'.repeat(64) },
      { gate: 'stamp_tally', passed: true, bytes_sha256: 'e'.repeat(64) },
      { gate: 'ocr_layer_bound', passed: true, bytes_sha256: 'e'.repeat(64), targets: 7 },
    ]);
    expect(outcome).toMatchObject({ ok: true, layer: { pages: [] } });
  });

  // Boxes found in a scan's searchable layer: the picture is read again under
  // and beside them, on the pending bytes.
  describe('text found over a picture', () => {
    const rect = { x: 1, y: 2, width: 3, height: 4 };
    const pictured = [
      { page: 0, rect, text: 'Walker' },
      { page: 0, rect, text: 'Walker' },
      { page: 1, rect, text: 'Walker' },
    ];
    it.each([
      ['still readable', { survivors: ['Walker'], unexamined: [] }, '1 scanned item(s) still readable by OCR after redaction: Walker'],
      ['not re-read', { error: 'no canvas', survivors: [], unexamined: [] }, /could not re-OCR-verify the scanned redaction \(no canvas\)/],
    ])('refuses the output when its words are %s', async (_name, reading, reason) => {
      const core = recordingCore();
      const read: Uint8Array[] = [];
      const outcome = await runRemoval(request({ pictured }), {
        ...core,
        reocr: async (bytes, targets) => {
          read.push(bytes);
          expect(targets).toEqual(pictured);
          return reading;
        },
      });
      expect(outcome).toMatchObject({ ok: false, reason: typeof reason === 'string' ? reason : expect.stringMatching(reason) });
      expect(read).toEqual([core.delivery.bytes]);
      expect(core.commits).toEqual([]);
    });

    it('reports the re-reading with one target per box, and refuses where nothing can read pictures', async () => {
      const core = recordingCore();
      await runRemoval(request({ pictured }), { ...core, reocr: async () => ({ survivors: [], unexamined: [] }) });
      expect(core.commits[0]!.map((g) => [g.gate, g.targets])).toEqual([
        ['text_survivors', undefined],
        ['scanned_reocr', 2],
      ]);
      const blind = recordingCore();
      const outcome = await runRemoval(request({ pictured }), blind);
      expect(outcome).toMatchObject({ ok: false, reason: expect.stringContaining('text recognition is not available here') });
    });
  });

  it('never passes a searchable layer it cannot make: refused before anything is prepared', async () => {
    const core = recordingCore();
    await expect(runRemoval(request({ layerPages: new Set([0]) }), core)).rejects.toThrow(/searchable text layer cannot be made/);
    expect(core.log).toEqual([]);
  });

  it('aborts with the core\u2019s sentence when the commit is refused, and with a fixed reason when evaluation breaks', async () => {
    const refused = recordingCore();
    refused.refuseCommit(new Error('required gate text_survivors was not reported'));
    await expect(runRemoval(request(), refused)).rejects.toThrow('required gate text_survivors');
    expect(refused.aborts).toEqual([['d-1', 'required gate text_survivors was not reported']]);

    const broken = recordingCore();
    await expect(
      runRemoval(
        request({
          survivorFailure: () => {
            throw new Error('bad');
          },
          verifySurvivors: () => ['x'],
        }),
        broken,
      ),
    ).rejects.toThrow('bad');
    expect(broken.aborts).toEqual([['d-1', GATE_EVALUATION_FAILED]]);
    expect(broken.commits).toEqual([]);
  });
});

describe('the delivery wrappers', () => {
  it('abort a delivery whose prepared bytes cannot be read and surface the read error', async () => {
    const bridge = installFakeBridge({
      redact_pdf: () => ({ delivery_id: 'd-9', summary: {} }),
      pending_delivery_bytes: () => {
        throw new Error('no such delivery');
      },
      abort_delivery: () => {
        throw new Error('ignored');
      },
    });
    await expect(redactPdf(new Uint8Array([1]), '/o.pdf', [], true, 'a.pdf', null)).rejects.toThrow('no such delivery');
    expect(bridge.callsOf('abort_delivery')).toEqual([{ deliveryId: 'd-9', reason: 'could not read the prepared output' }]);
    expect(Object.keys(bridge.callsOf('redact_pdf')[0]!)).toEqual([
      'input',
      'outputPath',
      'sourceFilename',
      'regions',
      'drawBox',
      'preserveMetadata',
      'removeLabels',
      'anchorTsaUrl',
      'encryptPassword',
      'labels',
    ]);
  });
});
