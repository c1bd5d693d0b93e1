// Benchmark, not a test: recognition time of one scanned page (rendered at
// scale 3, worker start and model load included) in Debian's Chromium against
// the stub bridge, from "Scan document (OCR)" to the review. Prints the
// median; asserts nothing on time.
// Run: npx vitest run --config vitest.bench.config.ts bench/ocr.bench.ts
import { afterAll, beforeAll, it } from 'vitest';
import { openApp, startHarness, type Harness } from '../tests/browser/harness';
import { base64 } from '../tests/browser/pdfs';
import { scannedFixture } from '../tests/browser/scans';

const RUNS = 3;
let harness: Harness;
let pdf: string;

beforeAll(async () => {
  harness = await startHarness();
  pdf = base64((await scannedFixture()).pdf);
});
afterAll(async () => {
  await harness.close();
});

it('OCR of one scanned page', async () => {
  const times: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const app = await openApp(harness, { read_file_bytes: { bytes: pdf } });
    const { page } = app;
    await page.getByRole('button', { name: 'Open a document' }).waitFor();
    await page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'plugin:event|listen').length >= 4);
    await app.emit('open-document', '/docs/scan.pdf');
    await page.locator('[data-page-box="1"]').waitFor();
    await page.getByRole('group', { name: 'Tool' }).getByRole('button', { name: 'Redact' }).click();
    const started = Date.now();
    await page.getByRole('button', { name: 'Scan document (OCR)' }).click();
    await page.getByRole('dialog', { name: 'Scanned text (OCR) \u2014 review' }).waitFor({ timeout: 300_000 });
    times.push(Date.now() - started);
    await app.context.close();
  }
  const median = [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)]!;
  console.log(`OCR of one scanned page (1 born-digital page classified): median ${median} ms`);
});
