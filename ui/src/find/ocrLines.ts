// Recognised words grouped into lines in the page's reading order, whatever
// the page's rotation at recognition time.

import type { OcrIndex, OcrPage, OcrWord, PageGeometry, PageRotation, Rect } from './model';

export interface OcrLine {
  words: OcrWord[];
  /** gaps[i] lies between words[i] and words[i + 1], along the reading direction. */
  gaps: number[];
}

interface Axes {
  along: (r: Rect) => [number, number];
  across: (r: Rect) => [number, number];
  readingUp: boolean;
  linesUp: boolean;
}

const horizontal = (r: Rect): [number, number] => [r.x, r.width];
const vertical = (r: Rect): [number, number] => [r.y, r.height];

const AXES: Record<PageRotation, Axes> = {
  0: { along: horizontal, across: vertical, readingUp: true, linesUp: false },
  90: { along: vertical, across: horizontal, readingUp: true, linesUp: true },
  180: { along: horizontal, across: vertical, readingUp: false, linesUp: true },
  270: { along: vertical, across: horizontal, readingUp: false, linesUp: false },
};

interface Placed {
  word: OcrWord;
  a0: number;
  a1: number;
  centre: number;
  thickness: number;
}

export function groupOcrLines(words: readonly OcrWord[], geometry: PageGeometry): OcrLine[] {
  const axes = AXES[geometry.rotation];
  const placed: Placed[] = words.map((word) => {
    const [start, extent] = axes.along(word.rect);
    const [position, thickness] = axes.across(word.rect);
    return { word, a0: start, a1: start + extent, centre: position + thickness / 2, thickness };
  });
  placed.sort((p, q) => (axes.linesUp ? p.centre - q.centre : q.centre - p.centre));
  const lines: Placed[][] = [];
  for (const p of placed) {
    const line = lines.find((l) => {
      const last = l[l.length - 1]!;
      return Math.abs(last.centre - p.centre) <= 0.6 * Math.min(last.thickness, p.thickness);
    });
    if (line === undefined) lines.push([p]);
    else line.push(p);
  }
  return lines.map((line) => {
    line.sort((p, q) => (axes.readingUp ? p.a0 - q.a0 : q.a0 - p.a0));
    const gaps = line.slice(1).map((next, i) => {
      const previous = line[i]!;
      return axes.readingUp ? next.a0 - previous.a1 : previous.a0 - next.a1;
    });
    return { words: line.map((p) => p.word), gaps };
  });
}

export interface OcrLineText {
  text: string;
  /** The words in line order. */
  words: OcrWord[];
  /** For each code unit of `text`, the index in `words` of its word, or −1 for a separating space. */
  wordAt: number[];
}

export function ocrLineText(words: readonly OcrWord[], geometry: PageGeometry): OcrLineText {
  const ordered = groupOcrLines(words, geometry).flatMap((line) => line.words);
  let text = '';
  const wordAt: number[] = [];
  ordered.forEach((word, index) => {
    if (index > 0) {
      text += ' ';
      wordAt.push(-1);
    }
    text += word.text;
    for (let k = 0; k < word.text.length; k++) wordAt.push(index);
  });
  return { text, words: ordered, wordAt };
}

export interface OcrRunLike {
  words: readonly OcrWord[];
  pageGeometry: ReadonlyMap<number, PageGeometry>;
}

export function indexOcrWords(run: OcrRunLike): OcrIndex {
  const index: OcrIndex = new Map<number, OcrPage>();
  for (const word of run.words) {
    let page = index.get(word.page);
    if (page === undefined) {
      const geometry = run.pageGeometry.get(word.page);
      if (geometry === undefined) {
        throw new Error(`no page geometry recorded for page ${word.page + 1}; cannot place OCR lines`);
      }
      page = { words: [], geometry };
      index.set(word.page, page);
    }
    page.words.push(word);
  }
  return index;
}
