// Where every page goes when pages are deleted, inserted or moved, and the
// document's page-bound marks carried along, so that no mark stays under a
// page number that now shows another page.
import type { TabSnapshot } from '../tabs/document';

/** Old 0-based index → new index, or null for a removed page. */
export type PageMap = (page: number) => number | null;

export const deleteMap =
  (deleted: number): PageMap =>
  (p) =>
    p === deleted ? null : p > deleted ? p - 1 : p;

export const insertMap =
  (after: number): PageMap =>
  (p) =>
    p > after ? p + 1 : p;

export const moveMap =
  (from: number, to: number): PageMap =>
  (p) => {
    if (p === from) return to;
    if (from < p && p <= to) return p - 1;
    if (to <= p && p < from) return p + 1;
    return p;
  };

function moveAll<T extends { page: number }>(items: readonly T[], map: PageMap): T[] {
  const out: T[] = [];
  for (const item of items) {
    const page = map(item.page);
    if (page !== null) out.push({ ...item, page });
  }
  return out;
}

function moveKeys<T>(byPage: Record<number, T>, map: PageMap): Record<number, T> {
  const out: Record<number, T> = {};
  for (const [key, value] of Object.entries(byPage)) {
    const page = map(Number(key));
    if (page !== null) out[page] = value;
  }
  return out;
}

/**
 * The marks of |doc| moved through |map|: pending regions, the checked pages,
 * placed signatures, measurements and the recognised words (which also choose
 * the pages of the searchable layer). Those on removed pages go.
 */
export function movePageMarks(doc: TabSnapshot, map: PageMap): TabSnapshot {
  const selected = doc.selected.map(map).filter((p): p is number => p !== null);
  return {
    ...doc,
    regions: moveAll(doc.regions, map),
    selected: [...new Set(selected)].sort((a, b) => a - b),
    placedSigs: moveAll(doc.placedSigs, map),
    measurements: moveAll(doc.measurements, map),
    ocrWordsByPage: moveKeys(doc.ocrWordsByPage, map),
  };
}
