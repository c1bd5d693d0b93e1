// Whether removed text is still in an output. Deliberately broad: a term
// counts wherever its letters appear in any page's text, ignoring case,
// invisible characters and word boundaries, so a term left inside a longer
// word still fails the check.
import { openPdf } from '../bridge/pdf';
import { joinItemText, pageTextFromItems, type TextItemLike } from './pageText';
import type { SearchablePdf } from './search';

const IGNORABLE = /[\p{Cf}\p{Default_Ignorable_Code_Point}]/gu;

export function normaliseForSurvivors(text: string): string {
  return text.normalize('NFKC').replace(IGNORABLE, '').toLowerCase();
}

/** Every start position of |needle| in |haystack|, overlapping ones included; both normalised by the caller. */
export function countIn(haystack: string, needle: string): number {
  if (needle === '') return 0;
  let count = 0;
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) count += 1;
  return count;
}

/**
 * The text of every page, rotated ones included, read two ways: in drawing
 * order, and in the order readers and text extractors read (a line drawn
 * last word first still reads whole).
 */
export async function outputPageReadings(
  bytes: Uint8Array,
  open: (bytes: Uint8Array) => Promise<SearchablePdf> = openPdf,
): Promise<{ drawn: string[]; read: string[] }> {
  const pdf = await open(bytes);
  try {
    const drawn: string[] = [];
    const read: string[] = [];
    for (let n = 1; n <= pdf.numPages; n++) {
      const page = (await pdf.getPage(n)) as { getTextContent(): Promise<{ items: unknown[] }> };
      const items = (await page.getTextContent()).items as TextItemLike[];
      drawn.push(joinItemText(items));
      read.push(pageTextFromItems(items, 0).pageStr);
    }
    return { drawn, read };
  } finally {
    await pdf.destroy();
  }
}

/** Both readings of the document, each normalised and its pages joined with line feeds. */
export async function outputTexts(bytes: Uint8Array, open?: (bytes: Uint8Array) => Promise<SearchablePdf>): Promise<string[]> {
  const { drawn, read } = await outputPageReadings(bytes, open);
  return [drawn, read].map((pages) => normaliseForSurvivors(pages.join('\n')));
}

const unspaced = (text: string) => text.replace(/\s+/g, '');

/** Each text as read, and without its spaces: pieces that split a term or spaced it differently ("Kest" "rel"). */
const readings = (texts: readonly string[]) => texts.flatMap((t) => [t, unspaced(t)]);

/** How often each text occurs in the document: the most any reading of it shows. */
export async function countRemaining(bytes: Uint8Array, texts: readonly string[], open?: (bytes: Uint8Array) => Promise<SearchablePdf>): Promise<number[]> {
  const all = readings(await outputTexts(bytes, open));
  return texts.map((t) => {
    const wanted = normaliseForSurvivors(t);
    return Math.max(...all.map((text, k) => countIn(text, k % 2 === 0 ? wanted : unspaced(wanted))));
  });
}

/**
 * The terms still present in the document, in the order given: a term counts
 * as present when any reading finds it (drawing or reading order, with or
 * without spaces).
 */
export async function findRemainingStrings(
  bytes: Uint8Array,
  terms: readonly string[],
  open?: (bytes: Uint8Array) => Promise<SearchablePdf>,
): Promise<string[]> {
  const all = readings(await outputTexts(bytes, open));
  return terms.filter((term) => {
    const wanted = normaliseForSurvivors(term);
    return wanted.trim() !== '' && all.some((text, k) => text.includes(k % 2 === 0 ? wanted : unspaced(wanted)));
  });
}
