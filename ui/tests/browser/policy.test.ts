import { PDFDocument, StandardFonts } from 'pdf-lib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, startHarness, type Harness } from './harness';

let harness: Harness;
let threePages: string;

beforeAll(async () => {
  harness = await startHarness();
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= 3; i += 1) doc.addPage([300, 200]).drawText(`Page ${i}`, { x: 40, y: 100, size: 28, font });
  threePages = Buffer.from(await doc.save()).toString('base64');
});
afterAll(async () => {
  await harness.close();
});

describe('the interface under the program policy', () => {
  it('loads the start screen and opens a PDF with no policy violation and no request elsewhere', async () => {
    const app = await openApp(harness, { read_file_bytes: { bytes: threePages } });
    const { page } = app;
    const console: string[] = [];
    page.on('console', (message) => console.push(message.text()));
    await page.getByRole('button', { name: 'Open a document' }).waitFor();
    const opened = await page.evaluate(async () => {
      const hook = window.__veskarTest;
      if (hook === undefined) throw new Error('no automation hook');
      const bytes = await hook.bridge.readFileBytes('/x/three.pdf');
      const size = bytes.length;
      const first = await hook.openPdf(bytes);
      // Two documents from the same bytes: closing one leaves the other whole.
      const a = await hook.openPdfDocument(bytes);
      const b = await hook.openPdfDocument(bytes);
      await a.destroy();
      const stillRenders = (await b.getPage(3)).pageNumber;
      await b.destroy();
      return {
        isBytes: bytes instanceof Uint8Array,
        numPages: first.numPages,
        inked: first.page1.inked,
        width: first.page1.width,
        stillRenders,
        sizeBefore: size,
        sizeAfter: bytes.length,
        header: String.fromCharCode(...bytes.subarray(0, 5)),
      };
    });
    expect(opened).toMatchObject({
      isBytes: true,
      numPages: 3,
      width: 300,
      stillRenders: 3,
      sizeAfter: opened.sizeBefore,
      header: '%PDF-',
    });
    expect(opened.inked).toBeGreaterThan(0);
    // pdf.js ran its worker from the build's assets, not its main-thread fallback.
    expect(app.requests.some((url) => /\/assets\/pdf\.worker\.min-[\w-]+\.mjs$/.test(url))).toBe(true);
    expect(console.filter((text) => /fake worker/i.test(text))).toEqual([]);
    await expect(app.violations()).resolves.toEqual([]);
    expect(app.refused).toEqual([]);
    const foreign = app.requests.filter((url) => !url.startsWith(`${harness.server.origin}/`));
    expect(foreign).toEqual([]);
    await app.context.close();
  });

  it('the policy is enforced: inline script and eval are refused and reported', async () => {
    const app = await openApp(harness);
    const { page } = app;
    await page.getByRole('button', { name: 'Open a document' }).waitFor();
    // Both run as the page's own tasks, not as the driver's evaluation.
    await page.evaluate(() => {
      const inline = document.createElement('script');
      inline.textContent = 'window.__inlineRan = true';
      document.head.appendChild(inline);
      (window.setTimeout as unknown as (code: string, ms: number) => number)('window.__evalRan = true', 0);
    });
    await page.waitForFunction(() => window.__stub.violations.length >= 2);
    const violated = await app.violations();
    expect(violated.some((v) => v.startsWith('script-src') && v.endsWith('inline'))).toBe(true);
    expect(violated.some((v) => v.startsWith('script-src') && v.endsWith('eval'))).toBe(true);
    await expect(
      page.evaluate(() => {
        const w = window as unknown as { __inlineRan?: boolean; __evalRan?: boolean };
        return [w.__inlineRan === true, w.__evalRan === true];
      }),
    ).resolves.toEqual([false, false]);
    await app.context.close();
  });
});
