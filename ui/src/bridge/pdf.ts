// Loads PDF bytes into pdf.js. Its worker is the file the build emits under
// /assets/ (the page may start workers only from its own origin).
import { getDocument, GlobalWorkerOptions, type PDFDocumentProxy } from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { leftOutNotice, type LeftOut } from './pdfLeftOut';

GlobalWorkerOptions.workerSrc = workerUrl;

export type PdfDocument = PDFDocumentProxy;

// The character maps and standard fonts the build copies under /pdfjs/:
// without them a font with a predefined CMap (UniJIS-UCS2-H, 90ms-RKSJ-H, the
// Adobe-GB1/CNS1/Korea1 maps) has no glyphs and no text, so Find and the
// name lists would never see a word written in it. Paths on the page's own
// origin: nothing is fetched from elsewhere.
export const pdfjsData = {
  cMapUrl: '/pdfjs/cmaps/',
  cMapPacked: true,
  standardFontDataUrl: '/pdfjs/standard_fonts/',
} as const;

/**
 * What a page may ask of the window. Any PDF may be hostile: a few bytes can
 * declare an image of 120000×120000 pixels, whose decoding alone would take
 * minutes and gigabytes. pdf.js refuses such an image before decoding it and
 * draws the page without it (the worker as the build emits it says which
 * page: leftOutOf), so every path that renders or reads pages (the view,
 * thumbnails, Find, OCR, PNG export) ends in bounded work.
 */
export const pdfBounds = {
  // 100 million pixels: a full page scanned at 1200 dpi still fits; past this
  // an image is refused before its data are decoded.
  maxImageSize: 100_000_000,
  // Images are scaled down on the main thread's canvas, never in the worker's
  // own canvases, whose area is bounded too (bytes of RGBA).
  isOffscreenCanvasSupported: false,
  canvasMaxAreaInBytes: 256 * 1024 * 1024,
} as const;

// What each open document's worker left out of its pages, by page (from 1).
const leftOutByDoc = new WeakMap<PdfDocument, Map<number, Set<LeftOut>>>();

/**
 * What the worker left out of |page| because it was past the window's bounds
 * (pdfWorkerBounds.ts): known by the time that page's drawing has finished,
 * as the worker says so before it hands over the page's last operators.
 */
export function leftOutOf(doc: PdfDocument, page: number): ReadonlySet<LeftOut> {
  return leftOutByDoc.get(doc)?.get(page) ?? new Set();
}

/**
 * pdf.js takes ownership of the buffer it is given (it transfers it to its
 * worker, leaving the caller's array empty), so it gets a copy: the caller's
 * bytes stay usable, e.g. for saving or a second open. A password-protected
 * file rejects with pdf.js's PasswordException. The caller destroys the
 * document when done.
 */
export async function openPdf(bytes: Uint8Array): Promise<PdfDocument> {
  const task = getDocument({ data: bytes.slice(), isEvalSupported: false, ...pdfjsData, ...pdfBounds });
  const leftOut = new Map<number, Set<LeftOut>>();
  // Each document has a worker of its own, which pdf.js keeps in the loading
  // task (outside its typed interface); the worker's port is set once it has
  // started, before the document opens.
  const worker = (task as { _worker?: { port?: Pick<Worker, 'addEventListener'> | null } })._worker;
  const doc = await task.promise;
  worker?.port?.addEventListener('message', (event: MessageEvent) => {
    const notice = leftOutNotice(event.data);
    if (notice === null) return;
    const kinds = leftOut.get(notice.page) ?? new Set<LeftOut>();
    kinds.add(notice.what);
    leftOut.set(notice.page, kinds);
  });
  leftOutByDoc.set(doc, leftOut);
  return doc;
}
