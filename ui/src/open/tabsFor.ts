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
