// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { countIn, countRemaining, findRemainingStrings, normaliseForSurvivors } from './remaining';

describe('the survivor count', () => {
  it.each([
    ['case is ignored', 'Ann met ANN', 'ann', 2],
    ['a term inside a longer word counts', 'the Annual report', 'Ann', 1],
    ['invisible characters do not hide a term', 'A\u200bn\u00adn and An\u2060n', 'Ann', 2],
    ['overlapping occurrences each count', 'aaaa', 'aa', 3],
    ['an empty term is never found', 'text', '', 0],
  ])('%s', (_name, text, term, n) => {
    expect(countIn(normaliseForSurvivors(text), normaliseForSurvivors(term))).toBe(n);
  });
});

describe('the survivor gate reads both ways', () => {
  // "Smith" drawn first, then "Alice" to its left: readers see "Alice Smith".
  async function reordered(): Promise<Uint8Array> {
    const doc = await PDFDocument.create();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    const page = doc.addPage([300, 200]);
    page.drawText('Smith', { x: 150, y: 150, size: 12, font });
    page.drawText('Alice', { x: 118, y: 150, size: 12, font });
    page.drawText('Kest', { x: 40, y: 120, size: 12, font });
    page.drawText('rel', { x: 40 + font.widthOfTextAtSize('Kest', 12), y: 120, size: 12, font });
    return doc.save();
  }

  it.each([
    ['a name drawn last word first', 'Alice Smith', true],
    ['the same name as drawn', 'Smith Alice', true],
    ['a word drawn in two pieces', 'Kestrel', true],
    ['a name the page does not hold', 'Alice Jones', false],
  ])('%s', async (_name, term, present) => {
    const bytes = await reordered();
    expect(await findRemainingStrings(bytes, [term])).toEqual(present ? [term] : []);
    expect((await countRemaining(bytes, [term]))[0]! > 0).toBe(present);
  });
});

describe('the survivor gate reads on across a page break', () => {
  // Page 1 ends "Alice" above its page number; page 2 begins "Smith" below
  // its running title: a reader reads the name whole.
  it('past the page number and the running title between a name’s halves', async () => {
    const doc = await PDFDocument.create();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    const first = doc.addPage([300, 400]);
    first.drawText('The letter was signed by Alice', { x: 40, y: 200, size: 12, font });
    first.drawText('Page 1 of 2', { x: 130, y: 30, size: 9, font });
    const second = doc.addPage([300, 400]);
    second.drawText('Annual Report 2026', { x: 40, y: 370, size: 9, font });
    second.drawText('Smith on Monday.', { x: 40, y: 340, size: 12, font });
    const bytes = await doc.save();
    expect(await findRemainingStrings(bytes, ['Alice Smith', 'Alice Jones'])).toEqual(['Alice Smith']);
  });
});
