// The undo history of a document: a snapshot of its state pushed before every
// edit of regions, annotations, placed signatures or pages, at most 30 deep.

import { HISTORY_LIMIT, snapshotOf, type DocumentSnapshot, type TabSnapshot, type UndoHistory } from './document';

export { HISTORY_LIMIT, snapshotOf };

export const emptyHistory = (): UndoHistory => ({ past: [], future: [] });

/** A push starts a new branch: what was undone can no longer be redone. */
export function pushHistory(history: UndoHistory, snapshot: DocumentSnapshot): UndoHistory {
  return { ...history, past: [...history.past, snapshot].slice(-HISTORY_LIMIT), future: [] };
}

export interface Stepped {
  next: UndoHistory;
  restored: DocumentSnapshot;
}

export function undoHistory(history: UndoHistory, current: DocumentSnapshot): Stepped | null {
  const restored = history.past.at(-1);
  if (restored === undefined) return null;
  return { next: { ...history, past: history.past.slice(0, -1), future: [...history.future, current] }, restored };
}

export function redoHistory(history: UndoHistory, current: DocumentSnapshot): Stepped | null {
  const restored = history.future.at(-1);
  if (restored === undefined) return null;
  return { next: { ...history, past: [...history.past, current].slice(-HISTORY_LIMIT), future: history.future.slice(0, -1) }, restored };
}

/** The document with an edit applied, its state before the edit pushed first. */
export function withUndoStep<T extends TabSnapshot>(doc: T, edit: Partial<TabSnapshot>): T {
  return { ...doc, ...edit, hist: pushHistory(doc.hist, snapshotOf(doc)) };
}

/**
 * The document as a snapshot left it. The shown result and Find's recognised
 * words belonged to other bytes and go; `bytesHoldOwnAnnotations` tells
 * whether the snapshot's bytes carry own annotations of their own.
 */
export function restoreSnapshot<T extends TabSnapshot>(doc: T, snapshot: DocumentSnapshot, history: UndoHistory, bytesHoldOwnAnnotations: boolean): T {
  return {
    ...doc,
    pdf: { path: snapshot.path, bytes: snapshot.bytes },
    regions: snapshot.regions,
    selected: snapshot.selected,
    annotations: snapshot.annotations,
    hadAnnotations: doc.hadAnnotations || snapshot.annotations.length > 0 || bytesHoldOwnAnnotations,
    placedSigs: snapshot.placedSigs,
    measurements: snapshot.measurements,
    result: null,
    ocrWordsByPage: {},
    hist: history,
  };
}

export type HistoryStep = 'undo' | 'redo';

/** The document one step back or forward; null when there is nothing to step to. */
export async function stepHistory<T extends TabSnapshot>(
  doc: T,
  step: HistoryStep,
  holdsOwnAnnotations: (bytes: Uint8Array) => Promise<boolean>,
): Promise<T | null> {
  const stepped = (step === 'undo' ? undoHistory : redoHistory)(doc.hist, snapshotOf(doc));
  if (stepped === null) return null;
  const own = stepped.restored.annotations.length > 0 ? true : await holdsOwnAnnotations(stepped.restored.bytes).catch(() => false);
  return restoreSnapshot(doc, stepped.restored, stepped.next, own);
}
