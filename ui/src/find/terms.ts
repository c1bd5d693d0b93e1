// Every finding feature turns typed text into literal terms and one pattern
// through these rules, so the same list gives the same matches everywhere.
// Terms are folded as a reader compares text (fold.ts), and the patterns run
// over text folded the same way.
import { foldedForReading, readsAlike } from './fold';

export const TERM_LIMIT = 200;

export interface PatternOptions {
  regex: boolean;
  wholeWord: boolean;
  caseSensitive: boolean;
}

export interface ParsedTerms {
  terms: string[];
  /** How many distinct terms lay beyond the limit. */
  dropped: number;
}

export interface ParsedBatchTerms extends ParsedTerms {
  /** Term → its own label, only for kept terms that have one. */
  ownLabels: Map<string, string>;
  ownLabelCount: number;
  /** Lines refused (an "=" without the " = " separator). */
  malformed: number;
}

/** The part of a match these rules read. */
export interface TermMatch {
  value: string;
  source: 'text' | 'ocr';
  id: string;
}

const SPECIAL = /[.*+?^${}()|[\]\\]/g;

export function escapeRegExp(text: string): string {
  return text.replace(SPECIAL, '\\$&');
}

/**
 * Throws on an invalid pattern; callers decide what to show. No Unicode flag,
 * so word boundaries are those of ASCII letters, digits and underscore.
 */
export function buildMatcher(query: string, options: PatternOptions): RegExp {
  let source = options.regex ? query : escapeRegExp(query);
  if (options.wholeWord) source = options.regex ? `\\b(?:${source})\\b` : wordBounded(source, query);
  return new RegExp(source, options.caseSensitive ? 'g' : 'gi');
}

// Letters and digits of the scripts names are mostly written in, so that an
// accented ending ("Zoé") ends a word where the ASCII \b would not see one.
const WORD_CHARS = 'A-Za-z0-9_\\u00C0-\\u00D6\\u00D8-\\u00F6\\u00F8-\\u024F\\u0370-\\u03FF\\u0400-\\u04FF';
const WORD_START = new RegExp(`^[${WORD_CHARS}]`);
const WORD_END = new RegExp(`[${WORD_CHARS}]$`);

/**
 * A literal term as a whole word: a boundary is asked for only at an end
 * where the term itself has a word character, so a term's own punctuation
 * ("(Zed) Corp", "$100 Club") is part of it rather than a wall before it.
 */
function wordBounded(source: string, term: string): string {
  const lead = WORD_START.test(term) ? `(?<![${WORD_CHARS}])` : '';
  const trail = WORD_END.test(term) ? `(?![${WORD_CHARS}])` : '';
  return `${lead}(?:${source})${trail}`;
}

/**
 * Longer terms are tried first (list order among equal lengths): alternatives
 * are tried left to right, so "Ann" listed before "Anne" would otherwise cover
 * only "Ann" of "Anne" and leave "Anne" reported as never found.
 */
export function termsAlternation(terms: readonly string[], wholeWord = false, caseSensitive = false): string {
  const ordered = terms
    .map((term, index) => ({ term: foldedForReading(term, caseSensitive), index }))
    .sort((a, b) => b.term.length - a.term.length || a.index - b.index);
  return ordered.map(({ term }) => (wholeWord ? wordBounded(escapeRegExp(term), term) : escapeRegExp(term))).join('|');
}

/**
 * The pattern options for a term list made by `termsAlternation`: whole-word
 * matching is already inside each alternative.
 */
export function termListOptions(options: { caseSensitive: boolean }): PatternOptions {
  return { caseSensitive: options.caseSensitive, regex: true, wholeWord: false };
}

/** Adds the term when its lower-cased form is new; answers whether it was added. */
function addDistinct(seen: Set<string>, all: string[], term: string): boolean {
  const key = term.toLowerCase();
  if (seen.has(key)) return false;
  seen.add(key);
  all.push(term);
  return true;
}

function splitCommaParts(text: string): string[] {
  return text
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

export function parseTerms(text: string): ParsedTerms {
  const seen = new Set<string>();
  const all: string[] = [];
  for (const line of text.split('\n')) {
    for (const part of splitCommaParts(line)) addDistinct(seen, all, part);
  }
  return { terms: all.slice(0, TERM_LIMIT), dropped: Math.max(0, all.length - TERM_LIMIT) };
}

const LABEL_SEPARATOR = ' = ';

export function parseBatchTerms(text: string): ParsedBatchTerms {
  const seen = new Set<string>();
  const all: string[] = [];
  const labels = new Map<string, string>();
  let malformed = 0;
  for (const line of text.split('\n')) {
    const at = line.indexOf(LABEL_SEPARATOR);
    if (at < 0) {
      if (line.includes('=')) {
        malformed += 1;
        continue;
      }
      for (const part of splitCommaParts(line)) addDistinct(seen, all, part);
      continue;
    }
    const term = line.slice(0, at).trim();
    const label = line.slice(at + LABEL_SEPARATOR.length).trim();
    if (term === '') continue;
    if (addDistinct(seen, all, term) && label !== '') labels.set(term, label);
  }
  const terms = all.slice(0, TERM_LIMIT);
  const ownLabels = new Map<string, string>();
  for (const term of terms) {
    const label = labels.get(term);
    if (label !== undefined) ownLabels.set(term, label);
  }
  return {
    terms,
    dropped: Math.max(0, all.length - TERM_LIMIT),
    ownLabels,
    ownLabelCount: ownLabels.size,
    malformed,
  };
}

export function termOfMatch(terms: readonly string[], value: string, caseSensitive: boolean): string | null {
  return terms.find((term) => readsAlike(term, value, caseSensitive)) ?? null;
}

export interface SourceCounts {
  text: number;
  ocr: number;
}

export function countMatchesByTerm(
  terms: readonly string[],
  matches: readonly Pick<TermMatch, 'value' | 'source'>[],
  caseSensitive: boolean,
): Map<string, SourceCounts> {
  const counts = new Map<string, SourceCounts>();
  for (const term of terms) counts.set(term, { text: 0, ocr: 0 });
  for (const match of matches) {
    const term = termOfMatch(terms, match.value, caseSensitive);
    if (term === null) continue;
    const entry = counts.get(term);
    if (entry !== undefined) entry[match.source] += 1;
  }
  return counts;
}

export function uniqueMatches<T extends Pick<TermMatch, 'id'>>(matches: readonly T[]): T[] {
  const seen = new Set<string>();
  return matches.filter((match) => {
    if (seen.has(match.id)) return false;
    seen.add(match.id);
    return true;
  });
}
