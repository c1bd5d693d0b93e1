// Finding and adding the tabs an open ends in. A path has at most one
// document tab and at most one Check tab.
import type { TabSnapshot } from '../tabs/document';
import { newTab, type CheckTab, type TabsState } from '../tabs/tabs';

/** The id of the document tab showing |path|: the active document first, then the parked ones. */
export function documentTabFor(state: TabsState, path: string): number | null {
  if (state.activeId !== null && state.active?.pdf.path === path) return state.activeId;
  for (const [id, doc] of state.parked) if (doc.pdf.path === path) return id;
  return null;
}

export function checkTabFor(state: TabsState, path: string): number | null {
  for (const [id, check] of state.checks) if (check.path === path) return id;
  return null;
}

/** A new active Check tab; the document that was active is parked. */
export function withCheckTab(state: TabsState, check: CheckTab): TabsState {
  const made = newTab(state).state;
  const checks = new Map(made.checks);
  checks.set(made.activeId!, check);
  return { ...made, checks };
}

/**
 * A Check tab added at the end of the strip while the tab in front stays in
 * front: what the person is doing there (an Apply, a review) keeps its tab.
 */
export function withCheckTabBehind(state: TabsState, check: CheckTab): TabsState {
  const id = state.nextId;
  const checks = new Map(state.checks);
  checks.set(id, check);
  return { ...state, nextId: id + 1, order: [...state.order, id], checks };
}

/** A document parked in a new tab at the end of the strip; the tab in front stays in front. */
export function withDocumentBehind(state: TabsState, doc: TabSnapshot): TabsState {
  const id = state.nextId;
  const parked = new Map(state.parked);
  parked.set(id, doc);
  return { ...state, nextId: id + 1, order: [...state.order, id], parked };
}

/** Remembers a Check tab's answer, so coming back to the tab shows it instead of checking again. */
export function withCheckResult(state: TabsState, id: number, result: unknown): TabsState {
  const check = state.checks.get(id);
  if (check === undefined) return state;
  const checks = new Map(state.checks);
  checks.set(id, { ...check, result });
  return { ...state, checks };
}

/** The document tab of |path| changed by |change|, active or parked; no such tab leaves the state as it is. */
export function withDocumentChange(state: TabsState, path: string, change: (doc: TabSnapshot) => TabSnapshot): TabsState {
  if (state.activeId !== null && state.active?.pdf.path === path) return { ...state, active: change(state.active) };
  for (const [id, doc] of state.parked) {
    if (doc.pdf.path !== path) continue;
    const parked = new Map(state.parked);
    parked.set(id, change(doc));
    return { ...state, parked };
  }
  return state;
}
