// @vitest-environment node
// Boxes on a scan's searchable layer: grown over the picture's ink, and
// matches there marked for a reading of the picture.
import {
  beginText,
  endText,
  moveText,
  PDFDocument,
  popGraphicsState,
  pushGraphicsState,
  setFontAndSize,
  setTextRenderingMode,
  showText,
  StandardFonts,
  TextRenderingMode,
} from 'pdf-lib';
import { describe, expect, it } from 'vitest';
import { openPdf } from '../bridge/pdf';
import type { Rect } from './model';
import { growOverInk, type Picture } from './pictureInk';
import { growOnPicture, PICTURE_SCALE, type PageRendering } from './pictureText';
import { searchDocument, type SearchablePdf } from './search';

/** A picture from rows of '#' (ink) and '.'. */
function rows(...lines: string[]): Picture {
  return { width: lines[0]!.length, height: lines.length, ink: (x, y) => lines[y]?.[x] === '#' };
}

describe('growing a box over ink', () => {
  // Rows 1-2 hold the line; the box spans them and the columns given.
  it.each([
    ['the letter it cuts, with a gap of 1', ['............', '.##.###..##.', '.##.###..##.', '............'], 1, [5, 6], [4, 7]],
    ['the rest of the word over a letter gap', ['............', '.##.###..##.', '.##.###..##.', '............'], 2, [5, 6], [1, 7]],
    ['up to a word gap, not over it', ['............', '.##.###..##.', '.##.###..##.', '............'], 2, [9, 10], [9, 11]],
    ['over a wider gap with a wider gap', ['............', '.##.###..##.', '.##.###..##.', '............'], 3, [9, 10], [1, 11]],
    ['not over ink only above or below the line', ['###......###', '............', '............', '###......###'], 3, [4, 8], [4, 8]],
  ] as const)('takes %s', (_name, picture, gap, [x0, x1], [g0, g1]) => {
    expect(growOverInk({ x0, y0: 1, x1, y1: 3 }, rows(...picture), { gap, reach: 12 })).toEqual({ x0: g0, y0: 1, x1: g1, y1: 3 });
  });

  it('stops at its reach and at the neighbouring words, and grows across to its own line only', () => {
    const line = ['............', '..########..', '..########..', '............'];
    expect(growOverInk({ x0: 5, y0: 1, x1: 6, y1: 3 }, rows(...line), { gap: 1, reach: 2 })).toEqual({ x0: 3, y0: 1, x1: 8, y1: 3 });
    expect(growOverInk({ x0: 5, y0: 1, x1: 6, y1: 3 }, rows(...line), { gap: 1, reach: 9, leftmost: 4, rightmost: 7 })).toEqual({ x0: 4, y0: 1, x1: 7, y1: 3 });
    // An ascender over the box and the line below, one clear row away.
    const tall = ['...#........', '...#........', '.#####......', '.#####......', '............', '.#####......'];
    expect(growOverInk({ x0: 1, y0: 2, x1: 6, y1: 4 }, rows(...tall), { gap: 1, reach: 3, across: true })).toEqual({ x0: 1, y0: 0, x1: 6, y1: 4 });
  });
});

// A page rendering of 100 × 50 units at the scale boxes are grown on, with
// ink where |inked| says (page units, y up).
function rendering(inked: (x: number, y: number) => boolean): PageRendering {
  const s = PICTURE_SCALE;
  return { picture: { width: 100 * s, height: 50 * s, ink: (x, y) => inked(x / s, 50 - y / s) }, scale: s, viewBox: [0, 0, 100, 50], userUnit: 1 };
}

// Letters 1.5 wide and 0.5 apart from x 10 to 23 (seven of them), a word
// space, then the next word from x 26; all between y 20 and 28.
const letters = (x: number, y: number) => y > 20 && y < 28 && x >= 10 && x < 38 && (x - 10) % 2 < 1.5 && !(x > 23 && x < 26);

describe('a match on picture text', () => {
  const box: Rect = { x: 10.2, y: 19, width: 10.4, height: 10 };
  it.each([
    ['ending a word grows over its last letters, not over the space', false, false, 10, 23.5],
    ['ending inside a word grows only over the letter it cuts', true, true, 10.2, 21.5],
  ])('%s', (_name, inWordBefore, inWordAfter, left, right) => {
    const [grown] = growOnPicture([box], { size: 8, inWordBefore, inWordAfter }, rendering(letters));
    expect(grown!.x).toBeCloseTo(Math.min(left, box.x), 0);
    expect(grown!.x + grown!.width).toBeCloseTo(right, 0);
    // Never smaller than the box it was given.
    expect(grown!.y).toBeLessThanOrEqual(box.y);
    expect(grown!.y + grown!.height).toBeGreaterThanOrEqual(box.y + box.height);
  });

  // The same picture as the page turned 90 degrees shows it (a scan fed
  // sideways): the page is 50 wide and 100 tall, the box lies across its
  // width, and the rendering shows it upright, where the letters run.
  it('on a page turned 90 degrees grows along the line the picture shows', () => {
    const turned: PageRendering = { ...rendering(letters), viewBox: [0, 0, 50, 100], rotation: 90 };
    const upright = { x: 50 - box.y - box.height, y: box.x, width: box.height, height: box.width };
    const [grown] = growOnPicture([upright], { size: 8, inWordBefore: false, inWordAfter: false }, turned);
    expect(grown!.y).toBeCloseTo(10, 0);
    expect(grown!.y + grown!.height).toBeCloseTo(23.5, 0);
    expect(grown!.x).toBeLessThanOrEqual(upright.x);
    expect(grown!.x + grown!.width).toBeGreaterThanOrEqual(upright.x + upright.width);
  });
});

/** One page: "Walker arrived" drawn invisible over nothing, and "Walker stayed" drawn visibly under it. */
async function layeredPage(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([612, 792]);
  const name = page.node.newFontDictionary('F1', font.ref);
  page.pushOperators(
    pushGraphicsState(),
    beginText(),
    setFontAndSize(name, 12),
    setTextRenderingMode(TextRenderingMode.Invisible),
    moveText(72, 700),
    showText(font.encodeText('Walker arrived')),
    endText(),
    popGraphicsState(),
  );
  page.drawText('Walker stayed', { x: 72, y: 600, size: 12, font });
  return doc.save();
}

describe('Find on a page with a searchable layer', () => {
  const options = { caseSensitive: false, wholeWord: false, regex: false };

  it('marks the matches in invisible text, and grows their boxes where the page can be drawn', async () => {
    const bytes = await layeredPage();
    // Drawn nowhere here (no canvas): the boxes stay, the mark is made.
    const plain = await searchDocument(bytes, 'walker', options);
    expect(plain.matches.map((m) => [m.rects[0]!.y > 650, m.picture === true])).toEqual([
      [true, true],
      [false, false],
    ]);
    // Drawn with ink reaching 6 units past the invisible word's end.
    const invisible = plain.matches[0]!.rects[0]!;
    const end = invisible.x + invisible.width;
    const ink = (x: number, y: number) => {
      const px = x / PICTURE_SCALE;
      const py = 792 - y / PICTURE_SCALE;
      return py > 699 && py < 708 && px > invisible.x + 2 && px < end + 6;
    };
    const drawn: PageRendering = {
      picture: { width: 612 * PICTURE_SCALE, height: 792 * PICTURE_SCALE, ink },
      scale: PICTURE_SCALE,
      viewBox: [0, 0, 612, 792],
      userUnit: 1,
    };
    // The page as a window lends it to Find: with its rendering at hand.
    const drawnPage = (pdf: SearchablePdf): SearchablePdf => ({
      numPages: pdf.numPages,
      getPage: async (n) =>
        new Proxy((await pdf.getPage(n)) as object, {
          get: (page, key) => {
            if (key === 'picture') return async () => drawn;
            const value: unknown = Reflect.get(page, key, page);
            return typeof value === 'function' ? (value as (...args: unknown[]) => unknown).bind(page) : value;
          },
        }),
      destroy: () => pdf.destroy(),
    });
    const grown = await searchDocument(bytes, 'walker', options, undefined, async (b) => drawnPage(await openPdf(b)));
    expect(grown.matches[0]!.picture).toBe(true);
    expect(grown.matches[0]!.rects[0]!.x + grown.matches[0]!.rects[0]!.width).toBeCloseTo(end + 6, 0);
    // The visible match keeps its glyph box.
    expect(grown.matches[1]!.rects).toEqual(plain.matches[1]!.rects);
  });
});
