import { describe, expect, it } from 'vitest';
import { clickPage, invertPages, keepValid, rowHeight, rowsInView, rowTops, Slots, ThumbCache, thumbHeight } from './sidebar';

describe('checking pages', () => {
  it.each([
    ['a plain click checks and anchors', { pages: [1], anchor: 1 }, 3, false, { pages: [1, 3], anchor: 3 }],
    ['a plain click on a checked page unchecks it', { pages: [1, 3], anchor: 1 }, 3, false, { pages: [1], anchor: 3 }],
    ['Shift from 4 to 10 keeps the others', { pages: [0, 3], anchor: 3 }, 9, true, { pages: [0, 3, 4, 5, 6, 7, 8, 9], anchor: 3 }],
    ['Shift upwards', { pages: [], anchor: 5 }, 3, true, { pages: [3, 4, 5], anchor: 5 }],
    ['Shift without an anchor checks only the page', { pages: [7], anchor: null }, 2, true, { pages: [2, 7], anchor: null }],
    ['Shift to past the end is clamped', { pages: [], anchor: 10 }, 12, true, { pages: [10, 11], anchor: 10 }],
  ])('%s', (_, selection, page, shift, expected) => {
    expect(clickPage(selection, page, shift, 12)).toEqual(expected);
  });

  it('keeps only whole numbers within the document, and inverts', () => {
    expect(keepValid([3, 1.5, -1, 9, 3, 0, Number.NaN], 5)).toEqual([0, 3]);
    expect(invertPages([0, 3], 5)).toEqual([1, 2, 4]);
  });
});

describe('row layout', () => {
  it.each([
    [{ width: 600, height: 800 }, 160],
    [{ width: 600, height: 100 }, 48],
    [{ width: 100, height: 600 }, 240],
    [null, 170],
    [{ width: 0, height: 800 }, 170],
  ])('a page of %j gets a thumbnail %d high', (size, height) => {
    expect(thumbHeight(size)).toBe(height);
  });

  it('rows are at least the button column high and are found in view without measuring', () => {
    expect(rowHeight(48)).toBe(154 + 16);
    expect(rowHeight(240)).toBe(240 + 20 + 16);
    const heights = [200, 200, 200, 200];
    const { tops, total } = rowTops(heights);
    expect(tops).toEqual([8, 212, 416, 620]);
    expect(total).toBe(828);
    expect(rowsInView(tops, heights, 0, 100)).toEqual({ first: 0, last: 0 });
    expect(rowsInView(tops, heights, 210, 210)).toEqual({ first: 1, last: 2 });
    expect(rowsInView(tops, heights, 5000, 100)).toEqual({ first: 3, last: 3 });
    expect(rowsInView([], [], 0, 100)).toBeNull();
  });
});

describe('ThumbCache', () => {
  it('revokes what it evicts, replaces or clears, least recently used first', () => {
    const revoked: string[] = [];
    const cache = new ThumbCache(2, (url) => revoked.push(url));
    const thumb = (url: string) => ({ url, width: 120, height: 160 });
    cache.set(1, thumb('a'));
    cache.set(2, thumb('b'));
    cache.get(1);
    cache.set(3, thumb('c'));
    expect(revoked).toEqual(['b']);
    cache.set(1, thumb('a2'));
    expect(revoked).toEqual(['b', 'a']);
    cache.clear();
    expect(revoked.sort()).toEqual(['a', 'a2', 'b', 'c']);
  });
});

describe('Slots', () => {
  it('runs two at once, the rest in order, and drops a cancelled wait', async () => {
    const slots = new Slots(2);
    const order: number[] = [];
    const releases: Array<() => void> = [];
    const cancel = new AbortController();
    const take = (n: number, signal = new AbortController().signal) =>
      slots.acquire(signal).then(
        (release) => {
          order.push(n);
          releases.push(release);
        },
        () => order.push(-n),
      );
    const all = [take(1), take(2), take(3, cancel.signal), take(4)];
    await Promise.resolve();
    expect(slots.active).toBe(2);
    cancel.abort();
    releases[0]!();
    releases[0]!();
    await all[3];
    await all[2];
    expect(order).toEqual([1, 2, -3, 4]);
    expect(slots.active).toBe(2);
  });
});
