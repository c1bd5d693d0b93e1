// Text in a font with a predefined CMap (a CJK document whose font names
// UniJIS-UCS2-H and embeds nothing): the interface reads it through the
// character maps the build serves from its own origin, so Find finds a word
// written in it and places its box where an independent reader puts it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, startHarness, type Harness } from './harness';
import { base64, CJK_WORDS, cjkPdf } from './pdfs';
import { pdftotextWords, type WordBox } from './scans';

let harness: Harness;
let pdf: Uint8Array;
let words: WordBox[];

beforeAll(async () => {
  harness = await startHarness();
  pdf = await cjkPdf();
  words = pdftotextWords(pdf);
});
afterAll(async () => {
  await harness.close();
});

describe('a font with a predefined CMap', () => {
  it('has its words found by Find, the box over the word pdftotext places and no other', async () => {
    // The reader the verdicts trust sees the line; the interface must too.
    expect(words.map((w) => w.text)).toEqual(CJK_WORDS);
    const app = await openApp(harness, { read_file_bytes: { bytes: base64(pdf) } });
    const { page } = app;
    await page.getByRole('button', { name: 'Open a document' }).waitFor();
    await page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'plugin:event|listen').length >= 4);
    await app.emit('open-document', '/docs/meeting.pdf');
    await page.waitForFunction(() => document.querySelector('.textLayer[data-page="1"] span') !== null);
    await expect(page.locator('.textLayer[data-page="1"]').textContent()).resolves.toContain('山田太郎');

    await page.keyboard.press('Control+f');
    await page.getByRole('textbox', { name: 'Find in document' }).fill('山田太郎');
    await page.getByText('1/1', { exact: true }).waitFor();

    // pdftotext's boxes (top-left origin, points) on the page as drawn.
    const sheet = (await page.locator('[data-page-box="1"]').boundingBox())!;
    const hit = (await page.getByTestId('search-hit-active').boundingBox())!;
    const scale = sheet.width / 400;
    const onScreen = (w: WordBox) => ({
      left: sheet.x + w.x * scale,
      right: sheet.x + (w.x + w.width) * scale,
      top: sheet.y + (200 - w.y - w.height) * scale,
      bottom: sheet.y + (200 - w.y) * scale,
    });
    const [before, name, after] = words.map(onScreen);
    const slack = 1.5;
    expect(hit.x).toBeLessThanOrEqual(name!.left + slack);
    expect(hit.x + hit.width).toBeGreaterThanOrEqual(name!.right - slack);
    expect(hit.y).toBeLessThanOrEqual(name!.top + slack);
    expect(hit.y + hit.height).toBeGreaterThanOrEqual(name!.bottom - slack);
    expect(hit.x).toBeGreaterThan(before!.right);
    expect(hit.x + hit.width).toBeLessThan(after!.left);

    // The map came from the program's own origin; nothing else was asked.
    expect(app.requests.some((url) => url === `${harness.server.origin}/pdfjs/cmaps/UniJIS-UCS2-H.bcmap`)).toBe(true);
    expect(app.refused).toEqual([]);
    await expect(app.violations()).resolves.toEqual([]);
    await app.context.close();
  });
});
