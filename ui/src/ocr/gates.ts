// What the two gates that rest on recognition take and answer: the searchable
// text layer (made on a candidate, confirmed on the pending bytes) and the
// re-reading of scanned redactions. The delivery pipeline holds them as
// interfaces, so a window without recognition stands in with refusals.
import type { LabelInput, PreparedDelivery, RegionInput } from '../bridge/delivery';
import type { Rect } from '../model/shapes';

export type StatusLine = (text: string | null) => void;

export interface LayerRecord {
  layer: unknown;
  candidateSha256: string;
  /** The regions the candidate removed: the layer is read, and confirmed, without them. */
  removed?: readonly RegionInput[];
}

export interface SearchableRequest {
  input: Uint8Array;
  regions: readonly RegionInput[];
  drawBox: boolean;
  sourceName: string;
  labels: readonly LabelInput[];
  preserveMetadata: boolean;
  removeLabels: boolean;
  out: string;
  anchorTsaUrl: string | null;
  layerPages: ReadonlySet<number>;
  onStatus: StatusLine;
}

export interface LayerJudgement {
  accepted: boolean;
  reason: string;
  /** Words confirmed on the output; the target count of the layer's gate. */
  confirmed: number;
}

/** The searchable text layer: made by recognition on a candidate, then confirmed on the pending bytes. */
export interface LayerDeps {
  buildSearchableCandidate(request: SearchableRequest): Promise<{ prepared: PreparedDelivery; record: LayerRecord }>;
  confirmSearchableLayer(bytes: Uint8Array, record: LayerRecord, onStatus: StatusLine): Promise<LayerJudgement>;
}

export interface ScannedTarget {
  /** 0-based. */
  page: number;
  rect: Rect;
  text: string;
}

export type UnexaminedReason = 'malformed-rotate' | 'born-digital' | 'render-failed' | 'unknown';

export interface ReocrOutcome {
  /** Set when the re-reading itself failed: nothing was examined. */
  error?: string;
  survivors: string[];
  unexamined: Array<{ page: number; reason: UnexaminedReason }>;
}

export type ReocrScannedTargets = (bytes: Uint8Array, targets: readonly ScannedTarget[], onStatus: StatusLine) => Promise<ReocrOutcome>;
