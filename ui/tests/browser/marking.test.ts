// The page view in the built interface with the real pdf.js: drawing
// redaction boxes that snap to text lines, text hidden under pending boxes,
// links, delete handles, and the find bar in the window.
import type { Page } from 'playwright-core';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Rect } from '../../src/find/model';
import { openApp, startHarness, type Harness, type OpenedApp } from './harness';
import { base64, MARKING_BASELINES, MARKING_LINES, MARKING_LINKS, markingPdf } from './pdfs';

const PAGE_HEIGHT = 300;
const SIZE = 14;

let harness: Harness;
let pdf: string;
/** The upright text boxes of page 1's lines, as the page view computes them. */
let lines: Rect[];

beforeAll(async () => {
  harness = await startHarness();
  pdf = base64(await markingPdf());
  const font = await (await PDFDocument.create()).embedFont(StandardFonts.Helvetica);
  lines = MARKING_LINES.map((text, i) => ({
    x: 40,
    y: MARKING_BASELINES[i]! - 0.2 * SIZE,
    width: font.widthOfTextAtSize(text, SIZE),
    height: SIZE,
  }));
});
afterAll(async () => {
  await harness.close();
});

async function openMarking(): Promise<OpenedApp> {
  const app = await openApp(harness, { read_file_bytes: { bytes: pdf } });
  await app.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.server.origin });
  await app.page.getByRole('button', { name: 'Open a document' }).waitFor();
  await app.page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'plugin:event|listen').length >= 4);
  await app.emit('open-document', '/docs/minutes.pdf');
  await app.page.waitForFunction(() => document.querySelector('.textLayer[data-page="1"] span') !== null);
  return app;
}

interface PageBox {
  left: number;
  top: number;
  /** CSS pixels per point. */
  scale: number;
}

/** Where page |n| lies on screen, scrolled so that the height |y| (points) is in the middle of the view. */
async function pageBox(page: Page, n: number, y = PAGE_HEIGHT / 2): Promise<PageBox> {
  const overlay = page.locator(`[data-page-box="${n}"] [data-testid="pdf-page-overlay"]`);
  await overlay.scrollIntoViewIfNeeded();
  await overlay.evaluate(
    (el, [at, height]) => {
      const area = el.closest<HTMLElement>('[data-testid="page-area"]')!;
      const r = el.getBoundingClientRect();
      const view = area.getBoundingClientRect();
      area.scrollTop += r.top + (height! - at!) * (r.width / 400) - (view.top + view.height / 2);
    },
    [y, PAGE_HEIGHT],
  );
  const box = (await overlay.boundingBox())!;
  return { left: box.x, top: box.y, scale: box.width / 400 };
}

const screenOf = (b: PageBox, x: number, y: number) => ({ x: b.left + x * b.scale, y: b.top + (PAGE_HEIGHT - y) * b.scale });

async function drag(page: Page, n: number, from: [number, number], to: [number, number]) {
  const b = await pageBox(page, n, (from[1] + to[1]) / 2);
  const a = screenOf(b, ...from);
  const z = screenOf(b, ...to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(z.x, z.y, { steps: 4 });
  await page.mouse.up();
}

/** The pending boxes drawn on page |n|, back in PDF space, in their order on the page. */
async function drawnRegions(page: Page, n: number): Promise<Rect[]> {
  const b = await pageBox(page, n);
  const boxes = await page.locator(`[data-page-box="${n}"] [data-testid="pending-region"]`).evaluateAll((els) =>
    els.map((el) => {
      const s = (el as HTMLElement).style;
      return { left: parseFloat(s.left), top: parseFloat(s.top), width: parseFloat(s.width), height: parseFloat(s.height) };
    }),
  );
  return boxes.map((c) => ({
    x: c.left / b.scale,
    y: PAGE_HEIGHT - (c.top + c.height) / b.scale,
    width: c.width / b.scale,
    height: c.height / b.scale,
  }));
}

function expectRects(actual: Rect[], expected: Rect[], label: string) {
  expect(actual.length, label).toBe(expected.length);
  actual.forEach((r, i) => {
    const e = expected[i]!;
    for (const key of ['x', 'y', 'width', 'height'] as const) {
      expect(Math.abs(r[key] - e[key]), `${label}: region ${i} ${key} ${r[key]} vs ${e[key]}`).toBeLessThan(0.75);
    }
  });
}

const span = (x0: number, y0: number, x1: number, y1: number): Rect => ({ x: x0, y: y0, width: x1 - x0, height: y1 - y0 });

describe('marking regions with the Redact tool', () => {
  it('snaps drags to the lines they cross, as a table, and gives every new box the default code', async () => {
    const app = await openMarking();
    const { page } = app;
    await page.getByRole('group', { name: 'Tool' }).getByRole('button', { name: 'Redact' }).click();
    const [l1, l2, l3] = lines as [Rect, Rect, Rect];
    const right = (r: Rect) => r.x + r.width;
    const mid = (r: Rect) => r.y + r.height / 2;
    const cases: Array<{ name: string; page: number; from: [number, number]; to: [number, number]; expected: Rect[] }> = [
      {
        name: 'from over the middle of the first line to under the middle of the third',
        page: 1,
        from: [100, mid(l1) + 1],
        to: [120, mid(l3) - 1],
        expected: [
          span(100, mid(l3) - 1, 120, mid(l1) + 1),
          span(100, l1.y, right(l1), l1.y + SIZE),
          span(40, l2.y, right(l2), l2.y + SIZE),
          span(40, l3.y, 120, l3.y + SIZE),
        ],
      },
      {
        name: 'a drag lower than its line: one region over the line across its width',
        page: 1,
        from: [90, mid(l1) + 2],
        to: [150, mid(l1) - 2],
        expected: [span(90, l1.y, 150, l1.y + SIZE)],
      },
      {
        name: 'a drag begun a little into the line above: the box drawn',
        page: 1,
        from: [90, l1.y + 2],
        to: [150, l2.y - 2],
        expected: [span(90, l2.y - 2, 150, l1.y + 2)],
      },
      {
        name: 'a drag around part of a line: the line inside is merged into the drag',
        page: 1,
        from: [90, l2.y + SIZE + 3],
        to: [150, l2.y - 3],
        expected: [span(90, l2.y - 3, 150, l2.y + SIZE + 3)],
      },
      { name: 'no text under the drag', page: 1, from: [60, 150], to: [200, 110], expected: [span(60, 110, 200, 150)] },
      { name: 'a drag 2 wide and 40 high', page: 1, from: [60, 150], to: [62, 110], expected: [] },
      { name: 'rotated text never snaps', page: 2, from: [90, 150], to: [200, 95], expected: [span(90, 95, 200, 150)] },
    ];
    for (const c of cases) {
      await drag(page, c.page, c.from, c.to);
      await page.waitForFunction(([n, count]) => document.querySelectorAll(`[data-page-box="${n}"] [data-testid="pending-region"]`).length === count, [
        c.page,
        c.expected.length,
      ] as const);
      expectRects(await drawnRegions(page, c.page), c.expected, c.name);
      if (c.expected.length > 0) await page.getByRole('button', { name: 'Clear', exact: true }).click();
    }

    // The default code goes to every new box.
    await page.getByRole('button', { name: 'Options \u25be' }).click();
    await page.getByLabel('Default exemption code for new redactions').selectOption('FOI_S47F');
    await page.keyboard.press('Escape');
    await drag(page, 1, [60, 150], [200, 110]);
    await drag(page, 1, [100, mid(l1)], [120, mid(l3)]);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="pending-region"]').length === 5);
    await page.getByRole('button', { name: 'Codes…', exact: true }).click();
    const selects = page.getByLabel(/^Exemption code for the region on page 1, \d$/);
    await expect(selects.evaluateAll((els) => els.map((el) => (el as HTMLSelectElement).value))).resolves.toEqual(Array(5).fill('FOI_S47F'));
    await expect(page.getByText('5 regions', { exact: true }).count()).resolves.toBe(1);
    await app.context.close();
  });

  it('lists the marked regions beside the page: what each covers, shown on the page, its code changed, removed and undone, from the keyboard too', async () => {
    const app = await openMarking();
    const { page } = app;
    await page.getByRole('group', { name: 'Tool' }).getByRole('button', { name: 'Redact' }).click();
    const l1 = lines[0]!;
    await drag(page, 1, [35, l1.y + SIZE + 3], [l1.x + l1.width + 4, l1.y - 3]);
    await drag(page, 1, [60, 150], [200, 110]);
    await drag(page, 2, [90, 150], [200, 95]);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="pending-region"]').length === 3);
    const area = page.getByTestId('page-area');
    const height = async () => (await area.boundingBox())!.height;
    const before = await height();

    const toggle = page.getByRole('button', { name: 'Codes\u2026', exact: true });
    await toggle.click();
    await page.getByRole('complementary', { name: 'Marked regions (3)' }).waitFor();
    const panel = page.getByRole('complementary', { name: /^Marked regions/ });
    await expect(page.getByRole('button', { name: 'Hide codes' }).getAttribute('aria-expanded')).resolves.toBe('true');
    // Beside the page, not above it: the page keeps its height.
    expect(Math.abs((await height()) - before)).toBeLessThan(1);
    const covers = () => panel.getByTestId('region-covers').allTextContents();
    await page.waitForFunction(() => ![...document.querySelectorAll('[data-testid="region-covers"]')].some((el) => el.textContent === 'Reading\u2026'));
    // The text under the box, though the page's text layer hides it; nothing on white space; a tilted line as far as the box holds it.
    await expect(covers()).resolves.toEqual([
      `\u201c${MARKING_LINES[0]}\u201d`,
      'No readable text under this box',
      expect.stringMatching(/^\u201cRotated words/),
    ]);

    // Chosen in the list, a region on another page is brought into view and outlined.
    await area.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await panel.getByRole('button', { name: 'Show the region on page 1, 1' }).click();
    const chosen = page.locator('[data-page-box="1"] [data-testid="pending-region"][data-selected="true"]');
    await chosen.waitFor();
    await page.waitForFunction(() => {
      const box = document.querySelector('[data-selected="true"]')!.getBoundingClientRect();
      const view = document.querySelector('[data-testid="page-area"]')!.getBoundingClientRect();
      return box.top >= view.top && box.bottom <= view.bottom;
    });
    await expect(page.locator('[data-testid="pending-region"][data-selected="true"]').count()).resolves.toBe(1);
    await expect(panel.getByRole('listitem').evaluateAll((items) => items.map((i) => i.getAttribute('aria-current')))).resolves.toEqual(['true', null, null]);

    await panel.getByLabel('Exemption code for the region on page 2, 1').selectOption('FOI_S42');
    await panel.getByRole('button', { name: 'Remove the region on page 1, 2' }).click();
    await page.getByRole('complementary', { name: 'Marked regions (2)' }).waitFor();
    await expect(page.getByTestId('pending-region').count()).resolves.toBe(2);
    await expect(covers()).resolves.toEqual([`\u201c${MARKING_LINES[0]}\u201d`, expect.stringMatching(/^\u201cRotated words/)]);
    await expect(await panel.getByLabel('Exemption code for the region on page 2, 1').inputValue()).toBe('FOI_S42');
    // A removal is one undo step.
    await page.locator('header').getByRole('button', { name: 'Undo', exact: true }).click();
    await page.getByRole('complementary', { name: 'Marked regions (3)' }).waitFor();

    await panel.getByRole('button', { name: 'Show the region on page 2, 1' }).click();
    await page.locator('[data-page-box="2"] [data-testid="pending-region"][data-selected="true"]').waitFor();
    await panel.getByRole('button', { name: 'Close the list of marked regions' }).click();
    await panel.waitFor({ state: 'detached' });
    await expect(toggle.getAttribute('aria-expanded')).resolves.toBe('false');
    // Closed, the list no longer outlines what it chose.
    await expect(page.locator('[data-testid="pending-region"][data-selected="true"]').count()).resolves.toBe(0);

    // From the keyboard: Enter on "Codes…" puts the focus in the list, Escape there closes it
    // and gives the focus back, while Find, open meanwhile, stays open.
    await page.keyboard.press('Control+f');
    await page.getByRole('search').waitFor();
    await toggle.focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.id === 'regions-panel');
    await page.keyboard.press('Tab');
    await expect(page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).resolves.toBe('Close the list of marked regions');
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    await expect(page.evaluate(() => document.activeElement?.textContent)).resolves.toBe('Codes\u2026');
    await expect(page.getByRole('search').count()).resolves.toBe(1);
    await app.context.close();
  });

  it('hides text under a pending box from selection and copying until the box is deleted', async () => {
    const app = await openMarking();
    const { page } = app;
    const copied = async () => {
      await page.getByTestId('page-area').click({ position: { x: 4, y: 4 } });
      await page.keyboard.press('Control+a');
      await page.keyboard.press('Control+c');
      return page.evaluate(() => navigator.clipboard.readText());
    };
    expect(await copied()).toContain('Carol');
    await page.getByRole('group', { name: 'Tool' }).getByRole('button', { name: 'Redact' }).click();
    const l2 = lines[1]!;
    await drag(page, 1, [120, l2.y + SIZE + 2], [170, l2.y - 2]);
    await page.getByRole('group', { name: 'Tool' }).getByRole('button', { name: 'Cursor' }).click();
    const hidden = await copied();
    expect(hidden).not.toContain('Carol');
    expect(hidden).toContain('Alice met Bob at noon');
    expect(hidden).toContain('Alice left with Dave');
    await page.getByTestId('redaction-delete-handle').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="pending-region"]').length === 0);
    expect(await copied()).toContain('Alice paid Carol twice');
    await app.context.close();
  });

  it('offers only http(s) links, opens them through the opener, and none under a pending box', async () => {
    const app = await openMarking();
    const { page } = app;
    const links = page.locator('[data-page-box="1"] [data-testid="pdf-page-overlay"] button[title]:not([data-testid])');
    await page.waitForFunction(() => document.querySelector('[data-page-box="1"] button[title^="https:"]') !== null);
    await expect(links.evaluateAll((els) => els.map((el) => el.getAttribute('title')))).resolves.toEqual([MARKING_LINKS[0].url]);
    await links.first().click();
    await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'plugin:opener|open_url'));
    await expect(app.calls('plugin:opener|open_url')).resolves.toEqual([{ cmd: 'plugin:opener|open_url', args: { url: MARKING_LINKS[0].url } }]);

    await page.getByRole('group', { name: 'Tool' }).getByRole('button', { name: 'Redact' }).click();
    await drag(page, 1, [50, 85], [90, 55]);
    await page.getByRole('group', { name: 'Tool' }).getByRole('button', { name: 'Cursor' }).click();
    await page.getByTestId('pending-region').waitFor();
    await expect(links.count()).resolves.toBe(0);
    await app.context.close();
  });

  it('places the delete handle one radius up and left of the box, inside the page, and names the page layers', async () => {
    const app = await openMarking();
    const { page } = app;
    await page.getByRole('group', { name: 'Tool' }).getByRole('button', { name: 'Redact' }).click();
    await drag(page, 1, [60, 150], [200, 110]);
    await drag(page, 1, [0.2, 299.8], [30, 270]);
    const b = await pageBox(page, 1);
    const radius = Math.min(9, Math.max(4, 7 * b.scale));
    const handles = await page.getByTestId('redaction-delete-handle').evaluateAll((els) =>
      els.map((el) => {
        const r = el.getBoundingClientRect();
        return { cx: r.left + r.width / 2, cy: r.top + r.height / 2, radius: r.width / 2 };
      }),
    );
    const expected = [
      { cx: b.left + 60 * b.scale - radius, cy: b.top + (PAGE_HEIGHT - 150) * b.scale - radius },
      // At the page's corner the handle is kept inside the page.
      { cx: b.left + radius, cy: b.top + radius },
    ];
    expect(handles).toHaveLength(2);
    handles.forEach((h, i) => {
      expect(h.radius).toBeCloseTo(radius, 1);
      expect(Math.abs(h.cx - expected[i]!.cx)).toBeLessThan(1);
      expect(Math.abs(h.cy - expected[i]!.cy)).toBeLessThan(1);
    });

    const canvas = page.getByTestId('pdf-page-canvas').first();
    await expect(canvas.getAttribute('aria-label')).resolves.toBe('PDF page 1');
    await expect(canvas.getAttribute('data-page')).resolves.toBe('1');
    const layer = page.locator('[data-page-box="1"] [data-testid="pdf-page-text-layer"]');
    await expect(layer.getAttribute('class')).resolves.toBe('textLayer');
    await expect(layer.getAttribute('data-page')).resolves.toBe('1');
    await app.context.close();
  });
});

describe('the find bar in the window', () => {
  it('opens from the keys and the menu, counts, moves with wrap-around, marks the active hit and closes', async () => {
    const app = await openMarking();
    const { page } = app;
    const counter = page.getByRole('search').getByTestId('find-counter');
    const status = page.locator('footer[aria-label="Status"]');
    await page.getByTestId('page-area').click({ position: { x: 4, y: 4 } });
    await page.keyboard.press('Control+f');
    const field = page.getByLabel('Find in document');
    await expect(field.evaluate((el) => el === document.activeElement)).resolves.toBe(true);
    await field.fill('Alice');
    await page.getByText('1/3', { exact: true }).waitFor();
    await expect(status.getByText('Match 1 of 3').count()).resolves.toBe(1);
    await expect(page.getByTestId('search-hit').count()).resolves.toBe(2);
    await expect(page.getByTestId('search-hit-active').count()).resolves.toBe(1);
    const steps: Array<[string, string]> = [
      ['Enter', '2/3'],
      ['Enter', '3/3'],
      ['Enter', '1/3'],
      ['Shift+Enter', '3/3'],
    ];
    for (const [key, shown] of steps) {
      await field.press(key);
      await expect(counter.textContent()).resolves.toBe(shown);
    }
    await field.press('Escape');
    await page.getByRole('search').waitFor({ state: 'detached' });
    // The hits go with the bar, in the render after it.
    await page.getByTestId('search-hit').first().waitFor({ state: 'detached' });

    await app.emit('menu', 'find');
    await page.getByText('1/3', { exact: true }).waitFor();
    await app.emit('menu', 'find_next');
    await page.getByText('2/3', { exact: true }).waitFor();
    await app.emit('menu', 'find_prev');
    await page.getByText('1/3', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Regular expression' }).click();
    await field.fill('(');
    await expect(page.getByRole('alert').textContent()).resolves.toMatch(/^Invalid pattern: /);
    await expect(counter.textContent()).resolves.toBe('0/0');
    await expect(status.getByText('No matches').count()).resolves.toBe(1);
    await app.context.close();
  });
});
