// Loads PDF bytes into pdf.js. Its worker is the file the build emits under
// /assets/ (the page may start workers only from its own origin).
import { getDocument, GlobalWorkerOptions, type PDFDocumentProxy } from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

GlobalWorkerOptions.workerSrc = workerUrl;

export type PdfDocument = PDFDocumentProxy;

/**
 * pdf.js takes ownership of the buffer it is given (it transfers it to its
 * worker, leaving the caller's array empty), so it gets a copy: the caller's
 * bytes stay usable, e.g. for saving or a second open. A password-protected
 * file rejects with pdf.js's PasswordException. The caller destroys the
 * document when done.
 */
export function openPdf(bytes: Uint8Array): Promise<PdfDocument> {
  return getDocument({ data: bytes.slice(), isEvalSupported: false }).promise;
}
