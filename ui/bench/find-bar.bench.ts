// Benchmark, not a test: Find in the built interface (Chromium, pdf.js in its
// worker, the stub bridge) on a 500-page document, for a common word: from
// the last key to the counter's first result, and to the first hit drawn on
// the page in view. The search answers all pages at once, so the counter
// shows the end of the search; both include the 180 ms pause after typing.
// Prints medians; asserts nothing on time.
// Run: npx vitest run --config vitest.bench.config.ts bench/find-bar.bench.ts
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { afterAll, beforeAll, it } from 'vitest';
import { openApp, startHarness, type Harness } from '../tests/browser/harness';
import { base64 } from '../tests/browser/pdfs';

const RUNS = 3;
let harness: Harness;
let pdf: string;

beforeAll(async () => {
  harness = await startHarness();
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let p = 0; p < 500; p++) {
    const page = doc.addPage([612, 792]);
    for (let i = 0; i < 40; i++) {
      page.drawText(`Line ${i} of page ${p}: the parties agree that the terms of the agreement hold.`, { x: 50, y: 750 - 17 * i, size: 11, font });
    }
  }
  pdf = base64(await doc.save());
});
afterAll(async () => {
  await harness.close();
});

function median(values: number[]): number {
  return [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
}

it('find bar on 500 pages', async () => {
  const counted: number[] = [];
  const drawn: number[] = [];
  let shown = '';
  for (let run = 0; run < RUNS; run++) {
    const app = await openApp(harness, { read_file_bytes: { bytes: pdf } });
    const { page } = app;
    await page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'plugin:event|listen').length >= 4);
    await app.emit('open-document', '/bench/agreement.pdf');
    await page.waitForSelector('[data-page-box="1"] canvas[data-rendered]');
    await app.emit('menu', 'find');
    const field = page.getByLabel('Find in document');
    await field.waitFor();
    const started = await page.evaluate(() => performance.now());
    await field.fill('the');
    const hit = page.waitForSelector('[data-testid="search-hit-active"]').then(() => page.evaluate(() => performance.now()));
    await page.waitForFunction(() => document.querySelector('[role=search] [aria-live=polite]')?.textContent !== '0/0', undefined, {
      timeout: 600_000,
    });
    counted.push((await page.evaluate(() => performance.now())) - started);
    drawn.push((await hit) - started);
    shown = (await page.locator('[role=search] [aria-live=polite]').textContent()) ?? '';
    await app.context.close();
  }
  const line = (times: number[]) => `median ${median(times).toFixed(0)} ms (${times.map((t) => t.toFixed(0)).join(', ')})`;
  console.log(`common word "the", first result counted (the whole search): ${line(counted)}, counter ${shown}`);
  console.log(`common word "the", first hit drawn: ${line(drawn)}`);
}, 900_000);
