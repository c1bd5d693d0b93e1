import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chooseTab, openApp, startHarness, type Harness, type OpenedApp } from './harness';
import { base64, manyPages, withOutline } from './pdfs';

let harness: Harness;
let longPdf: string;
// Long enough to leave page 1 far behind; the view's bound on drawn pages is
// held to the long one.
let midPdf: string;
let shortPdf: string;
let outlinePdf: string;
beforeAll(async () => {
  harness = await startHarness();
  longPdf = base64(await manyPages(2000));
  midPdf = base64(await manyPages(400));
  shortPdf = base64(await manyPages(3));
  outlinePdf = base64(
    await withOutline(4, [
      { title: 'Intro', page: 0 },
      { title: '   ', page: 2 },
      { title: 'Nowhere', page: 40 },
    ]),
  );
});
afterAll(async () => {
  await harness.close();
});

async function openWith(pdf: string, paths: string[], extra: Parameters<typeof openApp>[1] = {}, prepare?: Parameters<typeof openApp>[2]): Promise<OpenedApp> {
  const app = await openApp(harness, { read_file_bytes: { bytes: pdf }, ...extra }, prepare);
  await app.page.getByRole('button', { name: 'Open a document' }).waitFor();
  await app.page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'plugin:event|listen').length >= 4);
  for (const path of paths) await app.emit('open-document', path);
  const last = paths[paths.length - 1]!.split('/').pop()!;
  await app.page.getByRole('tab', { name: last }).waitFor();
  return app;
}

const statusPage = (page: Page) => page.getByText(/^Page \d+ of \d+$/).textContent();
const zoomText = (page: Page) => page.getByRole('button', { name: 'Actual size (100%)' }).textContent();

/** Every drawn page, and which pages lie within one screen of the view, in the column's coordinates. */
function drawnAndExpected(page: Page) {
  return page.evaluate(() => {
    const area = document.querySelector<HTMLElement>('[data-testid="page-area"]')!;
    const boxes = [...area.querySelectorAll<HTMLElement>('[data-page-box]')];
    const drawn = boxes.filter((b) => b.querySelector('canvas') !== null).map((b) => Number(b.dataset.pageBox));
    const first = boxes[0]!;
    const height = first.offsetHeight;
    const pitch = height + 16;
    const origin = first.offsetTop - (Number(first.dataset.pageBox) - 1) * pitch;
    const from = area.scrollTop - area.clientHeight;
    const to = area.scrollTop + 2 * area.clientHeight;
    const expected: number[] = [];
    for (let p = 1; p <= 2000; p++) {
      const top = origin + (p - 1) * pitch;
      if (top + height >= from && top <= to) expected.push(p);
    }
    return { drawn, expected, canvases: area.querySelectorAll('canvas').length };
  });
}

describe('tabs', () => {
  it('opens documents into tabs in order; Ctrl+Tab wraps, Ctrl+Shift+Tab goes back; close hands over to the left', async () => {
    const app = await openWith(shortPdf, ['/d/a.pdf', '/d/b.pdf', '/d/c.pdf']);
    const { page } = app;
    const tabs = page.getByRole('tablist', { name: 'Open documents' }).getByRole('tab');
    await expect(tabs.evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')))).resolves.toEqual(['a.pdf', 'b.pdf', 'c.pdf']);
    const selected = () => page.getByRole('tab', { selected: true }).getAttribute('aria-label');
    await expect(selected()).resolves.toBe('c.pdf');
    await page.getByText('Page 1 of 3').waitFor();
    await page.keyboard.press('Control+Tab');
    await page.waitForFunction(() => document.querySelector('[role="tab"][aria-selected="true"]')?.getAttribute('aria-label') === 'a.pdf');
    await page.keyboard.press('Control+Shift+Tab');
    await page.waitForFunction(() => document.querySelector('[role="tab"][aria-selected="true"]')?.getAttribute('aria-label') === 'c.pdf');
    await chooseTab(page, 'b.pdf');
    await page.getByRole('button', { name: 'Close b.pdf' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[role="tab"]').length === 2);
    await expect(selected()).resolves.toBe('a.pdf');
    await page.getByRole('button', { name: 'Open another document in a new tab' }).click();
    await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'pick_open_path'));
    await page.getByRole('button', { name: 'Close a.pdf' }).click();
    await page.getByRole('button', { name: 'Close c.pdf' }).click();
    await page.getByRole('button', { name: 'Open a document' }).waitFor();
    await expect(page.getByRole('tablist').count()).resolves.toBe(0);
    await expect(app.violations()).resolves.toEqual([]);
    await app.context.close();
  });
});

describe('the document view', () => {
  it('draws only the pages within one screen of the view, of 2,000', async () => {
    const app = await openWith(longPdf, ['/d/long.pdf']);
    const { page } = app;
    await page.getByText('Page 1 of 2000').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('[data-page-box] canvas').length > 0);
    for (const at of [0, 0.37, 0.999]) {
      await page.evaluate((share) => {
        const area = document.querySelector<HTMLElement>('[data-testid="page-area"]')!;
        area.scrollTop = share * (area.scrollHeight - area.clientHeight);
      }, at);
      await page.waitForFunction(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
      const { drawn, expected, canvases } = await drawnAndExpected(page);
      expect(drawn).toEqual(expected);
      expect(canvases).toBe(expected.length);
      expect(canvases).toBeLessThan(40);
    }
    await expect(statusPage(page)).resolves.toMatch(/^Page 1\d\d\d of 2000$/);
    await app.context.close();
  });

  it('the page box takes digits only; Enter goes, Escape abandons; Ctrl+0 in it leaves the zoom', async () => {
    const app = await openWith(midPdf, ['/d/long.pdf']);
    const { page } = app;
    await page.getByText('Page 1 of 400').waitFor();
    const box = page.getByRole('textbox', { name: 'Page number' });
    await box.click();
    await box.press('Control+a');
    await box.pressSequentially('3x0-0');
    await expect(box.inputValue()).resolves.toBe('300');
    const zoom = await zoomText(page);
    await box.press('Control+0');
    await box.press('Enter');
    await page.getByText('Page 300 of 400').waitFor();
    await expect(zoomText(page)).resolves.toBe(zoom);
    await box.press('Control+a');
    await box.pressSequentially('7');
    await box.press('Escape');
    await expect(box.inputValue()).resolves.toBe('300');
    await expect(statusPage(page)).resolves.toBe('Page 300 of 400');
    await box.click();
    await box.press('Control+a');
    await box.pressSequentially('0');
    await box.press('Enter');
    await page.getByText('Page 1 of 400').waitFor();
    await app.context.close();
  });

  it('the page box selects its number on every click and after Enter, so typed digits replace it', async () => {
    const app = await openWith(midPdf, ['/d/long.pdf']);
    const { page } = app;
    await page.getByText('Page 1 of 400').waitFor();
    const box = page.getByRole('textbox', { name: 'Page number' });
    await box.click();
    await box.pressSequentially('300');
    await box.press('Enter');
    await page.getByText('Page 300 of 400').waitFor();
    // Straight after Enter, without touching the mouse.
    await box.pressSequentially('100');
    await expect(box.inputValue()).resolves.toBe('100');
    await box.press('Enter');
    await page.getByText('Page 100 of 400').waitFor();
    // A click on the box that already has the focus.
    await box.click();
    await box.click();
    await box.pressSequentially('250');
    await expect(box.inputValue()).resolves.toBe('250');
    await box.press('Enter');
    await page.getByText('Page 250 of 400').waitFor();
    // Clicked into afresh and scrolled with nothing typed, it follows the page in view, and Enter stays there.
    await page.getByTestId('page-area').click({ position: { x: 5, y: 5 } });
    await expect(box.evaluate((el) => el === document.activeElement)).resolves.toBe(false);
    await box.click();
    await page.getByTestId('page-area').hover();
    await page.mouse.wheel(0, 4000);
    // The wheel's scroll may arrive in steps: the page is read once the view has come to rest.
    const followed = await page.waitForFunction(
      () => {
        const area = document.querySelector('[data-testid="page-area"]')!;
        const seen = window as unknown as { lastScrollTop?: number };
        const resting = seen.lastScrollTop === area.scrollTop;
        seen.lastScrollTop = area.scrollTop;
        const status = [...document.querySelectorAll('footer span')].map((s) => s.textContent ?? '').find((t) => /^Page \d+ of 400$/.test(t));
        const now = Number(status?.match(/^Page (\d+)/)?.[1]);
        const input = document.querySelector<HTMLInputElement>('input[aria-label="Page number"]')!;
        return resting && now !== 250 && input.value === String(now) && document.activeElement === input ? now : null;
      },
      undefined,
      { polling: 100 },
    );
    const now = (await followed.jsonValue())!;
    await box.press('Enter');
    await expect(statusPage(page)).resolves.toBe(`Page ${now} of 400`);
    await app.context.close();
  });

  it('one Ctrl+= steps the zoom once; select all in view names the pages in view', async () => {
    const app = await openWith(midPdf, ['/d/long.pdf']);
    const { page } = app;
    await page.getByText('Page 1 of 400').waitFor();
    await page.getByTestId('page-area').click({ position: { x: 5, y: 5 } });
    const before = Number((await zoomText(page))!.replace('%', ''));
    await page.keyboard.press('Control+Equal');
    await page.waitForFunction((z) => document.body.textContent!.includes(`${z}%`), Math.min(before + 20, 400));
    await page.keyboard.press('Control+Digit0');
    await page.waitForFunction(() => document.body.textContent!.includes('Page 1 of 400') && document.body.textContent!.includes('100%'));
    // A zoom keeps the page being read in view.
    await page.keyboard.press('End');
    await page.getByText('Page 400 of 400').waitFor();
    await page.locator('[data-page-box="400"] canvas[data-rendered="1"]').waitFor();
    await page.keyboard.press('Control+Minus');
    await page.waitForFunction(() => document.body.textContent!.includes('80%'));
    await page.locator('[data-page-box="400"] canvas[data-rendered="0.8"]').waitFor();
    await page.keyboard.press('Home');
    await page.getByText('Page 1 of 400').waitFor();
    await page.locator('[data-page-box="1"] canvas').waitFor();
    await page.keyboard.press('Control+a');
    await page.getByText(/^Selected text on pages 1–\d+ of 400 \(the pages currently in view\)$/).waitFor();
    await app.context.close();
  });

  it('a parked document comes back at its page and zoom, without fitting the width again', async () => {
    const app = await openWith(midPdf, ['/d/a.pdf']);
    const { page } = app;
    await page.getByText('Page 1 of 400').waitFor();
    await page.getByTestId('page-area').click({ position: { x: 5, y: 5 } });
    const fitted = Number((await zoomText(page))!.replace('%', ''));
    await page.keyboard.press('Control+Minus');
    await page.waitForFunction((z) => document.body.textContent!.includes(`${z}%`), fitted - 20);
    const box = page.getByRole('textbox', { name: 'Page number' });
    await box.click();
    await box.press('Control+a');
    await box.pressSequentially('300');
    await box.press('Enter');
    await page.getByText('Page 300 of 400').waitFor();
    await app.emit('open-document', '/d/b.pdf');
    await page.getByRole('tab', { name: 'b.pdf', selected: true }).waitFor();
    await page.getByText('Page 1 of 400').waitFor();
    await page.waitForFunction((z) => document.body.textContent!.includes(`${z}%`), fitted);
    await chooseTab(page, 'a.pdf');
    await page.getByText('Page 300 of 400').waitFor();
    await page.locator('[data-page-box="300"] canvas').waitFor();
    await expect(zoomText(page)).resolves.toBe(`${fitted - 20}%`);
    await app.context.close();
  });

  it('the outline lists entries, skips a destination past the end and jumps with its keys', async () => {
    const app = await openWith(outlinePdf, ['/d/book.pdf']);
    const { page } = app;
    await page.getByText('Page 1 of 4').waitFor();
    await app.emit('menu', 'panel_outline');
    const tree = page.getByRole('tree', { name: 'Document outline' });
    await tree.waitFor();
    await expect(tree.getByRole('treeitem').allTextContents()).resolves.toEqual(['Intro1', '(Untitled)3', 'Nowhere']);
    await tree.getByRole('treeitem', { name: 'Nowhere' }).click();
    await expect(statusPage(page)).resolves.toBe('Page 1 of 4');
    await tree.getByRole('treeitem', { name: 'Intro' }).focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.getByText('Page 3 of 4').waitFor();
    // The current node follows the page as the smooth scroll arrives.
    await page.waitForFunction(() => document.querySelector('[role="treeitem"][aria-selected="true"]')?.textContent === '(Untitled)3');
    await app.context.close();
  });
});

describe('menus and keys', () => {
  it('a menu tool switches the tool and tells the native menu; the context menu offers its items', async () => {
    const app = await openWith(shortPdf, ['/d/a.pdf']);
    const { page } = app;
    await app.emit('menu', 'tool_redact');
    await page.getByRole('button', { name: 'Redact', pressed: true }).waitFor();
    await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'menu_sync' && c.args.tool === 'redact'));
    const last = (await app.calls('menu_sync')).at(-1)!;
    expect(last.args).toEqual({ documentOpen: true, tool: 'redact', panels: { thumbnails: false, outline: false, form: false, comments: false } });
    await page.getByTestId('page-area').click({ button: 'right', position: { x: 30, y: 30 } });
    const menu = page.getByRole('menu');
    await expect(menu.getByRole('menuitem').allTextContents()).resolves.toEqual(['Copy', 'Replace selected text\u2026', 'Select all']);
    await page.keyboard.press('Escape');
    await expect(menu.count()).resolves.toBe(0);
    await app.context.close();
  });

  it('keeps the page at least half the window wide with all five side panels open, their text wrapped, never cut', async () => {
    const app = await openWith(shortPdf, ['/d/a.pdf']);
    const { page } = app;
    await page.setViewportSize({ width: 1200, height: 820 });
    for (const id of ['panel_thumbnails', 'panel_outline', 'panel_form', 'panel_comments', 'sign_pades']) await app.emit('menu', id);
    const names = ['Pages', 'Outline', 'Form fields', 'Comments', 'Sign document'];
    for (const name of names) await page.getByRole('complementary', { name }).waitFor();
    const share = await page.getByTestId('page-column').evaluate((el) => el.getBoundingClientRect().width / window.innerWidth);
    expect(share).toBeGreaterThanOrEqual(0.5);
    // The pages panel, narrowed too, still shows each row's buttons whole.
    const pages = await page.getByRole('complementary', { name: 'Pages' }).boundingBox();
    const rotate = await page.getByRole('complementary', { name: 'Pages' }).getByRole('button', { name: 'Rotate right' }).first().boundingBox();
    expect(rotate!.x + rotate!.width).toBeLessThanOrEqual(pages!.x + pages!.width);
    await page.getByRole('complementary', { name: 'Pages' }).getByRole('button', { name: 'Rotate right' }).first().click({ trial: true });
    // Every line of every panel lies within its panel (wrapped, not cut at its edge); a panel taller than
    // the window scrolls; and the panels fit beside the page without the row scrolling.
    const panels = () =>
      page.evaluate(() => {
        const row = document.querySelector('[data-testid="page-column"]')!.parentElement!;
        const cut: string[] = [];
        const scrolls: string[] = [];
        for (const aside of row.querySelectorAll(':scope > aside')) {
          const edge = aside.getBoundingClientRect();
          const walker = document.createTreeWalker(aside, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
            const range = document.createRange();
            range.selectNodeContents(node);
            for (const line of range.getClientRects())
              if (line.width > 0 && (line.left < edge.left - 0.5 || line.right > edge.right + 0.5))
                cut.push(`${aside.getAttribute('aria-label')}: ${node.textContent}`);
          }
          if (aside.scrollHeight > aside.clientHeight && getComputedStyle(aside).overflowY !== 'auto') scrolls.push(aside.getAttribute('aria-label')!);
        }
        return { cut, scrolls, rowScrolls: row.scrollWidth > row.clientWidth, rowOverflow: getComputedStyle(row).overflowX };
      });
    await expect(panels()).resolves.toEqual({ cut: [], scrolls: [], rowScrolls: false, rowOverflow: 'auto' });
    // In the narrowest window the panels no longer all fit: the row scrolls sideways, still cutting nothing.
    await page.setViewportSize({ width: 720, height: 540 });
    await expect(panels()).resolves.toEqual({ cut: [], scrolls: [], rowScrolls: true, rowOverflow: 'auto' });
    await app.context.close();
  });

  it('Ctrl+Z in a text field undoes the typing', async () => {
    const app = await openWith(shortPdf, ['/d/a.pdf']);
    const { page } = app;
    await app.emit('menu', 'tool_redact');
    await page.getByRole('button', { name: 'Options \u25be' }).click();
    await page.getByRole('checkbox', { name: 'Password-protect (not sealed)' }).check();
    const field = page.getByRole('textbox', { name: 'Export password' });
    await field.pressSequentially('abc');
    await field.press('Control+z');
    await expect(field.inputValue()).resolves.not.toBe('abc');
    await app.context.close();
  });

  it('on a Mac the modifier is Command, not Control', async () => {
    const app = await openWith(shortPdf, ['/d/a.pdf'], {}, (context) =>
      context.addInitScript(() => Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' })),
    );
    const { page } = app;
    await expect(page.evaluate(() => navigator.platform)).resolves.toBe('MacIntel');
    await page.getByText('Page 1 of 3').waitFor();
    await page.getByTestId('page-area').click({ position: { x: 5, y: 5 } });
    const before = Number((await zoomText(page))!.replace('%', ''));
    expect(before).not.toBe(100);
    // Control+0 must do nothing: had it acted, the step below would start from 100 %.
    await page.keyboard.press('Control+Digit0');
    await page.keyboard.press('Meta+Equal');
    await page.waitForFunction((z) => document.body.textContent!.includes(`${z}%`), Math.min(before + 20, 400));
    await page.keyboard.press('Meta+Digit0');
    await page.waitForFunction(() => document.body.textContent!.includes('100%'));
    await app.context.close();
  });

  it('with nothing pending, the window close and a quit end without a question', async () => {
    const app = await openWith(shortPdf, ['/d/a.pdf']);
    await app.emit('close-requested', null);
    await app.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'plugin:window|destroy'));
    await app.emit('menu', 'quit');
    await app.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'plugin:process|exit'));
    await expect(app.calls('plugin:process|exit')).resolves.toEqual([{ cmd: 'plugin:process|exit', args: { code: 0 } }]);
    await expect(app.calls('plugin:dialog|message')).resolves.toEqual([]);
    await app.context.close();
  });
});
