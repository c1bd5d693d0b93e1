// Benchmark, not a test: the pages sidebar's thumbnails scrolled through
// 2,000 pages, one page deleted of 500 (pdf-lib, as the window does it) and
// 20 pages exported as PNG, in Debian's Chromium against the stub bridge.
// Prints medians; asserts nothing on time.
// Run: npx vitest run --config vitest.bench.config.ts bench/page-work.bench.ts
import { performance } from 'node:perf_hooks';
import { afterAll, beforeAll, it } from 'vitest';
import { deletePage } from '../src/pages/operations';
import { openApp, startHarness, type Harness } from '../tests/browser/harness';
import { base64, manyPages } from '../tests/browser/pdfs';

const RUNS = 3;
let harness: Harness;

beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness.close();
});

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}
const line = (name: string, values: number[]) => `${name}: median ${median(values).toFixed(0)} ms (${values.map((v) => v.toFixed(0)).join(', ')})`;

async function opened(pdf: string, fixtures: Parameters<typeof openApp>[1] = {}) {
  const app = await openApp(harness, { read_file_bytes: { bytes: pdf }, ...fixtures });
  await app.page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'plugin:event|listen').length >= 4);
  await app.emit('open-document', '/bench/pages.pdf');
  await app.page.locator('[data-page-box="1"] canvas[data-rendered]').waitFor();
  return app;
}

it('page work', async () => {
  const long = base64(await manyPages(2000));
  const thumbs: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const app = await opened(long);
    const { page } = app;
    await app.emit('menu', 'panel_thumbnails');
    const list = page.getByRole('complementary', { name: 'Pages' }).locator('div.overflow-y-auto');
    await list.waitFor();
    const started = performance.now();
    // Forty stops from the first row to the last, each waiting until its rows have their pictures.
    for (let i = 0; i <= 40; i++) {
      await list.evaluate((el, share) => el.scrollTo({ top: el.scrollHeight * share }), i / 40);
      await page.waitForFunction(() => {
        const aside = document.querySelector('aside[aria-label="Pages"]');
        return aside !== null && aside.querySelectorAll('img').length > 0 && aside.querySelectorAll('[data-testid^="page-thumb-placeholder-"]').length === 0;
      });
    }
    thumbs.push(performance.now() - started);
    await app.context.close();
  }

  const five = await manyPages(500);
  const deleted: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const started = performance.now();
    await deletePage(five, 249);
    deleted.push(performance.now() - started);
  }

  const twenty = base64(await manyPages(20));
  const pngs: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const app = await opened(twenty, { pick_save_dir: { value: '/bench/out' } });
    const { page } = app;
    await app.emit('menu', 'panel_thumbnails');
    const range = page.getByRole('textbox', { name: 'Select page range' });
    await range.fill('1-20');
    await range.press('Enter');
    await page.getByRole('button', { name: 'Extract (20)' }).waitFor();
    const started = performance.now();
    await app.emit('menu', 'export_png');
    await page.getByText('Exported 20 PNG(s) \u2192 /bench/out').waitFor({ timeout: 300_000 });
    pngs.push(performance.now() - started);
    await app.context.close();
  }

  console.log(
    [
      'page work:',
      line('thumbnails scrolled through 2,000 pages (41 stops)', thumbs),
      line('one page deleted of 500', deleted),
      line('20 pages exported as PNG', pngs),
    ].join('\n  '),
  );
}, 600_000);
