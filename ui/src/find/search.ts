// Document-wide search over the text model and recognised words.

import { openPdf } from '../bridge/pdf';
import { FOLDED_HYPHEN, foldForReading, foldedForReading } from './fold';
import type { OcrIndex, OcrWord, PageGeometry, Rect, SearchMatch } from './model';
import { ocrLineText } from './ocrLines';
import { lineRanges, locateRange, PAGE_FURNITURE_LINES, pageTextFromItems, type PageText, type TextItemLike } from './pageText';
import { onPicture, pictureRange, renderForPicture, type PageRendering, type PictureRange } from './pictureText';
import { isRotatedPage, pageHeightOf, pageLayout, type TextPage } from './pdfText';
import { buildMatcher, type PatternOptions } from './terms';
import type { Folded } from './fold';

export type SearchOptions = PatternOptions;

export interface SearchResult {
  matches: SearchMatch[];
  /** 0-based pages not searched: rotated, and no recognised words for them. */
  skippedPages: number[];
  /** Matches in rotated or skewed text, which get no box and are not listed. */
  unplacedMatches: number;
  error?: string;
}

/** Every non-empty match of a global pattern; a pattern matching "" still moves on. */
export function* nonEmptyMatches(pattern: RegExp, text: string): Generator<{ start: number; value: string }> {
  pattern.lastIndex = 0;
  for (;;) {
    const found = pattern.exec(text);
    if (found === null) return;
    if (found[0] === '') {
      pattern.lastIndex = found.index + 1;
      if (pattern.lastIndex > text.length) return;
      continue;
    }
    yield { start: found.index, value: found[0] };
  }
}

export function overlapRatio(a: Rect, b: Rect): number {
  const area = (r: Rect) => Math.max(0, r.width) * Math.max(0, r.height);
  const smaller = Math.min(area(a), area(b));
  if (smaller <= 0) return 0;
  const w = Math.max(0, Math.min(a.x + Math.max(0, a.width), b.x + Math.max(0, b.width)) - Math.max(a.x, b.x));
  const h = Math.max(0, Math.min(a.y + Math.max(0, a.height), b.y + Math.max(0, b.height)) - Math.max(a.y, b.y));
  return (w * h) / smaller;
}

/**
 * The pattern of a query over folded text: a plain query is folded as the
 * page is (so "Zoe\u0301" finds "Zoé" and "O'Brien" finds "O’Brien"); a
 * regular expression is taken as typed and runs over the folded page.
 */
export function foldedMatcher(query: string, options: SearchOptions): RegExp {
  return buildMatcher(options.regex ? query : foldedForReading(query, options.caseSensitive), options);
}

function tryMatcher(query: string, options: SearchOptions): RegExp | null {
  try {
    return foldedMatcher(query, options);
  } catch {
    return null;
  }
}

/** Where the segment that folded unit |u| came from ends in the text (of length |length|). */
function segmentEnd(folded: Folded, u: number, length: number): number {
  const from = folded.from[u]!;
  for (let j = u + 1; j < folded.from.length; j++) if (folded.from[j]! > from) return folded.from[j]!;
  return length;
}

/** A string read from a page string: each of its code units' place in the page string. */
export interface ReadView {
  str: string;
  at: number[];
}

/** The page string itself as a view. */
export function wholeView(pageStr: string): ReadView {
  return { str: pageStr, at: Array.from({ length: pageStr.length }, (_, k) => k) };
}

/**
 * Matches of |pattern| in the folded |view|, as half-open ranges of the page
 * string and the text they read (the view's own characters).
 */
export function viewMatches(view: ReadView, pattern: RegExp, keepCase: boolean): { start: number; end: number; value: string }[] {
  const folded = foldForReading(view.str, keepCase);
  const found: { start: number; end: number; value: string }[] = [];
  for (const { start, value } of nonEmptyMatches(pattern, folded.text)) {
    const from = folded.from[start]!;
    const to = segmentEnd(folded, start + value.length - 1, view.str.length);
    found.push({ start: view.at[from]!, end: view.at[to - 1]! + 1, value: view.str.slice(from, to) });
  }
  return found;
}

export function findInOcr(words: readonly OcrWord[], query: string, options: SearchOptions, geometry: PageGeometry): SearchMatch[] {
  if (query === '' || words.length === 0) return [];
  const page = words[0]!.page;
  if (words.some((word) => word.page !== page)) throw new Error('findInOcr takes the words of one page');
  const pattern = tryMatcher(query, options);
  if (pattern === null) return [];
  const line = ocrLineText(words, geometry);
  const folded = foldForReading(line.text, options.caseSensitive);
  const matches: SearchMatch[] = [];
  for (const { start: at, value: found } of nonEmptyMatches(pattern, folded.text)) {
    const start = folded.from[at]!;
    const end = segmentEnd(folded, at + found.length - 1, line.text.length);
    const value = line.text.slice(start, end);
    const touched = new Set<number>();
    for (let k = start; k < end; k++) {
      const word = line.wordAt[k] ?? -1;
      if (word >= 0) touched.add(word);
    }
    if (touched.size === 0) continue;
    const hit = [...touched].sort((p, q) => p - q).map((i) => line.words[i]!);
    matches.push({
      id: `ocr:${page}:${start}:${value}`,
      page,
      value,
      rects: hit.map((word) => word.rect),
      source: 'ocr',
      ...(hit.some((word) => word.corrected) ? { corrected: true as const } : {}),
    });
  }
  return matches;
}

export interface SearchablePdf {
  numPages: number;
  getPage(n: number): Promise<unknown>;
  destroy(): Promise<void>;
}

const isHyphen = (ch: string | undefined) => ch !== undefined && foldedForReading(ch) === FOLDED_HYPHEN;
const isLetter = (ch: string | undefined) => ch !== undefined && /\p{L}/u.test(ch);

/**
 * Matches that only read whole when a line's end runs on into the next
 * line's start: a long address or number the producer broke inside it (the
 * line break read past), and a word hyphenated at a line end (the hyphen
 * read past too: "Kes-" "trel" reads "Kestrel"). Found in the folded page
 * string without its line breaks, answered as ranges of the page string
 * itself (the value as read joined), so each line gets its own box, and
 * only where a match takes in a break.
 */
export function brokenAcrossLines(text: PageText, pattern: RegExp, keepCase = false): { start: number; end: number; value: string }[] {
  const lineAt = (k: number) => text.lineOf[text.charRun[k] ?? -1] ?? -1;
  const isBreak = (k: number) => text.charRun[k] === -1 && k > 0 && lineAt(k - 1) !== lineAt(k + 1);
  const joined: ReadView = { str: '', at: [] };
  const dehyphenated: ReadView = { str: '', at: [] };
  const add = (view: ReadView, k: number) => {
    view.str += text.pageStr[k];
    view.at.push(k);
  };
  const str = text.pageStr;
  for (let k = 0; k < str.length; k++) {
    if (isBreak(k)) continue;
    add(joined, k);
    if (!(isBreak(k + 1) && isHyphen(str[k]) && isLetter(str[k - 1]) && isLetter(str[k + 2]))) add(dehyphenated, k);
  }
  if (joined.str.length === str.length) return [];
  const found: { start: number; end: number; value: string }[] = [];
  const seen = new Set<string>();
  for (const view of [joined, dehyphenated])
    for (const m of viewMatches(view, pattern, keepCase)) {
      const key = `${m.start}:${m.end}`;
      if (m.end - m.start > m.value.length && !seen.has(key)) {
        seen.add(key);
        found.push(m);
      }
    }
  return found;
}

/**
 * Matches that only read whole with a word's letters set apart (spaced out
 * by character spacing, or drawn one letter at a time with wide gaps), which
 * the page string holds as letters standing alone between spaces: "K e s t
 * r e l" reads "Kestrel" to a reader, and to a text extractor reading the
 * letters as drawn. The white space between two such letters is read past.
 */
export function letterSpaced(pageStr: string, pattern: RegExp, keepCase = false): { start: number; end: number; value: string }[] {
  const alone = (k: number) => isLetter(pageStr[k]) && !isLetter(pageStr[k - 1]) && !isLetter(pageStr[k + 1]);
  const view: ReadView = { str: '', at: [] };
  let dropped = false;
  for (let k = 0; k < pageStr.length; k++) {
    if (/\s/u.test(pageStr[k]!) && k > 0 && alone(k - 1)) {
      let after = k;
      while (after < pageStr.length && /\s/u.test(pageStr[after]!)) after += 1;
      if (alone(after)) {
        dropped = true;
        k = after - 1;
        continue;
      }
    }
    view.str += pageStr[k];
    view.at.push(k);
  }
  if (!dropped) return [];
  return viewMatches(view, pattern, keepCase).filter((m) => m.end - m.start > m.value.length);
}

/** What a search reads of one page: its text items and the model in reading order, its layout once asked for. */
interface ReadPage {
  index: number;
  items: TextItemLike[];
  height: number;
  plain: PageText;
  /** The model with glyph widths and places, read once. */
  placed(): Promise<PageText>;
  drawnOrder(): Promise<PageText>;
}

async function readPage(page: TextPage, index: number): Promise<ReadPage> {
  const content = await page.getTextContent();
  const items = content.items as TextItemLike[];
  const height = pageHeightOf(page);
  let layout: ReturnType<typeof pageLayout> | null = null;
  const laid = () => (layout ??= pageLayout(page));
  return {
    index,
    items,
    height,
    plain: pageTextFromItems(items, height),
    async placed() {
      const { widths, glyphs } = await laid();
      return pageTextFromItems(items, height, widths, 'reading', glyphs ?? undefined);
    },
    async drawnOrder() {
      const { widths, glyphs } = await laid();
      return pageTextFromItems(items, height, widths, 'drawn', glyphs ?? undefined);
    },
  };
}

async function textMatchesOfPage(read: ReadPage, pattern: RegExp, keepCase: boolean): Promise<{ matches: SearchMatch[]; unplaced: number }> {
  const { items, height, plain, index } = read;
  const found = [
    ...viewMatches(wholeView(plain.pageStr), pattern, keepCase),
    ...brokenAcrossLines(plain, pattern, keepCase),
    ...letterSpaced(plain.pageStr, pattern, keepCase),
  ];
  // A word hyphenated at the end of one column and ended at the top of the
  // next reads whole in drawing order only.
  const drawnText = pageTextFromItems(items, height, undefined, 'drawn');
  const drawn = [...viewMatches(wholeView(drawnText.pageStr), pattern, keepCase), ...brokenAcrossLines(drawnText, pattern, keepCase)];
  if (found.length === 0 && drawn.length === 0) return { matches: [], unplaced: 0 };
  // Glyph widths are read only for pages that have something to place.
  const matches: SearchMatch[] = [];
  let unplaced = 0;
  // Text that cannot be placed is counted once, as read.
  const place = (text: PageText, start: number, end: number, value: string, id: string, unless: readonly SearchMatch[] | null) => {
    const located = locateRange(start, end, text);
    if (located.unplaced) unplaced += unless === null ? 1 : 0;
    else if (located.rects.length > 0 && !overlapsAny(located.rects, unless ?? [])) {
      const match: SearchMatch = { id, page: index, value, rects: located.rects, source: 'text' };
      matches.push(match);
      const range = pictureRange(text, start, end, located.rects);
      if (range !== null) pictured.set(match, range);
    }
  };
  const text = await read.placed();
  for (const { start, end, value } of found) place(text, start, end, value, `${index}:${start}:${value}`, null);
  // What only the drawing order holds (a name wrapped within one of two
  // columns) is found too, unless it is an occurrence found already.
  const already = [...matches];
  const inDrawnOrder = await read.drawnOrder();
  for (const { start, end, value } of drawn) place(inDrawnOrder, start, end, value, `${index}:drawn:${start}:${value}`, already);
  return { matches, unplaced };
}

/**
 * Matches that only read whole across the break from page |before| to page
 * |after| (a name whose first half ends one page and whose second half
 * begins the next, a word hyphenated over the break): the last line of one
 * and the first line of the other read as one line, and so do the lines a
 * reader goes on from and to past a page number, running title or
 * footnote (any of the last PAGE_FURNITURE_LINES + 1 lines of one and the
 * first as many of the other, one line of each page always left); each
 * match answered as its part on each page, both with the value as read.
 */
async function matchesAcrossPages(
  before: ReadPage,
  after: ReadPage,
  pattern: RegExp,
  keepCase: boolean,
): Promise<{ before: SearchMatch[]; after: SearchMatch[] }> {
  const none = { before: [], after: [] };
  const last = before.plain;
  const first = after.plain;
  const tails = lineRanges(last);
  const heads = lineRanges(first);
  if (tails.length === 0 || heads.length === 0) return none;
  // The last line runs to the end of its page's string, as the page reads on.
  tails[tails.length - 1]![1] = last.pageStr.length;
  const found: Array<{ from: number; tailEnd: number; headStart: number; to: number; value: string }> = [];
  for (let k = 0; k <= PAGE_FURNITURE_LINES && k < tails.length; k++) {
    const [tailStart, tailEnd] = tails[tails.length - 1 - k]!;
    for (let j = 0; j <= PAGE_FURNITURE_LINES && j < heads.length; j++) {
      const [headStart, headEnd] = heads[j]!;
      // One line of both: a line of one page, a break, a line of the other.
      const seam: PageText = {
        pageStr: `${last.pageStr.slice(tailStart, tailEnd)} ${first.pageStr.slice(headStart, headEnd)}`,
        charRun: [...last.charRun.slice(tailStart, tailEnd).map(() => 0), -1, ...first.charRun.slice(headStart, headEnd).map(() => 2)],
        charOff: [],
        geom: [],
        pageHeight: 0,
        lineOf: [0, 0, 1],
      };
      const cut = tailEnd - tailStart;
      for (const m of [...viewMatches(wholeView(seam.pageStr), pattern, keepCase), ...brokenAcrossLines(seam, pattern, keepCase)]) {
        if (m.start >= cut || m.end <= cut + 1) continue;
        found.push({ from: tailStart + m.start, tailEnd, headStart, to: headStart + (m.end - cut - 1), value: m.value });
      }
    }
  }
  if (found.length === 0) return none;
  const [beforeText, afterText] = await Promise.all([before.placed(), after.placed()]);
  const out: { before: SearchMatch[]; after: SearchMatch[] } = { before: [], after: [] };
  const seen = new Set<string>();
  for (const m of found) {
    const key = `${m.from}:${m.to}:${m.headStart}:${m.value}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const head = locateRange(m.from, m.tailEnd, beforeText);
    const tail = locateRange(m.headStart, m.to, afterText);
    if (head.unplaced || tail.unplaced || head.rects.length === 0 || tail.rects.length === 0) continue;
    out.before.push({ id: `${before.index}:${m.from}:${m.value}`, page: before.index, value: m.value, rects: head.rects, source: 'text' });
    out.after.push({ id: `${after.index}:across:${m.headStart}:${m.value}`, page: after.index, value: m.value, rects: tail.rects, source: 'text' });
  }
  return out;
}

function overlapsAny(rects: readonly Rect[], matches: readonly SearchMatch[]): boolean {
  return rects.some((r) => matches.some((match) => match.rects.some((t) => overlapRatio(r, t) >= 0.5)));
}

function duplicatesText(ocr: SearchMatch, text: readonly SearchMatch[]): boolean {
  return overlapsAny(ocr.rects, text);
}

// The matches found on text drawn invisible over a picture, with what
// growing their boxes over the picture's ink needs; the page's search grows
// them once it has every match of the page.
const pictured = new WeakMap<SearchMatch, PictureRange>();

/** Stops a search between pages once a newer one has taken its place. */
export interface SearchControl {
  cancelled(): boolean;
}

export class SearchCancelled extends Error {
  constructor() {
    super('search cancelled');
    this.name = 'SearchCancelled';
  }
}

/**
 * One loaded document for every search of the same bytes: typing a word runs a search per
 * pause, and each would otherwise load the file and read every page's text again.
 * `dispose` lets go of it once the bytes change.
 */
export function searchSource(bytes: Uint8Array, open: (bytes: Uint8Array) => Promise<SearchablePdf> = openPdf) {
  let loaded: Promise<SearchablePdf> | null = null;
  const texts = new Map<number, Promise<{ items: unknown[] }>>();
  // Rendered once for every search that grows boxes on the page's picture.
  const pictures = new Map<number, Promise<PageRendering | null>>();
  const shared = async (): Promise<SearchablePdf> => {
    loaded ??= open(bytes);
    const pdf = await loaded;
    return {
      numPages: pdf.numPages,
      async getPage(n: number): Promise<TextPage> {
        const page = (await pdf.getPage(n)) as TextPage;
        return {
          rotate: page.rotate,
          ...(page.view !== undefined ? { view: page.view } : {}),
          getViewport: (params) => page.getViewport(params),
          getTextContent: () => {
            let text = texts.get(n);
            if (text === undefined) {
              text = page.getTextContent();
              texts.set(n, text);
              // A failed read is tried again by the next search.
              text.catch(() => texts.delete(n));
            }
            return text;
          },
          getOperatorList: () => page.getOperatorList(),
          commonObjs: page.commonObjs,
          picture: () => {
            let rendering = pictures.get(n);
            if (rendering === undefined) {
              rendering = renderForPicture(page);
              pictures.set(n, rendering);
            }
            return rendering;
          },
        };
      },
      // The searches share it; only `dispose` ends it.
      destroy: async () => undefined,
    };
  };
  return {
    bytes,
    open: shared,
    dispose(): void {
      const was = loaded;
      loaded = null;
      texts.clear();
      pictures.clear();
      void was?.then((pdf) => pdf.destroy()).catch(() => undefined);
    },
  };
}

export type SearchSource = ReturnType<typeof searchSource>;

export async function searchDocument(
  bytes: Uint8Array,
  query: string,
  options: SearchOptions,
  ocr?: OcrIndex,
  open: (bytes: Uint8Array) => Promise<SearchablePdf> = openPdf,
  control?: SearchControl,
): Promise<SearchResult> {
  const result: SearchResult = { matches: [], skippedPages: [], unplacedMatches: 0 };
  if (query === '') return result;
  let pattern: RegExp;
  try {
    pattern = foldedMatcher(query, options);
  } catch (error) {
    return { ...result, error: `Invalid pattern: ${error instanceof Error ? error.message : String(error)}` };
  }
  const keepCase = options.caseSensitive;
  const pdf = await open(bytes);
  try {
    // The page before, while the page after it may still continue its last line.
    let before: ReadPage | null = null;
    for (let index = 0; index < pdf.numPages; index++) {
      if (control?.cancelled() === true) throw new SearchCancelled();
      const page = (await pdf.getPage(index + 1)) as TextPage;
      const recognised = ocr?.get(index);
      const ocrMatches = recognised !== undefined && recognised.words.length > 0 ? findInOcr(recognised.words, query, options, recognised.geometry) : null;
      if (isRotatedPage(page)) {
        before = null;
        if (ocrMatches === null) result.skippedPages.push(index);
        else result.matches.push(...ocrMatches);
        continue;
      }
      const read = await readPage(page, index);
      if (before !== null && before.index === index - 1) {
        const across = await matchesAcrossPages(before, read, pattern, keepCase);
        result.matches.push(...across.before, ...across.after);
      }
      const { matches, unplaced } = await textMatchesOfPage(read, pattern, keepCase);
      result.unplacedMatches += unplaced;
      result.matches.push(...(await onPicture(matches, pictured, () => page.picture?.() ?? renderForPicture(page))));
      if (ocrMatches !== null) result.matches.push(...ocrMatches.filter((m) => !duplicatesText(m, matches)));
      before = read;
    }
  } finally {
    await pdf.destroy();
  }
  return result;
}
