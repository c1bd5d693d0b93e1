// Benchmark, not a test: a 200-name list found and planned on a 500-page
// document with the real pdf.js (its Node build): the search with the list's
// one pattern, then the plan with a label for every name. Prints medians;
// asserts nothing on time.
// Run: npx vitest run --config vitest.bench.config.ts bench/names.bench.ts
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { it, vi } from 'vitest';

vi.mock('pdfjs-dist', async () => await import('pdfjs-dist/legacy/build/pdf.mjs'));
vi.mock('pdfjs-dist/build/pdf.worker.min.mjs?url', () => ({ default: '' }));
(globalThis as Record<string, unknown>).pdfjsWorker = await import('pdfjs-dist/legacy/build/pdf.worker.mjs');
const { searchNameList } = await import('../src/names/run');
const { planNameList } = await import('../src/names/plan');
const { searchDocument } = await import('../src/find/search');

const RUNS = 3;
const NAMES = Array.from({ length: 200 }, (_, i) => `Surname${String.fromCharCode(65 + (i % 26))}${i}`);

async function document(pages: number): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let p = 0; p < pages; p++) {
    const page = doc.addPage([612, 792]);
    for (let i = 0; i < 40; i++)
      page.drawText(`Line ${i} of page ${p}: ${NAMES[(p * 40 + i) % NAMES.length]} met the others here.`, { x: 50, y: 750 - 17 * i, size: 11, font });
  }
  return doc.save();
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

it('a 200-name list on 500 pages', async () => {
  const bytes = await document(500);
  const services = { document: () => ({ path: '/bench.pdf', bytes }), ocrIndex: () => undefined, search: searchDocument };
  const replacements = new Map(NAMES.map((name, i) => [name, `Person ${i}`]));
  const found: number[] = [];
  const planned: number[] = [];
  let matches = 0;
  let stamps = 0;
  for (let run = 0; run < RUNS; run++) {
    let started = performance.now();
    const result = await searchNameList(services, NAMES, { caseSensitive: false, wholeWord: true });
    found.push(performance.now() - started);
    started = performance.now();
    const plan = planNameList({ terms: NAMES, replacements, matches: result.matches, caseSensitive: false });
    planned.push(performance.now() - started);
    matches = result.matches.length;
    stamps = plan.stamps.length;
  }
  console.log(`found: median ${median(found).toFixed(0)} ms (${found.map((t) => t.toFixed(0)).join(', ')}), ${matches} matches`);
  console.log(`planned: median ${median(planned).toFixed(0)} ms (${planned.map((t) => t.toFixed(0)).join(', ')}), ${stamps} stamps`);
}, 600_000);
