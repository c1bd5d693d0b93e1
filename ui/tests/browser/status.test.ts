// The window's frame in the built interface: the header at the narrowest and
// the opening window size, judged by where its controls lie against every
// other control, and the one screen-reader status line after real flows.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { summaryOf } from '../../src/delivery/fixtures';
import { listenToStatusLine, openApp, startHarness, type Harness, type OpenedApp } from './harness';
import { base64, manyPages, reviewSessionOf } from './pdfs';
import type { StubFixtures } from './stub';

let harness: Harness;
let pdf: string;

beforeAll(async () => {
  harness = await startHarness();
  pdf = base64(await manyPages(2));
});
afterAll(async () => {
  await harness.close();
});

async function openDocument(fixtures: StubFixtures = {}, size?: { width: number; height: number }): Promise<OpenedApp> {
  const app = await openApp(harness, { read_file_bytes: { bytes: pdf }, ...fixtures });
  if (size !== undefined) await app.page.setViewportSize(size);
  await app.page.getByRole('button', { name: 'Open a document' }).waitFor();
  await app.page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'plugin:event|listen').length >= 4);
  await app.emit('open-document', '/docs/minutes.pdf');
  await app.page.locator('[data-page-box="1"] canvas').waitFor();
  return app;
}

interface Box {
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  /** Whether the control is what a pointer at its centre reaches. */
  reachable: boolean;
}

/** The visible controls inside the header and outside it, with their boxes. */
function controls(page: Page): Promise<{ header: Box; inside: Box[]; outside: Box[] }> {
  return page.evaluate(() => {
    const header = document.querySelector('header')!;
    const boxOf = (el: Element) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      const name = el.getAttribute('aria-label') ?? el.textContent?.trim() ?? el.tagName;
      return { name, x: r.x, y: r.y, width: r.width, height: r.height, reachable: hit !== null && (hit === el || el.contains(hit)) };
    };
    const all = [...document.querySelectorAll('button, input, select, [role="tab"]')].filter((el) => {
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && el.closest('.sr-only') === null;
    });
    return {
      header: boxOf(header),
      inside: all.filter((el) => header.contains(el)).map(boxOf),
      outside: all.filter((el) => !header.contains(el)).map(boxOf),
    };
  });
}

/** The controls of the bar that holds Apply & verify, and the middle of that button's row. */
function redactBarRow(page: Page): Promise<{ middle: number; controls: Box[] }> {
  return page.getByRole('button', { name: 'Apply & verify' }).evaluate((apply) => {
    const bar = apply.parentElement!;
    const boxOf = (el: Element) => {
      const r = el.getBoundingClientRect();
      return { name: el.getAttribute('aria-label') ?? el.textContent?.trim() ?? el.tagName, x: r.x, y: r.y, width: r.width, height: r.height, reachable: true };
    };
    const a = apply.getBoundingClientRect();
    const controls = [...bar.querySelectorAll('button, input, select')].filter((el) => el.getBoundingClientRect().width > 0).map(boxOf);
    return { middle: a.y + a.height / 2, controls };
  });
}

const overlap = (a: Box, b: Box) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

describe('the header', () => {
  it.each([
    ['the narrowest window', 720, 540],
    ['a small window', 1024, 640],
    ['the opening window', 1200, 820],
  ])('at %s (%i × %i) holds Find, Undo and Redo (under More when narrow) and covers nothing', async (_, width, height) => {
    const app = await openDocument({}, { width, height });
    const { page } = app;
    // The Redact tool has the widest bar under the header.
    await page.getByRole('group', { name: 'Tool' }).getByRole('button', { name: 'Redact' }).click();
    await page.getByRole('button', { name: 'Apply & verify' }).waitFor();
    const header = page.locator('header');
    const find = header.getByRole('button', { name: 'Find', exact: true });
    // Below 1150 px Undo, Redo and Save are items of "More" so the header keeps to one row.
    const narrow = width <= 1150;
    const more = header.getByRole('button', { name: 'More \u25be' });
    const inMore = async <T>(act: (menu: ReturnType<Page['getByRole']>) => Promise<T>): Promise<T> => {
      await more.click();
      const menu = page.getByRole('menu');
      try {
        return await act(menu);
      } finally {
        if (await menu.count()) await page.keyboard.press('Escape');
      }
    };
    const disabled = (name: string) =>
      narrow
        ? inMore((menu) => menu.getByRole('menuitem', { name, exact: true }).isDisabled())
        : header.getByRole('button', { name, exact: true }).isDisabled();
    await expect(find.getAttribute('aria-pressed')).resolves.toBe('false');
    await expect(disabled('Undo')).resolves.toBe(true);
    await expect(disabled('Redo')).resolves.toBe(true);
    const seen = await controls(page);
    const names = seen.inside.map((b) => b.name);
    for (const name of ['Open', 'Cursor', 'Measure', 'Find', 'More \u25be', 'Zoom out', 'Actual size (100%)', 'Zoom in']) expect(names, name).toContain(name);
    for (const name of ['Undo', 'Redo', 'Save']) expect(names.includes(name), name).toBe(!narrow);
    for (const b of seen.inside) {
      expect(b.x >= 0 && b.x + b.width <= width, `${b.name} lies inside the window: ${JSON.stringify(b)}`).toBe(true);
      expect(b.y + b.height <= seen.header.y + seen.header.height, `${b.name} lies inside the header`).toBe(true);
      expect(b.reachable, `${b.name} is not covered`).toBe(true);
      for (const other of seen.inside) if (other !== b) expect(overlap(b, other), `${b.name} and ${other.name}`).toBe(false);
    }
    // Everything else starts below the header and is reachable: the tool's bar, the tabs, the page area.
    expect(seen.outside.map((b) => b.name)).toContain('Apply & verify');
    // From 1024 px on, the Redact bar keeps to one row: every control in it shares the row of Apply & verify.
    if (width >= 1024) {
      const row = await redactBarRow(page);
      for (const b of row.controls) {
        expect(b.x >= 0 && b.x + b.width <= width, `${b.name} lies inside the window: ${JSON.stringify(b)}`).toBe(true);
        expect(Math.abs(b.y + b.height / 2 - row.middle), `${b.name} lies on the bar's one row: ${JSON.stringify(row)}`).toBeLessThan(4);
      }
      const flows = ['Redact name list\u2026', 'Scan document (OCR)', 'Redact personal info'];
      const names = row.controls.map((b) => b.name);
      expect(names).toEqual(expect.arrayContaining(['Black bars', 'Blank', 'Options \u25be', 'Codes\u2026', 'Clear']));
      // The ways to find what to redact sit in the bar when it is wide, under "Detect" when it is not.
      for (const name of flows) expect(names.includes(name), name).toBe(!narrow);
      expect(names.includes('Detect \u25be')).toBe(narrow);
      if (narrow) {
        const detect = page.getByRole('button', { name: 'Detect \u25be' });
        await detect.click();
        const group = page.getByRole('group', { name: 'Find what to redact' });
        for (const name of flows) await expect(group.getByRole('button', { name, exact: true }).isVisible(), name).resolves.toBe(true);
        const inside = await group.evaluate((el) => el.getBoundingClientRect().right);
        expect(inside).toBeLessThanOrEqual(width);
        await page.keyboard.press('Escape');
        await expect(detect.getAttribute('aria-expanded')).resolves.toBe('false');
        await expect(group.getByRole('button', { name: flows[0], exact: true }).isVisible()).resolves.toBe(false);
      }
    }
    for (const b of seen.outside) {
      if (b.y >= height) continue;
      expect(b.y >= seen.header.y + seen.header.height, `${b.name} starts below the header`).toBe(true);
      expect(b.reachable, `${b.name} is not covered`).toBe(true);
    }

    // The buttons act: Find opens the bar and shows it open; a page turn is one undo step.
    await find.click();
    await page.getByRole('textbox', { name: 'Find in document' }).waitFor();
    await expect(find.getAttribute('aria-pressed')).resolves.toBe('true');
    await page.keyboard.press('Escape');
    await page.getByRole('search').waitFor({ state: 'detached' });
    await app.emit('menu', 'page_rotate_right');
    await page.waitForFunction(() => !document.querySelector<HTMLButtonElement>('header button[title="Undo (Ctrl+Z)"]')!.disabled);
    if (narrow) await inMore((menu) => menu.getByRole('menuitem', { name: 'Undo', exact: true }).click());
    else await header.getByRole('button', { name: 'Undo', exact: true }).click();
    await page.waitForFunction(() => !document.querySelector<HTMLButtonElement>('header button[title="Redo (Ctrl+Shift+Z / Ctrl+Y)"]')!.disabled);
    await expect(disabled('Undo')).resolves.toBe(true);
    await app.context.close();
  });
});

describe('the screen-reader status line', () => {
  it('says the session warning, the find counts and the verdict of a delivery', async () => {
    // The second region lies on a page the document does not have.
    const session = reviewSessionOf(pdf, '/docs/minutes.pdf', [
      { page: 0, rect: { x: 40, y: 100, width: 120, height: 30 } },
      { page: 4, rect: { x: 40, y: 100, width: 120, height: 30 } },
    ]);
    const summary = summaryOf({ output_path: '/out/minutes_redacted.pdf' });
    const app = await openDocument({
      read_review_session: { value: session },
      'plugin:dialog|message': { value: 'Restore' },
      pick_save_path: { value: '/out/minutes_redacted.pdf' },
      redact_pdf: { value: { delivery_id: 'd-1', summary } },
      pending_delivery_bytes: { bytes: pdf },
      commit_delivery: { value: summary },
    });
    const { page } = app;
    const line = page.locator('main > [role="status"][aria-live="polite"]');
    const dropped = '1 pending redaction(s) on page(s) 5 could not be restored and were dropped. Re-check those pages before applying.';
    await page.waitForFunction((text) => document.querySelector('main > [role="status"]')?.textContent === text, dropped);
    const heard = await listenToStatusLine(page);

    await page.keyboard.press('Control+f');
    const field = page.getByLabel('Find in document');
    await field.fill('zzz');
    await page.getByRole('search').getByTestId('find-counter').getByText('0/0').waitFor();
    await field.fill('Sheet');
    await page.getByRole('search').getByTestId('find-counter').getByText('1/2').waitFor();
    await field.press('Enter');
    await page.getByRole('search').getByTestId('find-counter').getByText('2/2').waitFor();
    await field.press('Escape');
    await page.getByRole('search').waitFor({ state: 'detached' });

    await page.getByRole('group', { name: 'Tool' }).getByRole('button', { name: 'Redact' }).click();
    await page.getByRole('button', { name: 'Apply & verify' }).click();
    await page.getByText('Redaction verified & sealed \u2713', { exact: false }).waitFor();
    await page.waitForFunction(() => document.querySelector('main > [role="status"]')?.textContent === 'Redaction verified');
    await expect(app.calls('commit_delivery')).resolves.toHaveLength(1);
    // One line only: nothing else in the window is a polite live region.
    await expect(page.locator('[aria-live="polite"]').count()).resolves.toBe(1);
    await expect(line.count()).resolves.toBe(1);
    // While a search runs the line says so, instead of a count it does not know yet.
    await expect(heard()).resolves.toEqual([
      'No matches',
      'Searching\u2026',
      'No matches',
      'Searching\u2026',
      'Match 1 of 2',
      'Match 2 of 2',
      'Redaction verified',
    ]);
    await app.context.close();
  });
});
