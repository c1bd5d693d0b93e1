// Which pages are scans: decided from a page's text and the area its images
// cover, without rendering, so born-digital pages cost no recognition.
import { OPS } from 'pdfjs-dist';
import { IDENTITY, multiply, type Matrix } from '../find/glyphs';

export type PageReason = 'classify-failed' | 'suspect-encoding' | 'hybrid' | 'image-only' | 'born-digital';

export interface PageClass {
  ocr: boolean;
  reason: PageReason;
  textChars: number;
  suspiciousTextRatio: number;
  imageAreaRatio: number;
}

/** Code points a real text layer does not hold: replacement, surrogates, non-characters, private use. */
export function isSuspiciousCodePoint(cp: number): boolean {
  if (cp === 0xfffd) return true;
  if (cp >= 0xd800 && cp <= 0xdfff) return true;
  if (cp >= 0xfdd0 && cp <= 0xfdef) return true;
  if ((cp & 0xfffe) === 0xfffe) return true;
  if (cp >= 0xe000 && cp <= 0xf8ff) return true;
  if (cp >= 0xf0000 && cp <= 0xffffd) return true;
  return cp >= 0x100000 && cp <= 0x10fffd;
}

export interface OperatorList {
  fnArray: readonly number[];
  argsArray: readonly unknown[];
}

function sixNumbers(value: unknown): Matrix | null {
  if (value === null || typeof value !== 'object' || !('length' in value)) return null;
  const list = Array.from(value as ArrayLike<unknown>);
  return list.length === 6 && list.every((n) => typeof n === 'number') ? (list as Matrix) : null;
}

// Looked up on first use: the renderer's operator table is read, not copied.
let operatorSets: { image: Set<number>; wholePage: Set<number> } | null = null;
function imageOperators() {
  if (operatorSets === null) {
    const ops = OPS as unknown as Record<string, number | undefined>;
    const defined = (names: readonly string[]) => new Set(names.map((n) => ops[n]).filter((n): n is number => n !== undefined));
    operatorSets = {
      image: defined(['paintImageXObject', 'paintImageMaskXObject', 'paintInlineImageXObject', 'paintSolidColorImageMask', 'paintJpegXObject']),
      wholePage: defined(['paintImageXObjectRepeat', 'paintImageMaskXObjectRepeat', 'paintImageMaskXObjectGroup', 'paintInlineImageXObjectGroup']),
    };
  }
  return operatorSets;
}

// Walks |list| keeping the current transformation and hands each image
// painted to |visit| with the matrix it is painted under; answers 'whole
// page' when a repeated or grouped image was painted, whose extent the list
// does not give.
function walkImages(list: OperatorList, visit: (ctm: Matrix, args: unknown[] | null | undefined) => void): 'whole page' | 'done' {
  const { image, wholePage } = imageOperators();
  let ctm: Matrix = IDENTITY;
  const stack: Matrix[] = [];
  let tiled = false;
  for (let i = 0; i < list.fnArray.length; i++) {
    const fn = list.fnArray[i]!;
    const args = list.argsArray[i] as unknown[] | null | undefined;
    if (wholePage.has(fn)) tiled = true;
    if (fn === OPS.save) stack.push(ctm);
    else if (fn === OPS.restore) ctm = stack.pop() ?? IDENTITY;
    else if (fn === OPS.transform) {
      const given = sixNumbers(args);
      if (given !== null) ctm = multiply(given, ctm);
    } else if (fn === OPS.paintFormXObjectBegin) {
      stack.push(ctm);
      const given = sixNumbers(args?.[0]);
      if (given !== null) ctm = multiply(given, ctm);
    } else if (fn === OPS.paintFormXObjectEnd) ctm = stack.pop() ?? IDENTITY;
    else if (image.has(fn)) visit(ctm, args);
  }
  return tiled ? 'whole page' : 'done';
}

/** The share of the page its images cover (0..1); a repeated or grouped image counts as the whole page. */
export function imageAreaRatio(list: OperatorList, pageArea: number): number {
  if (!(pageArea > 0)) return 0;
  let sum = 0;
  if (walkImages(list, (ctm) => (sum += Math.abs(ctm[0] * ctm[3] - ctm[1] * ctm[2]))) === 'whole page') return 1;
  return Math.min(1, sum / pageArea);
}

const positive = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n) && n > 0;

// pdf.js hands an image's size either after its name (width, height) or
// inside the decoded image it passes.
function imageSize(args: unknown[] | null | undefined): [number, number] | null {
  if (positive(args?.[1]) && positive(args?.[2])) return [args[1], args[2]];
  const decoded = args?.[0] as { width?: unknown; height?: unknown } | null | undefined;
  if (decoded !== null && typeof decoded === 'object' && positive(decoded.width) && positive(decoded.height)) return [decoded.width, decoded.height];
  return null;
}

/**
 * The side of the coarsest image pixel painted on the page, in page units
 * (0 when no image of known size is painted). Removing an area from an image
 * changes whole pixels, so what the page shows removed reaches that far
 * beyond the area.
 */
export function coarsestImagePixel(list: OperatorList): number {
  let coarsest = 0;
  walkImages(list, (ctm, args) => {
    const size = imageSize(args);
    if (size === null) return;
    const across = Math.hypot(ctm[0], ctm[1]) / size[0];
    const down = Math.hypot(ctm[2], ctm[3]) / size[1];
    coarsest = Math.max(coarsest, across, down);
  });
  return coarsest;
}

/** The part of a pdf.js page classification reads. */
export interface ClassifiedPage {
  view: number[];
  getTextContent(): Promise<{ items: unknown[] }>;
  getOperatorList(): Promise<OperatorList>;
}

export const SUSPECT_RATIO = 0.15;
export const IMAGE_PAGE_RATIO = 0.5;
export const TEXT_CHARS_FOR_DIGITAL = 100;

export function pageArea(view: readonly number[]): number {
  const [x0 = 0, y0 = 0, x1 = 0, y1 = 0] = view;
  return Math.abs((x1 - x0) * (y1 - y0));
}

export async function classifyPage(page: ClassifiedPage): Promise<PageClass> {
  let textChars = 0;
  let suspicious = 0;
  try {
    const content = await page.getTextContent();
    for (const item of content.items) {
      const str = (item as { str?: unknown }).str;
      if (typeof str !== 'string') continue;
      for (const ch of str.trim()) {
        textChars += 1;
        if (isSuspiciousCodePoint(ch.codePointAt(0)!)) suspicious += 1;
      }
    }
  } catch {
    return { ocr: true, reason: 'classify-failed', textChars: 0, suspiciousTextRatio: 0, imageAreaRatio: 0 };
  }
  const suspiciousTextRatio = textChars === 0 ? 0 : suspicious / textChars;
  let ratio: number;
  try {
    ratio = imageAreaRatio(await page.getOperatorList(), pageArea(page.view));
  } catch {
    return { ocr: true, reason: 'classify-failed', textChars, suspiciousTextRatio, imageAreaRatio: 0 };
  }
  const shape = { textChars, suspiciousTextRatio, imageAreaRatio: ratio };
  if (suspiciousTextRatio > SUSPECT_RATIO) return { ocr: true, reason: 'suspect-encoding', ...shape };
  if (ratio > IMAGE_PAGE_RATIO) return { ocr: true, reason: textChars >= TEXT_CHARS_FOR_DIGITAL ? 'hybrid' : 'image-only', ...shape };
  if (textChars < TEXT_CHARS_FOR_DIGITAL) return { ocr: true, reason: 'image-only', ...shape };
  return { ocr: false, reason: 'born-digital', ...shape };
}
