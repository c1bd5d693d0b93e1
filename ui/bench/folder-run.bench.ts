// Benchmark, not a test: planning and running a folder of 50 three-page PDFs
// through the run's own code with the real document analysis (pdf.js's Node
// build); the core's removal stands in as a prepared clean output, so the
// figures are what the interface adds per file. Prints medians; asserts nothing on time.
// Run: npx vitest run --config vitest.bench.config.ts bench/folder-run.bench.ts
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { it, vi } from 'vitest';

vi.mock('pdfjs-dist', async () => await import('pdfjs-dist/legacy/build/pdf.mjs'));
vi.mock('pdfjs-dist/build/pdf.worker.min.mjs?url', () => ({ default: '' }));
(globalThis as Record<string, unknown>).pdfjsWorker = await import('pdfjs-dist/legacy/build/pdf.worker.mjs');
const { analyse } = await import('../src/detect/analysis');
const { findRemainingStrings } = await import('../src/find/remaining');
const { planNameList } = await import('../src/names/plan');
const { planFolderRun } = await import('../src/folder/plan');
const { runFolder } = await import('../src/folder/run');
const { sha256Hex } = await import('../src/delivery/gates');
const { summaryOf } = await import('../src/delivery/fixtures');

const RUNS = 3;
const FILES = 50;
const TERMS = ['Alice Smith', 'Project Kestrel'];

async function pdf(line: (page: number, i: number) => string): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let p = 0; p < 3; p++) {
    const page = doc.addPage([612, 792]);
    for (let i = 0; i < 40; i++) page.drawText(line(p, i), { x: 50, y: 750 - 17 * i, size: 11, font });
  }
  return doc.save();
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

it(`plans and runs ${FILES} documents`, async () => {
  const files = new Map<string, Uint8Array>();
  for (let n = 0; n < FILES; n++)
    files.set(
      `/in/doc${n}.pdf`,
      await pdf((p, i) => (n % 2 === 0 && p === 1 && i === 3 ? 'Alice Smith signed for Project Kestrel.' : `Line ${i} of page ${p} in ${n}.`)),
    );
  const clean = await pdf((p, i) => `Line ${i} of page ${p}.`);
  const deps = () => {
    const out = new Map<string, Uint8Array>();
    return {
      readFileBytes: async (path: string) => files.get(path) ?? out.get(path) ?? Promise.reject(new Error('missing')),
      sha256Hex,
      analyse,
      findRemainingStrings,
      planNameList,
      unencodableTexts: () => [],
      verifyOutput: () => Promise.reject(new Error('not in this benchmark')),
      attachmentsClean: async () => true,
      removal: {
        sha256Hex,
        redactPdf: async (_input: Uint8Array, outputPath: string) => ({
          deliveryId: outputPath,
          bytes: clean,
          summary: summaryOf({ output_path: outputPath }),
        }),
        commitDelivery: async (id: string) => (out.set(id, clean), summaryOf({ output_path: id })),
        abortDelivery: async () => {},
      },
      writeManifest: async () => {},
      now: () => new Date(),
    };
  };
  const plans: number[] = [];
  const runs: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const d = deps();
    let started = performance.now();
    const plan = await planFolderRun(
      {
        sourceDir: '/in',
        outputDir: '/out',
        sources: [...files.keys()],
        template: '{name}.redacted',
        now: new Date(),
        terms: TERMS,
        termsMac: null,
        previous: null,
        earlier: [],
      },
      async () => false,
      d,
    );
    plans.push(performance.now() - started);
    started = performance.now();
    const state = await runFolder(
      {
        sourceDir: '/in',
        outputDir: '/out',
        pinnedDate: plan.pinnedDate,
        entries: plan.entries,
        terms: { terms: TERMS, replacements: {}, caseSensitive: false, wholeWord: true },
        run: { id: 'bench', template: '{name}.redacted', resumes: null },
        encryptOutput: false,
      },
      d,
      { onFile: () => {}, isCancelled: () => false },
    );
    runs.push(performance.now() - started);
    if (state.status !== 'complete') throw new Error(`the benchmark's run ended ${state.status}`);
  }
  console.log(`folder of ${FILES} three-page PDFs: plan ${median(plans).toFixed(0)} ms, run ${median(runs).toFixed(0)} ms (median of ${RUNS})`);
});
