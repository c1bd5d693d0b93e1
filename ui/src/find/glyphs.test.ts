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
    ['a letter outside the basic plane pairs its own glyph, both halves', '\u{1d465}+\u{1d466}', ['\u{1d465}', '+', '\u{1d466}'], [0, 0, 1, 2, 2]],
  ])('%s', (_name, str, glyphs, pairs) => {
    expect(pairGlyphs([place(str)], line(glyphs))[0]).toEqual(pairs);
  });

  it('finds its place again after more glyphs than it looks ahead that no item reads', () => {
    const glyphs = line([...new Array<string>(60).fill('\u0000'), 'a', 'b']);
    expect(pairGlyphs([place('ab', 400, 520)], glyphs)[0]).toEqual([60, 61]);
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

  // A logo's lowered letter on the line above reaches into the line below,
  // set at 12 pt on 10 pt type, where the engine's glyphs abut.
  describe('keep off a letter of another line that reaches over or under the match', () => {
    const at = (texts: string, baseline: number, from: number, lowered = -1): PageGlyph[] =>
      [...texts].map((text, k) => {
        const penY = k === lowered ? baseline - 2.15 : baseline;
        return { text, x0: from + 6 * k, x1: from + 6 * (k + 1), y0: penY - 3, y1: penY + 9, penX: from + 6 * k, penY, upright: true };
      });
    const above = { str: 'Jane TEX', transform: [10, 0, 0, 10, 100, 700], width: 48, height: 10, fontName: 'F' };
    const below = { str: 'so Doe ok', transform: [10, 0, 0, 10, 112, 688], width: 54, height: 10, fontName: 'F' };
    // "E" of "TEX" stands over the "o" of "Doe".
    const glyphs = [...at('Jane TEX', 700, 100, 6), ...at('so Doe ok', 688, 112)];
    const text = pageTextFromItems([above, below], H, undefined, 'reading', glyphs);
    const lowered = glyphs[6]!;

    it('a match below stops under the lowered letter', () => {
      const [box] = locateRange(text.pageStr.indexOf('Doe'), text.pageStr.indexOf('Doe') + 3, text).rects;
      expect(box!.y + box!.height).toBeLessThan(lowered.y0);
      // And still reaches well into its own letters.
      expect(box!.y + box!.height).toBeGreaterThan(688 + 2);
    });

    it('the match holding the lowered letter stops over the line below', () => {
      const [box] = locateRange(text.pageStr.indexOf('TEX'), text.pageStr.indexOf('TEX') + 3, text).rects;
      expect(box!.y).toBeGreaterThan(688 + 9);
      expect(box!.y).toBeLessThan(lowered.y1);
    });
  });

  it('a match takes the accent a typesetter raised over its capital', () => {
    // "\u00b4" drawn 3 pt up over the "E" of "Emile", as pdfTeX sets an accented capital in OT1 at 12 pt.
    const glyphs = [...'\u00b4Emile'].map((text, k) => {
      const x = k === 0 ? 100 : 100 + 6 * (k - 1);
      const penY = k === 0 ? 703 : 700;
      return { text, x0: x, x1: x + 6, y0: penY - 3, y1: penY + 9, penX: x, penY, upright: true };
    });
    const text = pageTextFromItems(
      [{ str: '\u00b4Emile', transform: [10, 0, 0, 10, 100, 700], width: 30, height: 10, fontName: 'F' }],
      H,
      undefined,
      'reading',
      glyphs,
    );
    const [box] = locateRange(1, 6, text).rects;
    expect(box!.y + box!.height).toBeGreaterThan(glyphs[0]!.y0 + 3);
  });

  it('a match under a mirrored line stops under its glyphs', () => {
    // "dlrow" drawn right to left over "so Doe ok", its glyphs reaching 2 pt into the line's band.
    const mirrored = [...'dlrow'].map((text, k) => ({
      text,
      x0: 160 - 6 * (k + 1),
      x1: 160 - 6 * k,
      y0: 696,
      y1: 708,
      penX: 160 - 6 * k,
      penY: 699,
      upright: false,
    }));
    const below = [...'so Doe ok'].map((text, k) => ({
      text,
      x0: 112 + 6 * k,
      x1: 118 + 6 * k,
      y0: 685,
      y1: 697,
      penX: 112 + 6 * k,
      penY: 688,
      upright: true,
    }));
    const items = [
      { str: 'dlrow', transform: [-10, 0, 0, 10, 160, 699], width: 30, height: 10, fontName: 'F' },
      { str: 'so Doe ok', transform: [10, 0, 0, 10, 112, 688], width: 54, height: 10, fontName: 'F' },
    ];
    const text = pageTextFromItems(items, H, undefined, 'reading', [...mirrored, ...below]);
    const at = text.pageStr.indexOf('Doe');
    const [box] = locateRange(at, at + 3, text).rects;
    expect(box!.y + box!.height).toBeLessThan(696);
    expect(box!.y + box!.height).toBeGreaterThan(688 + 2);
  });

  it('fall back to the text item widths where a character has no glyph of its own', () => {
    const text = pageTextFromItems([item('Jane Doe')], H, undefined, 'reading', line([...'Jane Dxe']));
    const [box] = locateRange(5, 8, text).rects;
    // No font widths: the whole item, with its margin.
    expect(box!.x).toBe(99);
  });
});
