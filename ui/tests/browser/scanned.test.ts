// Scanned pages and personal data in the built interface: a real recognition
// of a page Ghostscript turned into an image, from the program's own OCR
// assets with nothing fetched elsewhere; the review, marking, Find over the
// recognised words; and "Redact personal info" up to the core's delivery.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { RegionInput } from '../../src/find/reasonCodes';
import { summaryOf } from '../../src/delivery/fixtures';
import { listenToStatusLine, openApp, startHarness, type Harness, type OpenedApp } from './harness';
import { base64 } from './pdfs';
import { blackedOut, inkOf, pdftotextWords, personalFixture, scannedFixture, type InkPixel, type WordBox } from './scans';

let harness: Harness;
let scanned: string;
let sourceWords: WordBox[];
let personal: string;
let scannedPdf: Uint8Array;
let sourcePdf: Uint8Array;

beforeAll(async () => {
  harness = await startHarness();
  const { pdf, source } = await scannedFixture();
  scannedPdf = pdf;
  sourcePdf = source;
  scanned = base64(pdf);
  sourceWords = pdftotextWords(source);
  personal = base64(await personalFixture());
});
afterAll(async () => {
  await harness.close();
});

async function openDocument(bytes: string, fixtures: Parameters<typeof openApp>[1] = {}): Promise<OpenedApp> {
  const app = await openApp(harness, { read_file_bytes: { bytes }, ...fixtures });
  await app.page.getByRole('button', { name: 'Open a document' }).waitFor();
  await app.page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'plugin:event|listen').length >= 4);
  await app.emit('open-document', '/docs/scan.pdf');
  await app.page.locator('[data-page-box="1"]').waitFor();
  await app.page.getByRole('group', { name: 'Tool' }).getByRole('button', { name: 'Redact' }).click();
  return app;
}

const messages = async (app: OpenedApp) => (await app.calls('plugin:dialog|message')).map((c) => String(c.args.message));

async function reviewScan(app: OpenedApp) {
  await app.page.getByRole('button', { name: 'Scan document (OCR)' }).click();
  const dialog = app.page.getByRole('dialog', { name: 'Scanned text (OCR) \u2014 review' });
  await dialog.waitFor({ timeout: 120_000 });
  return dialog;
}

// The regions Apply & verify hands the core.
async function appliedRegions(app: OpenedApp): Promise<RegionInput[]> {
  await app.page.getByRole('button', { name: 'Apply & verify' }).click();
  await app.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'prepare_candidate'));
  const [call] = await app.calls('prepare_candidate');
  return call!.args.regions as RegionInput[];
}

const overlaps = (a: WordBox, r: RegionInput) => a.x < r.x + r.width && r.x < a.x + a.width && a.y < r.y + r.height && r.y < a.y + a.height;

// A scan stored sideways, as a scanner that turns the page writes it: |pdf|
// with page |page| (1-based) turned by -|degrees| and the turn written into
// its content by qpdf; with |shown| it then gets /Rotate |degrees|, so that
// it reads upright again on screen while its user space stays the sideways one.
function sideways(pdf: Uint8Array, page: number, degrees: number, shown: boolean): Uint8Array {
  const dir = mkdtempSync(join(tmpdir(), 'veskar-rotate-'));
  const file = (name: string) => join(dir, name);
  try {
    writeFileSync(file('in.pdf'), pdf);
    execFileSync('qpdf', [`--rotate=-${degrees}:${page}`, file('in.pdf'), file('turned.pdf')]);
    execFileSync('qpdf', ['--flatten-rotation', file('turned.pdf'), file('flat.pdf')]);
    if (!shown) return readFileSync(file('flat.pdf'));
    execFileSync('qpdf', [`--rotate=+${degrees}:${page}`, file('flat.pdf'), file('out.pdf')]);
    return readFileSync(file('out.pdf'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe('scanning a document', () => {
  it('reads the scan locally, reviews and marks its words, and finds them', async () => {
    const app = await openDocument(scanned, { pick_save_path: { value: '/out/scan_redacted.pdf' } });
    const { page } = app;
    const heard = await listenToStatusLine(page);
    const dialog = await reviewScan(app);
    // The born-digital first page is not read; the screen reader hears the scan's progress.
    await expect(heard()).resolves.toEqual(['Preparing\u2026', 'Rendering page 2 of 2\u2026', 'Reading page 2 of 2\u2026']);

    // Every file of the recogniser came from the program's own origin.
    expect(app.refused).toEqual([]);
    expect(app.requests.some((url) => url.endsWith('/ocr/eng.traineddata.gz'))).toBe(true);
    expect(app.requests.every((url) => url.startsWith(`${harness.server.origin}/`) || url.startsWith('blob:') || url.startsWith('data:'))).toBe(true);
    await expect(app.violations()).resolves.toEqual([]);

    const words = await dialog
      .getByRole('region', { name: 'Page 2' })
      .getByRole('checkbox')
      .evaluateAll((boxes) => boxes.map((b) => [b.getAttribute('aria-label'), (b as HTMLInputElement).checked]));
    expect(words).toEqual([
      ['Jane', false],
      ['Doe', false],
      ['4111', true],
      ['1111', true],
      ['1111', true],
      ['1111', true],
    ]);
    await expect(dialog.getByText('card', { exact: true }).count()).resolves.toBe(4);
    await dialog.getByText('4 likely-sensitive items pre-selected \u2014 review and adjust.', { exact: false }).waitFor();
    await dialog.getByText('1 page(s) already have a text layer and were skipped \u2014 use Find or Redact emails there.').waitFor();

    // Cancel and Mark stand where they first stood whatever happens above them (a field takes and
    // loses focus, a note appears, a row opens to fix a word), so a person's first press and release
    // on either, anywhere on it, is one click.
    const footer = async () => {
      const boxes = await Promise.all(
        [dialog.getByRole('button', { name: 'Cancel' }).last(), dialog.getByRole('button', { name: /^Mark \d+ for redaction$/ })].map((b) => b.boundingBox()),
      );
      return boxes.map((b) => [b!.x, b!.y, b!.width, b!.height]);
    };
    const before = await footer();
    const advanced = dialog.getByRole('group', { name: /^Advanced/ });
    await advanced.getByPlaceholder('e.g. Jane Doe').fill(' Jane Doe ');
    await advanced.getByRole('button', { name: 'Select all' }).click();
    await dialog.getByText('Selected 2 occurrences of "Jane Doe".').waitFor();
    await expect(footer()).resolves.toEqual(before);
    await dialog.getByRole('button', { name: /^Fix the text OCR read as "Jane"/ }).click();
    await page.keyboard.type('Jan');
    await expect(footer()).resolves.toEqual(before);
    const [x = 0, y = 0, width = 0, height = 0] = before[1]!;
    await page.mouse.move(x + width - 4, y + height - 3);
    await page.mouse.down();
    await page.mouse.up();
    await dialog.waitFor({ state: 'detached' });

    await page.keyboard.press('Control+f');
    await page.getByLabel('Find in document').fill('Doe');
    await page.getByText('1 match found via OCR \u2014 Replace all affects born-digital text only.').waitFor();
    await page.keyboard.press('Escape');

    // The marked stretch covers every word of the line as an independent
    // reader places them in the page the scan was made from.
    const regions = await appliedRegions(app);
    expect(regions).toHaveLength(1);
    expect(regions[0]).toMatchObject({ page: 1, reason_code: 'OCR' });
    for (const word of sourceWords) expect(overlaps(word, regions[0]!), word.text).toBe(true);
    await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'plugin:dialog|message'));
    await expect(messages(app)).resolves.toEqual(['Redaction failed: no candidate in this stub']);
    await expect(app.calls('redact_pdf')).resolves.toEqual([]);
    await app.context.close();
  }, 180_000);

  it('covers all the ink of a word marked alone, whose recognised box cuts into its first letter', async () => {
    // The recogniser's box for "Doe" starts five points inside the "D"; the
    // region must still reach the letter's stem.
    const app = await openDocument(scanned, { pick_save_path: { value: '/out/scan_redacted.pdf' } });
    const dialog = await reviewScan(app);
    await dialog.getByRole('checkbox', { name: 'Doe' }).check();
    await dialog.getByRole('button', { name: 'Mark 5 for redaction' }).click();
    await dialog.waitFor({ state: 'detached' });
    const regions = await appliedRegions(app);
    const inside = (p: InkPixel) => regions.some((r) => r.x <= p.x && p.x + p.size <= r.x + r.width && r.y <= p.y && p.y + p.size <= r.y + r.height);
    const extent = (ink: InkPixel[]) =>
      ink.length === 0 ? 'none' : `x ${Math.min(...ink.map((p) => p.x)).toFixed(2)}..${Math.max(...ink.map((p) => p.x + p.size)).toFixed(2)}`;
    // The marked words: "Doe" and the preselected card number after it.
    for (const word of sourceWords.slice(sourceWords.findIndex((w) => w.text === 'Doe'))) {
      const ink = inkOf(sourcePdf, word);
      expect(ink.length, word.text).toBeGreaterThan(0);
      const left = ink.filter((p) => !inside(p));
      expect(left.length, `${word.text}: ink ${extent(ink)}, uncovered ${extent(left)}, regions ${JSON.stringify(regions)}`).toBe(0);
    }
    await app.context.close();
  }, 180_000);

  it.each([90, 180, 270])(
    'maps the words of a scan stored turned by %i degrees back onto the page',
    async (degrees) => {
      // The words as an independent reader places them in the page's stored (turned) space.
      const words = pdftotextWords(sideways(sourcePdf, 1, degrees, false));
      expect(words.map((w) => w.text)).toEqual(['Jane', 'Q', 'Doe', '4111', '1111', '1111', '1111']);
      const app = await openDocument(base64(sideways(scannedPdf, 2, degrees, true)), { pick_save_path: { value: '/out/scan_redacted.pdf' } });
      const dialog = await reviewScan(app);
      const recognised = dialog.getByRole('region', { name: 'Page 2' }).getByRole('checkbox');
      await expect(recognised.evaluateAll((boxes) => boxes.map((b) => b.getAttribute('aria-label')))).resolves.toEqual([
        'Jane',
        'Doe',
        '4111',
        '1111',
        '1111',
        '1111',
      ]);
      for (const word of ['Jane', 'Doe']) await dialog.getByRole('checkbox', { name: word }).check();
      await dialog.getByRole('button', { name: 'Mark 6 for redaction' }).click();
      await dialog.waitFor({ state: 'detached' });
      const regions = await appliedRegions(app);
      // Every word is under a region, and no region strays from the line.
      expect(regions.every((r) => r.page === 1)).toBe(true);
      for (const word of words)
        expect(
          regions.some((r) => overlaps(word, r)),
          word.text,
        ).toBe(true);
      const margin = 12;
      const left = Math.min(...words.map((w) => w.x)) - margin;
      const bottom = Math.min(...words.map((w) => w.y)) - margin;
      const right = Math.max(...words.map((w) => w.x + w.width)) + margin;
      const top = Math.max(...words.map((w) => w.y + w.height)) + margin;
      for (const r of regions) expect(r.x >= left && r.y >= bottom && r.x + r.width <= right && r.y + r.height <= top, JSON.stringify(r)).toBe(true);
      await app.context.close();
    },
    180_000,
  );

  it('makes the words kept beside a tall bar on a redacted scan searchable, and nothing under the bars', async () => {
    const app = await openDocument(scanned, {
      pick_save_path: { value: '/out/scan_redacted.pdf' },
      prepare_candidate: { value: { candidate_id: 'c-1', sha256: 'ab'.repeat(32) } },
      finalize_candidate: { value: { delivery_id: 'd-1', summary: summaryOf({ output_path: '/out/scan_redacted.pdf' }) } },
      commit_delivery: { value: summaryOf({ output_path: '/out/scan_redacted.pdf' }) },
    });
    const { page } = app;
    const dialog = await reviewScan(app);
    await dialog.getByRole('button', { name: 'Mark 4 for redaction' }).click();
    await dialog.waitFor({ state: 'detached' });
    // "Doe" and the card number boxed by hand with room to spare: a bar far
    // taller than the letters, just past the "Q" that stays.
    const doe = sourceWords.find((w) => w.text === 'Doe')!;
    const last = sourceWords.at(-1)!;
    await page.getByTestId('page-area').evaluate((area) => (area.scrollTop = area.scrollHeight));
    const overlay = page.locator('[data-page-box="2"] [data-testid="pdf-page-overlay"]');
    await overlay.evaluate((el, y) => {
      const area = el.closest<HTMLElement>('[data-testid="page-area"]')!;
      const r = el.getBoundingClientRect();
      const view = area.getBoundingClientRect();
      area.scrollTop += r.top + (792 - y) * (r.width / 612) - (view.top + view.height / 2);
    }, doe.y);
    const box = (await overlay.boundingBox())!;
    const at = (x: number, y: number) => ({ x: box.x + (x * box.width) / 612, y: box.y + ((792 - y) * box.width) / 612 });
    const from = at(doe.x - 3, doe.y + doe.height + 30);
    const to = at(last.x + last.width + 3, doe.y - 30);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 4 });
    await page.mouse.up();
    await page.waitForFunction(() => document.querySelectorAll('[data-page-box="2"] [data-testid="pending-region"]').length >= 2);

    // The stand-in core blacks out exactly the regions it is sent.
    await page.evaluate(() => window.__stub.hold('candidate_bytes'));
    await page.getByRole('button', { name: 'Apply & verify' }).click();
    await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'candidate_bytes'));
    const regions = (await app.calls('prepare_candidate'))[0]!.args.regions as RegionInput[];
    const redacted = base64(await blackedOut(scannedPdf, regions));
    await page.evaluate((bytes) => {
      window.__stub.answer('candidate_bytes', { bytes });
      window.__stub.answer('pending_delivery_bytes', { bytes });
      window.__stub.release('candidate_bytes');
    }, redacted);
    await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'commit_delivery' || c.cmd === 'plugin:dialog|message'), null, {
      timeout: 150_000,
    });

    const layer = (await app.calls('finalize_candidate'))[0]!.args.ocrLayer as {
      pages: Array<{ page: number; examined: boolean; words: Array<WordBox> }>;
    };
    expect(layer.pages.map((p) => [p.page, p.examined])).toEqual([[1, true]]);
    const words = layer.pages[0]!.words;
    expect(words.map((w) => w.text)).toContain('Jane');
    for (const word of words) {
      expect(word.text, JSON.stringify(words)).not.toMatch(/doe|4111|1111/i);
      for (const region of regions) expect(overlaps(word, region), `${word.text} under ${JSON.stringify(region)}`).toBe(false);
    }
    await expect(messages(app)).resolves.toEqual([]);
    const [commit] = await app.calls('commit_delivery');
    expect(commit!.args.gates).toEqual(expect.arrayContaining([expect.objectContaining({ gate: 'ocr_layer_bound', passed: true, targets: words.length })]));
    await app.context.close();
  }, 240_000);

  it('refuses an output whose marked scanned words are still readable, and commits nothing', async () => {
    // The stand-in core hands back the unredacted page as the candidate and
    // the pending output: the searchable layer is read from it, and the
    // re-reading must then find the marked card number still there.
    const app = await openDocument(scanned, {
      pick_save_path: { value: '/out/scan_redacted.pdf' },
      prepare_candidate: { value: { candidate_id: 'c-1', sha256: 'ab'.repeat(32) } },
      candidate_bytes: { bytes: scanned },
      finalize_candidate: { value: { delivery_id: 'd-1', summary: summaryOf({ output_path: '/out/scan_redacted.pdf' }) } },
      pending_delivery_bytes: { bytes: scanned },
    });
    const { page } = app;
    const dialog = await reviewScan(app);
    await dialog.getByRole('button', { name: 'Mark 4 for redaction' }).click();
    await page.getByRole('button', { name: 'Apply & verify' }).click();
    await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'plugin:dialog|message'), null, { timeout: 150_000 });

    const [finalized] = await app.calls('finalize_candidate');
    const layer = finalized!.args.ocrLayer as {
      asserted: Record<string, unknown>;
      pages: Array<{ page: number; examined: boolean; words: Array<{ text: string }> }>;
    };
    expect(layer.asserted).toEqual({
      engine: 'tesseract.js',
      version: '7.0.0',
      lang: 'eng',
      min_confidence: 60,
      render_scale: 3,
      candidate_sha256: 'ab'.repeat(32),
    });
    expect(layer.pages.map((p) => [p.page, p.examined])).toEqual([[1, true]]);
    // The layer is read without the marked areas: even a candidate still
    // showing the card number puts none of it into the text layer.
    const texts = layer.pages[0]!.words.map((w) => w.text);
    expect(texts).toEqual(expect.arrayContaining(['Jane', 'Doe']));
    expect(texts.join(' ')).not.toMatch(/4111|1111/);
    const reason = '1 scanned item(s) still readable by OCR after redaction: 4111 1111 1111 1111';
    await expect(app.calls('abort_delivery')).resolves.toEqual([{ cmd: 'abort_delivery', args: { deliveryId: 'd-1', reason } }]);
    await expect(app.calls('commit_delivery')).resolves.toEqual([]);
    await expect(messages(app)).resolves.toEqual([
      `\u26a0 SECURITY WARNING\n\n${reason}\n\nNothing was saved: the unverified output was never written to disk. Redo the redaction over the flagged content and apply again.`,
    ]);
    await page.getByText(`\u26a0 Post-redaction gate: ${reason}`).waitFor();
    await expect(page.locator('main > [role="status"]').textContent()).resolves.toBe('Redaction verification failed');
    await app.context.close();
  }, 240_000);
});

describe('redacting personal info', () => {
  it('reviews what was found and sends the chosen values with their codes', async () => {
    const app = await openDocument(personal, { pick_save_path: { value: '/out/personal_redacted.pdf' } });
    const { page } = app;
    await page.getByRole('button', { name: 'Redact personal info' }).click();
    const dialog = page.getByRole('dialog', { name: 'Redact personal info \u2014 review' });
    await dialog.getByText('3 matches detected (emails, SSNs, cards, phones).', { exact: false }).waitFor();
    await expect(dialog.getByLabel('Exemption code for 4111 1111 1111 1111').inputValue()).resolves.toBe('CONFIDENTIAL');
    // At 1024 × 640 the dialog and its code selects stay inside the window.
    await page.setViewportSize({ width: 1024, height: 640 });
    const fits = await dialog.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const inside = (b: DOMRect) => b.left >= 0 && b.right <= innerWidth && b.top >= 0 && b.bottom <= innerHeight;
      return {
        dialog: inside(r),
        selects: [...el.querySelectorAll('select')].every((s) => s.getBoundingClientRect().right <= r.right),
        wide: el.scrollWidth > el.clientWidth,
      };
    });
    expect(fits).toEqual({ dialog: true, selects: true, wide: false });
    await dialog.getByRole('checkbox', { name: 'jane@example.com' }).nth(1).uncheck();
    await expect(dialog.getByLabel('Exemption code for jane@example.com').nth(1).isDisabled()).resolves.toBe(true);
    await dialog.getByText('2 selected').waitFor();
    await dialog.getByRole('button', { name: 'Redact 2 & verify' }).click();
    await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'plugin:dialog|message'));
    const [call] = await app.calls('redact_pdf');
    expect((call!.args.regions as RegionInput[]).map((r) => [r.page, r.reason_code])).toEqual([
      [0, 'EMAIL|PII'],
      [0, 'CARD|CONFIDENTIAL'],
    ]);
    await expect(messages(app)).resolves.toEqual(['Redaction failed: no delivery in this stub']);
    await app.context.close();
  });

  it('keeps the code selects inside a narrow dialog, whatever code is chosen', async () => {
    const app = await openDocument(personal);
    const { page } = app;
    await page.setViewportSize({ width: 560, height: 720 });
    // A narrow window keeps the ways of finding what to redact under "Detect".
    await page.getByRole('button', { name: 'Detect \u25be' }).click();
    await page.getByRole('button', { name: 'Redact personal info' }).click();
    const dialog = page.getByRole('dialog', { name: 'Redact personal info \u2014 review' });
    const long = 'FOI s 33 \u2014 national security / defence / international relations';
    await dialog.getByLabel('Default exemption code for all matches').selectOption({ label: long });
    const frame = (await dialog.boundingBox())!;
    const selects = dialog.getByRole('combobox');
    await expect(selects.count()).resolves.toBe(4);
    for (const box of await selects.evaluateAll((list) => list.map((s) => s.getBoundingClientRect().toJSON() as DOMRect)))
      expect(box.x + box.width, JSON.stringify({ box, frame })).toBeLessThanOrEqual(frame.x + frame.width);
    await app.context.close();
  });

  it('says so when nothing is found, naming the scanned page it could not read', async () => {
    const app = await openDocument(scanned);
    await app.page.getByRole('button', { name: 'Redact personal info' }).click();
    await app.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'plugin:dialog|message'));
    await expect(messages(app)).resolves.toEqual([
      'No emails, SSNs, card or phone numbers found in the text that could be read.\n\n' +
        'Page 2 is a picture of text that has not been read, so it was not searched. Use Scan (OCR) to read it, then Redact personal info again.',
    ]);
    await app.context.close();
  });
});
