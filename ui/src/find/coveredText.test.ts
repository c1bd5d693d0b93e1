// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openPdf } from '../bridge/pdf';
import { coveredTexts } from './coveredText';
import type { PendingRegion } from './reasonCodes';
import { readerWords, textFixture, type ReaderWord } from './testPdfs';

let pdf: Awaited<ReturnType<typeof openPdf>>;
let words: ReaderWord[];

beforeAll(async () => {
  const bytes = await textFixture();
  words = readerWords(bytes);
  pdf = await openPdf(bytes);
});
afterAll(async () => {
  await pdf.destroy();
});

/** A box around the words an independent reader finds from |first| to |last| on page 1's line of |first|. */
function around(first: string, last: string): PendingRegion['rect'] {
  const a = words.find((w) => w.page === 0 && w.text === first)!;
  const z = words.find((w) => w.page === 0 && w.text === last && w.yMin === a.yMin)!;
  return { x: a.xMin - 1, y: a.yMin - 1, width: z.xMax - a.xMin + 2, height: a.yMax - a.yMin + 2 };
}

describe('what a pending region covers', () => {
  it('reads the page text under manual boxes, the recognised text of scan boxes, and nothing where nothing is readable', async () => {
    const cases: Array<{ name: string; region: PendingRegion; covers: string }> = [
      { name: 'two words of the first line', region: { page: 0, rect: around('Anne', 'and') }, covers: 'Anne and' },
      { name: 'a box over white space', region: { page: 0, rect: { x: 400, y: 100, width: 50, height: 50 } }, covers: '' },
      {
        name: 'a scan box keeps its recognised words',
        region: { page: 0, rect: { x: 400, y: 100, width: 50, height: 50 }, source: 'ocr', text: ' Jane\n Doe ' },
        covers: 'Jane Doe',
      },
      {
        name: 'a scan box without words falls back to the page',
        region: { page: 0, rect: around('minimum', 'llama'), source: 'ocr', text: ' ' },
        covers: 'minimum llama',
      },
      { name: 'a turned page is not read', region: { page: 1, rect: { x: 0, y: 0, width: 612, height: 792 } }, covers: '' },
      { name: 'a page the document lacks', region: { page: 9, rect: { x: 0, y: 0, width: 612, height: 792 } }, covers: '' },
    ];
    const texts = await coveredTexts(
      pdf,
      cases.map((c) => c.region),
    );
    cases.forEach((c, i) => expect(texts[i], c.name).toBe(c.covers));
  });

  // The second line (Times, 14 pt, baseline 670) has its glyph boxes up to
  // 682.6 and their bodies up to 679.1: a box over the first line reaching
  // into those boxes takes nothing of the second line, one reaching a hair
  // into the bodies takes what it crosses there.
  it("takes from the line below only what its glyphs' bodies give", async () => {
    const first = around('Alice', 'met');
    const down = (to: number) => ({ page: 0, rect: { ...first, y: to, height: first.y + first.height - to } });
    const [grazing, reaching] = await coveredTexts(pdf, [down(679.2), down(678.9)]);
    expect(grazing).toBe('Alice met');
    expect(reaching).toMatch(/^Alice met iiiiW/);
  });

  it('reads each page once, however many boxes lie on it', async () => {
    const asked: number[] = [];
    const counting = { getPage: (n: number) => (asked.push(n), pdf.getPage(n)) };
    const rect = around('Alice', 'met');
    const texts = await coveredTexts(counting, [
      { page: 0, rect },
      { page: 0, rect },
      { page: 2, rect },
    ]);
    expect(texts.slice(0, 2)).toEqual(['Alice met', 'Alice met']);
    expect(asked.sort()).toEqual([1, 3]);
  });
});
