// Page ranges typed by a person ("1-3, 5"), for printing and for checking
// pages in the sidebar.

export interface PageRangeAnswer {
  /** 1-based, ascending, each once. */
  pages: number[];
  error: string | null;
}

const PART = /^(\d+)(?:\s*-\s*(\d+))?$/;

const BLANK = 'Enter one or more pages, e.g. 1-3, 5';

export function parsePageRanges(text: string, pageCount: number): PageRangeAnswer {
  if (text.trim() === '') return { pages: [], error: BLANK };
  if (!(pageCount >= 1)) return { pages: [], error: 'No pages to print' };
  const pages = new Set<number>();
  let firstError: string | null = null;
  for (const raw of text.split(',')) {
    const part = raw.trim();
    if (part === '') continue;
    const match = PART.exec(part);
    if (match === null) {
      firstError ??= `"${part}" isn't a valid page or range`;
      continue;
    }
    // Digits of any length parse; the bounds are checked before anything
    // is listed, so "1-99999999999" costs nothing.
    let from = Number(match[1]);
    let to = match[2] === undefined ? from : Number(match[2]);
    if (from > to) [from, to] = [to, from];
    if (from < 1 || to > pageCount) {
      firstError ??= `Pages must be between 1 and ${pageCount}`;
      continue;
    }
    for (let p = from; p <= to; p++) pages.add(p);
  }
  // Only commas is as blank as nothing: an answer without pages always says why.
  if (pages.size === 0) return { pages: [], error: firstError ?? BLANK };
  return { pages: [...pages].sort((a, b) => a - b), error: null };
}
