// Whether removed text is still in an output. Deliberately broad: a term
// counts wherever its letters appear in any page's text, ignoring case,
// invisible characters and word boundaries, so a term left inside a longer
// word still fails the check.
import { openPdf } from '../bridge/pdf';
import { joinItemText, type TextItemLike } from './pageText';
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

/** The text of every page, rotated ones included, normalised and joined with line feeds. */
export async function outputText(bytes: Uint8Array, open: (bytes: Uint8Array) => Promise<SearchablePdf> = openPdf): Promise<string> {
  const pdf = await open(bytes);
  try {
    const pages: string[] = [];
    for (let n = 1; n <= pdf.numPages; n++) {
      const page = (await pdf.getPage(n)) as { getTextContent(): Promise<{ items: unknown[] }> };
      pages.push(joinItemText((await page.getTextContent()).items as TextItemLike[]));
    }
    return normaliseForSurvivors(pages.join('\n'));
  } finally {
    await pdf.destroy();
  }
}

/** How often each text occurs in the document, counted by the survivor rules. */
export async function countRemaining(bytes: Uint8Array, texts: readonly string[], open?: (bytes: Uint8Array) => Promise<SearchablePdf>): Promise<number[]> {
  const text = await outputText(bytes, open);
  return texts.map((t) => countIn(text, normaliseForSurvivors(t)));
}

/**
 * The terms still present in the document, in the order given: also where
 * the text's pieces split a term or spaced it differently ("Kest" "rel").
 */
export async function findRemainingStrings(
  bytes: Uint8Array,
  terms: readonly string[],
  open?: (bytes: Uint8Array) => Promise<SearchablePdf>,
): Promise<string[]> {
  const text = await outputText(bytes, open);
  const unspaced = text.replace(/\s+/g, '');
  return terms.filter((term) => {
    const wanted = normaliseForSurvivors(term);
    return wanted.trim() !== '' && (text.includes(wanted) || unspaced.includes(wanted.replace(/\s+/g, '')));
  });
}
