// Benchmark, not a test: personal-data detection and document analysis of a
// 500-page document with the real pdf.js (its Node build), each page holding
// an e-mail address, a card number and a phone number among ordinary lines.
// Prints medians; asserts nothing on time.
// Run: npx vitest run --config vitest.bench.config.ts bench/detect.bench.ts
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { it, vi } from 'vitest';

vi.mock('pdfjs-dist', async () => await import('pdfjs-dist/legacy/build/pdf.mjs'));
vi.mock('pdfjs-dist/build/pdf.worker.min.mjs?url', () => ({ default: '' }));
(globalThis as Record<string, unknown>).pdfjsWorker = await import('pdfjs-dist/legacy/build/pdf.worker.mjs');
const { detectPiiInDocument } = await import('../src/detect/pii');
const { analyse } = await import('../src/detect/analysis');

const RUNS = 3;

async function document(pages: number): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let p = 0; p < pages; p++) {
    const page = doc.addPage([612, 792]);
    for (let i = 0; i < 40; i++) {
      const line = i === 7 ? `Contact jane.doe${p}@example.com or 0412 345 678, card 4111 1111 1111 1111.` : `Line ${i} of page ${p}: the parties agree.`;
      page.drawText(line, { x: 50, y: 750 - 17 * i, size: 11, font });
    }
  }
  return doc.save();
}

function median(values: number[]): number {
  return [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
}

async function timed(run: () => Promise<unknown>): Promise<number> {
  const times: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const started = performance.now();
    await run();
    times.push(performance.now() - started);
  }
  return median(times);
}

it('detection and analysis of 500 pages', async () => {
  const bytes = await document(500);
  const found = (await detectPiiInDocument(bytes)).matches.length;
  const detect = await timed(() => detectPiiInDocument(bytes));
  const analysis = await timed(() => analyse(bytes, ['Jane Doe', 'agreement'], { wholeWord: true, caseSensitive: false }));
  console.log(`detectPiiInDocument, 500 pages (${found} matches): median ${detect.toFixed(0)} ms`);
  console.log(`analyse, 500 pages: median ${analysis.toFixed(0)} ms`);
});
