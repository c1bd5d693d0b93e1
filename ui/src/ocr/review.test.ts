// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { OcrWord, PageGeometry } from '../find/model';
import { toRegionInputs } from '../find/reasonCodes';
import { applyCorrection, findOcrToken, ocrLineSpans, offeredWords, preselect, recordedTexts, validateCorrection } from './review';

const GEOMETRY: ReadonlyMap<number, PageGeometry> = new Map([[0, { rotation: 0, box: [0, 0, 612, 792] }]]);

/** Words on one line at y 700, 12 high, each |width| wide, separated by |gap|. */
function line(texts: string[], gap = 4, y = 700): OcrWord[] {
  let x = 50;
  return texts.map((text, i) => {
    const w = 8 * text.length;
    const word: OcrWord = { id: `0:${i}:${x}:${y}`, page: 0, text, confidence: 90, rect: { x, y, width: w, height: 12 } };
    x += w + gap;
    return word;
  });
}

describe('corrections', () => {
  it.each([
    [42, 'Correction must be text.'],
    ['  \t ', "A correction can't be empty \u2014 uncheck the word instead of clearing it."],
    ['x'.repeat(101), "A correction can't be longer than 100 characters."],
    ['Jo\u0007hn', "A correction can't contain control characters."],
  ])('%j is refused', (input, reason) => expect(validateCorrection({ text: 'J0hn' }, input)).toEqual({ valid: false, reason }));

  it('stores the normalised text and keeps the first machine reading', () => {
    const words = line(['J0hn', 'Doe']);
    const once = applyCorrection(words, words[0]!.id, 'John  ');
    expect(once[0]).toMatchObject({ text: 'John', corrected: true, machineText: 'J0hn' });
    const twice = applyCorrection(once, words[0]!.id, 'Jon');
    expect(twice[0]).toMatchObject({ text: 'Jon', machineText: 'J0hn' });
    expect(applyCorrection(once, words[0]!.id, 'John')).toEqual(once);
    expect(applyCorrection(words, 'nope', 'x')).toEqual(words);
  });

  it('marks a region over a corrected word as corrected, both readings recorded', () => {
    const words = applyCorrection(line(['J0hn', 'Doe']), '0:0:50:700', 'John');
    const [region] = ocrLineSpans(words, words, GEOMETRY);
    expect(region).toMatchObject({ text: 'John Doe', machineText: 'J0hn Doe', corrected: true });
    expect(recordedTexts(region!)).toEqual(['J0hn Doe', 'John Doe']);
    expect(toRegionInputs([region!])[0]!.reason_code).toBe('OCR_CORRECTED');
  });
});

describe('marking', () => {
  it('covers the words between the first and last chosen at the full line height', () => {
    const words = line(['Jane', 'Q', 'Doe']);
    words[1]!.rect = { ...words[1]!.rect, y: 698, height: 16 };
    const regions = ocrLineSpans([words[0]!, words[2]!], words, GEOMETRY, 'PII');
    expect(regions).toEqual([{ page: 0, rect: { x: 50, y: 698, width: 32 + 4 + 8 + 4 + 24, height: 16 }, source: 'ocr', text: 'Jane Q Doe', userCode: 'PII' }]);
  });

  it('splits at a gap wider than 0.9 of the median thickness', () => {
    const words = line(['Jane', 'Doe'], 11);
    expect(ocrLineSpans(words, words, GEOMETRY)).toHaveLength(2);
    expect(ocrLineSpans(line(['Jane', 'Doe'], 10), line(['Jane', 'Doe'], 10), GEOMETRY)).toHaveLength(1);
  });

  it('refuses words on a page without geometry', () => {
    const word = { ...line(['Jane'])[0]!, page: 3 };
    expect(() => ocrLineSpans([word], [word], GEOMETRY)).toThrow('no page geometry recorded for page 4');
  });

  it('selects every word equal to a token of the input', () => {
    const words = line(['Jane', 'Doe,', 'JANE', 'Do', 'Doer']);
    expect(findOcrToken(words, ' jane  Doe ')).toEqual(['0:0:50:700', words[1]!.id, words[2]!.id]);
    expect(findOcrToken(words, 'a')).toEqual([]);
  });

  it('preselects the words a personal-data pattern reaches on their line', () => {
    const words = line(['Card', '4111', '1111', '1111', '1111', 'x']);
    const fillers = [words.pop()!];
    const pre = preselect(words, fillers, GEOMETRY);
    expect([...pre.ids]).toEqual(words.slice(1).map((w) => w.id));
    expect(pre.labelById.get(words[1]!.id)).toBe('card');
    expect(preselect(line(['4111', '1111', '1111', '1112']), [], GEOMETRY).ids.size).toBe(0);
  });

  // As read on a clean 200 dpi scan: "Card" and the first group under the cut-off.
  it.each([
    ['a number whose checksum holds offers its unsure group too', ['Card', '4111', '1111', '1111', '1111'], [1, 2, 3, 4], [1]],
    ['a number whose checksum fails offers nothing', ['Card', '4111', '1111', '1111', '1112'], [], []],
  ])('%s', (_, texts, preselected, promoted) => {
    const read = line(texts);
    const unsure = [read[0]!, read[1]!].map((w) => ({ ...w, confidence: 41 }));
    const words = read.slice(2);
    const pre = preselect(words, [], GEOMETRY, unsure);
    expect([...pre.ids].sort()).toEqual(preselected.map((i) => read[i]!.id).sort());
    expect(pre.promoted.map((w) => w.id)).toEqual(promoted.map((i) => read[i]!.id));
    // Offered in the order they were read; "Card" never is.
    expect(offeredWords(words, pre.promoted).map((w) => w.text)).toEqual(texts.slice(promoted.length > 0 ? 1 : 2));
  });
});

describe('recognised words kept in a tab', () => {
  it('index Find by the page their list now sits on, and leave out words without geometry', async () => {
    const { keptWords, ocrIndexOf } = await import('./useScan');
    const run = { words: [{ ...line(['Jane'])[0]! }], pageGeometry: GEOMETRY };
    const kept = keptWords(run);
    const moved = { 3: kept[0]!, 5: [{ text: 'old', rect: { x: 0, y: 0, width: 1, height: 1 } }] };
    const index = ocrIndexOf(moved);
    expect([...index.keys()]).toEqual([3]);
    expect(index.get(3)).toEqual({ words: [{ ...run.words[0], page: 3 }], geometry: GEOMETRY.get(0) });
  });
});
