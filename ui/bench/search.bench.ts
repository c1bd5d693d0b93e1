// @vitest-environment node
// Search of a 500-page document for a common word with the real pdf.js (its
// Node build): the whole search, and the search of a document whose first
// page holds the only match, as the time to a first result.
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { bench, describe, vi } from 'vitest';

vi.mock('pdfjs-dist', async () => await import('pdfjs-dist/legacy/build/pdf.mjs'));
vi.mock('pdfjs-dist/build/pdf.worker.min.mjs?url', () => ({ default: '' }));
(globalThis as Record<string, unknown>).pdfjsWorker = await import('pdfjs-dist/legacy/build/pdf.worker.mjs');
const { searchDocument } = await import('../src/find/search');

async function document(pages: number, line: (page: number, i: number) => string): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let p = 0; p < pages; p++) {
    const page = doc.addPage([612, 792]);
    for (let i = 0; i < 40; i++) page.drawText(line(p, i), { x: 50, y: 750 - 17 * i, size: 11, font });
  }
  return doc.save();
}

const common = await document(500, (p, i) => `Line ${i} of page ${p}: the parties agree that the terms of the agreement hold.`);
const once = await document(500, (p, i) => (p === 0 && i === 0 ? 'Zebediah signed here.' : `Line ${i} of page ${p}: nothing to see.`));
const options = { caseSensitive: false, wholeWord: true, regex: false };

describe('search of 500 pages', () => {
  bench('a common word (60,000 matches) to the end', async () => {
    await searchDocument(common, 'the', options);
  }, { iterations: 3, warmupIterations: 0 });
  bench('a word found on the first page only', async () => {
    await searchDocument(once, 'Zebediah', options);
  }, { iterations: 3, warmupIterations: 0 });
});
