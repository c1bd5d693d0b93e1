// The note about an output's searchable text layer: how many recognised words
// it holds, where, and which pages were not read and why.
import type { NotedLayer } from './checks';

export interface SearchableNote {
  words: number;
  unencodable: number;
  pages: string;
  emptyPages: string;
  unexamined: Array<{ pages: string; reason: string }>;
  /** Recognised words left out for touching a removed area. */
  leftOut: number;
}

/** 0-based pages shown 1-based, runs of consecutive pages joined by an en dash. */
export function pageRanges(pages: Iterable<number>): string {
  const sorted = [...new Set(pages)].sort((a, b) => a - b);
  const runs: string[] = [];
  for (let i = 0; i < sorted.length;) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j]! + 1) j++;
    runs.push(i === j ? `${sorted[i]! + 1}` : `${sorted[i]! + 1}\u2013${sorted[j]! + 1}`);
    i = j + 1;
  }
  return runs.join(', ');
}

const UNEXAMINED_TEXTS: Record<string, string> = {
  render_failed: 'the page could not be rendered',
  malformed_rotate: 'the page rotation could not be read',
  cancelled: 'reading was cancelled',
  timeout: 'reading timed out',
};

export function searchableNote(layer: unknown, tally: { drawn: number; unencodable: number } | undefined | null): SearchableNote | null {
  const noted = layer as Partial<NotedLayer> | null | undefined;
  const pages = noted?.pages;
  if (!Array.isArray(pages) || pages.length === 0 || !tally) return null;
  const withWords: number[] = [];
  const empty: number[] = [];
  const groups = new Map<string, number[]>();
  for (const p of pages) {
    if (p.examined) (p.words.length > 0 ? withWords : empty).push(p.page);
    else {
      const reason = UNEXAMINED_TEXTS[p.reason] ?? 'no reason was recorded';
      groups.set(reason, [...(groups.get(reason) ?? []), p.page]);
    }
  }
  return {
    words: tally.drawn,
    unencodable: tally.unencodable,
    pages: tally.unencodable > 0 ? '' : pageRanges(withWords),
    emptyPages: pageRanges(empty),
    unexamined: [...groups].map(([reason, list]) => ({ pages: pageRanges(list), reason })),
    leftOut: typeof noted?.leftOut === 'number' ? noted.leftOut : 0,
  };
}

const pageLabel = (pages: string) => (pages.includes(',') || pages.includes('\u2013') ? 'pages' : 'page');

export function searchableLines(note: SearchableNote): string[] {
  const lines = [
    `\u2139 Searchable: ${note.words} ${note.words === 1 ? 'word' : 'words'}${note.pages !== '' ? ` on ${pageLabel(note.pages)} ${note.pages}` : ''}. The text is what the recogniser read on the redacted pages; it may be incomplete or wrong.`,
  ];
  if (note.unencodable > 0) lines.push(`\u2139 ${note.unencodable} ${note.unencodable === 1 ? 'word' : 'words'} could not be written into the page.`);
  if (note.emptyPages !== '') lines.push(`\u2139 No text was recognised on ${pageLabel(note.emptyPages)} ${note.emptyPages}.`);
  if (note.leftOut > 0)
    lines.push(
      `\u2139 ${note.leftOut} recognised ${note.leftOut === 1 ? 'word touches' : 'words touch'} a removed area and ${note.leftOut === 1 ? 'was' : 'were'} left out of the searchable text.`,
    );
  for (const group of note.unexamined) lines.push(`\u2139 Not read: ${pageLabel(group.pages)} ${group.pages} (${group.reason}).`);
  return lines;
}

export function SearchableNoteView({ note }: { note: SearchableNote }) {
  return (
    <div data-testid="result-searchable" className="mt-1 text-sm text-neutral-700">
      {searchableLines(note).map((line) => (
        <p key={line}>{line}</p>
      ))}
    </div>
  );
}
