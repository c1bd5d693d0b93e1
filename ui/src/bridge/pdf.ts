// Loads PDF bytes into pdf.js. Its worker is the file the build emits under
// /assets/ (the page may start workers only from its own origin).
import { getDocument, GlobalWorkerOptions, type PDFDocumentProxy } from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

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
 * pdf.js takes ownership of the buffer it is given (it transfers it to its
 * worker, leaving the caller's array empty), so it gets a copy: the caller's
 * bytes stay usable, e.g. for saving or a second open. A password-protected
 * file rejects with pdf.js's PasswordException. The caller destroys the
 * document when done.
 */
export function openPdf(bytes: Uint8Array): Promise<PdfDocument> {
  return getDocument({ data: bytes.slice(), isEvalSupported: false, ...pdfjsData }).promise;
}
