// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { OcrWord, PageRotation, Rect } from './model';
import { groupOcrLines, indexOcrWords, ocrLineText } from './ocrLines';

function word(text: string, rect: Rect, page = 0): OcrWord {
  return { id: `${page}:${text}`, page, text, confidence: 90, rect };
}

// Two lines of two words in the page's own reading order, laid out for each
// rotation: the first line's words are "one two", the second's "three four".
// Gaps of 5 between the words of a line.
const layouts: Record<PageRotation, OcrWord[]> = {
  0: [
    word('four', { x: 40, y: 480, width: 20, height: 10 }),
    word('two', { x: 35, y: 502, width: 20, height: 10 }),
    word('three', { x: 10, y: 481, width: 25, height: 10 }),
    word('one', { x: 10, y: 500, width: 20, height: 10 }),
  ],
  90: [
    word('four', { x: 30, y: 40, width: 10, height: 20 }),
    word('two', { x: 12, y: 35, width: 10, height: 20 }),
    word('three', { x: 31, y: 10, width: 10, height: 25 }),
    word('one', { x: 10, y: 10, width: 10, height: 20 }),
  ],
  180: [
    word('four', { x: 65, y: 30, width: 20, height: 10 }),
    word('two', { x: 65, y: 12, width: 20, height: 10 }),
    word('three', { x: 90, y: 31, width: 25, height: 10 }),
    word('one', { x: 90, y: 10, width: 20, height: 10 }),
  ],
  270: [
    word('four', { x: 480, y: 65, width: 10, height: 20 }),
    word('two', { x: 502, y: 65, width: 10, height: 20 }),
    word('three', { x: 481, y: 90, width: 10, height: 25 }),
    word('one', { x: 500, y: 90, width: 10, height: 20 }),
  ],
};

describe('OCR lines', () => {
  it.each([0, 90, 180, 270] as const)('at rotation %i: line order, reading order and gaps', (rotation) => {
    const lines = groupOcrLines(layouts[rotation], { rotation, box: [0, 0, 600, 800] });
    expect(lines.map((l) => l.words.map((w) => w.text))).toEqual([
      ['one', 'two'],
      ['three', 'four'],
    ]);
    expect(lines.map((l) => l.gaps)).toEqual([[5], [5]]);
  });

  it('starts a new line beyond 0.6 of the thinner word and joins the first line that fits', () => {
    const geometry = { rotation: 0 as const, box: [0, 0, 600, 800] as [number, number, number, number] };
    const words = [
      word('a', { x: 0, y: 100, width: 10, height: 10 }),
      word('b', { x: 20, y: 94, width: 10, height: 10 }),
      word('c', { x: 40, y: 93.9, width: 10, height: 10 }),
    ];
    // b's centre is 6 below a's (0.6 × 10: the same line); c is compared with b, the line's last word.
    expect(groupOcrLines(words, geometry).map((l) => l.words.map((w) => w.text))).toEqual([['a', 'b', 'c']]);
    const apart = [words[0]!, word('d', { x: 20, y: 93.9, width: 10, height: 10 })];
    expect(groupOcrLines(apart, geometry)).toHaveLength(2);
  });

  it('joins the words in line order with one space and maps each unit to its word', () => {
    const line = ocrLineText(layouts[0], { rotation: 0, box: [0, 0, 600, 800] });
    expect(line.text).toBe('one two three four');
    expect(line.wordAt.slice(0, 8)).toEqual([0, 0, 0, -1, 1, 1, 1, -1]);
  });

  it('indexes words by page and refuses a word on a page without geometry', () => {
    const geometry = { rotation: 90 as const, box: [0, 0, 600, 800] as [number, number, number, number] };
    const words = [word('ab', { x: 0, y: 0, width: 1, height: 1 }, 2), word('cd', { x: 0, y: 0, width: 1, height: 1 }, 2)];
    const index = indexOcrWords({ words, pageGeometry: new Map([[2, geometry]]) });
    expect([...index.keys()]).toEqual([2]);
    expect(index.get(2)).toEqual({ words, geometry });
    expect(() => indexOcrWords({ words: [...words, word('ef', { x: 0, y: 0, width: 1, height: 1 }, 4)], pageGeometry: new Map([[2, geometry]]) })).toThrow(
      'no page geometry recorded for page 5; cannot place OCR lines',
    );
  });
});
