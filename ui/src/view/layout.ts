// The continuous column of pages: where each page sits, which pages are near
// enough to the viewport to be drawn, and which page counts as current. Layout
// is linear in the page count; finding the range is a binary search, so a
// document of thousands of pages costs nothing per scroll.

export interface PageSize {
  width: number;
  height: number;
}

export interface PageSlot {
  /** 1-based. */
  page: number;
  top: number;
  bottom: number;
  height: number;
  width: number;
}

export interface Layout {
  slots: PageSlot[];
  totalHeight: number;
}

export const PAGE_GAP = 16;

/** A page drawn at |zoom| on a screen of |ratio| device pixels per CSS pixel. */
export function backingSize(size: PageSize, zoom: number, ratio: number): PageSize {
  return { width: Math.floor(size.width * zoom * ratio), height: Math.floor(size.height * zoom * ratio) };
}

export function layoutPages(sizes: readonly PageSize[], zoom: number, ratio: number, gap = PAGE_GAP): Layout {
  const slots: PageSlot[] = [];
  let top = 0;
  for (let i = 0; i < sizes.length; i++) {
    const backing = backingSize(sizes[i] as PageSize, zoom, ratio);
    const width = backing.width / ratio;
    const height = backing.height / ratio;
    if (i > 0) top += gap;
    slots.push({ page: i + 1, top, bottom: top + height, height, width });
    top += height;
  }
  return { slots, totalHeight: slots.length === 0 ? 0 : (slots[slots.length - 1] as PageSlot).bottom };
}

/** Every page's size, with unknown ones assumed to be page 1's until they are read. */
export function knownOrFirst(known: ReadonlyArray<PageSize | undefined>, pageCount: number): PageSize[] {
  const first = known[0];
  if (first === undefined) return [];
  const sizes: PageSize[] = [];
  for (let i = 0; i < pageCount; i++) sizes.push(known[i] ?? first);
  return sizes;
}

export interface PageRange {
  first: number;
  last: number;
}

/** The first index whose value is true, in a list where the test turns from false to true once. */
function firstWhere(count: number, test: (i: number) => boolean): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (test(mid)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** The pages to draw (1-based, inclusive), or null without pages. */
export function visibleRange(slots: readonly PageSlot[], scrollTop: number, viewHeight: number, overscan: number): PageRange | null {
  if (slots.length === 0) return null;
  const at = (i: number) => slots[i] as PageSlot;
  const firstIndex = Math.min(
    firstWhere(slots.length, (i) => at(i).bottom >= scrollTop - overscan),
    slots.length - 1,
  );
  const afterLast = firstWhere(slots.length, (i) => at(i).top > scrollTop + viewHeight + overscan);
  const lastIndex = afterLast - 1;
  const first = at(firstIndex).page;
  if (lastIndex < firstIndex) return { first, last: first };
  return { first, last: at(lastIndex).page };
}

/** The page whose slot overlaps the viewport most; the first of equals wins. */
export function mostVisiblePage(slots: readonly PageSlot[], scrollTop: number, viewHeight: number): number {
  const range = visibleRange(slots, scrollTop, viewHeight, 0);
  if (range === null) return 1;
  let best = range.first;
  let bestOverlap = -1;
  for (let page = range.first; page <= range.last; page++) {
    const slot = slots[page - 1] as PageSlot;
    const overlap = Math.min(slot.bottom, scrollTop + viewHeight) - Math.max(slot.top, scrollTop);
    if (overlap > bestOverlap) {
      best = page;
      bestOverlap = overlap;
    }
  }
  return best;
}

/** A typed or asked-for page number made safe: whole, within 1 … count, 1 when there is nothing sensible. */
export function clampPage(n: number, pageCount: number): number {
  if (pageCount <= 0 || !Number.isFinite(n)) return 1;
  return Math.min(Math.max(Math.round(n), 1), pageCount);
}

/** Where the scroll area goes to centre |slot| in a view of |viewHeight|. */
export function centredTop(slot: PageSlot, viewHeight: number): number {
  return Math.max(0, slot.top - (viewHeight - slot.height) / 2);
}

/** The scroll top that centres a page in the viewport. */
export function centredScrollTop(pageTop: number, viewportHeight: number, pageHeight: number): number {
  return Math.max(0, pageTop - (viewportHeight - pageHeight) / 2);
}

/**
 * Where the view scrolls along one axis to show a match's box: nowhere when the box is
 * already wholly in view, else so that the box is centred (never before the start).
 */
export function matchScrollOffset(boxStart: number, boxSize: number, viewStart: number, viewSize: number): number | null {
  if (boxStart >= viewStart && boxStart + boxSize <= viewStart + viewSize) return null;
  return Math.max(0, boxStart + boxSize / 2 - viewSize / 2);
}
