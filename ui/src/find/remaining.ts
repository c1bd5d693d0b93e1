// Whether removed text is still in an output. Text on both sides is folded
// as a reader compares it (fold.ts), and read the way the engine's survivor
// search reads it: a term of three or more characters counts wherever its
// letters appear in any page's text, white space and hyphens read past (so
// a word hyphenated at a line end, a name broken over a page break or
// spaced differently still counts), and without word boundaries, so a term
// left inside a longer word still fails the check. A term of one or two
// letters ("Ng") counts only as a whole word: inside other words it would
// be found everywhere.
import { openPdf } from '../bridge/pdf';
import { continuesWord, FOLDED_HYPHEN, FOLDED_SPACE, foldedForReading } from './fold';
import { joinItemText, lineRanges, PAGE_FURNITURE_LINES, pageTextFromItems, type TextItemLike } from './pageText';
import type { SearchablePdf } from './search';

/** |text| as the survivor checks compare it. */
export function normaliseForSurvivors(text: string): string {
  return foldedForReading(text);
}

/** Every start position of |needle| in |haystack|, overlapping ones included; both normalised by the caller. */
export function countIn(haystack: string, needle: string): number {
  if (needle === '') return 0;
  let count = 0;
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) count += 1;
  return count;
}

const READ_PAST = new RegExp(`[${FOLDED_SPACE}${FOLDED_HYPHEN}]`, 'g');

/** A folded text without what a reader reads past inside a name. */
const compact = (folded: string) => folded.replace(READ_PAST, '');

const chars = (text: string) => [...text];

/** One or two characters, one of them a letter or digit: only a whole word counts. */
function isShortTerm(folded: string): boolean {
  const kept = chars(compact(folded));
  return kept.length > 0 && kept.length < 3 && kept.some((c) => /[\p{Alphabetic}\p{Nd}\p{Nl}\p{No}]/u.test(c));
}

/** The character that ends just before code unit |at| of |text|, or ''. */
function charBefore(text: string, at: number): string {
  if (at <= 0) return '';
  const unit = text.charCodeAt(at - 1);
  const start = unit >= 0xdc00 && unit <= 0xdfff && at >= 2 ? at - 2 : at - 1;
  return String.fromCodePoint(text.codePointAt(start)!);
}

/** The character that starts at code unit |at| of |text|, or ''. */
const charAt = (text: string, at: number) => (at < text.length ? String.fromCodePoint(text.codePointAt(at)!) : '');

/** Occurrences of |needle| in |haystack| that begin and end where words do (both folded). */
function countWords(haystack: string, needle: string): number {
  const cs = chars(needle);
  const first = continuesWord(cs[0]!);
  const last = continuesWord(cs[cs.length - 1]!);
  let count = 0;
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) {
    if (first && continuesWord(charBefore(haystack, at))) continue;
    if (last && continuesWord(charAt(haystack, at + needle.length))) continue;
    count += 1;
  }
  return count;
}

/** How often |term| is read in |folded| (a folded reading of an output). */
export function countInReading(folded: string, term: string): number {
  const wanted = foldedForReading(term);
  if (wanted.trim() === '') return 0;
  if (isShortTerm(wanted)) return countWords(folded, wanted.trim());
  return Math.max(countIn(folded, wanted), countIn(compact(folded), compact(wanted)));
}

/** How often |term| is read in |text|, folded as the checks fold it. */
export function countInText(text: string, term: string): number {
  return countInReading(foldedForReading(text), term);
}

/**
 * The text of every page, rotated ones included, read two ways: in drawing
 * order, and in the order readers and text extractors read (a line drawn
 * last word first still reads whole); and each page's lines in reading order.
 */
export async function outputPageReadings(
  bytes: Uint8Array,
  open: (bytes: Uint8Array) => Promise<SearchablePdf> = openPdf,
): Promise<{ drawn: string[]; read: string[]; lines: string[][] }> {
  const pdf = await open(bytes);
  try {
    const drawn: string[] = [];
    const read: string[] = [];
    const lines: string[][] = [];
    for (let n = 1; n <= pdf.numPages; n++) {
      const page = (await pdf.getPage(n)) as { getTextContent(): Promise<{ items: unknown[] }> };
      const items = (await page.getTextContent()).items as TextItemLike[];
      drawn.push(joinItemText(items));
      const text = pageTextFromItems(items, 0);
      read.push(text.pageStr);
      lines.push(lineRanges(text).map(([start, end]) => text.pageStr.slice(start, end)));
    }
    return { drawn, read, lines };
  } finally {
    await pdf.destroy();
  }
}

/**
 * The readings across each page break past what stands between a name's
 * halves there (a footnote, the page number, a running title): each of a
 * page's last PAGE_FURNITURE_LINES + 1 lines read on into each of the next
 * page's first as many, one line of each page always left, each folded.
 */
export function acrossPageFurniture(pageLines: readonly (readonly string[])[]): string[] {
  const out: string[] = [];
  for (let p = 0; p + 1 < pageLines.length; p++) {
    const tails = pageLines[p]!;
    const heads = pageLines[p + 1]!;
    for (let k = 1; k <= PAGE_FURNITURE_LINES && k < tails.length; k++)
      for (let j = 0; j <= PAGE_FURNITURE_LINES && j < heads.length; j++) out.push(foldedForReading(`${tails[tails.length - 1 - k]}\n${heads[j]}`));
    for (let j = 1; j <= PAGE_FURNITURE_LINES && j < heads.length; j++) out.push(foldedForReading(`${tails[tails.length - 1] ?? ''}\n${heads[j]}`));
  }
  return out;
}

/** One folded reading of a document: its pages in order, each page's end running on into the next page's start. */
export function foldedReading(pageTexts: readonly string[]): string {
  return foldedForReading(pageTexts.join('\n'));
}

/** Both readings of the document, each folded and its pages joined, and the readings across its page breaks past their furniture. */
export async function outputTexts(bytes: Uint8Array, open?: (bytes: Uint8Array) => Promise<SearchablePdf>): Promise<string[]> {
  const { drawn, read, lines } = await outputPageReadings(bytes, open);
  return [foldedReading(drawn), foldedReading(read), ...acrossPageFurniture(lines)];
}

/** How often |term| is read in |readings|: the most any one of them shows. */
export function countInReadings(readings: readonly string[], term: string): number {
  return Math.max(0, ...readings.map((reading) => countInReading(reading, term)));
}

/** How often each text occurs in the document: the most any reading of it shows. */
export async function countRemaining(bytes: Uint8Array, texts: readonly string[], open?: (bytes: Uint8Array) => Promise<SearchablePdf>): Promise<number[]> {
  const readings = await outputTexts(bytes, open);
  return texts.map((t) => countInReadings(readings, t));
}

/** The terms still read in |readings|, in the order given. */
export function remainingIn(readings: readonly string[], terms: readonly string[]): string[] {
  return terms.filter((term) => countInReadings(readings, term) > 0);
}

/**
 * The terms still present in the document, in the order given: a term counts
 * as present when any reading finds it (drawing or reading order).
 */
export async function findRemainingStrings(
  bytes: Uint8Array,
  terms: readonly string[],
  open?: (bytes: Uint8Array) => Promise<SearchablePdf>,
): Promise<string[]> {
  return remainingIn(await outputTexts(bytes, open), terms);
}
