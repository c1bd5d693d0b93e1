// The window's tabs as plain data. Only the active document is live; every
// other document tab is parked as a complete snapshot, so coming back never
// re-reads anything from disk. Every operation answers a new state and leaves
// the old one untouched, which is what lets the window compare before/after.
import { baseName } from '../bridge/paths';
import { hasPendingWork, type TabSnapshot } from './document';

/** A Check of one file; it renders from its own entry, not from the document state. */
export interface CheckTab {
  path: string;
  result: unknown;
}

/** A folder run's tab; the run itself fills the rest. */
export interface BatchTab {
  sourceDir: string;
  running: boolean;
  /** The tab's close was asked while the run was going; it closes when the run stops. */
  closeRequested: boolean;
  cancel?: () => void;
}

export interface TabsState {
  /** The id the next tab gets: ids count from 1 and are never reused. */
  nextId: number;
  order: number[];
  activeId: number | null;
  /** The live document of the active tab, when that tab holds one. */
  active: TabSnapshot | null;
  parked: ReadonlyMap<number, TabSnapshot>;
  checks: ReadonlyMap<number, CheckTab>;
  batches: ReadonlyMap<number, BatchTab>;
}

export const noTabs: TabsState = {
  nextId: 1,
  order: [],
  activeId: null,
  active: null,
  parked: new Map(),
  checks: new Map(),
  batches: new Map(),
};

/** A document handed over when its tab is left, for the review-session autosave. */
export interface LeftTab {
  id: number;
  snapshot: TabSnapshot;
}

function withEntry<V>(map: ReadonlyMap<number, V>, id: number, value: V): Map<number, V> {
  const next = new Map(map);
  next.set(id, value);
  return next;
}

function withoutEntry<V>(map: ReadonlyMap<number, V>, id: number): ReadonlyMap<number, V> {
  if (!map.has(id)) return map;
  const next = new Map(map);
  next.delete(id);
  return next;
}

/** Parks the active document under the active id; the caller then sets what the new active tab shows. */
function parkActive(state: TabsState): { state: TabsState; left: LeftTab | null } {
  if (state.activeId === null || state.active === null) return { state: { ...state, active: null }, left: null };
  const left = { id: state.activeId, snapshot: state.active };
  return { state: { ...state, parked: withEntry(state.parked, left.id, left.snapshot), active: null }, left };
}

export interface NewTab {
  state: TabsState;
  id: number;
  left: LeftTab | null;
}

/** Parks whatever is active, appends a fresh id and makes it active, with nothing in it yet. */
export function newTab(state: TabsState): NewTab {
  const parked = parkActive(state);
  const id = state.nextId;
  return {
    state: { ...parked.state, nextId: id + 1, order: [...state.order, id], activeId: id },
    id,
    left: parked.left,
  };
}

/** Opens a document in a new tab of its own. */
export function openInNewTab(state: TabsState, doc: TabSnapshot): NewTab {
  const made = newTab(state);
  return { ...made, state: { ...made.state, active: doc } };
}

/** The document of tab |id|, in front or parked; null for a Check or folder tab, an unknown id or none. */
export function documentOfTab(state: TabsState, id: number | null): TabSnapshot | null {
  if (id === null) return null;
  if (id === state.activeId) return state.active;
  return state.parked.get(id) ?? null;
}

/** Tab |id|'s document with |change| applied, in front or parked; any other id leaves the state as it is. */
export function withTabChange(state: TabsState, id: number, change: (doc: TabSnapshot) => Partial<TabSnapshot>): TabsState {
  const doc = documentOfTab(state, id);
  if (doc === null) return state;
  const changed = { ...doc, ...change(doc) };
  if (id === state.activeId) return { ...state, active: changed };
  return { ...state, parked: withEntry(state.parked, id, changed) };
}

export type TabKind = 'document' | 'check' | 'batch';

export function tabKind(state: TabsState, id: number): TabKind | null {
  if (state.checks.has(id)) return 'check';
  if (state.batches.has(id)) return 'batch';
  if (id === state.activeId) return state.active !== null ? 'document' : null;
  return state.parked.has(id) ? 'document' : null;
}

export interface SwitchGuards {
  /** Opening, working, or a review dialog open: leaving now could lose half-done work. */
  busy: boolean;
}

export interface Switched {
  state: TabsState;
  left: LeftTab | null;
  /** The parked document brought back, or null when the tab renders from its own entry. */
  restored: TabSnapshot | null;
}

/** Null when nothing happens: the tab is already active, the window is busy, or the id is unknown. */
export function switchTab(state: TabsState, id: number, guards: SwitchGuards): Switched | null {
  if (id === state.activeId || guards.busy || !state.order.includes(id)) return null;
  const parked = parkActive(state);
  const restored = parked.state.parked.get(id) ?? null;
  return {
    state: { ...parked.state, parked: withoutEntry(parked.state.parked, id), activeId: id, active: restored },
    left: parked.left,
    restored,
  };
}

/**
 * The active document with |change| applied. A change made for the tab |forTab| (a report of
 * the document view drawn for it) is dropped once another tab is in front: the view's last
 * reports can arrive after a switch, and would otherwise land in the document brought back.
 */
export function withActiveChange(state: TabsState, change: (doc: TabSnapshot) => Partial<TabSnapshot>, forTab?: number | null): TabsState {
  if (state.active === null || (forTab !== undefined && forTab !== state.activeId)) return state;
  const active = state.active;
  const fields = change(active);
  const same = (Object.keys(fields) as Array<keyof TabSnapshot>).every((key) => fields[key] === active[key]);
  return same ? state : { ...state, active: { ...active, ...fields } };
}

/** The tab after |id| in the strip, wrapping; |step| 1 or -1. */
export function neighbourTab(state: TabsState, step: 1 | -1): number | null {
  if (state.order.length < 2 || state.activeId === null) return null;
  const at = state.order.indexOf(state.activeId);
  const n = state.order.length;
  return state.order[(at + step + n) % n] ?? null;
}

export type CloseStep =
  | { kind: 'ignore' }
  /** A running folder run stops first; its tab closes once the run has stopped. */
  | { kind: 'stop-run'; batch: BatchTab }
  /** A document with pending work: the user must agree to discard it. */
  | { kind: 'ask'; fileName: string; path: string }
  | { kind: 'close'; path: string | null };

/** What closing |id| takes, before anything changes. */
export function closeStep(state: TabsState, id: number, busy: boolean, force = false): CloseStep {
  if (busy) return { kind: 'ignore' };
  const batch = state.batches.get(id);
  if (batch !== undefined && batch.running && !force) return { kind: 'stop-run', batch };
  if (state.checks.has(id) || batch !== undefined) return { kind: 'close', path: null };
  const doc = id === state.activeId ? state.active : (state.parked.get(id) ?? null);
  if (doc === null) return { kind: 'ignore' };
  if (hasPendingWork(doc)) return { kind: 'ask', fileName: baseName(doc.pdf.path), path: doc.pdf.path };
  return { kind: 'close', path: doc.pdf.path };
}

export function discardQuestion(fileName: string): string {
  return `Close \u201c${fileName}\u201d? Its pending redactions and unsaved edits will be discarded.`;
}

/** Marks a running folder tab as waiting to close. */
export function markCloseRequested(state: TabsState, id: number): TabsState {
  const batch = state.batches.get(id);
  if (batch === undefined) return state;
  return { ...state, batches: withEntry(state.batches, id, { ...batch, closeRequested: true }) };
}

export interface Closed {
  state: TabsState;
  /** The parked document that became active, to be shown as it was left. */
  restored: TabSnapshot | null;
}

/**
 * Removes |id|. A closed active tab hands over to its left neighbour, or to
 * the new first tab when it was first; the closed document's own state goes
 * with it and nothing of it is written anywhere.
 */
export function removeTab(state: TabsState, id: number): Closed {
  const at = state.order.indexOf(id);
  if (at < 0) return { state, restored: null };
  const order = state.order.filter((other) => other !== id);
  const base: TabsState = {
    ...state,
    order,
    checks: withoutEntry(state.checks, id),
    batches: withoutEntry(state.batches, id),
  };
  if (id !== state.activeId) return { state: { ...base, parked: withoutEntry(state.parked, id) }, restored: null };
  const nextId = order[at > 0 ? at - 1 : 0] ?? null;
  const restored = nextId === null ? null : (state.parked.get(nextId) ?? null);
  return {
    state: {
      ...base,
      activeId: nextId,
      active: restored,
      parked: nextId === null ? base.parked : withoutEntry(state.parked, nextId),
    },
    restored,
  };
}

export interface TabLabel {
  id: number;
  label: string;
  dirty: boolean;
  active: boolean;
}

export function tabLabels(state: TabsState): TabLabel[] {
  const labels: TabLabel[] = [];
  for (const id of state.order) {
    const active = id === state.activeId;
    const check = state.checks.get(id);
    const batch = state.batches.get(id);
    const doc = active ? state.active : state.parked.get(id);
    if (check !== undefined) labels.push({ id, label: `Check \u00b7 ${baseName(check.path)}`, dirty: false, active });
    else if (batch !== undefined) labels.push({ id, label: `Folder \u00b7 ${baseName(batch.sourceDir.replace(/[\\/]+$/, ''))}`, dirty: batch.running, active });
    else if (doc) labels.push({ id, label: baseName(doc.pdf.path), dirty: hasPendingWork(doc), active });
    // An active tab that is still being filled has no label yet.
    else labels.push({ id, label: '', dirty: false, active });
  }
  return labels;
}

/** How much pending work the window holds, for the unsaved flag and the leaving questions. */
export interface PendingCount {
  active: boolean;
  parked: number;
}

export function pendingCount(state: TabsState): PendingCount {
  let parked = 0;
  for (const snapshot of state.parked.values()) if (hasPendingWork(snapshot)) parked += 1;
  return { active: hasPendingWork(state.active), parked };
}

export function anyPending(count: PendingCount): boolean {
  return count.active || count.parked > 0;
}
