// Apply & verify for the real-window tests: the flow with its real services
// (save dialog, core, message box) on a document the test hands over, and a
// real survivor check that reads the pending bytes with pdf.js.
import { abortDelivery, commitDelivery } from '../bridge/delivery';
import { openPdf } from '../bridge/pdf';
import type { GateOutcome, RedactionSummary } from '../bridge/results';
import { createApplyFlow, defaultApplyServices, type ApplyFlow, type Published, type ShownResult } from '../delivery/apply';
import { sha256Hex, type GateCheck } from '../delivery/gates';
import { showMessageDialog } from '../dialogs/messages';
import { pickOutputPath } from '../find/outputPath';
import { toRegionInputs, type PendingRegion, type RegionInput } from '../find/reasonCodes';
import { scannedTargets } from '../delivery/scanned';

async function documentText(bytes: Uint8Array): Promise<string> {
  const pdf = await openPdf(bytes);
  try {
    const texts: string[] = [];
    for (let i = 1; i <= pdf.numPages; i++) {
      const content = await (await pdf.getPage(i)).getTextContent();
      texts.push(content.items.map((item) => ('str' in item ? item.str : '')).join(' '));
    }
    return texts.join('\n');
  } finally {
    await pdf.destroy();
  }
}

function survivorGate(removed: readonly string[]) {
  return async (bytes: Uint8Array): Promise<GateCheck> => {
    const text = await documentText(bytes);
    const survivors = removed.filter((t) => text.includes(t));
    return survivors.length > 0 ? { ok: false, reason: `still in the output: ${survivors.join(', ')}` } : { ok: true, gates: ['text_survivors'] };
  };
}

export interface AppliedInWindow {
  summary: RedactionSummary | null;
  reported: GateOutcome[][];
  aborted: Array<{ deliveryId: string; reason: string }>;
  shown: ShownResult | null;
  published: { path: string; sha256: string } | null;
}

/** With |password|, the output is exported password-protected, as with "Encrypt output" on. */
export function applyRegions(
  doc: { path: string; bytes: Uint8Array | ArrayBuffer },
  regions: RegionInput[],
  removed: string[],
  password: string | null = null,
): Promise<AppliedInWindow> {
  return deliver(doc, [], (flow) => flow.applyAndVerify(regions, survivorGate(removed)), password);
}

/** The editor's own "Apply & verify" over regions still pending, as a restored session holds them. */
export function applyPending(doc: { path: string; bytes: Uint8Array | ArrayBuffer }, pending: PendingRegion[]): Promise<AppliedInWindow> {
  return deliver(doc, pending, (flow) => flow.applyPending());
}

export async function deliver(
  doc: { path: string; bytes: Uint8Array | ArrayBuffer },
  pending: PendingRegion[],
  run: (flow: ApplyFlow) => Promise<unknown>,
  password: string | null = null,
): Promise<AppliedInWindow> {
  const bytes = doc.bytes instanceof Uint8Array ? doc.bytes : new Uint8Array(doc.bytes);
  const reported: GateOutcome[][] = [];
  const aborted: Array<{ deliveryId: string; reason: string }> = [];
  let shown: ShownResult | null = null;
  let published: Published | null = null;
  let busy = false;
  const flow = createApplyFlow(
    {
      document: () => ({ path: doc.path, bytes }),
      pendingRegions: () => pending,
      annotations: () => ({ list: [], written: false }),
      placedSignatures: () => [],
      recognisedPages: () => [],
      selectedPages: () => [],
      busy: () => busy,
      setBusy: (on) => {
        busy = on;
      },
      setResult: (result) => {
        shown = result;
      },
      setLastDelivery: () => undefined,
      publish: (p) => {
        published = p;
      },
      status: () => undefined,
    },
    () => ({
      drawBox: true,
      anchorTsaUrl: null,
      preserveMetadata: false,
      removeLabels: false,
      encrypt: password !== null,
      password: password ?? '',
      searchable: false,
    }),
    defaultApplyServices({
      pickOutputPath: (source) => pickOutputPath(source),
      alert: (text) => showMessageDialog(text),
      commitDelivery: (id, gates, options) => {
        reported.push([...gates]);
        return commitDelivery(id, gates, options);
      },
      abortDelivery: (deliveryId, reason) => {
        aborted.push({ deliveryId, reason });
        return abortDelivery(deliveryId, reason);
      },
    }),
    toRegionInputs,
    scannedTargets,
  );
  const answer = (await run(flow)) as { summary: RedactionSummary } | null;
  const done = published as Published | null;
  return {
    summary: answer?.summary ?? null,
    reported,
    aborted,
    shown,
    published: done === null ? null : { path: done.path, sha256: await sha256Hex(done.bytes) },
  };
}
