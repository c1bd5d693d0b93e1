// Benchmark, not a test: search of a 500-page document with the real pdf.js
// (its Node build), for a common word to the end, and for a word on the first
// page only (the time to a first result when nothing else matches: pages
// without matches need no glyph widths). Prints medians; asserts nothing on time.
// Run: npx vitest run --config vitest.bench.config.ts bench/search.bench.ts
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { it, vi } from 'vitest';

vi.mock('pdfjs-dist', async () => await import('pdfjs-dist/legacy/build/pdf.mjs'));
vi.mock('pdfjs-dist/build/pdf.worker.min.mjs?url', () => ({ default: '' }));
(globalThis as Record<string, unknown>).pdfjsWorker = await import('pdfjs-dist/legacy/build/pdf.worker.mjs');
const { searchDocument } = await import('../src/find/search');

const RUNS = 3;

async function document(pages: number, line: (page: number, i: number) => string): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let p = 0; p < pages; p++) {
    const page = doc.addPage([612, 792]);
    for (let i = 0; i < 40; i++) page.drawText(line(p, i), { x: 50, y: 750 - 17 * i, size: 11, font });
  }
  return doc.save();
}

function median(values: number[]): number {
  return [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
}

it('search of 500 pages', async () => {
  const common = await document(500, (p, i) => `Line ${i} of page ${p}: the parties agree that the terms of the agreement hold.`);
  const once = await document(500, (p, i) => (p === 0 && i === 0 ? 'Zebediah signed here.' : `Line ${i} of page ${p}: nothing to see.`));
  const options = { caseSensitive: false, wholeWord: true, regex: false };
  const timed = async (bytes: Uint8Array, query: string) => {
    const times: number[] = [];
    let found = 0;
    for (let run = 0; run < RUNS; run++) {
      const started = performance.now();
      found = (await searchDocument(bytes, query, options)).matches.length;
      times.push(performance.now() - started);
    }
    return `median ${median(times).toFixed(0)} ms (${times.map((t) => t.toFixed(0)).join(', ')}), ${found} matches`;
  };
  console.log(`common word "the" to the end: ${await timed(common, 'the')}`);
  console.log(`a word on the first page only: ${await timed(once, 'Zebediah')}`);
}, 600_000);
