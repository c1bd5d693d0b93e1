// Personal data in text: the program's patterns run over the text as written
// and over its form without invisible characters, overlaps resolved in one
// fixed order, and the output checks that prove chosen values are gone.
import { openPdf } from '../bridge/pdf';
import type { OcrIndex, OcrPage, Rect } from '../find/model';
import { ocrLineText } from '../find/ocrLines';
import { pageTextFromItems, rangeRects, type TextItemLike } from '../find/pageText';
import { isRotatedPage, pageHeightOf, pageLayout, type TextPage } from '../find/pdfText';
import { countInReading, foldedReading, normaliseForSurvivors, outputPageReadings } from '../find/remaining';
import { stripIgnorablesMapped, widenOverIgnorables } from './invisible';
import { luhn, PII_PATTERNS, type CompiledPattern } from '../find/piiPatterns';
import { classifyPage, IMAGE_PAGE_RATIO, TEXT_CHARS_FOR_DIGITAL, type ClassifiedPage } from '../ocr/classify';

export interface PiiHit {
  label: string;
  value: string;
  start: number;
  end: number;
}

interface Candidate extends PiiHit {
  priority: number;
  source: 0 | 1;
}

export interface PiiMatch {
  id: string;
  /** 0-based. */
  page: number;
  label: string;
  value: string;
  rects: Rect[];
}

const digitsOf = (text: string) => text.replace(/[^0-9]/g, '');

function* matchesOf(regex: RegExp, text: string): Generator<RegExpExecArray> {
  regex.lastIndex = 0;
  for (;;) {
    const m = regex.exec(text);
    if (m === null) return;
    if (m[0] === '') regex.lastIndex = m.index + 1;
    yield m;
  }
}

const searched = (patterns: readonly CompiledPattern[]) => patterns.filter((p) => p.autoRedact);
const FIRST_CARD = PII_PATTERNS.find((p) => p.kind === 'card');

export function splitGluedCards(text: string): Array<PiiHit & { priority: number; source: 0 }> {
  if (FIRST_CARD === undefined) return [];
  const out: Array<PiiHit & { priority: number; source: 0 }> = [];
  for (const run of matchesOf(/[0-9]+/g, text)) {
    const digits = run[0];
    if (digits.length !== 32 && digits.length !== 48) continue;
    const pieces = digits.match(/.{16}/g)!;
    if (!pieces.every(luhn)) continue;
    pieces.forEach((value, i) => {
      const start = run.index + 16 * i;
      out.push({ label: FIRST_CARD.label, value, start, end: start + 16, priority: FIRST_CARD.priority, source: 0 });
    });
  }
  return out;
}

const overlaps = (a: { start: number; end: number }, b: { start: number; end: number }) => a.start < b.end && b.start < a.end;

export function detectPii(text: string, patterns: readonly CompiledPattern[] = PII_PATTERNS): PiiHit[] {
  const mapped = stripIgnorablesMapped(text);
  const raw: Candidate[] = [];
  const stripped: Candidate[] = [];
  for (const p of searched(patterns)) {
    for (const m of matchesOf(p.regex, text))
      if (m[0].length > 0 && p.validate(digitsOf(m[0])))
        raw.push({ label: p.label, value: m[0], start: m.index, end: m.index + m[0].length, priority: p.priority, source: 0 });
    if (mapped.text.length === text.length) continue;
    for (const m of matchesOf(p.regex, mapped.text)) {
      if (m[0].length === 0 || !p.validate(digitsOf(m[0]))) continue;
      const first = mapped.origIndex[m.index]!;
      const lastUnit = mapped.origIndex[m.index + m[0].length - 1]!;
      const [start, end] = widenOverIgnorables(text, first, lastUnit + 1);
      stripped.push({ label: p.label, value: m[0], start, end, priority: p.priority, source: 1 });
    }
  }
  const kept = stripped.filter((s) => {
    const touching = raw.filter((r) => overlaps(r, s)).sort((a, b) => a.start - b.start);
    let groups = 0;
    let furthest = -Infinity;
    for (const r of touching) {
      if (r.start >= furthest) groups += 1;
      furthest = Math.max(furthest, r.end);
    }
    return groups < 2;
  });
  const all: Candidate[] = [...raw, ...kept, ...(searched(patterns).some((p) => p.kind === 'card') ? splitGluedCards(text) : [])];
  all.sort((a, b) => b.end - b.start - (a.end - a.start) || a.priority - b.priority || a.source - b.source || a.start - b.start);
  const taken: Candidate[] = [];
  for (const c of all) if (!taken.some((t) => overlaps(t, c))) taken.push(c);
  return taken.sort((a, b) => a.start - b.start).map(({ label, value, start, end }) => ({ label, value, start, end }));
}

export interface DetectionResult {
  matches: PiiMatch[];
  /** 0-based pages without a text model (rotated). */
  skippedPages: number[];
  /** Detections the page model could not place: listed for the user to redact by hand. */
  unplaced: Array<PiiHit & { page: number }>;
  /** 0-based pages that are pictures of text nobody has read yet (no recognised words): not searched. */
  unreadPages?: number[];
}

/** The values found in a page's recognised words, each boxed by the words it spans. */
function recognisedMatches(index: number, ocr: OcrPage): { matches: PiiMatch[]; values: string[] } {
  const line = ocrLineText(ocr.words, ocr.geometry);
  const matches: PiiMatch[] = [];
  for (const hit of detectPii(line.text)) {
    const spanned = new Set<number>();
    for (let at = hit.start; at < hit.end; at++) if ((line.wordAt[at] ?? -1) >= 0) spanned.add(line.wordAt[at]!);
    const rects = [...spanned].sort((a, b) => a - b).map((w) => line.words[w]!.rect);
    if (rects.length > 0) matches.push({ id: `${index}:ocr:${hit.start}:${hit.value}`, page: index, label: hit.label, value: hit.value, rects });
  }
  return { matches, values: matches.map((m) => m.value) };
}

/** A page that is mostly a picture (a scan), whose text cannot be read without recognition. */
async function isPictureOfText(page: unknown): Promise<boolean> {
  try {
    const found = await classifyPage(page as ClassifiedPage);
    return found.ocr && (found.reason === 'suspect-encoding' || found.imageAreaRatio > IMAGE_PAGE_RATIO);
  } catch {
    return false;
  }
}

export const unreadPagesNotice = (pages: readonly number[]) =>
  `${pages.length === 1 ? `Page ${pages[0]! + 1} is a picture` : `Pages ${pages.map((p) => p + 1).join(', ')} are pictures`} of text that has not been read, so ${pages.length === 1 ? 'it was' : 'they were'} not searched. Use Scan (OCR) to read ${pages.length === 1 ? 'it' : 'them'}, then Redact personal info again.`;

/**
 * The personal data of every page: in its text, and on a scanned page in the
 * words Scan (OCR) recognised (|ocr|). A scanned page nobody has read is named
 * in |unreadPages| rather than passed over as holding nothing.
 */
export async function detectPiiInDocument(bytes: Uint8Array, open = openPdf, ocr: OcrIndex = new Map()): Promise<DetectionResult> {
  const pdf = await open(bytes);
  const result: DetectionResult = { matches: [], skippedPages: [], unplaced: [], unreadPages: [] };
  try {
    for (let index = 0; index < pdf.numPages; index++) {
      const page = (await pdf.getPage(index + 1)) as unknown as TextPage;
      // Recognised words are placed in the page's own space, turned or not.
      const recognised = ocr.get(index);
      const fromScan = recognised === undefined ? { matches: [], values: [] } : recognisedMatches(index, recognised);
      if (isRotatedPage(page)) {
        if (recognised === undefined) result.skippedPages.push(index);
        result.matches.push(...fromScan.matches);
        continue;
      }
      const items = (await page.getTextContent()).items as TextItemLike[];
      const height = pageHeightOf(page);
      const pageStr = pageTextFromItems(items, height).pageStr;
      const hits = detectPii(pageStr);
      // A value the page's own text holds is taken from there; the scan adds what only it shows.
      result.matches.push(...fromScan.matches.filter((m) => !hits.some((h) => h.value === m.value)));
      // Only a page with little text of its own can be a scan nobody read.
      if (recognised === undefined && pageStr.trim().length < TEXT_CHARS_FOR_DIGITAL && (await isPictureOfText(page))) result.unreadPages!.push(index);
      if (hits.length === 0) continue;
      const { widths, glyphs } = await pageLayout(page);
      const text = pageTextFromItems(items, height, widths, 'reading', glyphs ?? undefined);
      for (const hit of hits) {
        const rects = rangeRects(hit.start, hit.end, text);
        if (rects.length > 0) result.matches.push({ id: `${index}:${hit.start}:${hit.value}`, page: index, label: hit.label, value: hit.value, rects });
        else result.unplaced.push({ ...hit, page: index });
      }
    }
    result.matches.sort((a, b) => a.page - b.page);
  } finally {
    await pdf.destroy();
  }
  return result;
}

export interface OutputCheck {
  survivingTargets: string[];
  unexpectedPii: PiiHit[];
}

/**
 * A removed value survives when the output holds it more often than the user
 * kept it: one of two identical values kept leaves exactly one allowed. Kept
 * occurrences are counted per value and excused from the warning up to that
 * count.
 */
export function checkOutputText(pageTexts: readonly string[], removed: readonly string[], kept: readonly string[]): OutputCheck {
  const keptCount = new Map<string, number>();
  for (const value of kept) keptCount.set(normaliseForSurvivors(value), (keptCount.get(normaliseForSurvivors(value)) ?? 0) + 1);
  const joined = foldedReading(pageTexts);
  const survivingTargets = removed.filter((value) => countInReading(joined, value) > (keptCount.get(normaliseForSurvivors(value)) ?? 0));
  const excused = new Map(keptCount);
  const unexpectedPii: PiiHit[] = [];
  for (const text of pageTexts)
    for (const hit of detectPii(text)) {
      const key = normaliseForSurvivors(hit.value);
      const left = excused.get(key) ?? 0;
      if (left > 0) excused.set(key, left - 1);
      else unexpectedPii.push(hit);
    }
  return { survivingTargets, unexpectedPii };
}

/** A value survives when either reading of the output (drawing or reading order) still holds it. */
export async function checkOutputForPii(bytes: Uint8Array, removed: readonly string[], kept: readonly string[]): Promise<OutputCheck> {
  const { drawn, read } = await outputPageReadings(bytes);
  const check = checkOutputText(drawn, removed, kept);
  const inReadingOrder = new Set(checkOutputText(read, removed, kept).survivingTargets);
  return { ...check, survivingTargets: removed.filter((v) => check.survivingTargets.includes(v) || inReadingOrder.has(v)) };
}
