// Plain copies and the pages sidebar in the built interface: thumbnails from
// pdf.js under the window's policy, checked pages, and what reaches the core.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { openApp, startHarness, type Harness } from './harness';
import { base64, manyPages } from './pdfs';

let harness: Harness;
let pdf: string;
beforeAll(async () => {
  harness = await startHarness();
  pdf = base64(await manyPages(3));
});
afterAll(async () => {
  await harness.close();
});

it('checks pages in the sidebar, exports them as PNGs, prints a subset and saves the edited copy', async () => {
  const app = await openApp(harness, {
    read_file_bytes: { bytes: pdf },
    pick_save_dir: { value: '/out' },
    pick_save_path: { value: '/d/report.edited.pdf' },
  });
  const { page } = app;
  await page.getByRole('button', { name: 'Open a document' }).waitFor();
  await page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'plugin:event|listen').length >= 4);
  await app.emit('open-document', '/d/report.pdf');
  await page.getByText('Page 1 of 3').waitFor();
  // Room for all three rows, so every thumbnail is in view and draws.
  await page.setViewportSize({ width: 1280, height: 1200 });
  await app.emit('menu', 'panel_thumbnails');

  const sidebar = page.getByRole('complementary', { name: 'Pages' });
  // Every thumbnail drew: no placeholder is left.
  await sidebar.locator('img').nth(2).waitFor();
  expect(await sidebar.locator('[data-testid^="page-thumb-placeholder-"]').count()).toBe(0);
  await sidebar.getByRole('checkbox', { name: 'Select page 1' }).click();
  await sidebar.getByRole('checkbox', { name: 'Select page 3' }).click({ modifiers: ['Shift'] });
  await sidebar.getByRole('button', { name: 'Extract (3)' }).waitFor();

  await app.emit('menu', 'export_png');
  await page.getByText('Exported 3 PNG(s) \u2192 /out').waitFor();
  const written = await app.calls('write_file_bytes');
  expect(written.map((c) => c.args.path)).toEqual(['/out/report-page-1.png', '/out/report-page-2.png', '/out/report-page-3.png']);

  await app.emit('menu', 'print');
  const dialog = page.getByRole('dialog', { name: 'Print' });
  await dialog.getByText('All pages (3)').waitFor();
  // Never redacted here: the whole document is not called verified.
  expect(await dialog.getByText('Prints the same verified, redacted document Save produces.').count()).toBe(0);
  await dialog.getByRole('textbox', { name: 'Page range' }).fill('2-3');
  await dialog.getByText(/^A page subset is a new, UNSEALED PDF/).waitFor();
  await dialog.getByRole('button', { name: 'Print' }).click();
  await dialog.waitFor({ state: 'detached' });
  expect(await app.calls('print_pdf')).toHaveLength(1);

  await app.emit('menu', 'save');
  await page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'write_file_bytes').length === 4);
  expect((await app.calls('pick_save_path'))[0]!.args).toMatchObject({ defaultPath: '/d/report.edited.pdf', filterName: 'PDF' });
  expect((await app.calls('write_file_bytes'))[3]!.args.path).toBe('/d/report.edited.pdf');
  expect(await app.violations()).toEqual([]);
  await app.context.close();
});
