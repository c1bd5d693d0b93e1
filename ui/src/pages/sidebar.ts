// The pages sidebar's arithmetic: which pages are checked, how tall each row
// is (so the rows in view are known without measuring), and the thumbnails'
// cache and rendering slots.

export interface PageSelection {
  /** 0-based pages. */
  pages: number[];
  anchor: number | null;
}

/** A plain click toggles the page and anchors there; Shift adds the run from the anchor. */
export function clickPage(selection: PageSelection, page: number, shift: boolean, pageCount: number): PageSelection {
  if (shift && selection.anchor !== null) {
    const [from, to] = [Math.min(selection.anchor, page), Math.max(selection.anchor, page)];
    const set = new Set(selection.pages);
    for (let p = Math.max(0, from); p <= Math.min(pageCount - 1, to); p++) set.add(p);
    return { pages: [...set].sort((a, b) => a - b), anchor: selection.anchor };
  }
  if (shift) return { pages: keepValid([...selection.pages, page], pageCount), anchor: selection.anchor };
  const set = new Set(selection.pages);
  if (set.has(page)) set.delete(page);
  else set.add(page);
  return { pages: [...set].sort((a, b) => a - b), anchor: page };
}

/** Only whole page numbers within the document, each once, ascending. */
export function keepValid(pages: readonly number[], pageCount: number): number[] {
  return [...new Set(pages.filter((p) => Number.isInteger(p) && p >= 0 && p < pageCount))].sort((a, b) => a - b);
}

export function invertPages(pages: readonly number[], pageCount: number): number[] {
  const set = new Set(pages);
  return Array.from({ length: pageCount }, (_, p) => p).filter((p) => !set.has(p));
}

export const THUMB_WIDTH = 120;
const LIST_PADDING = 8;
const ROW_GAP = 4;
const ROW_PADDING = 8;
const NUMBER_LINE = 16;
const BUTTON_COLUMN = 6 * 24 + 5 * 2;

export function thumbHeight(size: { width: number; height: number } | null | undefined): number {
  if (!size || !(size.width > 0) || !(size.height > 0)) return 170;
  return Math.min(240, Math.max(48, Math.round((THUMB_WIDTH * size.height) / size.width)));
}

export function rowHeight(thumb: number): number {
  return Math.max(thumb + 4 + NUMBER_LINE, BUTTON_COLUMN) + 2 * ROW_PADDING;
}

/** The top of every row and the list's full height. */
export function rowTops(heights: readonly number[]): { tops: number[]; total: number } {
  const tops: number[] = [];
  let y = LIST_PADDING;
  for (const h of heights) {
    tops.push(y);
    y += h + ROW_GAP;
  }
  return { tops, total: heights.length === 0 ? 2 * LIST_PADDING : y - ROW_GAP + LIST_PADDING };
}

/** The 0-based rows any part of which lies in [top, top + height). */
export function rowsInView(tops: readonly number[], heights: readonly number[], top: number, height: number): { first: number; last: number } | null {
  if (tops.length === 0) return null;
  let lo = 0;
  let hi = tops.length - 1;
  // The last row starting at or above the view's top.
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (tops[mid]! <= top) lo = mid;
    else hi = mid - 1;
  }
  let first = lo;
  if (tops[first]! + heights[first]! <= top && first + 1 < tops.length) first += 1;
  let last = first;
  while (last + 1 < tops.length && tops[last + 1]! < top + height) last += 1;
  return { first, last };
}

export interface Thumb {
  url: string;
  width: number;
  height: number;
}

/** Up to |capacity| thumbnails, least recently used out first; every URL that leaves is revoked. */
export class ThumbCache {
  private readonly entries = new Map<number, Thumb>();
  constructor(
    private readonly capacity = 64,
    private readonly revoke: (url: string) => void = (url) => URL.revokeObjectURL(url),
  ) {}

  get(page: number): Thumb | undefined {
    const thumb = this.entries.get(page);
    if (thumb !== undefined) {
      this.entries.delete(page);
      this.entries.set(page, thumb);
    }
    return thumb;
  }

  set(page: number, thumb: Thumb): void {
    const old = this.entries.get(page);
    if (old !== undefined) {
      this.entries.delete(page);
      if (old.url !== thumb.url) this.revoke(old.url);
    }
    this.entries.set(page, thumb);
    while (this.entries.size > this.capacity) {
      const [oldest, entry] = this.entries.entries().next().value as [number, Thumb];
      this.entries.delete(oldest);
      this.revoke(entry.url);
    }
  }

  clear(): void {
    for (const thumb of this.entries.values()) this.revoke(thumb.url);
    this.entries.clear();
  }
}

/** At most |limit| tasks at once; the others wait in order. A cancelled wait never runs. */
export class Slots {
  private running = 0;
  private most = 0;
  private readonly waiting: Array<() => void> = [];
  constructor(private readonly limit = 2) {}

  /** Resolves with a release function once a slot is free; the signal drops the wait. */
  acquire(signal: AbortSignal): Promise<() => void> {
    return new Promise((resolve, reject) => {
      const grant = () => {
        this.running += 1;
        this.most = Math.max(this.most, this.running);
        let released = false;
        resolve(() => {
          if (released) return;
          released = true;
          this.running -= 1;
          this.waiting.shift()?.();
        });
      };
      if (signal.aborted) return reject(new DOMException('cancelled', 'AbortError'));
      if (this.running < this.limit) return grant();
      const wake = () => {
        signal.removeEventListener('abort', drop);
        grant();
      };
      const drop = () => {
        const at = this.waiting.indexOf(wake);
        if (at >= 0) this.waiting.splice(at, 1);
        reject(new DOMException('cancelled', 'AbortError'));
      };
      signal.addEventListener('abort', drop, { once: true });
      this.waiting.push(wake);
    });
  }

  get active(): number {
    return this.running;
  }

  /** The most tasks that ever ran at once. */
  get peak(): number {
    return this.most;
  }
}
