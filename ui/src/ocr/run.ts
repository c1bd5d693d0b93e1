// One recognition run over a document: which pages are read, rendering them
// and turning the recogniser's pixel boxes into the page's coordinates. Every
// page not read is listed with why, never dropped.
import { PDFDocument, PDFName, PDFNumber } from 'pdf-lib';
import { openPdf } from '../bridge/pdf';
import type { OcrWord, PageGeometry, PageRotation, Rect } from '../find/model';
import { classifyPage, coarsestImagePixel, type ClassifiedPage } from './classify';
import { canvasPicture, renderPage } from '../find/pictureInk';
import { bboxToPdfRect, growToInk, normaliseRotation, pdfRectToPixelBox, tokenKind, type PixelBox } from './geometry';
import { DEFAULT_MIN_CONFIDENCE, RENDER_SCALE, startRecogniser, type RawWord, type RecognisedPage, type Recogniser } from './recogniser';

export interface OcrRun {
  words: OcrWord[];
  fillers: OcrWord[];
  /**
   * Tokens read below the minimum confidence that hold a letter or digit:
   * never offered on their own, but part of the line as read, so a number
   * whose checksum holds is still found when some of its groups read unsure.
   */
  unsure: OcrWord[];
  ocredPages: number[];
  bornDigitalPages: number[];
  rotatedPages: number[];
  renderFailedPages: number[];
  notRequestedPages: number[];
  pageGeometry: Map<number, PageGeometry>;
}

export interface OcrProgress {
  phase: 'render' | 'recognize';
  /** 1-based. */
  page: number;
  pageCount: number;
}

/** An area of a page (0-based) in the page's own coordinates. */
export type PageArea = Rect & { page: number };

export interface OcrOptions {
  examinePages?: ReadonlySet<number>;
  minConfidence?: number;
  /** Areas left out of the reading: painted white before the page is recognised. */
  blankAreas?: readonly PageArea[];
  /**
   * Leave out recognised words lying on the page's own text: on a page
   * mixing a scan with born-digital text, that text is searchable already,
   * and read again it would stand twice in a searchable layer.
   */
  skipOwnText?: boolean;
  onProgress?: (progress: OcrProgress) => void;
  signal?: AbortSignal;
}

/** The part of a pdf.js page a run reads. */
export interface OcrPdfPage extends ClassifiedPage {
  rotate: unknown;
  userUnit?: number;
  getViewport(params: { scale: number }): { width: number; height: number };
  render(params: { canvasContext: CanvasRenderingContext2D; viewport: unknown }): { promise: Promise<unknown> };
}

export interface OcrPdf {
  numPages: number;
  getPage(n: number): Promise<unknown>;
  destroy(): Promise<void>;
}

export interface OcrDeps {
  open(bytes: Uint8Array): Promise<OcrPdf>;
  startRecogniser(): Promise<Recogniser>;
  /** A canvas of the page at the scale, or null when no 2-D context can be had. */
  render(page: OcrPdfPage, scale: number): Promise<HTMLCanvasElement | null>;
  /** Each page's /Rotate as written (NaN when not a number), or null when the file cannot be read that way. */
  rotations(bytes: Uint8Array): Promise<number[] | null>;
}

// pdf.js quietly reads a rotation that is not a multiple of 90 as 0; a box
// placed on such a page could land elsewhere in another reader, so the value
// as written decides.
export async function writtenRotations(bytes: Uint8Array): Promise<number[] | null> {
  try {
    const doc = await PDFDocument.load(bytes, { ignoreEncryption: true, updateMetadata: false });
    return doc.getPages().map((page) => {
      const value = page.node.getInheritableAttribute(PDFName.of('Rotate'));
      if (value === undefined) return 0;
      return value instanceof PDFNumber ? value.asNumber() : Number.NaN;
    });
  } catch {
    return null;
  }
}

/**
 * The recognised boxes widened to the ink of their words in |canvas|, each
 * kept off the boxes of the words beside it on its line; the boxes
 * themselves when the canvas cannot be read.
 */
function inkGrower(canvas: HTMLCanvasElement): (boxes: readonly PixelBox[]) => PixelBox[] {
  const picture = canvasPicture(canvas);
  if (picture === null) return (boxes) => [...boxes];
  return (boxes) =>
    boxes.map((box, k) => {
      let leftmost = 0;
      let rightmost = picture.width;
      boxes.forEach((other, j) => {
        const shared = Math.min(box.y1, other.y1) - Math.max(box.y0, other.y0);
        if (j === k || !(shared > 0.5 * Math.min(box.y1 - box.y0, other.y1 - other.y0))) return;
        if (other.x1 <= box.x0) leftmost = Math.max(leftmost, other.x1);
        else if (other.x0 >= box.x1) rightmost = Math.min(rightmost, other.x0);
      });
      return growToInk(box, picture.width, picture.ink, { leftmost, rightmost });
    });
}

// One device pixel beyond each area, rounded outwards, takes the soft edge a
// renderer leaves around a filled bar.
const BLANK_MARGIN = 1;
// The engine removes an area from an image as whole image pixels, rounded
// outwards and then one more on every side: what it blackens reaches up to
// two image pixels beyond the area.
const IMAGE_PIXELS_BLACKENED_BEYOND = 2;

/**
 * How far beyond a removed area, in pixels of a rendering at RENDER_SCALE,
 * the page may show it blackened: the engine's reach in the page's coarsest
 * image, plus the renderer's soft edge. Left unpainted, that dark frame joins
 * the kept word beside it, and the recogniser loses the word. A page whose
 * images cannot be listed gets the soft edge alone: the frame then costs
 * words in the searchable layer, never text under a bar.
 */
export async function blankMargin(page: Pick<OcrPdfPage, 'getOperatorList'>, userUnit: number): Promise<number> {
  let pixel = 0;
  try {
    pixel = coarsestImagePixel(await page.getOperatorList());
  } catch {
    pixel = 0;
  }
  return Math.ceil(IMAGE_PIXELS_BLACKENED_BEYOND * pixel * RENDER_SCALE * userUnit) + BLANK_MARGIN;
}

/** Paints |areas| of the page white on |canvas|, |margin| pixels beyond each; false when the canvas cannot be drawn on. */
function blankOut(
  canvas: HTMLCanvasElement,
  areas: readonly Rect[],
  viewBox: readonly [number, number, number, number],
  rotation: PageRotation,
  userUnit: number,
  margin: number,
): boolean {
  if (areas.length === 0) return true;
  const context = typeof canvas.getContext === 'function' ? canvas.getContext('2d') : null;
  if (context === null) return false;
  context.save();
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.fillStyle = '#ffffff';
  for (const area of areas) {
    const box = pdfRectToPixelBox(area, RENDER_SCALE, viewBox, rotation, userUnit);
    const x0 = Math.floor(box.x0) - margin;
    const y0 = Math.floor(box.y0) - margin;
    context.fillRect(x0, y0, Math.ceil(box.x1) + margin - x0, Math.ceil(box.y1) + margin - y0);
  }
  context.restore();
  return true;
}

/** The boxes of a page's own text items, in the page's coordinates: baseline to ascent, a quarter below for descenders. */
export async function ownTextBoxes(page: Pick<OcrPdfPage, 'getTextContent'>): Promise<Rect[]> {
  const boxes: Rect[] = [];
  const content = await page.getTextContent();
  for (const item of content.items) {
    const { str, transform, width, height } = item as { str?: unknown; transform?: unknown; width?: unknown; height?: unknown };
    if (typeof str !== 'string' || str.trim() === '' || !Array.isArray(transform) || transform.length !== 6) continue;
    if (typeof width !== 'number' || typeof height !== 'number' || !(height > 0)) continue;
    const [a, b, c, d, e, f] = transform as number[];
    const along = Math.hypot(a!, b!) || 1;
    const up = Math.hypot(c!, d!) || 1;
    const ux = a! / along;
    const uy = b! / along;
    const vx = c! / up;
    const vy = d! / up;
    const corners = [
      [e! - 0.25 * height * vx, f! - 0.25 * height * vy],
      [e! + width * ux - 0.25 * height * vx, f! + width * uy - 0.25 * height * vy],
      [e! + height * vx, f! + height * vy],
      [e! + width * ux + height * vx, f! + width * uy + height * vy],
    ];
    const xs = corners.map(([x]) => x!);
    const ys = corners.map(([, y]) => y!);
    const x = Math.min(...xs);
    const y = Math.min(...ys);
    if (![x, y].every(Number.isFinite)) continue;
    boxes.push({ x, y, width: Math.max(...xs) - x, height: Math.max(...ys) - y });
  }
  return boxes;
}

const centreIn = (r: Rect, boxes: readonly Rect[]) => {
  const cx = r.x + r.width / 2;
  const cy = r.y + r.height / 2;
  return boxes.some((b) => cx >= b.x && cx <= b.x + b.width && cy >= b.y && cy <= b.y + b.height);
};

export const ocrDeps: OcrDeps = { open: openPdf, startRecogniser, render: renderPage, rotations: writtenRotations };

export function recognisedWords(page: RecognisedPage): RawWord[] {
  if (Array.isArray(page.words) && page.words.length > 0) return page.words;
  const words: RawWord[] = [];
  for (const block of page.blocks ?? [])
    for (const paragraph of block.paragraphs ?? [])
      for (const line of paragraph.lines ?? []) for (const word of line.words ?? []) if (word.bbox) words.push(word);
  return words;
}

export function emptyRun(): OcrRun {
  return {
    words: [],
    fillers: [],
    unsure: [],
    ocredPages: [],
    bornDigitalPages: [],
    rotatedPages: [],
    renderFailedPages: [],
    notRequestedPages: [],
    pageGeometry: new Map(),
  };
}

export async function ocrDocument(bytes: Uint8Array, options: OcrOptions = {}, deps: OcrDeps = ocrDeps): Promise<OcrRun> {
  const minimum = options.minConfidence ?? DEFAULT_MIN_CONFIDENCE;
  const run = emptyRun();
  const written = await deps.rotations(bytes);
  const pdf = await deps.open(bytes);
  let recogniser: Recogniser | null = null;
  try {
    const pageCount = pdf.numPages;
    for (let index = 0; index < pageCount; index++) {
      if (options.signal?.aborted) break;
      if (options.examinePages !== undefined && !options.examinePages.has(index)) {
        run.notRequestedPages.push(index);
        continue;
      }
      const page = (await pdf.getPage(index + 1)) as OcrPdfPage;
      const rotation = normaliseRotation(written?.[index] ?? page.rotate);
      if (rotation === null) {
        run.rotatedPages.push(index);
        continue;
      }
      if (options.examinePages === undefined && !(await classifyPage(page)).ocr) {
        run.bornDigitalPages.push(index);
        continue;
      }
      const progress = { page: index + 1, pageCount };
      options.onProgress?.({ phase: 'render', ...progress });
      const canvas = await deps.render(page, RENDER_SCALE);
      const [x0 = 0, y0 = 0, x1 = 0, y1 = 0] = page.view;
      const geometry: PageGeometry = { rotation, box: [x0, y0, x1, y1] };
      const userUnit = typeof page.userUnit === 'number' && page.userUnit > 0 ? page.userUnit : 1;
      const blank = (options.blankAreas ?? []).filter((area) => area.page === index);
      // A page whose areas could not be left out is not read at all: read
      // whole, it could yield what those areas hold.
      const margin = blank.length > 0 ? await blankMargin(page, userUnit) : BLANK_MARGIN;
      if (canvas === null || !blankOut(canvas, blank, geometry.box, rotation, userUnit, margin)) {
        run.renderFailedPages.push(index);
        continue;
      }
      recogniser ??= await deps.startRecogniser();
      options.onProgress?.({ phase: 'recognize', ...progress });
      const result = await recogniser.recognise(canvas);
      // A page whose own text cannot be read keeps every word: one too many beats one lost.
      const ownText = options.skipOwnText ? await ownTextBoxes(page).catch(() => []) : [];
      run.pageGeometry.set(index, geometry);
      const raws = recognisedWords(result);
      const boxes = raws.map((raw) => raw.bbox ?? { x0: 0, y0: 0, x1: 0, y1: 0 });
      const grown = inkGrower(canvas)(boxes);
      raws.forEach((raw, at) => {
        const box = boxes[at]!;
        const text = (raw.text ?? '').trim();
        const confidence = raw.confidence ?? 0;
        const kind = tokenKind(text, confidence, minimum);
        const readable = kind !== 'dropped' || tokenKind(text, confidence, -Infinity) !== 'dropped';
        if (!readable) return;
        const word: OcrWord = {
          id: `${index}:${at}:${Math.round(box.x0)}:${Math.round(box.y0)}`,
          page: index,
          text,
          confidence,
          rect: bboxToPdfRect(grown[at]!, RENDER_SCALE, geometry.box, rotation, 1, userUnit),
        };
        if (ownText.length > 0 && centreIn(word.rect, ownText)) return;
        (kind === 'word' ? run.words : kind === 'filler' ? run.fillers : run.unsure).push(word);
      });
      run.ocredPages.push(index);
    }
  } finally {
    await recogniser?.terminate().catch(() => undefined);
    await pdf.destroy().catch(() => undefined);
  }
  return run;
}
