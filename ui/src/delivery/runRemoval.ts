// The shared removal pipeline of replace, name-list removal and folder runs:
// prepare, check exactly the prepared bytes, then commit with the gates that
// passed or abort with the reason. Nothing reaches the disk unless the core
// accepts the gates it requires on those bytes.
import { abortDelivery, commitDelivery, redactPdf, type CommitOptions, type LabelInput, type PreparedDelivery } from '../bridge/delivery';
import type { GateKind, RedactionSummary } from '../bridge/results';
import { errorText } from '../dialogs/errorText';
import type { Rect } from '../model/shapes';
import type { RegionInput } from '../find/reasonCodes';
import { gateOutcomes, noLayer, sha256Hex, type GateTargets, type LayerDeps, type LayerRecord, type StatusLine } from './gates';
import { noReocr, rereadScanned, type ReocrScannedTargets, type ScannedTarget } from './scanned';

export { errorText };

export interface Stamp {
  page: number;
  rect: Rect;
  text: string;
  fit?: string;
}

export interface LabelTally {
  applied: number;
  unencodable: number;
  overflow: number;
}

export interface RemovalRequest {
  input: Uint8Array;
  out: string;
  sourceName: string;
  regionInputs: readonly RegionInput[];
  stamps: readonly Stamp[];
  /** Black boxes over the removed text; only folder runs without labels ask for them. */
  drawBox?: boolean;
  anchorTsaUrl: string | null;
  preserveMetadata: boolean;
  removeLabels: boolean;
  encryptPassword: string | null;
  layerPages?: ReadonlySet<number>;
  onStatus: StatusLine;
  /** The tally tells how many drawn labels may legitimately hold searched text. */
  verifySurvivors: (bytes: Uint8Array, tally: LabelTally) => Promise<string[]> | string[];
  survivorFailure: (survivors: string[]) => string;
  verifyThrewFailure: (error: unknown) => string;
  stampTallyFailure?: (tally: LabelTally) => string | null;
  /**
   * What the run removes from text drawn over a picture (a scan's searchable
   * layer): the picture is read again for it, and anything of it still
   * readable under or beside its box refuses the output.
   */
  pictured?: readonly ScannedTarget[];
  /**
   * Runs once every gate passed, before anything is published; when it
   * rejects, the delivery is dropped and its error thrown.
   */
  beforeCommit?: (prepared: { summary: RedactionSummary; sha256: string; tally: LabelTally }) => Promise<void>;
}

export interface RemovalDeps {
  redactPdf: typeof redactPdf;
  commitDelivery: (id: string, gates: Parameters<typeof commitDelivery>[1], options?: CommitOptions) => Promise<RedactionSummary>;
  abortDelivery: typeof abortDelivery;
  sha256Hex: typeof sha256Hex;
  layer?: LayerDeps;
  /** Reads scanned targets again; without it, pictured targets refuse the output. */
  reocr?: ReocrScannedTargets;
}

export type RemovalOutcome =
  | { ok: true; summary: RedactionSummary; bytes: Uint8Array; tally: LabelTally; layer?: unknown }
  | { ok: false; summary: RedactionSummary; reason: string; deliveryId: string };

export const removalDeps: RemovalDeps = { redactPdf, commitDelivery, abortDelivery, sha256Hex };

export const EMPTY_PASSWORD = 'encryption was requested with an empty password; refusing to deliver';
export const LAYER_WITH_PASSWORD = 'a searchable layer cannot be combined with password-protected output; refusing rather than dropping one';
export const ENCRYPTED_REMOVAL =
  'Replace and name-list removal can\'t produce a password-protected file yet: the check that the original text is gone can\'t read encrypted output. Turn off "Encrypt output" for this action, or encrypt the result afterwards. Nothing was written.';
export const GATE_EVALUATION_FAILED = 'gate evaluation failed';

export function labelInputs(stamps: readonly Stamp[]): LabelInput[] {
  return stamps.map(({ page, rect, text, fit }) => {
    const label: LabelInput = { page, x: rect.x, y: rect.y, width: rect.width, height: rect.height, text };
    if (fit !== undefined) label.fit = fit;
    return label;
  });
}

function tallyOf(summary: RedactionSummary): LabelTally {
  const t = summary.label_tally;
  return { applied: t?.applied ?? 0, unencodable: t?.unencodable ?? 0, overflow: t?.overflow ?? 0 };
}

export async function runRemoval(request: RemovalRequest, deps: RemovalDeps = removalDeps): Promise<RemovalOutcome> {
  const labels = labelInputs(request.stamps);
  const layerPages = request.layerPages;
  const searchable = layerPages !== undefined && layerPages.size > 0;
  const password = request.encryptPassword;
  if (password === '') throw new Error(EMPTY_PASSWORD);
  if (password !== null && searchable) throw new Error(LAYER_WITH_PASSWORD);
  if (password !== null) throw new Error(ENCRYPTED_REMOVAL);

  const layerDeps = deps.layer ?? noLayer;
  let prepared: PreparedDelivery;
  let record: LayerRecord | null = null;
  if (searchable) {
    const built = await layerDeps.buildSearchableCandidate({
      input: request.input,
      regions: request.regionInputs,
      drawBox: false,
      sourceName: request.sourceName,
      labels,
      preserveMetadata: request.preserveMetadata,
      removeLabels: request.removeLabels,
      out: request.out,
      anchorTsaUrl: request.anchorTsaUrl,
      layerPages,
      onStatus: request.onStatus,
    });
    prepared = built.prepared;
    record = built.record;
  } else {
    prepared = await deps.redactPdf(
      request.input,
      request.out,
      request.regionInputs,
      request.drawBox ?? false,
      request.sourceName,
      request.anchorTsaUrl,
      null,
      labels,
      request.preserveMetadata,
      request.removeLabels,
    );
  }
  const { deliveryId, bytes, summary } = prepared;
  const tally = tallyOf(summary);
  const abort = (reason: string) => deps.abortDelivery(deliveryId, reason).catch(() => undefined);
  const failed = async (reason: string): Promise<RemovalOutcome> => {
    await abort(reason);
    return { ok: false, summary, reason, deliveryId };
  };

  const gates: GateKind[] = ['text_survivors'];
  const targets: GateTargets = {};
  let digest: string;
  try {
    let survivors: string[];
    try {
      digest = await deps.sha256Hex(bytes);
      survivors = await request.verifySurvivors(bytes, tally);
    } catch (error) {
      return await failed(request.verifyThrewFailure(error));
    }
    if (survivors.length > 0) return await failed(request.survivorFailure(survivors));
    const pictured = request.pictured ?? [];
    if (pictured.length > 0) {
      const judged = await rereadScanned(bytes, pictured, deps.reocr ?? noReocr, request.onStatus);
      if (!judged.accepted) return await failed(judged.reason);
      gates.push('scanned_reocr');
      targets.scanned_reocr = new Set(pictured.map((t) => `${t.page}:${t.rect.x}:${t.rect.y}:${t.rect.width}:${t.rect.height}`)).size;
    }
    if (request.stampTallyFailure !== undefined) {
      const refusal = request.stampTallyFailure(tally);
      if (refusal !== null) return await failed(refusal);
      gates.push('stamp_tally');
    }
    if (record !== null) {
      const judged = await layerDeps.confirmSearchableLayer(bytes, record, request.onStatus);
      if (!judged.accepted) return await failed(judged.reason);
      gates.push('ocr_layer_bound');
      targets.ocr_layer_bound = judged.confirmed;
    }
  } catch (error) {
    await abort(GATE_EVALUATION_FAILED);
    throw error;
  }

  let committed: RedactionSummary;
  try {
    if (request.beforeCommit !== undefined) await request.beforeCommit({ summary, sha256: digest, tally });
    committed = await deps.commitDelivery(deliveryId, gateOutcomes(gates, digest, targets));
  } catch (error) {
    await abort(errorText(error));
    throw error;
  }
  const outcome: RemovalOutcome = { ok: true, summary: committed, bytes, tally };
  if (record !== null) outcome.layer = record.layer;
  return outcome;
}
