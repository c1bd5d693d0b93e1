// The signature panel and the review session's autosave in the built
// interface: the signature font comes from the interface's own assets under
// the program's policy, and the session is stored under the SHA-256 of the bytes.
import { createHash } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, startHarness, type Harness } from './harness';
import { base64, manyPages } from './pdfs';

let harness: Harness;
let pdf: Uint8Array;
beforeAll(async () => {
  harness = await startHarness();
  pdf = await manyPages(2);
});
afterAll(async () => {
  await harness.close();
});

async function openDocument(fixtures: Parameters<typeof openApp>[1] = {}) {
  const app = await openApp(harness, { read_file_bytes: { bytes: base64(pdf) }, ...fixtures });
  await app.page.getByRole('button', { name: 'Open a document' }).waitFor();
  await app.page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'plugin:event|listen').length >= 4);
  await app.emit('open-document', '/d/contract.pdf');
  await app.page.getByText('Page 1 of 2').waitFor();
  return app;
}

describe('visible signatures in the window', () => {
  it('creates a typed signature in the bundled font, stores the library only when asked, places it with a click and undoes that', async () => {
    const app = await openDocument();
    const { page } = app;
    await page.getByRole('group', { name: 'Tool' }).getByRole('button', { name: 'Sign' }).click();
    await page.getByText('Pick or create a signature, then click the page.').waitFor();
    await page.getByPlaceholder('Type your name…').fill('Zoë');
    await page.getByRole('button', { name: 'Create' }).click();
    const use = page.getByRole('button', { name: 'Use signature Zoë' });
    await use.waitFor();
    expect(await use.getAttribute('aria-pressed')).toBe('true');
    await page.getByText('Click the page to place it.').waitFor();
    expect(app.requests.some((url) => url.endsWith('/assets/DancingScript-Regular.woff'))).toBe(true);
    expect(await app.calls('write_signatures')).toEqual([]);

    await page.getByRole('checkbox', { name: 'Remember on this device' }).check();
    await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'write_signatures'));
    const [written] = await app.calls('write_signatures');
    const stored = JSON.parse(String(written!.args.contents)) as { v: number; signatures: Array<{ name: string; kind: string }> };
    expect(stored).toMatchObject({ v: 1, signatures: [{ name: 'Zoë', kind: 'typed' }] });

    // A click on the page places it; the autosaved session holds it; undo takes it away again.
    const lastSession = () =>
      page.evaluate(() => {
        const writes = window.__stub.calls.filter((c) => c.cmd === 'write_review_session');
        return writes.length === 0 ? null : String(writes[writes.length - 1]!.args.contents);
      });
    await page.locator('[data-page-box="1"]').click({ position: { x: 60, y: 80 } });
    await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'write_review_session' && String(c.args.contents).includes('placedSigs')));
    const [sessionWrite] = (await app.calls('write_review_session')).filter((c) => String(c.args.contents).includes('placedSigs'));
    expect(sessionWrite!.args.key).toBe(createHash('sha256').update(pdf).digest('hex'));
    const saved = JSON.parse((await lastSession())!) as {
      placedSigs: Array<{ page: number; rect: { x: number; y: number; width: number }; signature: { name: string } }>;
    };
    expect(saved.placedSigs).toHaveLength(1);
    const [placed] = saved.placedSigs;
    expect(placed).toMatchObject({ page: 0, rect: { width: 180 }, signature: { name: 'Zoë' } });
    expect(placed!.rect.x).toBeGreaterThan(0);
    expect(placed!.rect.x).toBeLessThan(300);
    expect(placed!.rect.y).toBeLessThan(400);

    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => {
      const writes = window.__stub.calls.filter((c) => c.cmd === 'write_review_session');
      return writes.length > 0 && writes[writes.length - 1]!.args.contents === '';
    });
    expect(await app.violations()).toEqual([]);
    expect(app.refused).toEqual([]);
  });
});

describe('image signatures over text, as the window checks them', () => {
  it('asks without the solid-block paragraph for a transparent PNG, with it for an opaque black one; no answer stops', async () => {
    const { pngBytes, textPages } = await import('../../src/edit/testPdfs');
    const { SOLID_BLOCK_PARAGRAPH } = await import('../../src/edit/signaturePdf');
    const withText = Array.from(await textPages(1));
    const dataUrl = (pixel: [number, number, number, number]) => `data:image/png;base64,${Buffer.from(pngBytes(16, 8, () => pixel)).toString('base64')}`;
    const placed = (url: string) => [
      {
        id: 'p',
        page: 0,
        rect: { x: 30, y: 290, width: 120, height: 30 },
        signature: { id: 's', name: 'Image signature', createdAt: '2026-12-16T05:00:00Z', aspect: 0.5, kind: 'image', dataUrl: url },
      },
    ];
    const app = await openApp(harness);
    await app.page.getByRole('button', { name: 'Open a document' }).waitFor();
    const run = (url: string) =>
      app.page.evaluate(([bytes, p]) => window.__veskarTest!.confirmImagesOverText(bytes, p as never), [withText, placed(url)] as const);
    expect(await run(dataUrl([0, 0, 0, 0]))).toBe(false);
    expect(await run(dataUrl([0, 0, 0, 255]))).toBe(false);
    const asked = (await app.calls('plugin:dialog|message')).map((c) => String(c.args.message));
    expect(asked).toHaveLength(2);
    expect(asked[0]).toBe(
      '1 image covers 1 text run on page 1. The covered text is still present and extractable. Use Redact to remove it.\n\nProceed anyway?',
    );
    expect(asked[1]).toContain(SOLID_BLOCK_PARAGRAPH);
  });
});
