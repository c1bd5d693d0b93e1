// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { centredTop, clampPage, knownOrFirst, layoutPages, mostVisiblePage, visibleRange } from './layout';

const letter = { width: 612, height: 792 };

describe('layoutPages', () => {
  it('stacks pages with 16 px between them at whole backing pixels', () => {
    const { slots, totalHeight } = layoutPages([letter, { width: 100.7, height: 50.3 }], 1.5, 2);
    expect(slots[0]).toEqual({ page: 1, top: 0, bottom: 1188, height: 1188, width: 918 });
    // floor(50.3 × 1.5 × 2) = 150 device pixels → 75 CSS pixels; floor(100.7 × 3) = 302 → 151
    expect(slots[1]).toEqual({ page: 2, top: 1204, bottom: 1279, height: 75, width: 151 });
    expect(totalHeight).toBe(1279);
  });

  it('has no height without pages', () => {
    expect(layoutPages([], 1.2, 1)).toEqual({ slots: [], totalHeight: 0 });
  });

  it("assumes page 1's size until a page's own size is known, then corrects", () => {
    const wide = { width: 792, height: 612 };
    const first = layoutPages(knownOrFirst([letter], 3), 1, 1);
    expect(first.slots.map((s) => s.height)).toEqual([792, 792, 792]);
    const later = layoutPages(knownOrFirst([letter, wide], 3), 1, 1);
    expect(later.slots.map((s) => s.height)).toEqual([792, 612, 792]);
    expect(later.slots[2]!.top).toBe(792 + 16 + 612 + 16);
    expect(knownOrFirst([], 3)).toEqual([]);
  });
});

describe('visibleRange', () => {
  // 100 pages, each 100 high with 16 between: page p spans (p-1)*116 … (p-1)*116+100.
  const { slots } = layoutPages(
    Array.from({ length: 100 }, () => ({ width: 50, height: 100 })),
    1,
    1,
  );
  it.each([
    ['the top, no overscan', 0, 300, 0, 1, 3],
    ['the top with one screen of overscan', 0, 300, 300, 1, 6],
    ['the middle with overscan', 116 * 50, 300, 300, 48, 56],
    ['the very end', 116 * 99, 300, 300, 97, 100],
    ['inside a gap', 105, 5, 0, 2, 2],
    ['beyond the end', 1e9, 300, 0, 100, 100],
  ])('%s', (_name, top, height, overscan, first, last) => {
    expect(visibleRange(slots, top, height, overscan)).toEqual({ first, last });
  });

  it('has no range without pages', () => {
    expect(visibleRange([], 0, 100, 100)).toBeNull();
  });

  it('makes the page that fills most of the view current, the first of equals', () => {
    expect(mostVisiblePage(slots, 116 * 10 + 60, 100)).toBe(12);
    expect(mostVisiblePage(slots, 116 * 10 + 42, 116)).toBe(11);
    expect(mostVisiblePage(slots, 116 * 10 + 50, 116)).toBe(11);
  });

  it('centres a page in the view, never above the top', () => {
    expect(centredTop(slots[9]!, 300)).toBe(1044 - 100);
    expect(centredTop(slots[0]!, 300)).toBe(0);
  });
});

describe('clampPage', () => {
  it.each([
    [0, 10, 1],
    [-3, 10, 1],
    [4.6, 10, 5],
    [11, 10, 10],
    [Number.NaN, 10, 1],
    [Number.POSITIVE_INFINITY, 10, 1],
    [3, 0, 1],
  ])('page %s of %s is %s', (n, count, page) => {
    expect(clampPage(n, count)).toBe(page);
  });
});
