import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeAnswer } from '../testing/fake-bridge';
import { applyRegions, type ApplyOptions } from './applyRegions';

afterEach(removeFakeBridge);

const options: ApplyOptions = { drawBox: true, preserveMetadata: false, removeLabels: true, anchorTsaUrl: null, template: '{name}.redacted' };
const doc = { path: '/cases/minutes.pdf', bytes: new Uint8Array([37, 80, 68, 70]) };
const regions = [{ page: 0, rect: { x: 10, y: 20, width: 30, height: 12 }, userCode: 'FOI_S47F' }];

function core(overrides: Record<string, FakeAnswer> = {}) {
  return installFakeBridge({
    pick_save_path: (args) => args.defaultPath,
    redact_pdf: () => ({ delivery_id: 'd1', summary: { all_passed: true } }),
    pending_delivery_bytes: () => new Uint8Array([1, 2, 3]).buffer,
    commit_delivery: () => ({ output_path: '/cases/minutes.redacted.pdf', all_passed: true }),
    abort_delivery: () => null,
    ...overrides,
  });
}

describe('applying hand-marked regions', () => {
  it('prepares the output beside the source with the regions and publishes it without a gate', async () => {
    const bridge = core();
    const applied = await applyRegions(doc, regions, options);
    expect(applied).toEqual({
      path: '/cases/minutes.redacted.pdf',
      bytes: new Uint8Array([1, 2, 3]),
      summary: { output_path: '/cases/minutes.redacted.pdf', all_passed: true },
    });
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['pick_save_path', 'redact_pdf', 'pending_delivery_bytes', 'commit_delivery']);
    expect(bridge.callsOf('redact_pdf')[0]).toEqual({
      input: doc.bytes,
      outputPath: '/cases/minutes.redacted.pdf',
      sourceFilename: 'minutes.pdf',
      regions: [{ page: 0, x: 10, y: 20, width: 30, height: 12, reason_code: 'MANUAL|FOI_S47F' }],
      drawBox: true,
      preserveMetadata: false,
      removeLabels: true,
      anchorTsaUrl: null,
      encryptPassword: null,
      labels: [],
    });
    expect(bridge.callsOf('commit_delivery')).toEqual([{ deliveryId: 'd1', gates: [], refuseIfExists: false }]);
  });

  it('does nothing when the save dialog is cancelled, and refuses a bad code before asking', async () => {
    const cancelled = core({ pick_save_path: () => null });
    expect(await applyRegions(doc, regions, options)).toBeNull();
    expect(cancelled.calls.map((c) => c.cmd)).toEqual(['pick_save_path']);
    const refused = core();
    await expect(applyRegions(doc, [{ ...regions[0]!, userCode: 'A|B' }], options)).rejects.toThrow('Code can\'t contain "|"');
    expect(refused.calls).toEqual([]);
  });

  it('aborts the prepared output when its bytes cannot be read or the commit is refused', async () => {
    const cases: Array<{ name: string; overrides: Record<string, FakeAnswer>; reason: string; error: string }> = [
      {
        name: 'unreadable bytes',
        overrides: {
          pending_delivery_bytes: () => {
            throw new Error('no such delivery');
          },
        },
        reason: 'could not read the prepared output',
        error: 'no such delivery',
      },
      {
        name: 'refused commit',
        overrides: {
          commit_delivery: () => {
            throw new Error('refusing to publish: a file already exists at the destination');
          },
        },
        reason: 'refusing to publish: a file already exists at the destination',
        error: 'refusing to publish',
      },
    ];
    for (const c of cases) {
      const bridge = core(c.overrides);
      await expect(applyRegions(doc, regions, options), c.name).rejects.toThrow(c.error);
      expect(bridge.callsOf('abort_delivery'), c.name).toEqual([{ deliveryId: 'd1', reason: c.reason }]);
    }
  });
});
