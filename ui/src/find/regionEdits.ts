// Changes to a document's pending regions, each after an undo step of the
// state before it: the window applies what these answer to the active tab.

import { historyBeforeEdit, type TabSnapshot } from '../tabs/document';
import type { Rect } from './model';
import { pendingFromRects, type PendingRegion } from './reasonCodes';

type RegionChange = Pick<TabSnapshot, 'regions' | 'hist'>;

/** New boxes drawn on a page (0-based), each with the default code when one is chosen. */
export function addRegions(doc: TabSnapshot, page: number, rects: readonly Rect[], defaultCode: string | null): RegionChange {
  return { regions: [...doc.regions, ...pendingFromRects(page, rects, defaultCode)], hist: historyBeforeEdit(doc) };
}

/** The regions of one page (0-based), in their order, which is how the page names them. */
export function regionsOfPage(regions: readonly PendingRegion[], page: number): PendingRegion[] {
  return regions.filter((region) => region.page === page);
}

/** Removes the |index|-th region of |page|; an index the page lacks changes nothing. */
export function deleteRegion(doc: TabSnapshot, page: number, index: number): RegionChange | null {
  const target = regionsOfPage(doc.regions, page)[index];
  if (target === undefined) return null;
  return { regions: doc.regions.filter((region) => region !== target), hist: historyBeforeEdit(doc) };
}

/** Removes the document's |index|-th region, as the list of marked regions counts them; an index it lacks changes nothing. */
export function removeRegionAt(doc: TabSnapshot, index: number): RegionChange | null {
  if (index < 0 || index >= doc.regions.length) return null;
  return { regions: doc.regions.filter((_, i) => i !== index), hist: historyBeforeEdit(doc) };
}

export function setRegionCode(doc: TabSnapshot, index: number, code: string | null): Pick<TabSnapshot, 'regions'> {
  return { regions: doc.regions.map((region, i) => (i === index ? { ...region, userCode: code } : region)) };
}

export function clearRegions(doc: TabSnapshot): RegionChange | null {
  return doc.regions.length === 0 ? null : { regions: [], hist: historyBeforeEdit(doc) };
}

/** The tab after a successful Apply: the published output, nothing pending, the state before one undo away. */
export function appliedChange(
  doc: TabSnapshot,
  output: { path: string; bytes: Uint8Array },
  result: unknown,
): Pick<TabSnapshot, 'pdf' | 'regions' | 'placedSigs' | 'result' | 'hist'> {
  return { pdf: output, regions: [], placedSigs: [], result, hist: historyBeforeEdit(doc) };
}
