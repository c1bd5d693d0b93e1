// Finding and marking in the real window with the real core: Find counts a
// name, a real pointer drag marks one occurrence with the Redact tool, Apply
// sends the region to the core and the published output is judged by
// pdftotext and the audit report beside it; a pending region holds the
// window's close behind the unsaved-changes question.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ProgramWindow, workDir } from './window';

// Three lines of proportional text with "Alice" in each, made by Ghostscript.
function threeLines(dir: string): string {
  const ps = join(dir, 'lines.ps');
  const pdf = join(dir, 'minutes.pdf');
  writeFileSync(
    ps,
    [
      '%!PS',
      '/Helvetica findfont 14 scalefont setfont',
      '72 700 moveto (Alice met Bob at noon) show',
      '72 670 moveto (Alice paid Carol twice) show',
      '72 640 moveto (Alice left with Dave) show',
      'showpage',
    ].join('\n'),
  );
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${pdf}`, ps]);
  return pdf;
}

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// Where the journey is, in the test's output when it stops.
const step = (name: string) => console.log(`marking journey: ${name}`);

describe('finding and marking in the real window', () => {
  let window: ProgramWindow;
  beforeAll(async () => {
    window = await ProgramWindow.open();
  });
  afterAll(async () => {
    await window?.close('marking');
  });

  const button = (name: string) => window.session.find('xpath', `//button[normalize-space()='${name}']`);
  const regionCount = () => window.session.execute<number>(`return document.querySelectorAll('[data-testid="pending-region"]').length;`);
  async function dragOver(box: Box) {
    await window.session.pointerActions([
      { type: 'pointerMove', x: box.left, y: box.top },
      { type: 'pointerDown' },
      { type: 'pointerMove', x: (box.left + box.right) / 2, y: (box.top + box.bottom) / 2 },
      { type: 'pointerMove', x: box.right, y: box.bottom },
      { type: 'pointerUp' },
    ]);
  }

  it('finds "Alice" three times, removes the second one marked by hand, and asks before closing with a region pending', async () => {
    const dir = workDir('mark-');
    const source = threeLines(dir);
    const output = join(dir, 'minutes.redacted.pdf');

    window.answerNext(`open ${source}`);
    await window.session.click(await button('Open a document'));
    await window.until("the first page's text layer", `return document.querySelector('.textLayer[data-page="1"] span') !== null;`);

    step('opened');
    window.pressShortcut('ctrl+f');
    await window.until('the find field to take focus', `return document.activeElement?.getAttribute('aria-label') === 'Find in document';`);
    await window.session.sendKeys(await window.session.find('css selector', 'input[aria-label="Find in document"]'), 'Alice');
    const counter = `document.querySelector('[role=search] [aria-live=polite]').textContent`;
    await window.until('the find counter', `return ${counter} !== '0/0';`);
    expect(await window.session.execute<string>(`return ${counter};`)).toBe('1/3');

    step('found');
    await window.session.click(await window.session.find('xpath', "//div[@aria-label='Tool']/button[normalize-space()='Redact']"));
    // Chosen as the select's change would choose it: clicking an option opens the native list.
    await window.session.execute(`
      const select = document.getElementById('default-region-code');
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'FOI_S47F');
      select.dispatchEvent(new Event('change', { bubbles: true }));`);
    expect(await window.session.execute<string>(`return document.getElementById('default-region-code').value;`)).toBe('FOI_S47F');

    // The second hit from the top, brought into view and taken a little larger: the drag takes in
    // its line and nothing of the others.
    await window.session.execute(`
      const hits = [...document.querySelectorAll('[data-testid^="search-hit"]')]
        .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);
      hits[1]?.scrollIntoView({ block: 'center' });
      return null;`);
    const hits = await window.settled<Box[]>(
      'the hits to come to rest',
      `return [...document.querySelectorAll('[data-testid^="search-hit"]')]
        .map((el) => el.getBoundingClientRect())
        .sort((a, b) => a.top - b.top)
        .map((r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom }));`,
    );
    expect(hits).toHaveLength(3);
    const second = hits[1]!;
    await dragOver({ left: second.left - 1, top: second.top - 3, right: second.right + 1, bottom: second.bottom + 3 });
    step('dragged');
    await window.until('one pending region', `return document.querySelectorAll('[data-testid="pending-region"]').length === 1;`);

    step('marked');
    const shownBefore = window.shown().length;
    window.answerNext('save');
    await window.session.click(await button('Apply & verify'));
    await window.until("the output's tab", `return document.querySelector('[role=tab][title="minutes.redacted.pdf"]') !== null;`);
    expect(await window.nextShown(shownBefore)).toMatchObject({ kind: 'file', action: 'save', offered: output, answer: 'save' });

    step('applied');
    const lines = execFileSync('pdftotext', [output, '-'], { encoding: 'utf8' })
      .split('\n')
      .map((line) => line.trim())
      .filter((line) => line !== '');
    expect(lines).toEqual(['Alice met Bob at noon', 'paid Carol twice', 'Alice left with Dave']);
    const report = join(dir, 'minutes.redacted.pdf.audit.json');
    expect(existsSync(report)).toBe(true);
    expect(readFileSync(report, 'utf8')).toContain('MANUAL|FOI_S47F');

    // A region pending on the published output: closing the window asks, and Cancel keeps everything.
    await window.session.click(await window.session.find('xpath', "//div[@aria-label='Tool']/button[normalize-space()='Redact']"));
    // A box in the middle of the view, on the page below its text, once the output is shown.
    // The output's own text (two of the three names left) says its page is the one shown, not
    // the source's still on screen while the output loads.
    const middle = await window.settled<Box | null>(
      "the output's first page to come to rest",
      `const text = [...document.querySelectorAll('[data-page-box="1"] .textLayer span')].map((s) => s.textContent).join(' ');
      const overlay = document.querySelector('[data-page-box="1"] [data-testid="pdf-page-overlay"]');
      if (overlay === null || text.split('Alice').length !== 3) return null;
      const page = overlay.getBoundingClientRect();
      const view = document.querySelector('[data-testid="page-area"]').getBoundingClientRect();
      const y = view.top + view.height / 2;
      return { left: page.left + 60, top: y - 20, right: page.left + 160, bottom: y + 20 };`,
      (box) => box !== null,
    );
    await dragOver(middle!);
    await window.until('one pending region', `return document.querySelectorAll('[data-testid="pending-region"]').length === 1;`);
    step('pending again');
    const shownBeforeClose = window.shown().length;
    window.answerNext('click Cancel');
    window.requestClose();
    expect(await window.nextShown(shownBeforeClose)).toMatchObject({ kind: 'message', title: 'Unsaved changes', answer: 'click Cancel' });
    expect(await regionCount()).toBe(1);
    expect(await window.session.execute<string | null>(`return document.querySelector('[role=tab][aria-selected=true]')?.getAttribute('title');`)).toBe(
      'minutes.redacted.pdf',
    );
  });
});
