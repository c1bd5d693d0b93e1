// Name lists and replace in the built interface with the real pdf.js search:
// the dialogs' texts, and that every refusal comes before the core is asked
// to prepare anything (no redact_pdf call).
import type { Page } from 'playwright-core';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, startHarness, type Harness, type OpenedApp } from './harness';
import { base64 } from './pdfs';

let harness: Harness;
let pdf: string;

beforeAll(async () => {
  harness = await startHarness();
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([400, 300]);
  page.drawText('Jane Roe met Ann and Anne.', { x: 40, y: 240, size: 14, font });
  page.drawText('A cat and a cat in a category.', { x: 40, y: 200, size: 14, font });
  pdf = base64(await doc.save());
});
afterAll(async () => {
  await harness.close();
});

async function openNames(): Promise<OpenedApp> {
  const app = await openApp(harness, { read_file_bytes: { bytes: pdf } });
  await app.page.getByRole('button', { name: 'Open a document' }).waitFor();
  await app.page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'plugin:event|listen').length >= 4);
  await app.emit('open-document', '/docs/minutes.pdf');
  await app.page.waitForFunction(() => document.querySelector('.textLayer[data-page="1"] span') !== null);
  return app;
}

const messages = async (app: OpenedApp) => (await app.calls('plugin:dialog|message')).map((c) => c.args.message as string);

/** Waits until the message box has been asked |n| times. */
const messageCount = (page: Page, n: number) =>
  page.waitForFunction((k) => window.__stub.calls.filter((c) => c.cmd === 'plugin:dialog|message').length >= k, n);

const redactTool = (page: Page) => page.getByRole('group', { name: 'Tool' }).getByRole('button', { name: 'Redact' }).click();

async function openNameList(page: Page) {
  await page.getByRole('button', { name: 'Redact name list…' }).click();
  return page.getByRole('dialog', { name: 'Redact name list' });
}

describe('Redact name list', () => {
  it('shows matches per name, labels switch the button, and an edit clears what was found', async () => {
    const app = await openNames();
    await redactTool(app.page);
    const dialog = await openNameList(app.page);
    await expect(dialog.getByRole('button', { name: 'Match case' }).getAttribute('aria-pressed')).resolves.toBe('false');
    await expect(dialog.getByRole('button', { name: 'Whole word' }).getAttribute('aria-pressed')).resolves.toBe('true');
    const find = dialog.getByRole('button', { name: 'Find matches' });
    expect(await find.isDisabled()).toBe(true);
    await dialog.getByRole('textbox', { name: 'Names to redact' }).fill('Jane Roe\nAnn, Anne\nZed');
    await find.click();
    const list = dialog.getByRole('list', { name: 'Matches per name' });
    await list.waitFor();
    expect(await list.locator('li > div:first-child').allTextContents()).toEqual([
      'Jane Roe — 1 removable',
      'Ann — 1 removable',
      'Anne — 1 removable',
      'Zed — no matches',
    ]);
    const apply = dialog.getByRole('button', { name: /occurrence\(s\) & verify$/ });
    expect(await apply.textContent()).toBe('Redact 3 occurrence(s) & verify');
    await dialog.getByRole('textbox', { name: 'Replace Anne with' }).fill('Person C');
    expect(await apply.textContent()).toBe('Replace 3 occurrence(s) & verify');
    await dialog.getByRole('button', { name: 'Match case' }).click();
    expect(await list.count()).toBe(0);
    expect(await apply.isDisabled()).toBe(true);

    const many = Array.from({ length: 203 }, (_, i) => `name${i}`).join('\n');
    await dialog.getByRole('textbox', { name: 'Names to redact' }).fill(many);
    await dialog.getByText('Only the first 200 unique terms are searched; 3 term(s) were not included.').waitFor();
    await app.context.close();
  });

  it.each([
    {
      name: 'a non-Latin label',
      label: '\u041b\u0438\u0446\u043e',
      encrypt: false,
      message:
        'Replacement refused \u2014 the standard stamping font can\'t encode: "\u041b\u0438\u0446\u043e".\n\nVeskar stamps substitute labels in a standard WinAnsi font (Helvetica) so the overlay can never reintroduce the removed text; non-Latin labels are outside it. Use a Latin-script label. Nothing was written.',
    },
    {
      name: 'a label holding another name',
      label: 'Ann B',
      encrypt: false,
      message:
        'Replacement refused \u2014 it would not be applied consistently:\n\n\u2022 "Anne" -> "Ann B": the replacement contains the supplied term "Ann", so it would put back the text it is meant to hide.\n\nNothing was written. Consistency is the whole point of a substitute label: a term replaced in some occurrences but not others is worse than one that was not replaced at all.',
    },
    {
      name: 'encrypted output',
      label: 'Person C',
      encrypt: true,
      message:
        'Replace and name-list removal can\'t produce a password-protected file yet: the check that the original text is gone can\'t read encrypted output. Turn off "Encrypt output" for this action, or encrypt the result afterwards. Nothing was written.',
    },
  ])('refuses $name before anything is prepared, and the dialog stays', async ({ label, encrypt, message }) => {
    const app = await openNames();
    await redactTool(app.page);
    if (encrypt) {
      await app.page.getByRole('button', { name: 'Options \u25be' }).click();
      await app.page.getByRole('checkbox', { name: 'Password-protect (not sealed)' }).check();
    }
    const dialog = await openNameList(app.page);
    await dialog.getByRole('textbox', { name: 'Names to redact' }).fill('Ann\nAnne');
    await dialog.getByRole('button', { name: 'Find matches' }).click();
    await dialog.getByRole('textbox', { name: 'Replace Anne with' }).fill(label);
    await dialog.getByRole('button', { name: 'Replace 2 occurrence(s) & verify' }).click();
    await messageCount(app.page, 1);
    expect(await messages(app)).toEqual([message]);
    expect(await app.calls('redact_pdf')).toEqual([]);
    expect(await app.calls('pick_save_path')).toEqual([]);
    await dialog.waitFor();
    await app.context.close();
  });

  it('with pending regions shows the pending dialog instead of preparing anything', async () => {
    const app = await openNames();
    const { page } = app;
    await redactTool(page);
    const overlay = page.locator('[data-page-box="1"] [data-testid="pdf-page-overlay"]');
    await overlay.scrollIntoViewIfNeeded();
    const box = (await overlay.boundingBox())!;
    await page.mouse.move(box.x + box.width * 0.05, box.y + box.height * 0.15);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.25, { steps: 4 });
    await page.mouse.up();
    await page.getByTestId('pending-region').first().waitFor();
    const dialog = await openNameList(page);
    await dialog.getByRole('textbox', { name: 'Names to redact' }).fill('Ann');
    await dialog.getByRole('button', { name: 'Find matches' }).click();
    await dialog.getByRole('button', { name: 'Redact 1 occurrence(s) & verify' }).click();
    await page.getByRole('dialog', { name: 'Apply your redactions first' }).waitFor();
    expect(await app.calls('redact_pdf')).toEqual([]);
    expect(await messages(app)).toEqual([]);
    await app.context.close();
  });
});

describe('replace', () => {
  it('Replace all counts the text matches and asks first, showing what would go; declined, nothing is prepared', async () => {
    const app = await openNames();
    const { page } = app;
    await page.keyboard.press('Control+f');
    await page.getByRole('textbox', { name: 'Find in document' }).fill('cat');
    const all = page.getByRole('button', { name: 'Replace all (3)' });
    await all.waitFor();
    expect(await all.getAttribute('title')).toBe(
      'Remove every born-digital match through the verified redaction engine, then stamp the replacement (OCR-recovered matches are search-only)',
    );
    await page.getByText('Removes the original text (verified + audited), then stamps the replacement.').waitFor();
    await all.click();
    await messageCount(page, 1);
    await page.getByRole('textbox', { name: 'Replacement text' }).fill('dog');
    // While the question is open the boxes about to go are drawn on the page; answered, they go.
    await page.evaluate(() => window.__stub.hold('plugin:dialog|message'));
    await all.click();
    await messageCount(page, 2);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="planned-region"]').length === 3);
    await page.evaluate(() => window.__stub.release('plugin:dialog|message'));
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="planned-region"]').length === 0);
    expect(await messages(app)).toEqual([
      'Replace 3 occurrence(s) of "cat" with nothing?\n\nThe original text is removed through the verified redaction engine (and written to the audit log), then the replacement is stamped in its place. This writes a new file.',
      'Replace 3 occurrence(s) of "cat" with "dog"?\n\nThe original text is removed through the verified redaction engine (and written to the audit log), then the replacement is stamped in its place. This writes a new file.',
    ]);
    expect(await app.calls('redact_pdf')).toEqual([]);
    await app.context.close();
  });

  it('Replace selected text shows its dialog and asks about the one occurrence selected', async () => {
    const app = await openNames();
    const { page } = app;
    // The second "cat" of the second line, selected as a double-click would.
    await page.evaluate(() => {
      const spans = [...document.querySelectorAll('.textLayer[data-page="1"] span')];
      const span = spans.find((s) => s.textContent?.startsWith('A cat and a cat'))!;
      const node = span.firstChild!;
      const at = span.textContent!.indexOf('cat', 5);
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + 3);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(range);
    });
    // A right button press would move the selection; the menu's own event keeps it.
    await page.evaluate(() => {
      const span = [...document.querySelectorAll('.textLayer[data-page="1"] span')].find((s) => s.textContent?.startsWith('A cat'))!;
      const r = span.getBoundingClientRect();
      span.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5 }));
    });
    await page.getByRole('menuitem', { name: 'Replace selected text…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Replace selected text' });
    await dialog.waitFor();
    for (const text of [
      'The selected text is removed through the verified redaction engine (and written to the audit log), then the replacement is stamped in its place.',
      "The replacement is drawn in Helvetica, not the document's original font — it will look different from the surrounding text.",
      'It is stamped as an overlay on top of the cleared area. The original glyphs are removed and verified; nothing is edited in place.',
      'One word or one line only — the position is approximate and the paragraph is not reflowed.',
    ])
      await dialog.getByText(text).waitFor();
    expect(await dialog.getByPlaceholder('Replacement text (leave empty to remove)').count()).toBe(1);
    await dialog.getByRole('textbox', { name: 'Replacement text' }).fill('dog');
    await dialog.getByRole('textbox', { name: 'Replacement text' }).press('Enter');
    await messageCount(page, 1);
    expect(await messages(app)).toEqual([
      'Replace the selected "cat" on page 1 with "dog"?\n\nOnly this occurrence is affected. The original text is removed through the verified redaction engine (and written to the audit log), then the replacement is stamped in its place in Helvetica. This writes a new file.',
    ]);
    expect(await app.calls('redact_pdf')).toEqual([]);
    await app.context.close();
  });

  it('a right-click that collapses the selection still offers Replace selected text for it', async () => {
    const app = await openNames();
    const { page } = app;
    await page.evaluate(() => {
      const span = [...document.querySelectorAll('.textLayer[data-page="1"] span')].find((s) => s.textContent?.startsWith('A cat and a cat'))!;
      const node = span.firstChild!;
      const at = span.textContent!.indexOf('cat', 5);
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + 3);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(range);
      // As the real window's web view does: the right button's press moves
      // the caret to the pointer before the menu's own event.
      const r = span.getBoundingClientRect();
      const at0 = { bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5, button: 2 };
      span.dispatchEvent(new PointerEvent('pointerdown', at0));
      getSelection()!.collapseToStart();
      span.dispatchEvent(new MouseEvent('contextmenu', at0));
    });
    const item = page.getByRole('menuitem', { name: 'Replace selected text…' });
    expect(await item.isDisabled()).toBe(false);
    expect(await page.getByRole('menuitem', { name: 'Copy' }).isDisabled()).toBe(false);
    await item.click();
    const dialog = page.getByRole('dialog', { name: 'Replace selected text' });
    await dialog.getByRole('textbox', { name: 'Replacement text' }).fill('dog');
    await dialog.getByRole('textbox', { name: 'Replacement text' }).press('Enter');
    await messageCount(page, 1);
    expect((await messages(app))[0]).toMatch(/^Replace the selected "cat" on page 1 with "dog"\?/);
    await app.context.close();
  });

  it('Replace selected text without a selection says how to make one', async () => {
    const app = await openNames();
    await app.page.locator('[data-testid="page-area"]').click({ button: 'right', position: { x: 20, y: 20 } });
    const item = app.page.getByRole('menuitem', { name: 'Replace selected text…' });
    expect(await item.isDisabled()).toBe(true);
    await app.context.close();
  });
});
