// Fuzzy comparison of recognised text with what the user marked: a re-reading
// of a redacted scan counts a word as still there when the recogniser could
// plausibly be reading it, allowing for its usual confusions.
import type { OcrWord, Rect } from '../find/model';

export function normaliseOcrText(text: string): string {
  return text
    .normalize('NFKD')
    .replace(/\p{M}/gu, '')
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]/gu, '');
}

export function foldConfusions(text: string): string {
  return text.replace(/[il]/g, '1').replace(/o/g, '0').replace(/s/g, '5').replace(/b/g, '8');
}

function withinOneEdit(a: string, b: string): boolean {
  if (Math.abs(a.length - b.length) > 1) return false;
  const previous = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    let diagonal = previous[0]!;
    previous[0] = i;
    for (let j = 1; j <= b.length; j++) {
      const above = previous[j]!;
      previous[j] = Math.min(above + 1, previous[j - 1]! + 1, diagonal + (a[i - 1] === b[j - 1] ? 0 : 1));
      diagonal = above;
    }
  }
  return previous[b.length]! <= 1;
}

const CONFIDENT = 60;

export function ocrTextMatches(ocr: string, target: string, confidence = 100): boolean {
  const r = foldConfusions(normaliseOcrText(ocr));
  const i = foldConfusions(normaliseOcrText(target));
  const tokens = target
    .split(/\s+/)
    .map((t) => foldConfusions(normaliseOcrText(t)))
    .filter((t) => t !== '');
  const confident = confidence >= CONFIDENT;
  if (r === '' || i === '') return false;
  if (r === i) return true;
  if (tokens.includes(r)) return r.length >= 3 || confident;
  if (r.length <= 2) return confident && tokens.some((t) => t.length > r.length && (t.startsWith(r) || t.endsWith(r)));
  if (i.includes(r) || tokens.some((t) => t.includes(r))) return true;
  if (r.length >= 4 && (withinOneEdit(r, i) || tokens.some((t) => t.length >= 4 && withinOneEdit(r, t)))) return true;
  if (i.length >= 2 && r.includes(i)) return true;
  return tokens.some((t) => t.length >= 2 && r.includes(t));
}

/** Touching edges count as overlapping. */
export function rectsTouch(a: Rect, b: Rect): boolean {
  return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

export interface Target {
  page: number;
  rect: Rect;
  text: string;
}

const HAS_ALNUM = /[\p{L}\p{N}]/u;

// How far beside a target's box a piece of it left behind is looked for, as
// a share of the box's thickness across its line: a letter the bar fell
// short of stands right at its edge, a kept word a word space away.
const BESIDE_SHARE = 0.1;

/** |r| widened by |m| on every side. */
const widened = (r: Rect, m: number): Rect => ({ x: r.x - m, y: r.y - m, width: r.width + 2 * m, height: r.height + 2 * m });

/**
 * Whether |ocr|, read right beside the box of |target|, is a piece of it
 * left behind: its first or last letters (as the recogniser confuses them),
 * whatever the reading's confidence.
 */
export function leftBeside(ocr: string, target: string): boolean {
  const r = foldConfusions(normaliseOcrText(ocr));
  const i = foldConfusions(normaliseOcrText(target));
  return r !== '' && r.length < i.length && (i.startsWith(r) || i.endsWith(r));
}

/**
 * The targets some recognised word on their page still reads as: under
 * their box, or left behind right beside it.
 */
export function ocrSurvivors<T extends Target>(words: readonly OcrWord[], targets: readonly T[], minConfidence = 0): T[] {
  return targets.filter((target) => {
    const beside = widened(target.rect, BESIDE_SHARE * Math.min(target.rect.width, target.rect.height));
    return words.some(
      (word) =>
        word.page === target.page &&
        word.confidence >= minConfidence &&
        HAS_ALNUM.test(word.text) &&
        ((rectsTouch(word.rect, target.rect) && ocrTextMatches(word.text, target.text, word.confidence)) ||
          (rectsTouch(word.rect, beside) && leftBeside(word.text, target.text))),
    );
  });
}
