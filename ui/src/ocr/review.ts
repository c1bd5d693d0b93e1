// Reviewing what a scan read: corrections (human assertions kept apart from
// the machine reading), the preselection of likely personal data, selection
// by token, and turning chosen words into regions over whole line stretches.
import type { OcrWord, PageGeometry } from '../find/model';
import { groupOcrLines } from '../find/ocrLines';
import type { PendingRegion } from '../find/reasonCodes';
import { PII_PATTERNS } from '../find/piiPatterns';
import { isOcrWord } from './geometry';

/** Recognition order: page, then the recogniser's index, as the ids spell them. */
function recognitionOrder(a: OcrWord, b: OcrWord): number {
  const [pa = 0, ia = 0] = a.id.split(':').map(Number);
  const [pb = 0, ib = 0] = b.id.split(':').map(Number);
  return pa - pb || ia - ib;
}

/** The words a review offers: the accepted ones and the unsure ones a match promoted, in recognition order. */
export function offeredWords(words: readonly OcrWord[], promoted: readonly OcrWord[]): OcrWord[] {
  return promoted.length === 0 ? [...words] : [...words, ...promoted].sort(recognitionOrder);
}

export const CORRECTION_LIMIT = 100;

export type CorrectionCheck = { valid: true } | { valid: false; reason: string };

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/;

export const normaliseCorrection = (input: string) => input.replace(/\s+/g, ' ').trim();

export function validateCorrection(word: Pick<OcrWord, 'text'>, input: unknown): CorrectionCheck & { unchanged?: true } {
  if (typeof input !== 'string') return { valid: false, reason: 'Correction must be text.' };
  const text = normaliseCorrection(input);
  if (text === '') return { valid: false, reason: "A correction can't be empty \u2014 uncheck the word instead of clearing it." };
  if (text.length > CORRECTION_LIMIT) return { valid: false, reason: `A correction can't be longer than ${CORRECTION_LIMIT} characters.` };
  if (CONTROL.test(input)) return { valid: false, reason: "A correction can't contain control characters." };
  return text === word.text ? { valid: true, unchanged: true } : { valid: true };
}

export function applyCorrection(words: readonly OcrWord[], id: string, input: unknown): OcrWord[] {
  const word = words.find((w) => w.id === id);
  if (word === undefined) return [...words];
  const check = validateCorrection(word, input);
  if (!check.valid || check.unchanged) return [...words];
  const text = normaliseCorrection(input as string);
  return words.map((w) => (w.id === id ? { ...w, text, corrected: true, machineText: w.machineText ?? w.text } : w));
}

export function ocrProvenance(item: { corrected?: boolean }): 'OCR' | 'OCR_CORRECTED' {
  return item.corrected ? 'OCR_CORRECTED' : 'OCR';
}

export function recordedTexts(region: Pick<PendingRegion, 'machineText' | 'text'>): string[] {
  return [...new Set([region.machineText, region.text])].filter((t): t is string => t !== undefined && t !== '');
}

const tokenForm = (text: string) => text.toLowerCase().replace(/[^a-z0-9]/g, '');

export function findOcrToken(words: readonly OcrWord[], input: string): string[] {
  const tokens = new Set(
    input
      .split(/\s+/)
      .map(tokenForm)
      .filter((t) => t.length >= 2),
  );
  return words.filter((w) => tokens.has(tokenForm(w.text))).map((w) => w.id);
}

export interface Preselection {
  ids: Set<string>;
  labelById: Map<string, string>;
  /** Unsure words a match reached: offered, and preselected, with the accepted ones. */
  promoted: OcrWord[];
}

/**
 * Words any personal-data pattern reaches on their line, with the first
 * label that reached each. The patterns run over the line as read, unsure
 * tokens included: on a clean scan the recogniser is often unsure of the
 * first group of a card number, and without it the checksum never sees
 * sixteen digits. A match still counts only when its digits pass the
 * kind's validator; the unsure words it reaches are then offered too.
 */
export function preselect(
  words: readonly OcrWord[],
  fillers: readonly OcrWord[],
  geometry: ReadonlyMap<number, PageGeometry>,
  unsure: readonly OcrWord[] = [],
): Preselection {
  const result: Preselection = { ids: new Set(), labelById: new Map(), promoted: [] };
  const offerable = new Set(words.map((w) => w.id));
  for (const w of unsure) if (isOcrWord(w.text, 0, 0)) offerable.add(w.id);
  const accepted = new Set(words.map((w) => w.id));
  const pages = new Set([...words, ...unsure].map((w) => w.page));
  for (const page of pages) {
    const g = geometry.get(page);
    if (g === undefined) continue;
    const onPage = [...words, ...fillers, ...unsure].filter((w) => w.page === page);
    for (const line of groupOcrLines(onPage, g)) {
      let text = '';
      const spans = line.words.map((w) => {
        if (text !== '') text += ' ';
        const start = text.length;
        text += w.text;
        return { word: w, start, end: text.length };
      });
      for (const pattern of PII_PATTERNS) {
        pattern.regex.lastIndex = 0;
        for (let m = pattern.regex.exec(text); m !== null; m = pattern.regex.exec(text)) {
          if (m[0] === '') {
            pattern.regex.lastIndex = m.index + 1;
            continue;
          }
          if (!pattern.validate(m[0].replace(/[^0-9]/g, ''))) continue;
          const end = m.index + m[0].length;
          for (const span of spans)
            if (offerable.has(span.word.id) && span.start < end && m.index < span.end) {
              if (!accepted.has(span.word.id) && !result.ids.has(span.word.id)) result.promoted.push(span.word);
              result.ids.add(span.word.id);
              if (!result.labelById.has(span.word.id)) result.labelById.set(span.word.id, pattern.label);
            }
        }
      }
    }
  }
  return result;
}

/** Regions over the stretches of each line from its first to its last chosen word, at the full height of the line. */
export function ocrLineSpans(
  chosen: readonly OcrWord[],
  all: readonly OcrWord[],
  geometry: ReadonlyMap<number, PageGeometry>,
  defaultCode: string | null = null,
): PendingRegion[] {
  const chosenIds = new Set(chosen.map((w) => w.id));
  const regions: PendingRegion[] = [];
  for (const page of [...new Set(chosen.map((w) => w.page))].sort((a, b) => a - b)) {
    const g = geometry.get(page);
    if (g === undefined) throw new Error(`no page geometry recorded for page ${page + 1}; cannot place OCR lines`);
    const vertical = g.rotation === 90 || g.rotation === 270;
    const across = (w: OcrWord): [number, number] => (vertical ? [w.rect.x, w.rect.x + w.rect.width] : [w.rect.y, w.rect.y + w.rect.height]);
    const along = (w: OcrWord): [number, number] => (vertical ? [w.rect.y, w.rect.y + w.rect.height] : [w.rect.x, w.rect.x + w.rect.width]);
    const pageWords = all.filter((w) => w.page === page);
    for (const w of chosen) if (w.page === page && !pageWords.some((p) => p.id === w.id)) pageWords.push(w);
    for (const line of groupOcrLines(pageWords, g)) {
      const lo = Math.min(...line.words.map((w) => across(w)[0]));
      const hi = Math.max(...line.words.map((w) => across(w)[1]));
      const thickness = line.words.map((w) => across(w)[1] - across(w)[0]).sort((a, b) => a - b);
      const threshold = 0.9 * thickness[Math.floor(thickness.length / 2)]!;
      const close = (segment: OcrWord[]) => {
        const first = segment.findIndex((w) => chosenIds.has(w.id));
        if (first < 0) return;
        let last = segment.length - 1;
        while (!chosenIds.has(segment[last]!.id)) last--;
        const span = segment.slice(first, last + 1);
        const a0 = Math.min(...span.map((w) => along(w)[0]));
        const a1 = Math.max(...span.map((w) => along(w)[1]));
        const rect = vertical ? { x: lo, y: a0, width: hi - lo, height: a1 - a0 } : { x: a0, y: lo, width: a1 - a0, height: hi - lo };
        const region: PendingRegion = { page, rect, source: 'ocr', text: span.map((w) => w.text).join(' ') };
        if (span.some((w) => w.corrected)) {
          region.corrected = true;
          region.machineText = span.map((w) => w.machineText ?? w.text).join(' ');
        }
        if (defaultCode) region.userCode = defaultCode;
        regions.push(region);
      };
      let segment: OcrWord[] = [];
      line.words.forEach((w, i) => {
        if (i > 0 && line.gaps[i - 1]! > threshold) {
          close(segment);
          segment = [];
        }
        segment.push(w);
      });
      close(segment);
    }
  }
  return regions;
}
