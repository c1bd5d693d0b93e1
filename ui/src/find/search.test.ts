// @vitest-environment node
// The real pdf.js (its build for Node) on PDFs made at test time, judged
// against the word boxes of an independent reader.
import { readFileSync } from 'node:fs';
import fontkit from '@pdf-lib/fontkit';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { beforeAll, describe, expect, it } from 'vitest';
import { brokenAcrossLines, searchDocument, findInOcr, overlapRatio, SearchCancelled, searchSource } from './search';
import { LINES, PAGE_HEIGHT, readerWords, textFixture } from './testPdfs';
import { openPdf } from '../bridge/pdf';
import { buildPageText } from './pdfText';
import { pageTextFromItems, rangeRects } from './pageText';
import { buildMatcher } from './terms';
import type { TextPage } from './pdfText';
import type { OcrIndex, OcrWord, Rect, SearchMatch } from './model';

const plain = { regex: false, wholeWord: false, caseSensitive: false };
let bytes: Uint8Array;

beforeAll(async () => {
  bytes = await textFixture();
});

// A box stops a quarter point short of a glyph set right against its word
// (a space glyph, a comma), so that the engine keeps that glyph.
function covers(outer: Rect, inner: { xMin: number; xMax: number; yMin: number; yMax: number }): boolean {
  return (
    outer.x <= inner.xMin + 0.26 && outer.x + outer.width >= inner.xMax - 0.26 && outer.y <= inner.yMin + 0.01 && outer.y + outer.height >= inner.yMax - 0.01
  );
}

function ocrWord(page: number, text: string, rect: Rect, corrected = false): OcrWord {
  return { id: `${page}:${text}:${rect.x}`, page, text, confidence: 95, rect, ...(corrected ? { corrected: true } : {}) };
}

describe('searchDocument on real pages', () => {
  it('boxes every word over the reader’s box of it, proportional fonts included', async () => {
    const words = readerWords(bytes).filter((w) => w.page === 0 || w.page === 3);
    expect(words.length).toBeGreaterThan(20);
    const pdf = await openPdf(bytes);
    try {
      for (const page of [0, 3]) {
        const text = (await buildPageText((await pdf.getPage(page + 1)) as unknown as TextPage))!;
        for (const word of words.filter((w) => w.page === page)) {
          const boxes: Rect[] = [];
          for (let at = text.pageStr.indexOf(word.text); at >= 0; at = text.pageStr.indexOf(word.text, at + 1)) {
            boxes.push(...rangeRects(at, at + word.text.length, text));
          }
          expect(
            boxes.some((box) => covers(box, word)),
            `${word.text} on page ${page + 1}`,
          ).toBe(true);
        }
      }
    } finally {
      await pdf.destroy();
    }
  });

  it('starts the box of "WWWW" where the W’s start, clear of the last i', async () => {
    const wide = readerWords(bytes).find((w) => w.text === 'iiiiWWWW')!;
    const { matches } = await searchDocument(bytes, 'WWWW', plain);
    const box = matches[0]!.rects[0]!;
    const iWidth = ((wide.xMax - wide.xMin) * 4 * 278) / (4 * 278 + 4 * 944);
    expect(box.x).toBeGreaterThan(wide.xMin + iWidth);
    expect(box.x).toBeLessThan(wide.xMin + iWidth + 0.5);
  });

  it('skips the turned page, does not place tilted text, and lists ids page by page, tilted text after the upright lines', async () => {
    const result = await searchDocument(bytes, 'Alice', plain);
    expect(result.skippedPages).toEqual([1]);
    expect(result.unplacedMatches).toBe(1);
    const second = LINES[0]!.length + 1 + LINES[1]!.length + 1;
    expect(result.matches.map((m) => m.id)).toEqual(['0:0:Alice', `0:${second}:Alice`, '2:0:Alice']);
    expect(result.matches.every((m) => m.source === 'text' && m.rects.length === 1)).toBe(true);
  });

  it('gives a match across an end of line one box per line', async () => {
    const { matches } = await searchDocument(bytes, 'Ltd iiii', plain);
    expect(matches).toHaveLength(1);
    expect(matches[0]!.rects).toHaveLength(2);
  });

  it.each([
    ['whole word "an" is not found in "and"', 'an', { wholeWord: true }, ['an']],
    ['without whole words it is', 'an', {}, ['An', 'an', 'an', 'An']],
    ['the longer term of an alternation', 'Ann|Anne', { regex: true }, ['Ann', 'Ann']],
    ['a pattern matching the empty string gives only non-empty matches', 'x*', { regex: true }, []],
    ['"q\\w*"', 'q\\w*', { regex: true }, ['quiz']],
  ])('%s', async (_name, query, options, values) => {
    const { matches, error } = await searchDocument(bytes, query, { ...plain, ...options });
    expect(error).toBeUndefined();
    expect(matches.filter((m) => m.page === 0).map((m) => m.value)).toEqual(values);
  });

  it('answers an invalid pattern with the engine’s message, and an empty query with nothing', async () => {
    let message = '';
    try {
      new RegExp('(', 'gi');
    } catch (error) {
      message = (error as Error).message;
    }
    expect(await searchDocument(bytes, '(', { ...plain, regex: true })).toEqual({
      matches: [],
      skippedPages: [],
      unplacedMatches: 0,
      error: `Invalid pattern: ${message}`,
    });
    const literal = await searchDocument(bytes, '(', plain);
    expect([literal.matches, literal.error]).toEqual([[], undefined]);
    expect(await searchDocument(bytes, '', plain)).toEqual({ matches: [], skippedPages: [], unplacedMatches: 0 });
  });

  it('shares one loaded document between searches, each page read once, and stops when superseded', async () => {
    let loads = 0;
    let destroyed = 0;
    const reads: number[] = [];
    const source = searchSource(bytes, async (b) => {
      loads += 1;
      const pdf = await openPdf(b);
      return {
        numPages: pdf.numPages,
        getPage: async (n: number) => {
          const page = (await pdf.getPage(n)) as unknown as TextPage;
          const read = page.getTextContent.bind(page);
          return Object.assign(page, { getTextContent: () => (reads.push(n), read()) });
        },
        destroy: async () => {
          destroyed += 1;
          await pdf.destroy();
        },
      };
    });
    const first = await searchDocument(bytes, 'Alice', plain, undefined, source.open);
    const again = await searchDocument(bytes, 'Alice', plain, undefined, source.open);
    expect(again).toEqual(first);
    expect(loads).toBe(1);
    expect(reads.filter((n) => n === 1)).toHaveLength(1);
    let pagesLeft = 1;
    const stopped = searchDocument(bytes, 'Bob', plain, undefined, source.open, { cancelled: () => pagesLeft-- <= 0 });
    await expect(stopped).rejects.toBeInstanceOf(SearchCancelled);
    expect(destroyed).toBe(0);
    source.dispose();
    await new Promise((r) => setTimeout(r, 0));
    expect(destroyed).toBe(1);
  });

  it('searches recognised words of the turned page instead of skipping it', async () => {
    const ocr: OcrIndex = new Map([
      [1, { words: [ocrWord(1, 'Alice', { x: 700, y: 690, width: 12, height: 30 }, true)], geometry: { rotation: 90, box: [0, 0, 612, 792] } }],
    ]);
    const result = await searchDocument(bytes, 'alice', plain, ocr);
    expect(result.skippedPages).toEqual([]);
    const onTurned = result.matches.filter((m) => m.page === 1);
    expect(onTurned).toEqual([{ id: 'ocr:1:0:Alice', page: 1, value: 'Alice', rects: [ocr.get(1)!.words[0]!.rect], source: 'ocr', corrected: true }]);
  });

  it.each([
    [0.5, false],
    [0.49, true],
  ])('drops a recognised word overlapping a text match by %f unless below 0.5', async (overlap, kept) => {
    const text = (await searchDocument(bytes, 'Alice', plain)).matches[0]!.rects[0]!;
    const shifted = { ...text, x: text.x + (1 - overlap) * text.width };
    // Rounding may leave the ratio a hair below; move back until it is reached.
    while (overlapRatio(shifted, text) < overlap) shifted.x -= 1e-12;
    expect(overlapRatio(shifted, text)).toBeCloseTo(overlap, 9);
    const ocr: OcrIndex = new Map([
      [
        0,
        {
          words: [ocrWord(0, 'Alice', shifted), ocrWord(0, 'Alice', { x: 300, y: 100, width: 30, height: 12 })],
          geometry: { rotation: 0, box: [0, 0, 612, 792] },
        },
      ],
    ]);
    const matches: SearchMatch[] = (await searchDocument(bytes, 'Alice', plain, ocr)).matches.filter((m) => m.page === 0);
    expect(matches.map((m) => m.source)).toEqual(['text', 'text', ...(kept ? ['ocr'] : []), 'ocr']);
  });
});

describe('findInOcr and overlap', () => {
  const geometry = { rotation: 0 as const, box: [0, 0, 612, 792] as [number, number, number, number] };
  const words = [ocrWord(0, 'Jane', { x: 10, y: 100, width: 30, height: 10 }), ocrWord(0, 'Doe', { x: 45, y: 100, width: 25, height: 10 }, true)];

  it('gives one rectangle per word a match touches, separators ignored', () => {
    const [match] = findInOcr(words, 'e D', plain, geometry);
    expect(match).toEqual({ id: 'ocr:0:3:e D', page: 0, value: 'e D', rects: [words[0]!.rect, words[1]!.rect], source: 'ocr', corrected: true });
    expect(findInOcr(words, ' ', plain, geometry)).toEqual([]);
    expect(findInOcr(words, 'jane', plain, geometry)[0]).not.toHaveProperty('corrected');
  });

  it('gives nothing for an empty query, no words or a broken pattern, and refuses mixed pages', () => {
    expect(findInOcr(words, '', plain, geometry)).toEqual([]);
    expect(findInOcr([], 'a', plain, geometry)).toEqual([]);
    expect(findInOcr(words, '(', { ...plain, regex: true }, geometry)).toEqual([]);
    expect(() => findInOcr([...words, ocrWord(1, 'x', words[0]!.rect)], 'a', plain, geometry)).toThrow();
  });

  it.each([
    [{ x: 0, y: 0, width: 10, height: 10 }, { x: 5, y: 0, width: 10, height: 10 }, 0.5],
    [{ x: 0, y: 0, width: 10, height: 10 }, { x: 2, y: 2, width: 2, height: 2 }, 1],
    [{ x: 0, y: 0, width: 10, height: 10 }, { x: 20, y: 0, width: 10, height: 10 }, 0],
    [{ x: 0, y: 0, width: -10, height: 10 }, { x: 0, y: 0, width: 10, height: 10 }, 0],
  ])('overlapRatio(%j, %j) is %f', (a, b, ratio) => {
    expect(overlapRatio(a, b)).toBeCloseTo(ratio);
  });
});

describe('a term broken inside a token across lines', () => {
  const line = (str: string, y: number) => ({ str, transform: [10, 0, 0, 10, 72, y], width: 5 * str.length, height: 10 });

  it.each([
    ['an address broken after "exam"', ['write to ann.lee@exam', 'ple.com today'], 'ann.lee@example.com', true, ['ann.lee@example.com']],
    ['a term that reads whole on one line is left to the plain search', ['Ann Lee', 'came'], 'Ann Lee', true, []],
    ['whole words still hold at the joined ends', ['see Kest', 'relwood'], 'Kestrel', true, []],
  ])('%s', (_name, lines, term, wholeWord, expected) => {
    const text = pageTextFromItems(
      lines.map((s, k) => line(s, 700 - 14 * k)),
      800,
    );
    const found = brokenAcrossLines(text, buildMatcher(term, { regex: false, wholeWord, caseSensitive: false }));
    expect(found.map((m) => m.value)).toEqual(expected);
    for (const m of found) expect(rangeRects(m.start, m.end, text)).toHaveLength(2);
  });
});

describe('search reads the page as readers do, and as drawn', () => {
  // Two columns; the left one wraps "Ann Lee" onto its next line. Then a line drawn last word first.
  async function page(): Promise<Uint8Array> {
    const doc = await PDFDocument.create();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    const p = doc.addPage([400, 300]);
    p.drawText('We met Ann', { x: 40, y: 250, size: 12, font });
    p.drawText('Lee at noon.', { x: 40, y: 236, size: 12, font });
    p.drawText('The other column', { x: 220, y: 250, size: 12, font });
    p.drawText('says something else.', { x: 220, y: 236, size: 12, font });
    p.drawText('Smith', { x: 150, y: 150, size: 12, font });
    p.drawText('Alice', { x: 118, y: 150, size: 12, font });
    return doc.save();
  }

  it.each([
    ['a name drawn last word first', 'Alice Smith', 1, 1],
    ['a name wrapped within one column of two', 'Ann Lee', 1, 2],
    ['a word on one line, found both ways, is listed once', 'noon', 1, 1],
  ])('%s', async (_name, query, count, boxes) => {
    const { matches } = await searchDocument(await page(), query, { regex: false, wholeWord: true, caseSensitive: false });
    expect(matches).toHaveLength(count);
    expect(matches[0]!.rects).toHaveLength(boxes);
  });
});

describe('search finds every copy a reader reads', () => {
  // Page 1 ends a name its page 2 goes on with; its lines hold a word
  // hyphenated at a line end (with a hyphen-minus and with U+2010), a name
  // with a combining accent and one with a typographic apostrophe. With
  // 'furniture', a page number stands at the foot of page 1 and a running
  // title at the head of page 2, between the halves of the name; with
  // 'spaced', page 1 also signs "Kestrel" one letter at a time, 14 units
  // apart, as letter-spaced headings and signatures are set; with 'columns',
  // page 1 also holds two columns, drawn one after the other, the left one
  // ending "Kes-" and the right one beginning "trel".
  async function letter(variant?: 'furniture' | 'spaced' | 'columns'): Promise<Uint8Array> {
    const doc = await PDFDocument.create();
    doc.registerFontkit(fontkit);
    const font = await doc.embedFont(readFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'), { subset: true });
    const first = doc.addPage([612, PAGE_HEIGHT]);
    const lines = ['We wrote to Alice Kes-', 'trel and to Zoe\u0301 Wang,', 'to Mr O\u2019Brien and Ms Kes\u2010', 'trel, all signed by Alice'];
    lines.forEach((line, k) => first.drawText(line, { x: 72, y: 700 - 14 * k, size: 12, font }));
    const second = doc.addPage([612, PAGE_HEIGHT]);
    second.drawText('Smith on Monday.', { x: 72, y: 700, size: 12, font });
    if (variant === 'furniture') {
      first.drawText('Page 1 of 2', { x: 280, y: 40, size: 9, font });
      second.drawText('Annual Report 2026', { x: 72, y: 750, size: 9, font });
    }
    if (variant === 'spaced') [...'Kestrel'].forEach((c, k) => first.drawText(c, { x: 72 + 14 * k, y: 600, size: 12, font }));
    if (variant === 'columns')
      [
        ['alpha beta gamma', 72, 500],
        ['delta Kes-', 72, 486],
        ['trel said so', 320, 500],
        ['more words here', 320, 486],
      ].forEach(([line, x, y]) => first.drawText(line as string, { x: x as number, y: y as number, size: 12, font }));
    return doc.save();
  }

  it.each([
    [
      'a word hyphenated at a line end, both ways',
      'Kestrel',
      [
        [0, 2],
        [0, 2],
      ],
    ],
    ['a precomposed query, a decomposed copy', 'Zo\u00e9', [[0, 1]]],
    ['a decomposed query', 'Zoe\u0301 Wang', [[0, 1]]],
    ['an apostrophe typed plainly', "O'Brien", [[0, 1]]],
    [
      'a name over a page break, as its part on each page',
      'Alice Smith',
      [
        [0, 1],
        [1, 1],
      ],
    ],
    [
      'a name over a page break with a page number and a running title between',
      'Alice Smith',
      [
        [0, 1],
        [1, 1],
      ],
      'furniture',
    ],
    [
      'a word spaced out letter by letter',
      'Kestrel',
      [
        [0, 2],
        [0, 2],
        [0, 1],
      ],
      'spaced',
    ],
    [
      'a word hyphenated at the end of a column and ended at the top of the next',
      'Kestrel',
      [
        [0, 2],
        [0, 2],
        [0, 2],
      ],
      'columns',
    ],
  ] as const)('%s', async (_name, query, expected, variant?: 'furniture' | 'spaced' | 'columns') => {
    const bytes = await letter(variant);
    const { matches } = await searchDocument(bytes, query, plain);
    expect(matches.map((m) => [m.page, m.rects.length])).toEqual(expected);
    // Every box lies over a word the independent reader reads there.
    const words = readerWords(bytes);
    for (const m of matches)
      for (const rect of m.rects)
        expect(
          words.some((w) => w.page === m.page && overlapRatio(rect, { x: w.xMin, y: w.yMin, width: w.xMax - w.xMin, height: w.yMax - w.yMin }) > 0.5),
        ).toBe(true);
  });
});
