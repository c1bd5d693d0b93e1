// What the window makes of the proposals outside AI assistants write: their
// one-line summaries, the pending boxes they become, the hint under the list
// and how each accepted proposal is recorded once Apply & verify has run.
import type { Proposal } from '../bridge/proposals';
import type { PendingRegion } from '../find/reasonCodes';

export const BY_ENTITY = 'redact_by_entity';
export const REASON_LIMIT = 200;
export const ALL_REMOVED_NOTE = 'the person removed these boxes from the page before applying';

export const someRemovedNote = (removed: number, proposed: number) => `the person removed ${removed} of ${proposed} proposed boxes before applying`;

const hasRegions = (p: Proposal) => (p.regions?.length ?? 0) > 0;

export function proposalSummary(p: Proposal): string {
  const regions = p.regions ?? [];
  if (regions.length > 0) {
    const pages = [...new Set(regions.map((r) => r.page + 1))].sort((a, b) => a - b);
    const what = `${regions.length} ${regions.length === 1 ? 'region' : 'regions'}`;
    return pages.length === 1 ? `${what} on p. ${pages[0]}` : `${what} on pp. ${pages[0]}\u2013${pages[pages.length - 1]}`;
  }
  if ((p.kinds?.length ?? 0) > 0) return `find and remove: ${(p.kinds ?? []).join(', ')}`;
  if (p.tool === BY_ENTITY) return 'find and remove every detected kind';
  return 'no regions given';
}

export function reasonLabel(p: Proposal): string | null {
  if (p.tool === BY_ENTITY) return (p.kinds?.length ?? 0) > 0 ? (p.kinds ?? []).join(', ') : 'all kinds';
  const reasons = new Set((p.regions ?? []).map((r) => (r.reason ?? '').trim()).filter((r) => r !== ''));
  if (reasons.size === 0) return null;
  return reasons.size === 1 ? [...reasons][0]! : `${reasons.size} reasons`;
}

function cutCodePoints(text: string, limit: number): string {
  const points = [...text];
  return points.length <= limit ? text : points.slice(0, limit).join('');
}

/**
 * The pending boxes the proposals add. A proposal already on the page adds
 * nothing, and a box the engine could not place (no area, not a whole page
 * number, past the document's last page) is left out rather than failing the
 * whole Apply & verify.
 */
type ProposedBox = NonNullable<Proposal['regions']>[number];

/** Whether the engine can place the box on a document of |pageCount| pages: a real area on a page it has. */
export function placeable(r: ProposedBox, pageCount: number): boolean {
  return Number.isInteger(r.page) && r.page >= 0 && r.page < pageCount && [r.x, r.y, r.width, r.height].every(Number.isFinite) && r.width > 0 && r.height > 0;
}

/** How many of the proposal's boxes cannot be placed on a document of |pageCount| pages. */
export function unplaceableCount(p: Proposal, pageCount: number): number {
  return (p.regions ?? []).filter((r) => !placeable(r, pageCount)).length;
}

/**
 * What the dialog says of a proposal for the open document some of whose
 * boxes cannot be placed; null when every box can. Pages are 1-based.
 */
export function unplaceableNote(p: Proposal, pageCount: number): string | null {
  const boxes = p.regions ?? [];
  const bad = boxes.filter((r) => !placeable(r, pageCount));
  if (bad.length === 0) return null;
  const missing = [...new Set(bad.filter((r) => Number.isInteger(r.page) && r.page >= pageCount).map((r) => r.page + 1))].sort((a, b) => a - b);
  const where =
    missing.length === 0
      ? 'they have no area or no page'
      : `this document has ${pageCount} ${pageCount === 1 ? 'page' : 'pages'}, no page ${missing.join(', ')}`;
  const what =
    bad.length === boxes.length
      ? boxes.length === 1
        ? 'Its box cannot be placed'
        : `None of its ${boxes.length} boxes can be placed`
      : `${bad.length} of its ${boxes.length} boxes cannot be placed`;
  const refusal = bad.length === boxes.length ? '' : ' It cannot be accepted for its other boxes alone.';
  return `${what}: ${where}.${refusal}`;
}

export function proposalRegions(proposals: readonly Proposal[], existing: readonly PendingRegion[], pageCount: number): PendingRegion[] {
  const present = new Set(existing.flatMap((r) => (r.proposalId === undefined ? [] : [r.proposalId])));
  const added: PendingRegion[] = [];
  for (const p of proposals) {
    if (present.has(p.id)) continue;
    present.add(p.id);
    for (const r of p.regions ?? []) {
      if (!placeable(r, pageCount)) continue;
      const region: PendingRegion = { page: r.page, rect: { x: r.x, y: r.y, width: r.width, height: r.height }, proposalId: p.id };
      const reason = (r.reason ?? '').trim();
      if (reason !== '') region.proposalReason = cutCodePoints(reason, REASON_LIMIT);
      added.push(region);
    }
  }
  return added;
}

/**
 * Proposals in the open document every box of which it can place: the ones
 * Accept can take. A proposal with a box on a page the document lacks was
 * made for another version of the file, so none of it is taken on trust. While the document's page count is unknown (null),
 * none: a box cannot be judged placeable yet.
 */
export function acceptable(proposals: readonly Proposal[], openPath: string | null, pageCount: number | null): Proposal[] {
  if (openPath === null || pageCount === null) return [];
  return proposals.filter((p) => p.pdfPath === openPath && hasRegions(p) && unplaceableCount(p, pageCount) === 0);
}

export const HINTS = {
  accept:
    'Show draws the proposed boxes on the page so you can check, move or delete them. Accepting applies every pending box through the verified engine and the survivor scan, then seals this file. The record shows a person decided \u2014 you.',
  open: 'Open the document a proposal is for to accept it: Show starts the Open dialog on that file, and your pick is what lets Veskar read it.',
  findAndRemove: 'A find-and-remove proposal has no regions yet: use Show, then run Auto-redact in Veskar and review what it finds.',
  select: 'Select a proposal for the open document to accept it.',
} as const;

export function hintFor(selected: readonly Proposal[], openPath: string | null, pageCount: number | null): string {
  if (acceptable(selected, openPath, pageCount).length > 0) return HINTS.accept;
  if (openPath === null) return HINTS.open;
  if (selected.some((p) => !hasRegions(p))) return HINTS.findAndRemove;
  return HINTS.select;
}

/** The proposals grouped by document, in the order each document first appears. */
export function groupByDocument(proposals: readonly Proposal[]): Array<{ path: string; proposals: Proposal[] }> {
  const groups = new Map<string, Proposal[]>();
  for (const p of proposals) groups.set(p.pdfPath, [...(groups.get(p.pdfPath) ?? []), p]);
  return [...groups].map(([path, list]) => ({ path, proposals: list }));
}

export interface Outcome {
  status: 'applied' | 'rejected';
  note: string | null;
}

/**
 * How an accepted proposal is recorded, judged on the boxes that went into
 * Apply & verify. |shown| is how many boxes Show put on the page, absent when
 * the proposal was never shown here: then its boxes were added at Accept.
 */
export const unplacedNote = (unplaced: number, proposed: number) =>
  `${unplaced} of ${proposed} proposed boxes lay on a page the document lacks and were not applied`;

/**
 * How an accepted proposal is recorded, judged on the boxes that went into
 * Apply & verify. |shown| is how many boxes Show put on the page, absent when
 * the proposal was never shown here: then its boxes were added at Accept.
 * |unplaced| boxes could not be placed at all: they were never on the page,
 * so nobody removed them.
 */
export function outcomeOf(id: string, applied: readonly PendingRegion[], shown: number | undefined, unplaced = 0): Outcome {
  const left = applied.filter((r) => r.proposalId === id).length;
  if (left === 0) return { status: 'rejected', note: shown === 0 && unplaced > 0 ? unplacedNote(unplaced, unplaced) : ALL_REMOVED_NOTE };
  const proposed = shown ?? left;
  const notes: string[] = [];
  if (left < proposed) notes.push(someRemovedNote(proposed - left, proposed));
  if (unplaced > 0) notes.push(unplacedNote(unplaced, proposed + unplaced));
  return { status: 'applied', note: notes.length === 0 ? null : notes.join('; ') };
}

/** The verdict recorded with an applied proposal: the sealed report's own, else pass or fail. */
export function verdictOf(summary: { all_passed: boolean; audit_v2_view?: { state: string } | null }): string {
  return summary.audit_v2_view?.state ?? (summary.all_passed ? 'pass' : 'fail');
}
