// Finding and marking in the real window with the real core: Find counts a
// name, a real pointer drag marks one occurrence with the Redact tool, Apply
// sends the region to the core and the published output is judged by
// pdftotext and the audit report beside it; a pending region holds the
// window's close and every plain copy. In the same run, the page tools and
// page operations on a document made for them, each copy judged on disk by
// qpdf, pdfinfo, pdftotext and file.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { numberedPdf } from '../../src/pages/testPdfs';
import { libreOfficeDocument } from '../producers';
import { ProgramWindow, waitFor, workDir } from './window';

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

// Two pages reading "Appendix 1" and "Appendix 2", encrypted with an owner password only.
function appendix(dir: string): string {
  const ps = join(dir, 'appendix.ps');
  const plain = join(dir, 'appendix-plain.pdf');
  const pdf = join(dir, 'appendix.pdf');
  writeFileSync(ps, '%!PS\n/Helvetica findfont 24 scalefont setfont\n1 1 2 { /n exch def 72 700 moveto (Appendix ) show n 3 string cvs show showpage } for\n');
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${plain}`, ps]);
  execFileSync('qpdf', ['--encrypt', '', 'owner-secret', '256', '--', plain, pdf]);
  return pdf;
}

const run = (tool: string, args: string[]) => execFileSync(tool, args, { encoding: 'utf8' });
const pageTexts = (pdf: string) => {
  const pages = Number(/^Pages:\s+(\d+)$/m.exec(run('pdfinfo', [pdf]))![1]);
  return Array.from({ length: pages }, (_, i) =>
    run('pdftotext', ['-f', `${i + 1}`, '-l', `${i + 1}`, pdf, '-'])
      .replace(/\s+/g, ' ')
      .trim(),
  );
};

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
  const tool = (name: string) => window.chooseTool(name);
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

  let dir = '';
  it('finds "Alice" three times, removes the second one marked by hand, and asks before closing with a region pending', async () => {
    dir = workDir('mark-');
    const source = threeLines(dir);
    const output = join(dir, 'minutes.redacted.pdf');

    window.answerNext(`open ${source}`);
    await window.session.click(await button('Open a document'));
    await window.until("the first page's text layer", `return document.querySelector('.textLayer[data-page="1"] span') !== null;`);

    step('opened');
    window.pressShortcut('ctrl+f');
    await window.until('the find field to take focus', `return document.activeElement?.getAttribute('aria-label') === 'Find in document';`);
    await window.session.sendKeys(await window.session.find('css selector', 'input[aria-label="Find in document"]'), 'Alice');
    const counter = `document.querySelector('[role=search] [data-testid=find-counter]').textContent`;
    await window.until('the find counter', `return ${counter} !== '0/0' && ${counter} !== 'Searching\u2026';`);
    expect(await window.session.execute<string>(`return ${counter};`)).toBe('1/3');

    step('found');
    await window.session.click(await window.session.find('xpath', "//div[@aria-label='Tool']/button[normalize-space()='Redact']"));
    // Chosen as the select's change would choose it: clicking an option opens the native list.
    await window.choose('the chosen code', '#default-region-code', 'FOI_S47F');

    // The second hit from the top, brought into view and taken a little larger: the drag takes in
    // its line and nothing of the others.
    // Brought into view again at each read, until two reads agree: the pages may still be
    // settling to the window's width.
    const hits = await window.settled<Box[]>(
      'the hits to come to rest',
      `const found = [...document.querySelectorAll('[data-testid^="search-hit"]')]
        .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);
      found[1]?.scrollIntoView({ block: 'center' });
      return found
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

    // Find, still open, searches the published output and shows its first match: only then
    // does the page stay where the steps below put it.
    await window.until('Find on the output', `return ${counter} === '1/2';`);

    // A region pending on the published output: closing the window asks, and Cancel keeps everything.
    await window.session.click(await window.session.find('xpath', "//div[@aria-label='Tool']/button[normalize-space()='Redact']"));
    // The output's own text (two of the three names left) says its page is the one shown, not
    // the source's still on screen while the output loads. Its middle, far below the three
    // lines, is brought to the middle of the view: a drag across a line would take the line too.
    await window.until(
      "the output's first page",
      `const text = [...document.querySelectorAll('[data-page-box="1"] .textLayer span')].map((s) => s.textContent).join(' ');
      const overlay = document.querySelector('[data-page-box="1"] [data-testid="pdf-page-overlay"]');
      if (overlay === null || text.split('Alice').length !== 3) return false;
      overlay.scrollIntoView({ block: 'center' });
      return true;`,
    );
    const middle = await window.settled<Box | null>(
      "the output's first page to come to rest",
      `const overlay = document.querySelector('[data-page-box="1"] [data-testid="pdf-page-overlay"]');
      if (overlay === null) return null;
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

  it('refuses every plain copy while the region is pending; saved with a note, the sealed output loses its seal and report', async () => {
    const output = join(dir, 'minutes.redacted.pdf');
    expect(await regionCount()).toBe(1);
    const listing = readdirSync(dir).sort();
    const shownBefore = window.shown().length;
    const refusal = `[...document.querySelectorAll('[role=dialog] h2')].some((h) => h.textContent === 'Apply your redactions first')`;
    for (const [name, ask] of [
      ['Save', () => window.pressShortcut('ctrl+s')],
      ['Print', () => window.pressShortcut('ctrl+p')],
      ['Export as PNG', () => window.menu('export_png')],
      ['Extract Pages', () => window.menu('page_extract')],
    ] as const) {
      step(`pending: ${name}`);
      await ask();
      await window.until(`${name} to be refused`, `return ${refusal};`);
      await window.session.click(await window.session.find('xpath', "//div[@role='dialog']//button[normalize-space()='Cancel']"));
      await window.until(`the refusal of ${name} to close`, `return !(${refusal});`);
    }
    // Nothing was asked of the core: no chooser shown, nothing written.
    expect(window.shown()).toHaveLength(shownBefore);
    expect(readdirSync(dir).sort()).toEqual(listing);

    // The region removed and a note added, the sealed output is saved as a plain copy.
    // Find, still open, shows its first match again on the new bytes and may have moved the page: the handle is brought into view.
    await window.settled<boolean>(
      'the handle in view',
      `const handle = document.querySelector('[aria-label="Remove redaction 1 on page 1"]');
      if (handle === null) return false;
      handle.scrollIntoView({ block: 'center' });
      const r = handle.getBoundingClientRect();
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return hit === handle || handle.contains(hit);`,
      Boolean,
    );
    await window.session.click(await window.session.find('css selector', '[aria-label="Remove redaction 1 on page 1"]'));
    await window.until('no pending region', `return document.querySelectorAll('[data-testid="pending-region"]').length === 0;`);
    await tool('Note');
    const page = await window.settled<Box>(
      'the output page to come to rest',
      `const r = document.querySelector('[data-page-box="1"] [data-testid="pdf-page-overlay"]').getBoundingClientRect();
      const view = document.querySelector('[data-testid="page-area"]').getBoundingClientRect();
      return { left: r.left, top: Math.max(r.top, view.top), right: r.right, bottom: Math.min(r.bottom, view.bottom) };`,
    );
    await window.session.pointerActions([
      { type: 'pointerMove', x: page.left + 80, y: (page.top + page.bottom) / 2 },
      { type: 'pointerDown' },
      { type: 'pointerUp' },
    ]);
    await typeInPopover('Note', 'Checked twice');
    await window.until('the note on the page', `return document.querySelectorAll('[data-testid="note-icon"]').length === 1;`);
    expect(run('qpdf', ['--list-attachments', output])).toContain('veskar-audit.json');
    const saved = join(dir, 'minutes.redacted.edited.pdf');
    window.answerNext('save');
    window.pressShortcut('ctrl+s');
    await window.until('the stripped-evidence notice', `return document.body.innerText.includes("Saved without Veskar's redaction report and seal: ");`);
    expect(window.shown().at(-1)).toMatchObject({ kind: 'file', action: 'save', offered: saved });
    run('qpdf', ['--check', saved]);
    expect(run('qpdf', ['--list-attachments', saved])).not.toContain('veskar-audit.json');
  });

  async function typeInPopover(name: 'Note' | 'Text', text: string) {
    const popover = `//div[@role='dialog'][@aria-label='${name}']`;
    await window.session.sendKeys(await window.session.find('xpath', `${popover}//textarea`), text);
    await window.session.click(await window.session.find('xpath', `${popover}//button[normalize-space()='Add']`));
    await window.until(`the ${name} popover to close`, `return document.querySelector('[role=dialog][aria-label="${name}"]') === null;`);
  }

  // A box drawn over the card number of a single-spaced LibreOffice letter
  // (10 pt on 11.3 pt lines), its top a little below the line's own box and
  // its foot 0.8 pt into the glyph boxes of the line below, as a hand draws it.
  it('takes only the line a drawn box covers, as one region, from a single-spaced letter', async () => {
    const work = workDir('handbox-');
    const lines = ['Dear Sir or Madam,', 'Card number 4111 1111 1111 1111', 'Contact me at sample@mailbox.org.', 'Kind regards,', 'Jane Example'];
    const letter = libreOfficeDocument(work, lines, 'letter');
    const output = join(work, 'letter.redacted.pdf');
    // Where the lines stand (PDF user space), as the window's own pdf.js reads the file.
    const read = await window.session.run<{ view: number[]; lines: Array<{ str: string; y: number }> }>(
      `const doc = await window.__veskarTest.openPdfDocument(args[0]);
      try {
        const page = await doc.getPage(1);
        const content = await page.getTextContent();
        return { view: page.view, lines: content.items.filter((i) => 'str' in i && i.str.trim() !== '').map((i) => ({ str: i.str, y: i.transform[5] })) };
      } finally {
        await doc.destroy();
      }`,
      [[...readFileSync(letter)]],
    );
    const baseline = (word: string) => read.lines.find((l) => l.str.includes(word))!.y;
    const card = baseline('4111');
    const below = baseline('sample');
    expect(card - below).toBeCloseTo(11.3, 1);
    const words = [...run('pdftotext', ['-bbox', letter, '-']).matchAll(/<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)"[^>]*>(\d{4})<\/word>/g)];
    expect(words.map((w) => w[3])).toEqual(['4111', '1111', '1111', '1111']);
    const from = Number(words[0]![1]) - 1;
    const to = Number(words.at(-1)![2]) + 1;

    window.answerNext(`open ${letter}`);
    window.pressShortcut('ctrl+o');
    await window.until("the letter's tab", `return document.querySelector('[role=tab][aria-selected=true]')?.getAttribute('title') === 'letter.pdf';`);
    await window.until("the letter's text layer", `return document.querySelector('.textLayer[data-page="1"] span') !== null;`);
    await tool('Redact');
    step('hand box: opened');
    // The line in the middle of the view, and where a point of the page is on screen.
    const page = await window.settled<Box>(
      'the letter to come to rest',
      `const overlay = document.querySelector('[data-page-box="1"] [data-testid="pdf-page-overlay"]');
      const span = [...document.querySelectorAll('.textLayer[data-page="1"] span')].find((s) => s.textContent.includes('4111'));
      span?.scrollIntoView({ block: 'center' });
      const r = overlay.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };`,
    );
    const [x0, , x1, y1] = read.view as [number, number, number, number];
    const z = (page.right - page.left) / (x1 - x0);
    const at = (x: number, y: number) => ({ x: Math.round(page.left + (x - x0) * z), y: Math.round(page.top + (y1 - y) * z) });
    // Top 7 over the card's baseline, under its own item box (8 over it);
    // foot 0.8 into the boxes of the line below (9 over its baseline).
    const topLeft = at(from, card + 7);
    const bottomRight = at(to, below + 9 - 0.8);
    await window.session.pointerActions([
      { type: 'pointerMove', ...topLeft },
      { type: 'pointerDown' },
      { type: 'pointerMove', x: (topLeft.x + bottomRight.x) / 2, y: (topLeft.y + bottomRight.y) / 2 },
      { type: 'pointerMove', ...bottomRight },
      { type: 'pointerUp' },
    ]);
    await window.until('one pending region', `return document.querySelectorAll('[data-testid="pending-region"]').length === 1;`);
    // Nothing of the line below is hidden under the box.
    expect(
      await window.session.execute<string>(`return [...document.querySelectorAll('.textLayer[data-page="1"] span')].map((s) => s.textContent).join(' ');`),
    ).toContain('sample@mailbox.org.');
    step('hand box: marked');

    const shownBefore = window.shown().length;
    window.answerNext('save');
    await window.session.click(await button('Apply & verify'));
    await window.until("the output's tab", `return document.querySelector('[role=tab][title="letter.redacted.pdf"]') !== null;`);
    expect(await window.nextShown(shownBefore)).toMatchObject({ kind: 'file', action: 'save', offered: output, answer: 'save' });
    step('hand box: applied');
    const written = run('pdftotext', [output, '-'])
      .split('\n')
      .map((line) => line.trim())
      .filter((line) => line !== '');
    expect(written).toEqual(['Dear Sir or Madam,', 'Card number', 'Contact me at sample@mailbox.org.', 'Kind regards,', 'Jane Example']);
    const report = JSON.parse(readFileSync(`${output}.audit.json`, 'utf8')) as { entries: unknown[] };
    expect(report.entries).toHaveLength(1);
  });

  it('deletes, rotates and merges pages, marks up and measures page 1, and saves, exports and extracts as asked', async () => {
    const work = workDir('pages-');
    const book = join(work, 'book.pdf');
    writeFileSync(book, await numberedPdf(5, { catalog: true, fields: { Name: 0 } }));
    const extra = appendix(work);
    const sidebar = "//aside[@aria-label='Pages']";
    const clickRow = (page: number, count: number, button: string) => window.clickPageButton(page, count, button);
    // Checks the pages of |range| through the sidebar's range field.
    const checkPages = async (range: string, count: number) => {
      await window.session.execute(
        `const input = document.querySelector('aside[aria-label="Pages"] input[aria-label="Select page range"]');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[0]);
        input.dispatchEvent(new Event('input', { bubbles: true }));
        return null;`,
        [range],
      );
      await window.session.click(await window.session.find('xpath', `${sidebar}//button[normalize-space()='Select']`));
      await window.until(`${count} checked pages`, `return document.body.innerText.includes('Extract (${count})');`);
    };
    const pages = (n: number) => window.until(`${n} pages`, `return document.body.innerText.includes(' of ${n}');`);

    window.answerNext(`open ${book}`);
    window.pressShortcut('ctrl+o');
    // The background Check finds the attachment and the form: its tab comes up after the
    // document's, unless it calls the file safe. Either way, back to the document.
    await window.until<string | null>(
      "the book's background Check",
      `const look = document.querySelector('[data-testid="editor-check-banner"]')?.dataset.look;
      return document.querySelector('[role=tab][aria-label="Check · book.pdf"]') !== null ? 'tab' : look === 'safe' ? look : null;`,
    );
    await window.session.click(await window.session.find('xpath', "//button[@role='tab'][@aria-label='book.pdf']"));
    await pages(5);
    await window.menu('panel_thumbnails');
    await window.until('the pages sidebar', `return document.querySelector('aside[aria-label="Pages"] input[aria-label="Select page 2"]') !== null;`);
    step('pages: opened');
    await clickRow(2, 5, 'Delete page');
    await pages(4);
    // The old page 4, now third, turned a quarter.
    await clickRow(3, 4, 'Rotate right');
    await window.until('the rotated-page notice', `return document.body.innerText.includes('Page 3 is now rotated.');`);
    window.answerNext(`open ${extra}`);
    await window.session.click(await window.session.find('xpath', `${sidebar}//button[normalize-space()='Merge PDF…']`));
    await pages(6);
    step('pages: edited');

    // Page 1 at actual size, its top 300 points in view: ink, a note, a free text and a measurement.
    await window.menu('zoom_actual');
    const at = async () => {
      // Scrolled to again while out of view: the zoom's new size may still be coming.
      const box = await window.settled<Box & { inView: boolean }>(
        'page 1 to come to rest in view',
        `const pageBox = document.querySelector('[data-page-box="1"]');
        const r = pageBox.getBoundingClientRect();
        const view = document.querySelector('[data-testid="page-area"]').getBoundingClientRect();
        const z = r.width / 300;
        const inView = r.top >= view.top && r.top + 300 * z <= view.bottom;
        if (!inView) pageBox.scrollIntoView({ block: 'start' });
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, inView };`,
        (b) => b.inView,
      );
      const z = (box.right - box.left) / 300;
      // A PDF point of the 300 × 400 page on screen.
      return (x: number, y: number) => ({ x: box.left + x * z, y: box.top + (400 - y) * z });
    };
    await tool('Ink');
    let point = await at();
    await window.session.pointerActions([
      { type: 'pointerMove', ...point(40, 200) },
      { type: 'pointerDown' },
      { type: 'pointerMove', ...point(80, 215) },
      { type: 'pointerMove', ...point(120, 230) },
      { type: 'pointerUp' },
    ]);
    await window.until('the ink stroke', `return document.querySelectorAll('[data-page-box="1"] polyline[stroke-linejoin="round"]').length === 1;`);
    await tool('Note');
    point = await at();
    await window.session.pointerActions([{ type: 'pointerMove', ...point(200, 120) }, { type: 'pointerDown' }, { type: 'pointerUp' }]);
    await typeInPopover('Note', 'See the appendix');
    await tool('Text');
    point = await at();
    await window.session.pointerActions([{ type: 'pointerMove', ...point(60, 160) }, { type: 'pointerDown' }, { type: 'pointerUp' }]);
    await typeInPopover('Text', 'Reviewed');
    await tool('Measure');
    point = await at();
    await window.session.pointerActions([
      { type: 'pointerMove', ...point(250, 380) },
      { type: 'pointerDown' },
      { type: 'pointerMove', ...point(250, 300) },
      { type: 'pointerMove', ...point(250, 240) },
      { type: 'pointerUp' },
    ]);
    await window.until('the measurement', `return document.body.innerText.includes('\u2248 ');`);
    step('pages: marked up');

    const edited = join(work, 'book.edited.pdf');
    window.answerNext('save');
    window.pressShortcut('ctrl+s');
    await waitFor(`${edited} to be written`, () => existsSync(edited));
    await window.until(
      'the tab to hold the saved copy',
      `return document.querySelector('[role=tab][aria-selected=true]')?.getAttribute('title') === 'book.edited.pdf';`,
    );
    run('qpdf', ['--check', edited]);
    // The free text's appearance is read with its page.
    expect(pageTexts(edited)).toEqual(['Page 1 Reviewed', 'Page 3', 'Page 4', 'Page 5', 'Appendix 1', 'Appendix 2']);
    const json = JSON.parse(run('qpdf', ['--json=2', '--json-key=pages', '--json-key=qpdf', edited])) as {
      pages: Array<{ object: string }>;
      qpdf: [unknown, Record<string, { value?: Record<string, unknown> }>];
    };
    const objects = json.qpdf[1];
    const value = (ref: unknown) => objects[`obj:${String(ref)}`]?.value ?? {};
    expect(json.pages.map((p) => value(p.object)['/Rotate'] ?? 0)).toEqual([0, 0, 90, 0, 0, 0]);
    const annots = json.pages.map((p) => ((value(p.object)['/Annots'] as string[] | undefined) ?? []).map((a) => value(a)['/Subtype']).sort());
    expect(annots).toEqual([['/FreeText', '/Ink', '/Text', '/Widget'], [], [], [], [], []]);
    expect(run('qpdf', ['--list-attachments', edited])).toContain('notes.txt');
    expect(run('pdftotext', [edited, '-'])).not.toContain('\u2248');
    step('pages: saved');

    // Pages 2–3 printed to a file through the print dialog's file printer: a two-page subset.
    const printed = join(work, 'printed.pdf');
    window.pressShortcut('ctrl+p');
    await window.until('the print dialog', `return document.querySelector('input[aria-label="Page range"]') !== null;`);
    await window.session.sendKeys(await window.session.find('css selector', 'input[aria-label="Page range"]'), '2-3');
    await window.until(
      'the subset note',
      `return document.querySelector('[role=dialog]')?.textContent.includes('A page subset is a new, UNSEALED PDF') === true;`,
    );
    window.answerNext(`print ${printed}`);
    await window.session.click(await window.session.find('xpath', "//div[@role='dialog']//button[normalize-space()='Print']"));
    const pdfPages = () => {
      try {
        return Number(/^Pages:\s+(\d+)$/m.exec(run('pdfinfo', [printed]))?.[1] ?? 0);
      } catch {
        return 0; // Not there yet, or not written whole yet.
      }
    };
    expect(await waitFor(`${printed} to be printed`, pdfPages)).toBe(2);
    expect(pageTexts(printed)).toEqual(['Page 3', 'Page 4']);
    await window.until('the print dialog to close', `return document.querySelector('input[aria-label="Page range"]') === null;`);
    step('pages: printed');

    // Three checked pages as PNGs into a folder that holds the first one's name already.
    const folder = join(work, 'png');
    mkdirSync(folder);
    writeFileSync(join(folder, 'book.edited-page-1.png'), 'taken');
    await checkPages('1-3', 3);
    window.answerNext(`open ${folder}`);
    await window.menu('export_png');
    await window.until('the export notice', `return document.body.innerText.includes('Exported 3 PNG(s) \u2192 ${folder}');`);
    const size = (name: string) => /PNG image data, (\d+ x \d+)/.exec(run('file', [join(folder, name)]))?.[1];
    expect(readdirSync(folder).sort()).toEqual(['book.edited-page-1 (2).png', 'book.edited-page-1.png', 'book.edited-page-2.png', 'book.edited-page-3.png']);
    expect(['book.edited-page-1 (2).png', 'book.edited-page-2.png', 'book.edited-page-3.png'].map(size)).toEqual(['600 x 800', '600 x 800', '800 x 600']);
    step('pages: exported');

    // Pages 1 and 3 extracted into a copy of their own.
    await checkPages('1, 3', 2);
    window.answerNext('save');
    await window.session.click(await window.session.find('xpath', `${sidebar}//button[normalize-space()='Extract (2)']`));
    const extracted = join(work, 'book.edited.pages.pdf');
    await waitFor(`${extracted} to be written`, () => existsSync(extracted));
    run('qpdf', ['--check', extracted]);
    expect(pageTexts(extracted)).toEqual(['Page 1 Reviewed', 'Page 4']);
  });
});
