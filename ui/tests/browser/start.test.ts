import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, startHarness, type Harness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness.close();
});

describe('start screen', () => {
  it('shows its texts and the recent files; a click opens the entry by its index', async () => {
    const app = await openApp(harness);
    const { page } = app;
    for (const text of ['Drop a PDF or .eml email here', 'Nothing leaves this machine — redaction, OCR and verification all run locally.'])
      await expect(page.getByText(text, { exact: true }).isVisible()).resolves.toBe(true);
    await page.getByRole('button', { name: 'Open a document' }).waitFor();
    await page.getByRole('button', { name: 'Verify a redacted PDF →' }).waitFor();
    await page.getByRole('button', { name: 'Redact a folder →' }).waitFor();
    const recent = page.getByRole('region', { name: 'RECENT' });
    await recent.getByRole('button', { name: 'minutes.eml' }).click();
    await expect(recent.getByRole('button').allTextContents()).resolves.toEqual(['contract.pdf', 'minutes.eml']);
    await expect(app.calls('open_recent_file')).resolves.toEqual([{ cmd: 'open_recent_file', args: { index: 1 } }]);
    // Pushed once at start: the stored choice, here the default.
    await expect(app.calls('set_accept_in_app')).resolves.toEqual([{ cmd: 'set_accept_in_app', args: { accept: true } }]);
    await app.context.close();
  });

  it.each([
    ['empty', { value: [] }],
    ['failing', { error: 'recent files unreadable' }],
  ] as const)('shows no recent list and no error when the list is %s', async (_name, answer) => {
    const app = await openApp(harness, { list_recent_file_names: answer });
    await app.page.getByRole('button', { name: 'Open a document' }).waitFor();
    await expect(app.calls('list_recent_file_names')).resolves.toHaveLength(1);
    await expect(app.page.getByText('RECENT').count()).resolves.toBe(0);
    await expect(app.page.getByRole('dialog').count()).resolves.toBe(0);
    await app.context.close();
  });

  it('"Open a document" asks the core for a document path', async () => {
    const app = await openApp(harness, { pick_open_path: { value: '/home/a/contract.pdf' } });
    await app.page.getByRole('button', { name: 'Open a document' }).click();
    await app.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'pick_open_path'));
    const [call] = await app.calls('pick_open_path');
    expect(call?.args).toEqual({
      filters: [
        { name: 'Documents', extensions: ['pdf', 'eml'] },
        { name: 'PDF', extensions: ['pdf'] },
        { name: 'Email', extensions: ['eml'] },
      ],
      defaultPath: null,
    });
    await app.context.close();
  });
});

describe('password dialog', () => {
  it('Enter in an empty field calls nothing; a wrong password empties the field and keeps the line while typing', async () => {
    const app = await openApp(harness);
    const { page } = app;
    await page.evaluate(() => window.__veskarTest?.passwordDialog.open('contract.pdf'));
    const dialog = page.locator('#pw-modal');
    await dialog.getByText('“contract.pdf” is password-protected. Enter its open password to view and redact it.').waitFor();
    const field = page.getByLabel('PDF open password');
    await expect(field.evaluate((el) => el === document.activeElement)).resolves.toBe(true);
    await page.keyboard.press('Enter');
    await expect(page.evaluate(() => window.__veskarTest?.passwordDialog.state().submitted)).resolves.toEqual([]);

    await page.keyboard.type('guess');
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Unlocking…' }).waitFor();
    await expect(field.isDisabled()).resolves.toBe(true);
    await expect(page.getByRole('button', { name: 'Cancel' }).isDisabled()).resolves.toBe(true);
    await page.keyboard.press('Escape');
    await expect(dialog.count()).resolves.toBe(1);

    await page.evaluate(() => window.__veskarTest?.passwordDialog.answer(false));
    await page.getByText('Incorrect password — try again.').waitFor();
    await expect(field.inputValue()).resolves.toBe('');
    await expect(field.getAttribute('aria-invalid')).resolves.toBe('true');
    await field.focus();
    await page.keyboard.type('x');
    await expect(page.getByText('Incorrect password — try again.').isVisible()).resolves.toBe(true);
    await page.keyboard.press('Escape');
    await expect(page.evaluate(() => window.__veskarTest?.passwordDialog.state())).resolves.toEqual({
      submitted: ['guess'],
      cancelled: 1,
      open: false,
    });
    await app.context.close();
  });
});
