import { describe, expect, it } from 'vitest';
import type { PendingRegion, RegionInput } from '../find/reasonCodes';
import { toRegionInputs } from '../find/reasonCodes';
import {
  createApplyFlow,
  defaultApplyServices,
  MISSING_PASSWORD,
  securityWarning,
  type ApplyEditor,
  type ApplyServices,
  type ApplySettings,
  type Published,
  type ShownResult,
} from './apply';
import { noReocr } from './scanned';
import { recordingCore } from './fixtures';
import { scannedTargets } from './scanned';

const manual: PendingRegion = { page: 0, rect: { x: 10, y: 20, width: 30, height: 40 } };
const other: PendingRegion = { page: 1, rect: { x: 1, y: 1, width: 5, height: 5 } };
const punctuationOcr: PendingRegion = { page: 1, rect: { x: 5, y: 5, width: 9, height: 9 }, source: 'ocr', text: '\u2026--', userCode: null };

const plainSettings: ApplySettings = {
  drawBox: true,
  anchorTsaUrl: null,
  preserveMetadata: false,
  removeLabels: false,
  encrypt: false,
  password: '',
  searchable: true,
};

function setup(regions: PendingRegion[], settings: Partial<ApplySettings> = {}, services: Partial<ApplyServices> = {}, editorOver: Partial<ApplyEditor> = {}) {
  const core = recordingCore();
  const alerts: string[] = [];
  const results: Array<ShownResult | null> = [];
  const published: Published[] = [];
  let busy = false;
  const editor: ApplyEditor = {
    document: () => ({ path: '/docs/a.pdf', bytes: new Uint8Array([9]) }),
    pendingRegions: () => regions,
    annotations: () => ({ list: [], written: false }),
    placedSignatures: () => [],
    recognisedPages: () => [],
    selectedPages: () => [2, 0],
    busy: () => busy,
    setBusy: (on) => {
      busy = on;
    },
    setResult: (r) => results.push(r),
    setLastDelivery: () => undefined,
    publish: (p) => published.push(p),
    status: () => undefined,
    ...editorOver,
  };
  const flow = createApplyFlow(
    editor,
    () => ({ ...plainSettings, ...settings }),
    defaultApplyServices({
      pickOutputPath: async () => '/out/a.redacted.pdf',
      redactPdf: core.redactPdf as ApplyServices['redactPdf'],
      commitDelivery: core.commitDelivery,
      abortDelivery: core.abortDelivery,
      sha256Hex: core.sha256Hex,
      pageViewBoxes: async (_b, pages) => pages.map((index) => ({ index, viewBox: [0, 0, 600, 800] as [number, number, number, number] })),
      alert: async (text) => alerts.push(text),
      ...services,
    }),
    toRegionInputs,
    scannedTargets,
  );
  return { flow, core, alerts, results, published, isBusy: () => busy };
}

describe('Apply & verify', () => {
  it('commits manual regions with no gates and shows the published output, clearing only the regions it carried', async () => {
    const t = setup([manual, other]);
    const carried = toRegionInputs([manual]);
    const answer = await t.flow.applyAndVerify(carried);
    expect(t.core.commits).toEqual([[]]);
    expect(answer?.bytes).toBe(t.core.delivery.bytes);
    expect(t.published).toEqual([{ path: '/out/a.redacted.pdf', bytes: t.core.delivery.bytes, carried }]);
    expect(t.results.at(-1)).toMatchObject({ failed: false });
    expect(t.isBusy()).toBe(false);
  });

  it('redacts the document with its own annotations drawn in, those under the regions left to the burner, and says how many other comments go', async () => {
    const ink = {
      id: 'i',
      page: 0,
      kind: 'ink' as const,
      points: [
        [1, 1],
        [5, 5],
      ] as [number, number][],
      color: { r: 0, g: 0, b: 1 },
      width: 2,
    };
    const burned: unknown[][] = [];
    const t = setup(
      [manual],
      {},
      {
        burn: async (bytes, annotations, signatures, regions) => {
          burned.push([bytes, annotations, signatures, regions]);
          return { bytes, leftOut: 'Your own markup was left out of the output where a region covers it: an ink stroke on page 1.' };
        },
        otherComments: async () => 2,
      },
      { annotations: () => ({ list: [ink], written: true }) },
    );
    const carried = toRegionInputs([manual]);
    await t.flow.applyAndVerify(carried);
    expect(burned).toEqual([[new Uint8Array([9]), [ink], [], carried]]);
    expect(t.results.at(-1)).toMatchObject({
      failed: false,
      removedComments: 2,
      leftOutMarkup: 'Your own markup was left out of the output where a region covers it: an ink stroke on page 1.',
    });
  });

  it.each([
    ['stops before any file name is asked for', false, ['ask Approval'], []],
    ['writes the output from the bytes without the signature', true, ['ask Approval', 'pick', 'strip'], ['redact password=null', 'commit d-1']],
  ] as const)('on a signed document, says first that the output will not carry the signature; on %s', async (_, go, order, sent) => {
    const steps: string[] = [];
    const t = setup(
      [manual],
      {},
      {
        signedFields: async () => ['Approval'],
        askUnsignedOutput: async (names) => (steps.push(`ask ${names.join(', ')}`), go),
        pickOutputPath: async () => (steps.push('pick'), '/out/a.redacted.pdf'),
        withoutSignatures: async (bytes) => (steps.push('strip'), bytes),
      },
    );
    const answer = await t.flow.applyAndVerify(toRegionInputs([manual]));
    expect(answer === null).toBe(!go);
    expect(steps).toEqual(order);
    expect(t.core.log).toEqual(sent);
    expect(t.isBusy()).toBe(false);
  });

  it('makes nothing while typed form values wait and the person does not apply them', async () => {
    const t = setup([manual], {}, {}, { settleTypedValues: async () => false });
    expect(await t.flow.applyAndVerify(toRegionInputs([manual]))).toBeNull();
    expect(t.core.log).toEqual([]);
    expect(t.isBusy()).toBe(false);
  });

  it('prepares, aborts and warns once when scanned regions carry no usable recorded text', async () => {
    const t = setup([manual, punctuationOcr]);
    await t.flow.applyPending();
    const reason =
      '1 of 1 scanned redaction(s) carry no usable recorded text to verify against, so their removal cannot be confirmed \u2014 run the scan again and re-select the words';
    expect(t.core.log).toEqual(['redact password=null', 'abort d-1']);
    expect(t.core.aborts).toEqual([['d-1', reason]]);
    expect(t.alerts).toEqual([securityWarning(reason)]);
    expect(t.alerts[0]).toBe(
      `\u26a0 SECURITY WARNING\n\n${reason}\n\nNothing was saved: the unverified output was never written to disk. Redo the redaction over the flagged content and apply again.`,
    );
    expect(t.results.at(-1)?.summary.warnings.at(-1)).toBe(`Post-redaction gate: ${reason}`);
    expect(t.results.at(-1)).toMatchObject({ failed: true, summary: { all_passed: false, audit_v2_view: null } });
    expect(t.published).toEqual([]);
  });

  it('fails closed when scanned words cannot be re-read here', async () => {
    const t = setup([{ ...punctuationOcr, text: 'Smith' }], { searchable: false }, { reocr: noReocr });
    await t.flow.applyPending();
    expect(t.core.commits).toEqual([]);
    expect(t.core.aborts[0]![1]).toMatch(/^could not re-OCR-verify the scanned redaction \(text recognition is not available here\)/);
  });

  it('takes the plain path with the password when encrypt is on, reads the gate and the tab through decryption', async () => {
    const decrypted = new Uint8Array([7, 7]);
    const seen: Uint8Array[] = [];
    const t = setup([manual], { encrypt: true, password: 'pw' }, { decryptPdf: async () => decrypted });
    await t.flow.applyAndVerify(toRegionInputs([manual]), async (bytes) => {
      seen.push(bytes);
      return { ok: true, gates: ['pii_survivors'] };
    });
    expect(t.core.log[0]).toBe('redact password=pw');
    expect(seen).toEqual([decrypted]);
    expect(t.core.commits[0]).toEqual([{ gate: 'pii_survivors', passed: true, bytes_sha256: 'e'.repeat(64) }]);
    expect(t.published[0]!.bytes).toBe(decrypted);
  });

  it('refuses a gate on encrypted output it cannot decrypt, never passing it', async () => {
    const t = setup([manual], { encrypt: true, password: 'pw' }, { decryptPdf: () => Promise.reject(new Error('bad password')) });
    await t.flow.applyAndVerify(toRegionInputs([manual]), async () => ({ ok: true, gates: ['pii_survivors'] }));
    expect(t.core.commits).toEqual([]);
    expect(t.core.aborts[0]![1]).toContain('bad password');
    expect(t.alerts[0]).toMatch(/^\u26a0 SECURITY WARNING/);
  });

  it('aborts with a thrown gate\u2019s text and alerts it without the keychain marker', async () => {
    const t = setup([manual]);
    await t.flow.applyAndVerify(toRegionInputs([manual]), () =>
      Promise.reject(new Error('VESKAR_KEYSTORE_ACCESS_DENIED: denied VESKAR_KEYSTORE_ACCESS_DENIED')),
    );
    expect(t.core.aborts).toEqual([['d-1', 'VESKAR_KEYSTORE_ACCESS_DENIED: denied VESKAR_KEYSTORE_ACCESS_DENIED']]);
    expect(t.alerts).toEqual(['Redaction failed: denied ']);
    expect(t.isBusy()).toBe(false);
  });

  it.each([
    ['a cancelled save dialog', {}, { pickOutputPath: async () => null }, []],
    ['an empty password', { encrypt: true, password: '' }, {}, [MISSING_PASSWORD]],
  ])('sends nothing after %s', async (_name, settings, services, alerts) => {
    const t = setup([manual], settings, services);
    expect(await t.flow.applyAndVerify(toRegionInputs([manual]))).toBeNull();
    expect(t.core.log).toEqual([]);
    expect(t.alerts).toEqual(alerts);
  });

  it('sends nothing on a second press while the first runs', async () => {
    let release: () => void = () => undefined;
    let picks = 0;
    const t = setup(
      [manual],
      {},
      {
        pickOutputPath: async () => {
          picks += 1;
          return '/out/x.pdf';
        },
        burn: (bytes) => new Promise((resolve) => (release = () => resolve({ bytes, leftOut: null }))),
      },
    );
    const first = t.flow.applyPending();
    await new Promise((r) => setTimeout(r, 0));
    expect(await t.flow.applyPending()).toBeNull();
    release();
    await first;
    expect(picks).toBe(1);
    expect(t.core.log.filter((l) => l.startsWith('redact'))).toHaveLength(1);
  });

  it('is busy from the first press while the save dialog is open: a second press asks nothing and sends nothing', async () => {
    let choose: (path: string | null) => void = () => undefined;
    let picks = 0;
    const t = setup(
      [manual],
      {},
      {
        pickOutputPath: () => {
          picks += 1;
          return new Promise((resolve) => (choose = resolve));
        },
      },
    );
    const first = t.flow.applyPending();
    expect(t.isBusy()).toBe(true);
    expect(await t.flow.applyPending()).toBeNull();
    choose('/out/x.pdf');
    expect(await first).not.toBeNull();
    expect(picks).toBe(1);
    expect(t.core.log.filter((l) => l.startsWith('redact'))).toHaveLength(1);
    expect(t.isBusy()).toBe(false);
  });

  // However the first press ends before anything is prepared, the window is free again.
  it.each<[string, Partial<ApplySettings>, Partial<ApplyServices>]>([
    ['the save dialog cancelled', {}, { pickOutputPath: async () => null }],
    ['no password for a protected output', { encrypt: true, password: '' }, {}],
  ])('%s leaves the window free, with nothing sent', async (_name, settings, services) => {
    const t = setup([manual], settings, services);
    expect(await t.flow.applyPending()).toBeNull();
    expect(t.isBusy()).toBe(false);
    expect(t.core.log).toEqual([]);
  });

  it('takes a searchable layer only with recognised pages or scanned regions, and never with encryption', () => {
    const scanned: RegionInput = { page: 3, x: 0, y: 0, width: 1, height: 1, reason_code: 'OCR' };
    const plainRegion: RegionInput = { page: 0, x: 0, y: 0, width: 1, height: 1, reason_code: 'MANUAL' };
    expect(setup([]).flow.layerPagesFor([plainRegion])).toBeUndefined();
    expect([...(setup([]).flow.layerPagesFor([plainRegion, scanned]) ?? [])]).toEqual([3]);
    expect(setup([], { searchable: false }).flow.layerPagesFor([scanned])).toBeUndefined();
  });

  it('redacts full pages in ascending order, then the pending regions', async () => {
    const t = setup([manual]);
    await t.flow.redactFullPages();
    const sent = t.core.sentRegions as RegionInput[][];
    expect(sent[0]!.map((r) => [r.page, r.reason_code])).toEqual([
      [0, 'FULL_PAGE'],
      [2, 'FULL_PAGE'],
      [0, 'MANUAL'],
    ]);
  });

  describe('the stamped removal of replace and name lists', () => {
    const stampRequest = (survivors: string[]) => ({
      out: '/out/b.pdf',
      regionInputs: [{ page: 0, x: 1, y: 1, width: 2, height: 2, reason_code: 'REPLACE' }],
      stamps: [],
      verifySurvivors: () => survivors,
      survivorFailure: (s: string[]) => `"${s.join('", "')}" is still in the output`,
      verifyThrewFailure: () => 'the check broke',
    });

    it('publishes with text_survivors and leaves the hand-marked regions pending', async () => {
      const t = setup([manual]);
      expect(await t.flow.removeAndStamp(stampRequest([]))).toMatchObject({ ok: true, applied: 0, unencodable: 0, overflow: 0 });
      expect(t.core.commits[0]!.map((g) => g.gate)).toEqual(['text_survivors']);
      expect(t.published).toEqual([{ path: '/out/b.pdf', bytes: t.core.delivery.bytes, carried: [] }]);
    });

    it('shows a failed survivor check as a failed gate, and is refused with encryption before anything is prepared', async () => {
      const t = setup([manual]);
      expect(await t.flow.removeAndStamp(stampRequest(['Jane']))).toEqual({ ok: false });
      expect(t.core.aborts).toEqual([['d-1', '"Jane" is still in the output']]);
      expect(t.alerts).toEqual([securityWarning('"Jane" is still in the output')]);

      const encrypted = setup([manual], { encrypt: true, password: 'pw' });
      await expect(encrypted.flow.removeAndStamp(stampRequest([]))).rejects.toThrow(/can't produce a password-protected file yet/);
      expect(encrypted.core.log).toEqual([]);
      expect(await encrypted.flow.refuseEncryptedFolderRun()).toBe(false);
      expect(encrypted.alerts[0]).toMatch(/^Redact a folder can't produce password-protected files yet/);
      expect(await setup([]).flow.refuseEncryptedRemoval()).toBe(true);
    });
  });
});
