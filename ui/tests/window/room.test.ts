// The page's room in the real window at 1200×820, through its real buttons:
// right after Apply & verify on a LibreOffice letter the result panel leaves
// the page at least half the window, and folded it is one line; with Pages, Form
// fields, Sign document and Comments open together the page column keeps
// half the width and a Redact drag in it marks the page. Then the page box
// of a 600-page file: 600, Enter, 100 typed straight after, a click, 250.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import { libreOfficeDocument } from '../producers';
import { makePdf, ProgramWindow, workDir } from './window';

type Box = { left: number; top: number; right: number; bottom: number };

const tabsShown = `return [...document.querySelectorAll('[role=tab]')].map((t) => t.getAttribute('aria-label') + (t.getAttribute('aria-selected') === 'true' ? ' *' : ''));`;
const pendingCount = `return document.querySelectorAll('[data-testid="pending-region"]').length;`;
// The page's share of the window: the page column's width, the page area's height, and the result panel's height.
const room = `const column = document.querySelector('[data-testid="page-column"]').getBoundingClientRect();
  const area = document.querySelector('[data-testid="page-area"]').getBoundingClientRect();
  const result = document.querySelector('[data-testid="result-v2"], [data-testid="result-plain"]')?.getBoundingClientRect() ?? null;
  return { width: Math.round((column.width / innerWidth) * 100) / 100, height: Math.round((area.height / innerHeight) * 100) / 100,
           result: result === null ? null : Math.round(result.height) };`;

it('keeps the page its room after a delivery and beside four panels, and the page box takes a second number', async () => {
  const dir = workDir('room-');
  const lines = ['Dear Sam Weller,', '', 'Your claim number is 4471 and stays open.', ''];
  for (let i = 1; i <= 12; i++) lines.push(`Item ${i} of the schedule stays as it is.`);
  const letter = libreOfficeDocument(dir, lines, 'letter');
  const long = makePdf(dir, 600, 'long.pdf');
  const window = await ProgramWindow.open();
  const button = (label: string) => window.session.find('xpath', `//button[normalize-space()=${JSON.stringify(label)}]`);
  const click = async (label: string) => window.session.click(await button(label));
  const drag = (box: Box) =>
    window.session.pointerActions([
      { type: 'pointerMove', x: Math.round(box.left), y: Math.round(box.top) },
      { type: 'pointerDown' },
      { type: 'pointerMove', x: Math.round((box.left + box.right) / 2), y: Math.round((box.top + box.bottom) / 2) },
      { type: 'pointerMove', x: Math.round(box.right), y: Math.round(box.bottom) },
      { type: 'pointerUp' },
    ]);
  try {
    const frame = await window.session.execute<{ w: number; h: number }>(`return { w: outerWidth - innerWidth, h: outerHeight - innerHeight };`);
    await window.session.setWindowRect(1200 + frame.w, 820 + frame.h);
    await window.until('the window at 1200×820', `return innerWidth === 1200 && innerHeight === 820;`);

    window.answerNext(`open ${letter}`);
    await click('Open');
    await window.until('the letter in front', tabsShown, (shown: string[]) => shown.includes('letter.pdf *'));
    await window.chooseTool('Redact');
    await drag(await window.wordsBox(1, 'Sam', 'Weller'));
    await window.until<number>('one pending region in the letter', pendingCount, (n) => n === 1);
    await window.until(
      'Apply & verify enabled',
      `return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Apply & verify' && !b.disabled);`,
    );
    const output = join(dir, 'letter.redacted.pdf');
    window.answerNext(`save ${output}`);
    await click('Apply & verify');
    await window.until('the letter delivered', tabsShown, (shown: string[]) => shown.includes('letter.redacted.pdf *'));
    expect(execFileSync('pdftotext', [output, '-'], { encoding: 'utf8' })).not.toMatch(/Sam|Weller/);

    // Right after the delivery, the result panel open in full.
    const delivered = await window.settled<{ width: number; height: number; result: number | null }>('the delivered page', room, (r) => r.result !== null);
    expect(delivered.result!, JSON.stringify(delivered)).toBeLessThanOrEqual(Math.ceil(820 / 3));
    expect(delivered.height, JSON.stringify(delivered)).toBeGreaterThanOrEqual(0.45);
    // Folded, the panel is its verdict and buttons on one line.
    await click('Fold');
    const folded = await window.settled<{ width: number; height: number; result: number | null }>(
      'the folded result panel',
      `return document.querySelector('[data-folded="true"]') === null ? null : (() => { ${room} })();`,
      (r) => r !== null,
    );
    expect(folded.height, JSON.stringify(folded)).toBeGreaterThan(delivered.height);
    // One line: the verdict, each button and Show details share a row.
    const rows = await window.session.execute<number[]>(
      `const panel = document.querySelector('[data-folded="true"]');
      return [panel.querySelector('p'), ...panel.querySelectorAll('button')].map((e) => Math.round(e.getBoundingClientRect().top + e.getBoundingClientRect().height / 2));`,
    );
    expect(rows.length, JSON.stringify(rows)).toBeGreaterThan(2);
    expect(Math.max(...rows) - Math.min(...rows), JSON.stringify(rows)).toBeLessThanOrEqual(2);
    await window.session.find('xpath', "//button[normalize-space()='Show details'][@aria-expanded='false']");

    // Four side panels at once: the page column keeps half the width, and a drag in its middle marks the page.
    for (const item of ['panel_thumbnails', 'panel_form', 'sign_pades', 'panel_comments']) await window.menu(item);
    await window.until<number>(
      'the four panels',
      `return ['Pages', 'Form fields', 'Sign document', 'Comments'].filter((n) => document.querySelector('aside[aria-label="' + n + '"]') !== null).length;`,
      (n) => n === 4,
    );
    const panels = await window.settled<{ width: number; height: number; result: number | null }>('the page beside four panels', room);
    expect(panels.width, JSON.stringify(panels)).toBeGreaterThanOrEqual(0.5);
    await window.chooseTool('Redact');
    const page = await window.settled<Box>(
      'the page beside the panels',
      `const column = document.querySelector('[data-testid="page-column"]').getBoundingClientRect();
      const page = document.querySelector('[data-page-box="1"]').getBoundingClientRect();
      const left = Math.max(column.left, page.left), right = Math.min(column.right, page.right);
      const top = Math.max(column.top, page.top), bottom = Math.min(column.bottom, page.bottom);
      const x = (left + right) / 2, y = (top + bottom) / 2;
      return { left: x - 20, top: y - 10, right: x + 20, bottom: y + 10 };`,
    );
    await drag(page);
    await window.until<number>('a region marked on the page', pendingCount, (n) => n === 1);

    // The page box clicked while it has the focus still takes a whole new number.
    window.answerNext(`open ${long}`);
    await click('Open');
    await window.until('the long file in front', tabsShown, (shown: string[]) => shown.includes('long.pdf *'));
    await window.until('its pages', `return document.querySelector('input[aria-label="Page number"]')?.nextElementSibling?.textContent === '/ 600';`);
    const pageBox = await window.session.find('css selector', 'input[aria-label="Page number"]');
    const onPage = (n: number) =>
      window.until(`page ${n}`, `return [...document.querySelectorAll('footer span')].some((s) => s.textContent === 'Page ${n} of 600');`);
    await window.session.click(pageBox);
    await window.session.type(pageBox, '600\uE007');
    await onPage(600);
    // Typed straight after Enter, a number replaces the one gone to.
    await window.session.type(pageBox, '100\uE007');
    await onPage(100);
    await window.session.click(pageBox);
    await window.session.type(pageBox, '250\uE007');
    await onPage(250);
    expect(await window.session.execute<string>(`return document.querySelector('input[aria-label="Page number"]').value;`)).toBe('250');
  } finally {
    await window.close('room');
  }
});
