// Opening documents in the built interface: passwords, e-mail, Check tabs
// and the background Check, against the stub bridge.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chooseTab, openApp, startHarness, type Harness, type OpenedApp } from './harness';
import { base64, hostilePages, manyPages, reviewSessionOf } from './pdfs';
import type { StubFixtures } from './stub';

let harness: Harness;
let plain: string;
let locked: string;
let ownerOnly: string;
const dir = mkdtempSync(join(tmpdir(), 'veskar-open-'));

/** |bytes| encrypted by qpdf with the given user password (empty: permissions only). */
function encrypted(bytes: Uint8Array, user: string): string {
  const from = join(dir, 'plain.pdf');
  const to = join(dir, `enc-${user}.pdf`);
  writeFileSync(from, bytes);
  execFileSync('qpdf', ['--encrypt', user, 'owner-secret', '256', '--', from, to]);
  return readFileSync(to).toString('base64');
}

const eml = (headers: string[], body: string) => Buffer.from([...headers, 'MIME-Version: 1.0', '', body].join('\r\n')).toString('base64');

beforeAll(async () => {
  harness = await startHarness();
  const pdf = await manyPages(2);
  plain = base64(pdf);
  locked = encrypted(pdf, 'right');
  ownerOnly = encrypted(pdf, '');
});
afterAll(async () => {
  await harness.close();
  rmSync(dir, { recursive: true, force: true });
});

async function ready(fixtures: StubFixtures, alwaysOpenInEdit = true): Promise<OpenedApp> {
  const app = await openApp(harness, fixtures);
  // The header's Open, whatever it says: with paths handed over at start an open may already run.
  await app.page.getByTitle('Open a PDF or .eml email').waitFor();
  if (!alwaysOpenInEdit) await app.page.evaluate(() => localStorage.setItem('veskar.alwaysOpenInEdit', 'false'));
  await app.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'take_pending_open_paths'));
  return app;
}

const tabNames = (page: Page) => page.getByRole('tab').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
const selected = (page: Page) => page.getByRole('tab', { selected: true }).getAttribute('aria-label');

const files = (cases: Record<string, string>): StubFixtures['read_file_bytes'] => ({
  byArg: 'path',
  cases: Object.fromEntries(Object.entries(cases).map(([path, bytes]) => [path, { bytes }])),
  otherwise: { error: 'no such file' },
});

describe('hostile files', () => {
  it('pages past the bounds open within bounds and say what was not drawn: a huge image, a huge mesh, too many operations', async () => {
    const bytes = await hostilePages(120_000, 30_000, 1_050_000);
    const app = await ready({ read_file_bytes: files({ '/d/huge.pdf': base64(bytes) }) });
    const { page } = app;
    await app.emit('open-document', '/d/huge.pdf');
    await page.getByText('Page 1 of 3').waitFor();
    const notices = [
      'Page 1 is shown without an image: it is too large to show safely.',
      'Page 2 is shown without a shading: it is too large to show safely.',
      'Page 3 is shown only in part: it has too many drawing operations to show safely.',
    ];
    const area = page.getByTestId('page-area');
    for (const [index, notice] of notices.entries()) {
      // Pages are drawn as they come into view: to the top of each in turn.
      await area.evaluate((el, share) => (el.scrollTop = share * el.scrollHeight), index / notices.length);
      await page.getByRole('status').filter({ hasText: notice }).waitFor();
    }
    // The text of the pages drawn without their picture is there to find and mark.
    await page.getByText('Plain text').first().waitFor({ state: 'attached' });
    // The drawing of the last page ended at the bound, not at the end of its operations.
    await page.locator('canvas[data-page="3"][data-rendered]').waitFor({ state: 'attached' });
    // Find reads the text of every page, the one past the operations bound
    // included (its text is drawn after the bound): each is found and marked.
    await page.keyboard.press('Control+f');
    await page.getByLabel('Find in document').fill('Plain text');
    await page.getByRole('search').getByTestId('find-counter').getByText('1/3').waitFor();
  });
});

describe('opening with a password', () => {
  it('a wrong then the right password opens the tab; the same path again asks again and switches; Cancel opens nothing', async () => {
    const app = await ready({
      read_file_bytes: files({ '/d/secret.pdf': locked, '/d/other.pdf': plain, '/d/later.pdf': locked }),
      decrypt_pdf: { byArg: 'password', cases: { right: { bytes: plain } }, otherwise: { error: 'WRONG_PASSWORD' } },
    });
    const { page } = app;
    const field = page.getByLabel('PDF open password');
    await app.emit('open-document', '/d/secret.pdf');
    await page.getByText('“secret.pdf” is password-protected. Enter its open password to view and redact it.').waitFor();
    await field.fill('guess');
    await field.press('Enter');
    await page.getByText('Incorrect password — try again.').waitFor();
    await expect(field.inputValue()).resolves.toBe('');
    await field.fill('right');
    await field.press('Enter');
    await page.getByRole('tab', { name: 'secret.pdf' }).waitFor();
    await page.getByText('Page 1 of 2').waitFor();
    await expect(page.getByRole('dialog').count()).resolves.toBe(0);

    await app.emit('open-document', '/d/other.pdf');
    await page.getByRole('tab', { name: 'other.pdf' }).waitFor();
    await app.emit('open-document', '/d/secret.pdf');
    await field.fill('right');
    await field.press('Enter');
    await page.waitForFunction(() => document.querySelector('[role="tab"][aria-selected="true"]')?.getAttribute('aria-label') === 'secret.pdf');
    await expect(tabNames(page)).resolves.toEqual(['secret.pdf', 'other.pdf']);

    await app.emit('open-document', '/d/later.pdf');
    await field.waitFor();
    await page.getByRole('button', { name: 'Cancel' }).click();
    await expect(field.count()).resolves.toBe(0);
    await app.page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'check_pdf').length === 3);
    await expect(tabNames(page)).resolves.toEqual(['secret.pdf', 'other.pdf']);
    await expect(page.getByRole('dialog').count()).resolves.toBe(0);
    await expect(app.calls('decrypt_pdf')).resolves.toEqual([
      { cmd: 'decrypt_pdf', args: { input: { bytes: expect.any(Number) }, password: 'guess' } },
      { cmd: 'decrypt_pdf', args: { input: { bytes: expect.any(Number) }, password: 'right' } },
      { cmd: 'decrypt_pdf', args: { input: { bytes: expect.any(Number) }, password: 'right' } },
    ]);
    await app.context.close();
  });

  it('a PDF encrypted for its permissions only opens without a question, decrypted with the empty password', async () => {
    const app = await ready({
      read_file_bytes: files({ '/d/owner.pdf': ownerOnly }),
      decrypt_pdf: { byArg: 'password', cases: { '': { bytes: plain } }, otherwise: { error: 'WRONG_PASSWORD' } },
    });
    await app.emit('open-document', '/d/owner.pdf');
    await app.page.getByText('Page 1 of 2').waitFor();
    await expect(app.page.getByLabel('PDF open password').count()).resolves.toBe(0);
    const calls = await app.calls('decrypt_pdf');
    expect(calls.map((c) => c.args.password)).toEqual(['']);
    await app.context.close();
  });
});

describe('e-mail', () => {
  it('an .EML becomes a tab "{name}.eml.pdf" with its notice, which dismisses', async () => {
    const message = eml(
      ['From: Ann <ann@example.org>', 'To: bob@example.org', 'Subject: =?UTF-8?B?' + Buffer.from('会議').toString('base64') + '?=', 'Content-Type: text/html'],
      '<p>Agenda</p><img src="https://tracker.example/pixel.png">',
    );
    const app = await ready({ read_file_bytes: files({ '/m/Minutes.EML': message }) });
    const { page } = app;
    await app.emit('open-document', '/m/Minutes.EML');
    await page.getByRole('tab', { name: 'Minutes.eml.pdf' }).waitFor();
    const notice = page.getByRole('note', { name: 'E-mail notice' });
    await expect(notice.textContent()).resolves.toBe(
      '✉Converted email to a redactable PDF (in memory — nothing written to disk until you save). Remote content was not loaded. HTML body rendered as text. 2 character(s) the font can\'t show appear as "?".dismiss',
    );
    await page.getByText('Page 1 of 1').waitFor();
    await expect(page.locator('main > [role="status"]').textContent()).resolves.toBe(
      'Converted email to a redactable PDF (in memory — nothing written to disk until you save). Remote content was not loaded. HTML body rendered as text. 2 character(s) the font can\'t show appear as "?".',
    );
    await notice.getByRole('button', { name: 'dismiss' }).click();
    await expect(notice.count()).resolves.toBe(0);
    await expect(app.calls('check_pdf')).resolves.toEqual([]);
    expect(app.refused).toEqual([]);
    await expect(app.violations()).resolves.toEqual([]);
    await app.context.close();
  });
});

const blocking = {
  state: 'needs_review',
  blocking: true,
  summary: 'Text hides under a black box.',
  pagesTotal: 2,
  sizeBytes: 1536,
  producer: 'Writer',
  checkedAt: '2026-03-05T09:07:00Z',
  veskarVersion: '5.0.1',
  sha256: 'ab'.repeat(32),
  problems: [{ text: 'Text under a drawn box', pages: [2] }],
  information: [{ text: 'Made by Writer' }],
};

describe('Check tabs', () => {
  it('with "Always open in Edit" off a PDF opens as a Check tab; "Open in Edit to fix" replaces it with the document', async () => {
    const app = await ready({ read_file_bytes: files({ '/d/a.pdf': plain }), check_pdf: { value: blocking } }, false);
    const { page } = app;
    await app.emit('open-document', '/d/a.pdf');
    const banner = page.getByTestId('check-banner');
    await page.getByRole('heading', { name: 'Needs Review — problems found' }).waitFor();
    await expect(banner.getAttribute('data-look')).resolves.toBe('blocking');
    await expect(tabNames(page)).resolves.toEqual(['Check · a.pdf']);
    await expect(page.locator('[data-section]').evaluateAll((els) => els.map((e) => e.id))).resolves.toEqual([
      'check-section-problems',
      'check-section-information',
    ]);
    await page.getByText('Text under a drawn box (page 2)').waitFor();
    await page.getByText('a.pdf · 2 pages · 2 KB · from Writer').waitFor();
    await expect(page.getByTestId('check-status').textContent()).resolves.toMatch(
      /^Checked \d+ Mar 2026 \d\d:\d\d · Veskar 5\.0\.1 · sha256 abababab…abababab$/,
    );
    await expect(page.getByRole('checkbox', { name: 'Always open in Edit' }).isChecked()).resolves.toBe(false);
    await expect(app.calls('read_file_bytes')).resolves.toEqual([]);

    await page.getByRole('button', { name: 'Open in Edit to fix' }).click();
    await page.getByText('Page 1 of 2').waitFor();
    await expect(tabNames(page)).resolves.toEqual(['a.pdf']);
    await app.context.close();
  });

  it('a background Check that is not safe opens a Check tab after the document tab; the strip shows it and saves nothing by itself', async () => {
    const app = await ready({
      take_pending_open_paths: { value: ['/d/a.pdf', '/d/b.pdf'] },
      read_file_bytes: files({ '/d/a.pdf': plain, '/d/b.pdf': plain }),
      check_pdf: { byArg: 'path', cases: { '/d/a.pdf': { value: blocking } }, otherwise: { value: { state: 'safe_to_send', summary: 'Clean.' } } },
      save_check_report: { value: '/d/a.pdf.veskar-check.json' },
    });
    const { page } = app;
    await page.waitForFunction(() => document.querySelectorAll('[role="tab"]').length === 3);
    await expect(tabNames(page)).resolves.toEqual(['a.pdf', 'Check · a.pdf', 'b.pdf']);
    await expect(selected(page)).resolves.toBe('b.pdf');
    const strip = page.getByTestId('editor-check-banner');
    await page.getByRole('heading', { name: 'Safe to Send' }).waitFor();
    await strip.getByRole('button', { name: 'Dismiss' }).click();
    await expect(strip.count()).resolves.toBe(0);

    await chooseTab(page, 'a.pdf');
    await expect(strip.getAttribute('data-look')).resolves.toBe('blocking');
    await expect(strip.getByRole('button', { name: 'Dismiss' }).count()).resolves.toBe(0);
    await strip.getByRole('button', { name: 'Show problems' }).click();
    await expect(selected(page)).resolves.toBe('Check · a.pdf');
    await page.getByRole('button', { name: 'Save report…' }).click();
    await page.getByText('Saved a.pdf.veskar-check.json').waitFor();
    await expect(app.calls('save_check_report')).resolves.toEqual([{ cmd: 'save_check_report', args: { path: '/d/a.pdf', kind: 'report' } }]);
    await expect(app.calls('check_pdf')).resolves.toHaveLength(2);
    await expect(app.violations()).resolves.toEqual([]);
    await app.context.close();
  });

  it('a review session restored while the background Check finds problems stays with the document', async () => {
    const session = reviewSessionOf(plain, '/d/a.pdf', [{ page: 0, rect: { x: 40, y: 100, width: 120, height: 30 } }]);
    const app = await ready({
      read_file_bytes: files({ '/d/a.pdf': plain }),
      check_pdf: { value: blocking },
      read_review_session: { value: session },
      'plugin:dialog|message': { value: 'Restore' },
    });
    const { page } = app;
    await app.emit('open-document', '/d/a.pdf');
    await page.waitForFunction(() => document.querySelectorAll('[role="tab"]').length === 2);
    // The document's name tells of its restored pending work.
    await expect(tabNames(page)).resolves.toEqual(['a.pdf (unsaved edits)', 'Check · a.pdf']);
    const [asked] = await app.calls('plugin:dialog|message');
    expect(asked!.args.message).toBe('Restore your previous review session for this file? (1 pending redaction, 0 annotations, 0 placed signatures)');
    await chooseTab(page, 'a.pdf (unsaved edits)');
    await page.locator('[data-page-box="1"] [data-testid="pending-region"]').waitFor();
    await expect(page.getByTestId('pending-region').count()).resolves.toBe(1);
    await app.context.close();
  });
});
