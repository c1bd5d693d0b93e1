// Benchmark, not a test: how long a 2,000-page document takes to show its
// first page, to jump to its last page, and to re-render after a zoom step
// (a step out, which includes the 170 ms pause before re-rendering), in Debian's
// Chromium against the stub bridge. Prints medians; asserts nothing on time.
// Run: npx vitest run --config vitest.bench.config.ts
import { afterAll, beforeAll, it } from 'vitest';
import { openApp, startHarness, type Harness } from '../tests/browser/harness';
import { base64, manyPages } from '../tests/browser/pdfs';

const RUNS = 5;
let harness: Harness;
let pdf: string;

beforeAll(async () => {
  harness = await startHarness();
  pdf = base64(await manyPages(2000));
});
afterAll(async () => {
  await harness.close();
});

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

it('document view of 2,000 pages', async () => {
  const first: number[] = [];
  const last: number[] = [];
  const zoom: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const app = await openApp(harness, { read_file_bytes: { bytes: pdf } });
    const { page } = app;
    await page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'plugin:event|listen').length >= 4);
    const started = await page.evaluate(() => performance.now());
    await app.emit('open-document', '/bench/long.pdf');
    await page.waitForSelector('[data-page-box="1"] canvas[data-rendered]');
    first.push((await page.evaluate(() => performance.now())) - started);

    await page.getByTestId('page-area').click({ position: { x: 5, y: 5 } });
    const jump = await page.evaluate(() => performance.now());
    await page.keyboard.press('End');
    await page.waitForSelector('[data-page-box="2000"] canvas[data-rendered]');
    last.push((await page.evaluate(() => performance.now())) - jump);

    const before = await page.locator('[data-page-box="2000"] canvas').getAttribute('data-rendered');
    const step = await page.evaluate(() => performance.now());
    // A step out: fitting the width of these small pages may already sit at the largest zoom.
    await page.keyboard.press('Control+Minus');
    await page.waitForFunction((z) => {
      const canvases = [...document.querySelectorAll<HTMLCanvasElement>('[data-page-box] canvas')];
      return canvases.length > 0 && canvases.every((c) => c.dataset.rendered !== undefined && c.dataset.rendered !== z);
    }, before);
    zoom.push((await page.evaluate(() => performance.now())) - step);
    await app.context.close();
  }
  const line = (name: string, values: number[]) => `${name}: median ${median(values).toFixed(0)} ms (${values.map((v) => v.toFixed(0)).join(', ')})`;
  console.log(
    ['document view, 2,000 pages:', line('first page drawn', first), line('jump to the last page', last), line('re-render after a zoom step', zoom)].join(
      '\n  ',
    ),
  );
}, 600_000);
