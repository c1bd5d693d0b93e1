// The find bar's rules that do not depend on React: texts, wrap-around and
// which key or menu item does what.

import type { SearchMatch } from './model';

/** A search runs this long after the last change, so typing never queues searches. */
export const FIND_DELAY_MS = 180;

export function nextIndex(active: number, count: number): number {
  return count === 0 ? active : (active + 1) % count;
}

export function previousIndex(active: number, count: number): number {
  return count === 0 ? active : (active - 1 + count) % count;
}

/** While a search runs the count is not known: "No matches" then would be a wrong answer. */
export const SEARCHING = 'Searching\u2026';

export function findStatus(open: boolean, query: string, active: number, count: number, searching = false): string {
  if (open && query !== '' && searching) return SEARCHING;
  return open && query !== '' && count > 0 ? `Match ${active + 1} of ${count}` : 'No matches';
}

export function findCounter(active: number, count: number, searching = false): string {
  if (searching) return SEARCHING;
  return count > 0 ? `${active + 1}/${count}` : '0/0';
}

export function findNote(skippedPages: number, unplacedMatches: number, ocrMatches: number): string | null {
  const parts: string[] = [];
  if (skippedPages > 0) parts.push(`${skippedPages} rotated page(s) skipped — search can't place boxes there.`);
  if (unplacedMatches > 0) {
    parts.push(`${unplacedMatches} match(es) in rotated text not marked — search can't place boxes there.`);
  }
  if (ocrMatches > 0) {
    parts.push(`${ocrMatches} ${ocrMatches === 1 ? 'match' : 'matches'} found via OCR — Replace all affects born-digital text only.`);
  }
  return parts.length > 0 ? parts.join(' ') : null;
}

export function replaceCount(matches: readonly SearchMatch[]): number {
  return matches.filter((match) => match.source === 'text').length;
}

export type FindAction = 'open' | 'next' | 'previous' | 'close';

export interface KeyLike {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
}

/** Window-level keys; Escape is the find bar's only when no context menu took it first. */
export function windowFindKey(event: KeyLike, hasDocument: boolean, hasMatches: boolean, findOpen: boolean): FindAction | null {
  const command = event.ctrlKey === true || event.metaKey === true;
  const key = event.key.toLowerCase();
  if (command && key === 'f') return hasDocument ? 'open' : null;
  if (command && key === 'g') return hasMatches ? (event.shiftKey ? 'previous' : 'next') : null;
  if (event.key === 'Escape' && findOpen) return 'close';
  return null;
}

/** Keys in the find input. */
export function findFieldKey(event: KeyLike): FindAction | null {
  if (event.key === 'Enter') return event.shiftKey ? 'previous' : 'next';
  if (event.key === 'Escape') return 'close';
  return null;
}

export function menuFindAction(id: string, hasDocument: boolean, hasMatches: boolean): FindAction | null {
  if (id === 'find') return hasDocument ? 'open' : null;
  if (id === 'find_next') return hasMatches ? 'next' : null;
  if (id === 'find_prev') return hasMatches ? 'previous' : null;
  return null;
}
