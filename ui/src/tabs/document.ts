// The open document as the window holds it, and the same shape parked in a
// tab. Parking and restoring copy this object whole, so every field a later
// feature fills lives here from the start; a field forgotten here would be
// silently lost on every tab switch.

import type { Annotation, Calibration, Measurement, PendingRegion, PlacedSignature, Rect } from '../model/shapes';

// The shapes are the model's; a tab only holds them.
export type { Annotation, Calibration, Measurement, PendingRegion, PlacedSignature, Rect };

export interface OpenedPdf {
  path: string;
  /** The working copy's bytes, not necessarily what is on disk. */
  bytes: Uint8Array;
}

/** One undo step. */
export interface DocumentSnapshot {
  path: string;
  bytes: Uint8Array;
  regions: PendingRegion[];
  selected: number[];
  annotations: Annotation[];
  placedSigs: PlacedSignature[];
  measurements: Measurement[];
}

export interface UndoHistory {
  past: DocumentSnapshot[];
  future: DocumentSnapshot[];
  /**
   * The last delivery: the step it pushed and the output it wrote. While that step is the last
   * step back and the document is that output, the work is on disk, sealed: nothing is unsaved.
   */
  delivered?: { step: DocumentSnapshot; output: OpenedPdf };
  /**
   * The last Save that wrote the whole document: the step last back and the steps ahead at that
   * moment and the file it wrote. While both are unchanged and the document is that file, everything
   * is on disk: nothing is unsaved.
   */
  saved?: { step: DocumentSnapshot | null; future: DocumentSnapshot[]; output: OpenedPdf };
}

/** How many undo steps a document keeps. */
export const HISTORY_LIMIT = 30;

export function snapshotOf(doc: TabSnapshot): DocumentSnapshot {
  return {
    path: doc.pdf.path,
    bytes: doc.pdf.bytes,
    regions: doc.regions,
    selected: doc.selected,
    annotations: doc.annotations,
    placedSigs: doc.placedSigs,
    measurements: doc.measurements,
  };
}

/** |doc|'s history with its present state pushed before an edit: a push starts a new branch, at most HISTORY_LIMIT deep. */
export function historyBeforeEdit(doc: TabSnapshot): UndoHistory {
  return { ...doc.hist, past: [...doc.hist.past, snapshotOf(doc)].slice(-HISTORY_LIMIT), future: [] };
}

/** |doc|'s history after a delivery replaced it by its output: one undo step back, nothing pending. */
export function deliveredHistory(doc: TabSnapshot, output: OpenedPdf): UndoHistory {
  const step = snapshotOf(doc);
  return { past: [...doc.hist.past, step].slice(-HISTORY_LIMIT), future: [], delivered: { step, output } };
}

/** Two steps of the same state: undo and redo carry a state's parts over unchanged, never copied. */
function sameStep(a: DocumentSnapshot, b: DocumentSnapshot): boolean {
  return (Object.keys(a) as Array<keyof DocumentSnapshot>).every((key) => a[key] === b[key]);
}

/** The document is the output its last delivery wrote, and the last step back is the one that delivery pushed. */
export function atDeliveredOutput(doc: TabSnapshot): boolean {
  const delivered = doc.hist.delivered;
  const last = doc.hist.past.at(-1);
  if (delivered === undefined || last === undefined) return false;
  return doc.pdf.bytes === delivered.output.bytes && doc.pdf.path === delivered.output.path && sameStep(last, delivered.step);
}

/** |history| with the Save of |output| marked: see UndoHistory.saved. */
export function savedHistory(history: UndoHistory, output: OpenedPdf): UndoHistory {
  return { ...history, saved: { step: history.past.at(-1) ?? null, future: history.future, output } };
}

/** The document is the file its last Save wrote, with no step taken, undone or redone since. */
export function atSavedFile(doc: TabSnapshot): boolean {
  const saved = doc.hist.saved;
  if (saved === undefined || doc.pdf.bytes !== saved.output.bytes || doc.pdf.path !== saved.output.path) return false;
  const last = doc.hist.past.at(-1) ?? null;
  const sameLast = last === null || saved.step === null ? last === saved.step : sameStep(last, saved.step);
  const future = doc.hist.future;
  return sameLast && future.length === saved.future.length && future.every((step, i) => sameStep(step, saved.future[i]!));
}

export interface FormInfo {
  fields: unknown[];
  hasXfa: boolean;
  signed: boolean;
}

export interface RecognisedWord {
  text: string;
  rect: Rect;
  [field: string]: unknown;
}

export interface TabSnapshot {
  pdf: OpenedPdf;
  sourceWasEncrypted: boolean;
  regions: PendingRegion[];
  annotations: Annotation[];
  hadAnnotations: boolean;
  placedSigs: PlacedSignature[];
  /** The last Apply & verify result, as the redaction run reported it. */
  result: unknown;
  hist: UndoHistory;
  selected: number[];
  formInfo: FormInfo;
  formValues: Record<string, string | boolean>;
  flatten: boolean;
  ocrWordsByPage: Record<number, RecognisedWord[]>;
  measurements: Measurement[];
  calibration: Calibration | null;
  scale: number;
  previewScale: number;
  currentPage: number;
  emlNotice: string | null;
  sourceHash: string | null;
}

export const DEFAULT_ZOOM = 1.2;

/** The editor state of a freshly opened document: nothing done to it yet. */
export function freshDocument(pdf: OpenedPdf, sourceWasEncrypted = false): TabSnapshot {
  return {
    pdf,
    sourceWasEncrypted,
    regions: [],
    annotations: [],
    hadAnnotations: false,
    placedSigs: [],
    result: null,
    hist: { past: [], future: [] },
    selected: [],
    formInfo: { fields: [], hasXfa: false, signed: false },
    formValues: {},
    flatten: false,
    ocrWordsByPage: {},
    measurements: [],
    calibration: null,
    scale: DEFAULT_ZOOM,
    previewScale: DEFAULT_ZOOM,
    currentPage: 1,
    emlNotice: null,
    sourceHash: null,
  };
}

/** Form values typed in the forms panel and not applied to the document yet. */
export function hasTypedValues(doc: Pick<TabSnapshot, 'formValues'>): boolean {
  return Object.keys(doc.formValues).length > 0;
}

/**
 * Typed form values not yet applied, regions not yet applied, or anything to undo or redo (an all-undone history still has its
 * redo side), except when the document is its delivered output or the file its last Save wrote:
 * the undo steps stay, but the work is on disk.
 */
export function hasPendingWork(doc: TabSnapshot | null): boolean {
  if (doc === null) return false;
  if (doc.regions.length > 0 || hasTypedValues(doc)) return true;
  if (atDeliveredOutput(doc) || atSavedFile(doc)) return false;
  return doc.hist.past.length > 0 || doc.hist.future.length > 0;
}
