// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  charRangeRect,
  isUprightTransform,
  itemRects,
  joinItemText,
  locateRange,
  pageTextFromItems,
  rangeRects,
  textUnderRect,
  unitAdvances,
  type FontWidths,
  type TextItemLike,
} from './pageText';

const H = 800;

/** A font whose glyphs are one unit wide per 1/1000 of the table's entry. */
function font(advances: Record<string, number>): Map<string, FontWidths> {
  return new Map([['F', { advances: new Map(Object.entries(advances).map(([u, w]) => [u, w / 1000])) }]]);
}

function item(str: string, x: number, y: number, width: number, extra: Partial<TextItemLike> = {}): TextItemLike {
  return { str, transform: [10, 0, 0, 10, x, y], width, height: 10, fontName: 'F', ...extra };
}

const close = (r: { x: number; width: number }) => [Number(r.x.toFixed(3)), Number(r.width.toFixed(3))];

describe('page string', () => {
  it('joins items, adds one space after each end of line and skips items without text', () => {
    const items = [item('ab', 0, 700, 10, { hasEOL: true }), { transform: [1, 0, 0, 1, 0, 0] }, item('c', 0, 680, 5)];
    expect(joinItemText(items)).toBe('ab c');
    const text = pageTextFromItems(items, H);
    expect(text.pageStr).toBe('ab c');
    expect(text.charRun).toEqual([0, 0, -1, 2]);
    expect(text.charOff).toEqual([0, 1, -1, 0]);
    expect(text.geom[1]).toBeUndefined();
  });

  it.each([
    ['combining acute', 'e\u0301x', [0, 1, 1, 2]],
    ['zero-width space and soft hyphen', 'a\u200b\u00adb', [0, 1, 1, 1, 2]],
    ['bidi marks and BOM', '\u202a\u2066\ufeffa', [0, 0, 0, 0, 1]],
    ['variation selector in a surrogate pair', 'a\udb40\udd00b', [0, 1, 1, 1, 2]],
    ['a lone high surrogate before a plain low one advances', 'a\udb40\ude00', [0, 1, 2, 3]],
  ])('zero-advance units: %s', (_name, text, offsets) => {
    expect(unitAdvances(text)).toEqual(offsets);
  });
});

describe('boxes', () => {
  it('places a range in proportional text where its glyphs are', () => {
    // i is 278/1000 of an em, W 944/1000; at size 10 "iiii" spans 11.12.
    const text = pageTextFromItems([item('iiiiWWWW', 100, 700, 48.88)], H, font({ i: 278, W: 944 }));
    const [box] = rangeRects(4, 8, text);
    expect(close(box!)).toEqual([100 + 11.12 - 1, 37.76 + 2]);
    expect(box!.y).toBeCloseTo(700 - 3);
    expect(box!.height).toBeCloseTo(14.5);
  });

  it('spreads spacing beyond the glyph widths so that either spread is covered', () => {
    // Two glyphs of 5 and 5 with a space of unknown width: 10 of spacing in a width of 20.
    const text = pageTextFromItems([item('a b', 0, 700, 20)], H, font({ a: 500, b: 500 }));
    const [box] = rangeRects(2, 3, text);
    // With the spacing on the space b starts at 15; spread over all three units, at 5 + 10/3 + 10/3.
    expect(box!.x).toBeCloseTo(5 + 10 / 3 + 10 / 3 - 1);
    expect(box!.x + box!.width).toBeCloseTo(21);
  });

  it('covers the whole item when a glyph width is unknown or no widths were read', () => {
    const unknown = pageTextFromItems([item('abc', 50, 700, 30)], H, font({ a: 500 }));
    expect(close(rangeRects(1, 2, unknown)[0]!)).toEqual([49, 32]);
    const none = pageTextFromItems([item('abc', 50, 700, 30)], H);
    expect(close(rangeRects(0, 1, none)[0]!)).toEqual([49, 32]);
  });

  it('gives combining marks and zero-width characters no advance', () => {
    const widths = font({ a: 500, b: 500, e: 500 });
    const text = pageTextFromItems([item('ae\u0301\u200bb', 0, 700, 15)], H, widths);
    expect(close(rangeRects(4, 5, text)[0]!)).toEqual([9, 7]);
    expect(close(rangeRects(1, 3, text)[0]!)).toEqual([4, 7]);
  });

  it('gives an item of only zero-width characters its width plus 2', () => {
    const text = pageTextFromItems([item('\u200b\u200c', 30, 700, 4)], H, font({}));
    expect(close(rangeRects(0, 1, text)[0]!)).toEqual([29, 6]);
  });

  it('charRangeRect follows the advances, or covers the item when they sum to 0', () => {
    const g = { left: 10, baseline: 100, height: 10, width: 40, len: 4, advOffsets: [0, 1, 2, 3, 4], upright: true };
    expect(charRangeRect(g, 1, 2, H)).toEqual({ x: 19, y: 697, width: 22, height: 14.5 });
    expect(charRangeRect({ ...g, advOffsets: [0, 0, 0, 0, 0] }, 1, 2, H)).toEqual({ x: 9, y: 697, width: 42, height: 14.5 });
  });

  it('gives an item of height 3 a box of height 8.7', () => {
    const text = pageTextFromItems([item('a', 0, 700, 5, { height: 3, transform: [3, 0, 0, 3, 0, 700] })], H);
    expect(rangeRects(0, 1, text)[0]!.height).toBeCloseTo(8.7);
  });

  it.each([
    ['the item height', { height: 12 }, 12],
    ['the second column without a height', { height: 0, transform: [20, 0, 0, 8, 0, 0] }, 8],
    ['the first column without either', { height: 0, transform: [7, 0, 0, 0, 0, 0] }, 7],
    ['10 without any', { height: 0, transform: [0, 0, 0, 0, 0, 0] }, 10],
  ])('height from %s', (_name, extra, height) => {
    expect(pageTextFromItems([item('a', 0, 0, 5, extra)], H).geom[0]!.height).toBe(height);
  });

  it('gives one box per line for a match across an end of line', () => {
    const text = pageTextFromItems([item('ab', 0, 700, 10, { hasEOL: true }), item('cd', 0, 680, 10)], H, font({ a: 500, b: 500, c: 500, d: 500 }));
    const rects = rangeRects(1, 4, text);
    expect(rects.map(close)).toEqual([
      [4, 7],
      [-1, 7],
    ]);
    expect(rangeRects(2, 3, text)).toEqual([]);
  });

  it('does not locate a range in rotated or skewed text', () => {
    const text = pageTextFromItems([item('ab ', 0, 700, 10), item('cd', 0, 680, 10, { transform: [0, 10, -10, 0, 0, 680] })], H);
    expect(locateRange(0, 2, text)).toMatchObject({ unplaced: false });
    expect(locateRange(1, 5, text)).toEqual({ rects: [], unplaced: true });
    expect(itemRects(text)).toHaveLength(2);
  });

  it('skips items without length or width', () => {
    const text = pageTextFromItems([item('', 0, 700, 10), item('ab', 0, 690, 0)], H);
    expect(rangeRects(0, 2, text)).toEqual([]);
    expect(itemRects(text)).toEqual([]);
  });

  it.each([
    [[1, 0, 0, 1, 0, 0], true],
    [[1, 0.019, 0, 1, 0, 0], true],
    [[1, 0.03, 0, 1, 0, 0], false],
    [[-1, 0, 0, 1, 0, 0], false],
    [[1, 0, 0, -1, 0, 0], false],
    [[1, 0, 0.05, 1, 0, 0], false],
    [[1, 0, 0, 0, 0, 0], true],
    [[0, 1, -1, 0, 0, 0], false],
    [[NaN, 0, 0, 1, 0, 0], false],
  ])('isUprightTransform(%j) is %s', (t, upright) => {
    expect(isUprightTransform(t)).toBe(upright);
  });
});

describe('textUnderRect', () => {
  const text = pageTextFromItems(
    [item('Alice Bob', 0, 700, 45, { hasEOL: true }), item('Carol', 0, 680, 25)],
    H,
    font({ A: 500, l: 500, i: 500, c: 500, e: 500, ' ': 500, B: 500, o: 500, b: 500, C: 500, a: 500, r: 500 }),
  );

  it.each([
    ['the word whose centres lie inside', { x: 0, y: 695, width: 26, height: 15 }, 'Alice'],
    ['edges included', { x: 2.5, y: 704.25, width: 20, height: 0 }, 'Alice'],
    ['one word of the first line', { x: 30, y: 670, width: 30, height: 40 }, 'Bob'],
    ['across lines, the end of line a space', { x: 0, y: 670, width: 10, height: 40 }, 'Al Ca'],
    ['nothing inside', { x: 300, y: 0, width: 10, height: 10 }, ''],
  ])('%s', (_name, rect, expected) => {
    expect(textUnderRect(text, rect)).toBe(expected);
  });

  it('is empty without a text model', () => {
    expect(textUnderRect(null, { x: 0, y: 0, width: 1000, height: 1000 })).toBe('');
  });
});

describe('reading order', () => {
  // Items: [text, x, baseline y (PDF, upwards), width]; size 10.
  type Spec = [string, number, number, number];
  const items = (specs: Spec[]) => specs.map(([s, x, y, w]) => item(s, x, y, w));

  it.each<[string, Spec[], string]>([
    [
      'a line drawn last word first reads left to right',
      [
        ['Smith', 150, 700, 25],
        ['Alice', 100, 700, 25],
      ],
      'Alice Smith',
    ],
    [
      'lines read from the top down whatever order they were drawn in',
      [
        ['below', 100, 680, 25],
        ['above', 100, 700, 25],
      ],
      'above below',
    ],
    [
      'one line in three pieces with a space piece reads as one',
      [
        ['Contact Ann', 100, 700, 55],
        [' ', 155, 700, 3],
        ['Lee today', 158, 700, 45],
      ],
      'Contact Ann Lee today',
    ],
    [
      'pieces whose baselines differ by a little are one line',
      [
        ['Jane', 100, 700, 20],
        ['Doe', 123, 699, 15],
      ],
      'Jane Doe',
    ],
    [
      'touching pieces of one word get no space',
      [
        ['Kest', 100, 700, 20],
        ['rel', 120, 700, 15],
      ],
      'Kestrel',
    ],
    [
      'equal positions keep the drawing order',
      [
        ['b', 100, 700, 0],
        ['a', 100, 700, 0],
      ],
      'ba',
    ],
  ])('%s', (_name, specs, expected) => {
    expect(pageTextFromItems(items(specs), H).pageStr).toBe(expected);
  });

  it('keeps each character tied to the item that drew it', () => {
    const text = pageTextFromItems(
      items([
        ['Smith', 150, 700, 25],
        ['Alice', 100, 700, 25],
      ]),
      H,
    );
    expect(text.charRun).toEqual([1, 1, 1, 1, 1, -1, 0, 0, 0, 0, 0]);
    expect(text.lineOf).toEqual([0, 0]);
  });

  it('gives a match over several pieces of one line one box, and one per line otherwise', () => {
    const oneLine = pageTextFromItems(
      items([
        ['Contact Ann', 100, 700, 55],
        [' ', 155, 700, 3],
        ['Lee today', 158, 700, 45],
      ]),
      H,
    );
    const at = oneLine.pageStr.indexOf('Ann Lee');
    const [box, extra] = rangeRects(at, at + 'Ann Lee'.length, oneLine);
    expect(extra).toBeUndefined();
    expect(box!.x).toBeLessThanOrEqual(140 - 1);
    expect(box!.x + box!.width).toBeGreaterThanOrEqual(203 + 1);
    const twoLines = pageTextFromItems(
      items([
        ['Ann', 100, 700, 15],
        ['Lee', 100, 686, 15],
      ]),
      H,
    );
    expect(rangeRects(0, 7, twoLines)).toHaveLength(2);
  });
});

describe('boxes between lines', () => {
  // The engine takes every glyph whose box (0.3 of the size below the
  // baseline to 0.9 above) a region touches.
  const glyphBand = (y: number, size: number) => [y - 0.3 * size, y + 0.9 * size];
  const touches = (box: { y: number; height: number }, [lo, hi]: number[]) => box.y <= hi! && lo! <= box.y + box.height;

  it.each([
    ['Ghostscript 12 on 14', 12, 14],
    ['LibreOffice 10 on 11.3', 10, 11.3],
    ['pdfTeX 10 on 12', 10, 12],
    ['Chromium 16 on 18.4', 16, 18.4],
    ['solid setting 10 on 10', 10, 10],
    ['double spacing 12 on 28', 12, 28],
  ])('%s: a box takes its own line and never the lines around it', (_name, size, leading) => {
    const line = (y: number) => ({ str: 'one line of text', transform: [size, 0, 0, size, 72, y], width: 100, height: size, fontName: 'F' });
    const text = pageTextFromItems([line(700 + leading), line(700), line(700 - leading)], H);
    const middle = text.pageStr.indexOf('one', 'one line of text'.length + 1);
    const [box] = rangeRects(middle, middle + 3, text);
    expect(touches(box!, glyphBand(700, size))).toBe(true);
    expect(box!.y).toBeLessThanOrEqual(700);
    expect(touches(box!, glyphBand(700 + leading, size))).toBe(false);
    expect(touches(box!, glyphBand(700 - leading, size))).toBe(false);
  });

  it('keeps the full height where no other line shares the run', () => {
    const text = pageTextFromItems([item('left', 72, 700, 20), item('right', 300, 690, 25)], H);
    const [box] = rangeRects(0, 4, text);
    expect(box!.y).toBeCloseTo(697);
    expect(box!.height).toBeCloseTo(14.5);
  });
});
