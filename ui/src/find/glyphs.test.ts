// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { pairGlyphs, type ItemPlace, type PageGlyph } from './glyphs';
import { locateRange, pageTextFromItems, type TextItemLike } from './pageText';

const H = 800;

/** Glyphs of one line at baseline 700, each |width| wide, set edge to edge from x = 100. */
function line(texts: string[], width = 6): PageGlyph[] {
  return texts.map((text, k) => ({ text, x0: 100 + k * width, x1: 100 + (k + 1) * width, y0: 697, y1: 709, penX: 100 + k * width, penY: 700, upright: true }));
}

const place = (str: string, left = 100, right = 200): ItemPlace => ({ str, left, right, baseline: 700, height: 10, upright: true });

describe('pairGlyphs', () => {
  it.each<[string, string, string[], number[]]>([
    ['a ligature glyph pairs each of its letters', 'office', ['o', 'ﬃ', 'c', 'e'], [0, 1, 1, 1, 2, 3]],
    ['a space a reader added pairs nothing, a drawn one pairs its glyph', 'a b c', ['a', 'b', ' ', 'c'], [0, -1, 1, 2, 3]],
    ['a glyph the text leaves out is passed over', 'ab', ['a', '\u0000', 'b'], [0, 2]],
    ['text read in another order than drawn pairs nothing it cannot find ahead', 'ba', ['a', 'b'], [1, -1]],
  ])('%s', (_name, str, glyphs, pairs) => {
    expect(pairGlyphs([place(str)], line(glyphs))[0]).toEqual(pairs);
  });

  it('pairs no glyph that stands away from the item that reads it', () => {
    const far = line(['a', 'b']).map((g) => ({ ...g, penY: 600 }));
    expect(pairGlyphs([place('ab')], far)[0]).toEqual([-1, -1]);
  });
});

describe('match boxes from glyphs', () => {
  const item = (str: string): TextItemLike => ({ str, transform: [10, 0, 0, 10, 100, 700], width: 6 * str.length, height: 10, fontName: 'F' });

  it('stop short of a comma set tight against the match and of the space before it', () => {
    const text = pageTextFromItems([item('Jane Doe, ok')], H, undefined, 'reading', line([...'Jane Doe, ok']));
    const at = text.pageStr.indexOf('Doe');
    const [box] = locateRange(at, at + 3, text).rects;
    // "D" starts at 130 after the space glyph 124..130; the comma at 148.
    expect(box!.x).toBeGreaterThan(130);
    expect(box!.x).toBeLessThan(133);
    expect(box!.x + box!.width).toBeLessThan(148);
    expect(box!.x + box!.width).toBeGreaterThan(145);
  });

  it('fall back to the text item widths where a character has no glyph of its own', () => {
    const text = pageTextFromItems([item('Jane Doe')], H, undefined, 'reading', line([...'Jane Dxe']));
    const [box] = locateRange(5, 8, text).rects;
    // No font widths: the whole item, with its margin.
    expect(box!.x).toBe(99);
  });
});
