// Visible signatures burned into the page content of an output, and the check
// every output flow runs first: an image laid over text hides nothing from a
// reader of the file, so the user is asked before such an output is written.

import fontkit from '@pdf-lib/fontkit';
import { PDFDocument, concatTransformationMatrix, popGraphicsState, pushGraphicsState, rgb, type PDFFont, type PDFPage } from 'pdf-lib';
import type { Rect } from '../find/model';
import type { Annotation } from './annotations';
import { writeAnnotations } from './annotationPdf';
import type { EditFonts } from './fonts';
import { INK_RGB, quarterTurn, signatureFontMetrics, strokesPath, type PlacedSignature, type VisibleSignature } from './signatures';

const IMAGE_URL = /^data:(image\/png|image\/jpeg);base64,([A-Za-z0-9+/=]+)$/;

function bytesOfBase64(text: string): Uint8Array {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

/** The signature font of one document, embedded once as a subset. */
export class SignatureFontCache {
  private readonly embedded = new WeakMap<PDFDocument, Promise<PDFFont>>();
  constructor(private readonly fontBytes: () => Promise<Uint8Array>) {}

  async fontFor(doc: PDFDocument): Promise<{ font: PDFFont; bytes: Uint8Array }> {
    const bytes = await this.fontBytes();
    let font = this.embedded.get(doc);
    if (font === undefined) {
      doc.registerFontkit(fontkit);
      font = doc.embedFont(bytes, { subset: true });
      this.embedded.set(doc, font);
    }
    return { font: await font, bytes };
  }
}

/**
 * The frame a signature is drawn in so that it stands upright as the page is
 * shown: its origin at the lower-left corner of |rect| as shown, its axes
 * turned with the page's rotation, and the box's size as shown.
 */
export function uprightFrame(rect: Rect, rotation: number): { matrix: [number, number, number, number, number, number]; width: number; height: number } {
  const { x, y, width: w, height: h } = rect;
  switch (quarterTurn(rotation)) {
    case 0:
      return { matrix: [1, 0, 0, 1, x, y], width: w, height: h };
    case 90:
      return { matrix: [0, 1, -1, 0, x + w, y], width: h, height: w };
    case 180:
      return { matrix: [-1, 0, 0, -1, x + w, y + h], width: w, height: h };
    case 270:
      return { matrix: [0, -1, 1, 0, x, y + h], width: h, height: w };
  }
}

/**
 * Draws the signature into its box upright as the page is shown, as the
 * window shows it there, whatever the page's rotation.
 */
export async function drawSignature(doc: PDFDocument, page: PDFPage, signature: VisibleSignature, placed: Rect, fonts: SignatureFontCache): Promise<void> {
  const { matrix, width, height } = uprightFrame(placed, page.getRotation().angle);
  page.pushOperators(pushGraphicsState(), concatTransformationMatrix(...matrix));
  try {
    await drawUpright(doc, page, signature, { x: 0, y: 0, width, height }, fonts);
  } finally {
    page.pushOperators(popGraphicsState());
  }
}

async function drawUpright(doc: PDFDocument, page: PDFPage, signature: VisibleSignature, rect: Rect, fonts: SignatureFontCache): Promise<void> {
  switch (signature.kind) {
    case 'drawn': {
      const ink = INK_RGB[signature.color];
      page.drawSvgPath(strokesPath(signature.strokes), {
        x: rect.x,
        y: rect.y + rect.height,
        scale: rect.width,
        borderColor: rgb(ink.r, ink.g, ink.b),
        borderWidth: rect.width === 0 ? 1.4 : 1.4 / rect.width,
      });
      return;
    }
    case 'typed': {
      const { font, bytes } = await fonts.fontFor(doc);
      const metrics = signatureFontMetrics(bytes);
      for (const ch of signature.text)
        if (!metrics.hasGlyph(ch)) throw new Error(`typed signature contains "${ch}" — no glyph in the bundled signature font; refusing to mangle the name`);
      const unitWidth = font.widthOfTextAtSize(signature.text, 1);
      if (unitWidth === 0) return;
      const size = rect.width / unitWidth;
      const descent = font.heightAtSize(size, { descender: true }) - font.heightAtSize(size, { descender: false });
      const ink = INK_RGB[signature.color];
      page.drawText(signature.text, { x: rect.x, y: rect.y + descent, size, font, color: rgb(ink.r, ink.g, ink.b) });
      return;
    }
    case 'image': {
      const m = IMAGE_URL.exec(signature.dataUrl.trim());
      if (m === null) throw new Error('signature image must be a base64 image/png or image/jpeg data URL');
      const bytes = bytesOfBase64(m[2]!);
      const image = m[1] === 'image/png' ? await doc.embedPng(bytes) : await doc.embedJpg(bytes);
      page.drawImage(image, rect);
      return;
    }
  }
}

/** The bytes with every placed signature drawn into its page; none placed gives the bytes unchanged. */
export async function burnSignatures(bytes: Uint8Array, placed: readonly PlacedSignature[], fonts: Pick<EditFonts, 'signature'>): Promise<Uint8Array> {
  if (placed.length === 0) return bytes;
  const doc = await PDFDocument.load(bytes, { updateMetadata: false });
  const cache = new SignatureFontCache(fonts.signature);
  const pages = doc.getPages();
  for (const p of placed) {
    const page = pages[p.page];
    if (page !== undefined) await drawSignature(doc, page, p.signature, p.rect, cache);
  }
  return doc.save();
}

/** What every output starts from: own annotations written (when asked) and signatures burned. */
export async function burnAnnotationsAndSignatures(
  bytes: Uint8Array,
  annotations: readonly Annotation[],
  placed: readonly PlacedSignature[],
  writeOwnAnnotations: boolean,
  fonts: EditFonts,
): Promise<Uint8Array> {
  let out = bytes;
  if (writeOwnAnnotations) {
    const needsFont = annotations.some((a) => a.kind === 'freetext');
    out = await writeAnnotations(out, annotations, { freetextFontBytes: needsFont ? await fonts.freetext() : null });
  }
  return burnSignatures(out, placed, fonts);
}

// ---------------------------------------------------------------- image over text

export interface CoveredPlacement {
  placement: PlacedSignature;
  runsCovered: number;
}

export interface CoveredText {
  covered: CoveredPlacement[];
  runCount: number;
  /** 0-based, ascending. */
  pages: number[];
  /** Pages under an image placement whose text could not be read: nothing about them is known. */
  unchecked: number[];
}

/** The whole-item text boxes of a page; null when the page has no text model. */
export type PageTextBoxes = (page: number) => Promise<Rect[] | null>;

const overlaps = (a: Rect, b: Rect) => a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;

export async function findCoveredText(placed: readonly PlacedSignature[], pageCount: number, boxesOf: PageTextBoxes): Promise<CoveredText> {
  const images = placed.filter((p) => p.signature.kind === 'image');
  const byPage = new Map<number, PlacedSignature[]>();
  for (const p of images) byPage.set(p.page, [...(byPage.get(p.page) ?? []), p]);
  const covered: CoveredPlacement[] = [];
  const runs = new Set<string>();
  const pages = new Set<number>();
  const unchecked: number[] = [];
  for (const [page, list] of [...byPage].sort((a, b) => a[0] - b[0])) {
    if (page < 0 || page >= pageCount) continue;
    const boxes = await boxesOf(page);
    if (boxes === null) {
      unchecked.push(page);
      continue;
    }
    for (const placement of list) {
      const hit = boxes.flatMap((box, i) => (overlaps(placement.rect, box) ? [i] : []));
      if (hit.length === 0) continue;
      covered.push({ placement, runsCovered: hit.length });
      pages.add(page);
      for (const i of hit) runs.add(`${page}:${i}`);
    }
  }
  return { covered, runCount: runs.size, pages: [...pages].sort((a, b) => a - b), unchecked };
}

/** A 16 × 16 RGBA sample of an image. */
export interface ImageSample {
  data: ArrayLike<number>;
}

/** Whether the image is a solid block of colour: nearly opaque and nearly uniform over white. */
export function isSolidImage(sample: ImageSample): boolean {
  const pixels = sample.data.length / 4;
  if (pixels === 0) return false;
  const channels: number[][] = [[], [], []];
  let alphaSum = 0;
  for (let i = 0; i < pixels; i++) {
    const alpha = sample.data[i * 4 + 3]! / 255;
    alphaSum += alpha;
    for (let c = 0; c < 3; c++) channels[c]!.push(sample.data[i * 4 + c]! * alpha + 255 * (1 - alpha));
  }
  const deviation = (values: number[]) => {
    const mean = values.reduce((s, v) => s + v, 0) / values.length;
    return Math.sqrt(values.reduce((s, v) => s + (v - mean) ** 2, 0) / values.length);
  };
  const meanDeviation = channels.reduce((s, ch) => s + deviation(ch), 0) / 3;
  return alphaSum / pixels >= 0.85 && meanDeviation <= 10;
}

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export const SOLID_BLOCK_PARAGRAPH =
  'At least one of these images is a solid block of colour — the exact appearance of a redaction that was never actually applied. Anyone viewing this document could reasonably believe the covered text was removed; it was not.';

export function coveredTextMessage(images: number, runs: number, pages: readonly number[], solid: boolean): string {
  const head =
    `${images} ${plural(images, 'image covers', 'images cover')} ${runs} text ${plural(runs, 'run', 'runs')} ` +
    `on ${plural(pages.length, 'page', 'pages')} ${pages.map((p) => p + 1).join(', ')}. ` +
    'The covered text is still present and extractable. Use Redact to remove it.';
  return [head, ...(solid ? [SOLID_BLOCK_PARAGRAPH] : []), 'Proceed anyway?'].join('\n\n');
}

/** Told when the text under image signatures could not be checked: the user decides, never the failure. */
export function uncheckedImagesMessage(pages: readonly number[]): string {
  const where = pages.length === 0 ? '' : ` on ${plural(pages.length, 'page', 'pages')} ${pages.map((p) => p + 1).join(', ')}`;
  return (
    `Whether the image signatures${where} cover text could not be checked. ` +
    'Text under an image is still present and extractable; use Redact to remove it.\n\nProceed anyway?'
  );
}

export interface PageTexts {
  pageCount: number;
  boxesOf: PageTextBoxes;
  close(): void;
}

export interface ImageCheckDeps {
  pages(bytes: Uint8Array): Promise<PageTexts>;
  /** Null when the image cannot be decoded. */
  sample(dataUrl: string): Promise<ImageSample | null>;
  confirm(message: string): Promise<boolean>;
}

/** Whether an output flow may go on past image signatures over text. */
export async function confirmImagesOverText(bytes: Uint8Array, placed: readonly PlacedSignature[], deps: ImageCheckDeps): Promise<boolean> {
  if (!placed.some((p) => p.signature.kind === 'image')) return true;
  let found: CoveredText;
  try {
    const pages = await deps.pages(bytes);
    try {
      found = await findCoveredText(placed, pages.pageCount, pages.boxesOf);
    } finally {
      pages.close();
    }
  } catch {
    return deps.confirm(uncheckedImagesMessage([]));
  }
  if (found.unchecked.length > 0) {
    if (!(await deps.confirm(uncheckedImagesMessage(found.unchecked)))) return false;
  }
  if (found.covered.length === 0) return true;
  let solid = false;
  for (const c of found.covered) {
    const sig = c.placement.signature;
    if (sig.kind !== 'image') continue;
    const sample = await deps.sample(sig.dataUrl);
    if (sample !== null && isSolidImage(sample)) {
      solid = true;
      break;
    }
  }
  return deps.confirm(coveredTextMessage(found.covered.length, found.runCount, found.pages, solid));
}
