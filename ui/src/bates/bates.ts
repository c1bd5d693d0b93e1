// Bates numbers: a running identifier stamped into the page content before
// the document is sealed, in a corner as the reader sees the page whatever
// its rotation. A page that cannot take a stamp keeps its number unused, so
// no number is ever given twice.
import { degrees, PDFDocument, rgb, StandardFontEmbedder, StandardFonts, type PDFPage } from 'pdf-lib';

export type BatesCorner = 'top-left' | 'top-center' | 'top-right' | 'bottom-left' | 'bottom-center' | 'bottom-right';

export interface BatesSettings {
  prefix: string;
  suffix: string;
  start: number;
  digits: number;
  corner: BatesCorner;
  marginPt: number;
  fontSizePt: number;
}

export const DEFAULT_BATES: BatesSettings = {
  prefix: '',
  suffix: '',
  start: 1,
  digits: 6,
  corner: 'bottom-right',
  marginPt: 36,
  fontSizePt: 10,
};

export function batesLabel(s: BatesSettings, i: number): string {
  return s.prefix + String(s.start + i).padStart(s.digits, '0') + s.suffix;
}

/** Characters the stamp font (Helvetica, WinAnsi) cannot draw: above 255, or controls. */
function unencodable(text: string): string[] {
  const found: string[] = [];
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    const control = code < 0x20 || (code >= 0x7f && code <= 0x9f);
    if (code <= 255 && !control) continue;
    // A control character is invisible: it is named by its code instead.
    const shown = control ? `U+${code.toString(16).toUpperCase().padStart(4, '0')}` : ch;
    if (!found.includes(shown)) found.push(shown);
  }
  return found;
}

/** The largest number a stamp holds: twelve digits. */
const LAST_NUMBER = 999_999_999_999;

export const START_TOO_LARGE = 'Start number is too large: the last number of the run must fit in 12 digits.';

export function validateBates(s: BatesSettings, count: number): string | null {
  if (count === 0) return 'No pages selected to number.';
  if (!Number.isInteger(s.start) || s.start < 0) return 'Start number must be a whole number of 0 or more.';
  // Beyond twelve digits no setting holds the run, and past 2^53 numbers
  // repeat (and print as "1e+21"): refused before the digits are counted.
  const last = s.start + count - 1;
  if (!Number.isSafeInteger(last) || last > LAST_NUMBER) return START_TOO_LARGE;
  if (!Number.isInteger(s.digits) || s.digits < 1 || s.digits > 12) return 'Digits must be between 1 and 12.';
  const needed = String(last).length;
  if (needed > s.digits)
    return `${s.digits} ${s.digits === 1 ? 'digit' : 'digits'} cannot hold ${last} \u2014 the run would produce duplicate numbers. Use at least ${needed}.`;
  if (!Number.isFinite(s.marginPt) || s.marginPt < 0) return 'Margin must be 0 or more.';
  if (!(s.fontSizePt > 0)) return 'Font size must be greater than 0.';
  const bad = unencodable(s.prefix + s.suffix);
  if (bad.length > 0) return `Prefix/suffix contains characters the stamp font cannot encode: ${bad.join(' ')}`;
  return null;
}

const fitted = (n: number) => String(Math.round(n * 10) / 10);

/** Why a label cannot stand on a page: it would reach past the page's visible box. */
export const labelDoesNotFit = (label: string, page: number, corner: BatesCorner, margin: number, W: number, H: number) =>
  `The stamp “${label}” does not fit on page ${page} at the ${corner.replace('-', ' ')} with a margin of ${fitted(margin)} pt: the page shows ${fitted(W)} × ${fitted(H)} pt. Use a smaller margin or a shorter prefix or suffix.`;

/** The part of a page a viewer shows (x0, y0, x1, y1) and its rotation in degrees. */
export interface PageGeometry {
  box: readonly [number, number, number, number];
  rotation: number;
}

/**
 * What a viewer shows of |page|: its crop box cut to its media box. A crop box
 * may reach past the media box; what lies outside is never drawn, and a stamp
 * placed there is a number no reader sees.
 */
export function pageGeometry(page: PDFPage): PageGeometry {
  const crop = page.getCropBox();
  const media = page.getMediaBox();
  const x0 = Math.max(crop.x, media.x);
  const y0 = Math.max(crop.y, media.y);
  const x1 = Math.min(crop.x + crop.width, media.x + media.width);
  const y1 = Math.min(crop.y + crop.height, media.y + media.height);
  return { box: [x0, y0, Math.max(x0, x1), Math.max(y0, y1)], rotation: page.getRotation().angle };
}

/** Every page's geometry, read from the document's bytes (for the dialog to judge the fit before Apply). */
export async function readPageGeometry(bytes: Uint8Array): Promise<PageGeometry[]> {
  const doc = await PDFDocument.load(bytes, { updateMetadata: false, ignoreEncryption: true });
  return doc.getPages().map(pageGeometry);
}

// The same metrics the stamp is drawn with (pdf-lib's own font names are one enum under two types).
const stampFont = StandardFontEmbedder.for(StandardFonts.Helvetica as unknown as Parameters<typeof StandardFontEmbedder.for>[0]);

type Placement = { kind: 'skip' } | { kind: 'misfit'; W: number; H: number } | { kind: 'place'; x: number; y: number; rotation: number };

/** Where the |i|-th label goes on a page of geometry |g|; a rotation off the quarter turns is skipped. */
function place(s: BatesSettings, label: string, g: PageGeometry | undefined): Placement {
  const r = g === undefined ? NaN : ((g.rotation % 360) + 360) % 360;
  if (g === undefined || r % 90 !== 0) return { kind: 'skip' };
  const size = s.fontSizePt;
  const width = stampFont.widthOfTextAtSize(label, size);
  const height = stampFont.heightOfFontAtSize(size, { descender: false });
  const [x0, y0, x1, y1] = g.box;
  const sideways = r === 90 || r === 270;
  const W = sideways ? y1 - y0 : x1 - x0;
  const H = sideways ? x1 - x0 : y1 - y0;
  const [vertical, horizontal] = s.corner.split('-') as ['top' | 'bottom', 'left' | 'center' | 'right'];
  const h = horizontal === 'left' ? s.marginPt : horizontal === 'right' ? W - s.marginPt - width : (W - width) / 2;
  const v = vertical === 'bottom' ? s.marginPt : H - s.marginPt - height;
  const slack = 1e-6;
  if (!(h >= -slack && h + width <= W + slack && v >= -slack && v + height <= H + slack)) return { kind: 'misfit', W, H };
  const corners: Record<0 | 90 | 180 | 270, [number, number]> = { 0: [x0 + h, y0 + v], 90: [x1 - v, y0 + h], 180: [x1 - h, y1 - v], 270: [x0 + v, y1 - h] };
  const [x, y] = corners[r as 0 | 90 | 180 | 270];
  return { kind: 'place', x, y, rotation: r };
}

/**
 * The first page of the run whose label would reach outside what the page
 * shows, as a sentence; null when every label fits. The dialog says it while
 * the person can still change the settings.
 */
export function batesFitProblem(s: BatesSettings, pages: readonly number[], geometry: readonly PageGeometry[]): string | null {
  for (const [i, index] of pages.entries()) {
    const label = batesLabel(s, i);
    const at = place(s, label, geometry[index]);
    if (at.kind === 'misfit') return labelDoesNotFit(label, index + 1, s.corner, s.marginPt, at.W, at.H);
  }
  return null;
}

export interface BatesResult {
  bytes: Uint8Array;
  labels: string[];
  /** 0-based pages left without a stamp. */
  skippedPages: number[];
}

/**
 * Stamps the 0-based |pages|, in their order, with successive labels. A label
 * that would reach outside its page's visible box at the chosen corner and
 * margin refuses the whole run with a sentence: a number the reader cannot
 * see counts as not given.
 */
export async function stampBates(bytes: Uint8Array, s: BatesSettings, pages: readonly number[]): Promise<BatesResult> {
  if (pages.length === 0) return { bytes, labels: [], skippedPages: [] };
  const doc = await PDFDocument.load(bytes, { updateMetadata: false });
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const all = doc.getPages();
  const labels: string[] = [];
  const skippedPages: number[] = [];
  pages.forEach((index, i) => {
    const page = all[index];
    const label = batesLabel(s, i);
    const at = place(s, label, page === undefined ? undefined : pageGeometry(page));
    if (at.kind === 'skip') {
      skippedPages.push(index);
      return;
    }
    if (at.kind === 'misfit') throw new Error(`${labelDoesNotFit(label, index + 1, s.corner, s.marginPt, at.W, at.H)} Nothing was stamped.`);
    page!.drawText(label, { x: at.x, y: at.y, size: s.fontSizePt, font, color: rgb(0, 0, 0), rotate: degrees(at.rotation) });
    labels.push(label);
  });
  // Form fields keep the appearances they have: the stamp changes nothing else.
  return { bytes: await doc.save({ updateFieldAppearances: false }), labels, skippedPages };
}

export const skippedPagesNotice = (pages: readonly number[]) =>
  `${pages.length} page(s) were not numbered (${pages.map((p) => p + 1).join(', ')}) \u2014 their rotation is not a multiple of 90\u00b0, so a stamp could not be placed reliably. Number those pages by hand before producing this set.`;
