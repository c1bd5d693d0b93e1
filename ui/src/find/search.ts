// Document-wide search over the text model and recognised words.

import { openPdf } from '../bridge/pdf';
import type { OcrIndex, OcrWord, PageGeometry, Rect, SearchMatch } from './model';
import { ocrLineText } from './ocrLines';
import { locateRange, pageTextFromItems, type PageText, type TextItemLike } from './pageText';
import { onPicture, pictureRange, renderForPicture, type PageRendering, type PictureRange } from './pictureText';
import { isRotatedPage, pageHeightOf, pageLayout, type TextPage } from './pdfText';
import { buildMatcher, type PatternOptions } from './terms';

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

function tryMatcher(query: string, options: SearchOptions): RegExp | null {
  try {
    return buildMatcher(query, options);
  } catch {
    return null;
  }
}

export function findInOcr(words: readonly OcrWord[], query: string, options: SearchOptions, geometry: PageGeometry): SearchMatch[] {
  if (query === '' || words.length === 0) return [];
  const page = words[0]!.page;
  if (words.some((word) => word.page !== page)) throw new Error('findInOcr takes the words of one page');
  const pattern = tryMatcher(query, options);
  if (pattern === null) return [];
  const line = ocrLineText(words, geometry);
  const matches: SearchMatch[] = [];
  for (const { start, value } of nonEmptyMatches(pattern, line.text)) {
    const touched = new Set<number>();
    for (let k = start; k < start + value.length; k++) {
      const at = line.wordAt[k] ?? -1;
      if (at >= 0) touched.add(at);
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

/**
 * Matches that only read whole when a line's end runs straight on into the
 * next line's start (a long address or number the producer broke inside
 * it): found in the page string without its line breaks, answered as
 * ranges of the page string itself (the value as read joined), so each
 * line gets its own box.
 */
export function brokenAcrossLines(text: PageText, pattern: RegExp): { start: number; end: number; value: string }[] {
  const at: number[] = [];
  let joined = '';
  const lineAt = (k: number) => text.lineOf[text.charRun[k] ?? -1] ?? -1;
  for (let k = 0; k < text.pageStr.length; k++) {
    const lineBreak = text.charRun[k] === -1 && k > 0 && lineAt(k - 1) !== lineAt(k + 1);
    if (lineBreak) continue;
    at.push(k);
    joined += text.pageStr[k];
  }
  if (joined.length === text.pageStr.length) return [];
  const found: { start: number; end: number; value: string }[] = [];
  for (const { start, value } of nonEmptyMatches(pattern, joined)) {
    const from = at[start]!;
    const to = at[start + value.length - 1]! + 1;
    if (to - from > value.length) found.push({ start: from, end: to, value });
  }
  return found;
}

async function textMatchesOfPage(page: TextPage, index: number, pattern: RegExp): Promise<{ matches: SearchMatch[]; unplaced: number }> {
  const content = await page.getTextContent();
  const items = content.items as TextItemLike[];
  const height = pageHeightOf(page);
  const plain = pageTextFromItems(items, height);
  const found = [...[...nonEmptyMatches(pattern, plain.pageStr)].map((m) => ({ ...m, end: m.start + m.value.length })), ...brokenAcrossLines(plain, pattern)];
  const drawn = [...nonEmptyMatches(pattern, pageTextFromItems(items, height, undefined, 'drawn').pageStr)];
  if (found.length === 0 && drawn.length === 0) return { matches: [], unplaced: 0 };
  // Glyph widths are read only for pages that have something to place.
  const { widths, glyphs } = await pageLayout(page);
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
  const text = pageTextFromItems(items, height, widths, 'reading', glyphs ?? undefined);
  for (const { start, end, value } of found) place(text, start, end, value, `${index}:${start}:${value}`, null);
  // What only the drawing order holds (a name wrapped within one of two
  // columns) is found too, unless it is an occurrence found already.
  const read = [...matches];
  const inDrawnOrder = pageTextFromItems(items, height, widths, 'drawn', glyphs ?? undefined);
  for (const { start, value } of drawn) place(inDrawnOrder, start, start + value.length, value, `${index}:drawn:${start}:${value}`, read);
  return { matches, unplaced };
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
    pattern = buildMatcher(query, options);
  } catch (error) {
    return { ...result, error: `Invalid pattern: ${error instanceof Error ? error.message : String(error)}` };
  }
  const pdf = await open(bytes);
  try {
    for (let index = 0; index < pdf.numPages; index++) {
      if (control?.cancelled() === true) throw new SearchCancelled();
      const page = (await pdf.getPage(index + 1)) as TextPage;
      const recognised = ocr?.get(index);
      const ocrMatches = recognised !== undefined && recognised.words.length > 0 ? findInOcr(recognised.words, query, options, recognised.geometry) : null;
      if (isRotatedPage(page)) {
        if (ocrMatches === null) result.skippedPages.push(index);
        else result.matches.push(...ocrMatches);
        continue;
      }
      const { matches, unplaced } = await textMatchesOfPage(page, index, pattern);
      result.unplacedMatches += unplaced;
      result.matches.push(...(await onPicture(matches, pictured, () => page.picture?.() ?? renderForPicture(page))));
      if (ocrMatches !== null) result.matches.push(...ocrMatches.filter((m) => !duplicatesText(m, matches)));
    }
  } finally {
    await pdf.destroy();
  }
  return result;
}
