// What a person marks on a page reaches the file they send, drawn where they
// put it and judged as what it is, in the real window: a highlight, a box
// and a note at the page's edge on a pdfTeX file, delivered Safe to Send
// with only the region's words gone; a LibreOffice form's typed values and a
// typed signature drawn by poppler; a signed document's Apply & verify,
// which says first that the output will not carry the signature. Every file
// written is judged by rendering it with pdftoppm and reading it with
// pdftotext, never by the window's pixels.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PDFDocument } from 'pdf-lib';
import { afterAll, describe, expect, it } from 'vitest';
import { libreOfficeForm, pdftexSource, texEscape } from '../producers';
import { ACTIVE_TAB, ProgramWindow, signedPdf, waitFor, workDir } from './window';

type Box = { left: number; top: number; right: number; bottom: number };
/** A box on a page in points from its top-left corner, as pdftotext -bbox and a 72 dpi drawing count. */
type PageBox = { x0: number; y0: number; x1: number; y1: number };
type Pixel = [number, number, number];

const RESULT_LOOK = `document.querySelector('[data-testid="result-v2"] [data-testid="check-banner"]')?.dataset.look ?? ''`;
const pdftext = (path: string) => execFileSync('pdftotext', [path, '-'], { encoding: 'utf8' });

/** Each word pdftotext reads on the first page, with its box, and the page's size. */
function wordsOf(path: string): { width: number; height: number; words: Array<{ text: string } & PageBox> } {
  const html = execFileSync('pdftotext', ['-bbox', '-f', '1', '-l', '1', path, '-'], { encoding: 'utf8' });
  const page = /<page width="([\d.]+)" height="([\d.]+)"/.exec(html)!;
  const words = [...html.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({
    x0: Number(m[1]),
    y0: Number(m[2]),
    x1: Number(m[3]),
    y1: Number(m[4]),
    text: m[5]!,
  }));
  return { width: Number(page[1]), height: Number(page[2]), words };
}

/** The box around the words |first| … |last| of one line, as pdftotext reads them. */
function lineBox(path: string, first: string, last: string): PageBox {
  const { words } = wordsOf(path);
  const a = words.find((w) => w.text === first)!;
  const b = words.find((w) => w.text === last && Math.abs(w.y0 - a.y0) < 2)!;
  return { x0: a.x0, y0: Math.min(a.y0, b.y0), x1: b.x1, y1: Math.max(a.y1, b.y1) };
}

/** The first page as poppler draws it at 72 dpi: one pixel a point. */
function drawing(path: string): { width: number; pixel: (x: number, y: number) => Pixel; height: number } {
  const ppm = execFileSync('pdftoppm', ['-r', '72', '-f', '1', '-l', '1', path], { maxBuffer: 1 << 26 });
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 40).toString('latin1'))!;
  const width = Number(header[1]);
  const pixels = ppm.subarray(header[0].length);
  const pixel = (x: number, y: number): Pixel => {
    const at = (y * width + x) * 3;
    return [pixels[at]!, pixels[at + 1]!, pixels[at + 2]!];
  };
  return { width, height: Number(header[2]), pixel };
}

/** The share of |box| on the first page that poppler draws as |test| says. */
function drawnShare(path: string, box: PageBox, test: (p: Pixel) => boolean): number {
  const { pixel } = drawing(path);
  let hits = 0;
  let all = 0;
  for (let y = Math.floor(box.y0); y < Math.ceil(box.y1); y++)
    for (let x = Math.floor(box.x0); x < Math.ceil(box.x1); x++) {
      all++;
      if (test(pixel(x, y))) hits++;
    }
  return all > 0 ? hits / all : 0;
}

/** Where on the first page poppler draws pixels |test| accepts: their bounds and how many. */
function drawnWhere(path: string, test: (p: Pixel) => boolean): PageBox & { count: number } {
  const { width, height, pixel } = drawing(path);
  const found = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity, count: 0 };
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      if (!test(pixel(x, y))) continue;
      found.count++;
      found.x0 = Math.min(found.x0, x);
      found.y0 = Math.min(found.y0, y);
      found.x1 = Math.max(found.x1, x + 1);
      found.y1 = Math.max(found.y1, y + 1);
    }
  return found;
}

const yellowish = ([r, g, b]: Pixel) => r > 200 && g > 200 && r - b > 40;
const greenish = ([r, g, b]: Pixel) => g > r + 40 && g > b + 40;
const inked = ([r, g, b]: Pixel) => 0.299 * r + 0.587 * g + 0.114 * b < 160;

const step = (name: string) => console.log(`page journey: ${name}`);

describe('what a person marks, drawn and judged in the file they send', () => {
  let window: ProgramWindow | undefined;
  let run = 'page';
  const dir = workDir('page-');
  afterAll(async () => {
    await window?.close(run);
  });

  const w = () => window!;
  const start = async (name: string) => {
    if (window !== undefined) await window.close(run).catch(() => undefined);
    window = await ProgramWindow.open();
    run = name;
  };
  const find = (xpath: string) => w().session.find('xpath', xpath);
  // The middle of a box's height: on a page of tight lines, the margins a
  // person's drag leaves above and below reach the next line.
  const middle = (box: Box): Box => ({ ...box, top: box.top + (box.bottom - box.top) * 0.35, bottom: box.bottom - (box.bottom - box.top) * 0.35 });
  const drag = (box: Box) =>
    w().session.pointerActions([
      { type: 'pointerMove', x: Math.round(box.left), y: Math.round(box.top) },
      { type: 'pointerDown' },
      { type: 'pointerMove', x: Math.round((box.left + box.right) / 2), y: Math.round((box.top + box.bottom) / 2) },
      { type: 'pointerMove', x: Math.round(box.right), y: Math.round(box.bottom) },
      { type: 'pointerUp' },
    ]);
  // Page to screen: the first page's box on screen and its width in points.
  const pageScale = async (widthPt: number) => {
    const r = (await w().settled<{ left: number; top: number; width: number } | null>(
      'the first page laid out',
      `const box = document.querySelector('[data-page-box="1"]'); if (box === null) return null;
       const r = box.getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width };`,
      (found) => found !== null && found.width > 0,
    ))!;
    const z = r.width / widthPt;
    return {
      toScreen: (x: number, y: number) => ({ x: Math.round(r.left + x * z), y: Math.round(r.top + y * z) }),
    };
  };
  // The box on screen of a line from its first two words to its last two (each pair one text item).
  const lineOnScreen = async (start: [string, string], end: [string, string]): Promise<Box> => {
    const a = await w().wordsBox(1, ...start);
    const b = await w().wordsBox(1, ...end);
    return { left: Math.min(a.left, b.left), top: Math.min(a.top, b.top), right: Math.max(a.right, b.right), bottom: Math.max(a.bottom, b.bottom) };
  };
  // Marks the words for removal; a producer's kerned line may give a box a word.
  const markRegion = async (first: string, last: string) => {
    await w().chooseTool('Redact');
    await drag(middle(await w().wordsBox(1, first, last)));
    await w().settled<number>(
      `pending regions over ${first} ${last}`,
      `return document.querySelectorAll('[data-testid="pending-region"]').length;`,
      (n) => n > 0,
    );
  };

  it('delivers a pdfTeX file with a highlight, a box around a region and a note at the right edge Safe to Send, each drawn where it was put', async () => {
    await start('page-marks');
    // A plain pdfTeX letter: no bookmarks or links, whose titles a reader would have to review.
    const lines = ['Account holder Zed Quill of Harbour Lane', 'The harbour office ledger is enclosed for review'];
    const source = pdftexSource(
      dir,
      `\\documentclass[10pt]{article}\\setlength{\\parindent}{0pt}\\pagestyle{empty}\\begin{document}\n${lines.map(texEscape).join('\\par\\bigskip\n')}\\par\n\\end{document}\n`,
      'marked',
    );
    const output = join(dir, 'marked.redacted.pdf');
    const { width } = wordsOf(source);
    await w().openDocument(source, 'marked.pdf');

    step('highlight');
    await w().chooseTool('Highlight');
    await drag(middle(await lineOnScreen(['The', 'harbour'], ['for', 'review'])));
    await w().until(
      'the highlight',
      `return document.querySelectorAll('[data-page-box="1"] [data-annotation-kind="highlight"], [data-page-box="1"] rect[fill-opacity]').length > 0;`,
    );

    step('box');
    await w().chooseTool('Shape');
    await w().session.click(await find("//div[@aria-label='Colour']/button[@aria-label='Green color']"));
    const holder = await lineOnScreen(['Account', 'holder'], ['Harbour', 'Lane']);
    const around: Box = { left: holder.left - 20, top: holder.top - 15, right: holder.right + 20, bottom: holder.bottom + 15 };
    await drag(around);
    await w().until('the box', `return document.querySelectorAll('[data-page-box="1"] rect[stroke], [data-page-box="1"] ellipse[stroke]').length > 0;`);

    step('note at the right edge');
    await w().chooseTool('Note');
    const edge = (await pageScale(width)).toScreen(width - 24, 250);
    await w().session.pointerActions([{ type: 'pointerMove', ...edge }, { type: 'pointerDown' }, { type: 'pointerUp' }]);
    await w().session.sendKeys(await find("//textarea[@aria-label='Note']"), 'Check this with the clerk before Friday');
    await w().clickButton('Add');

    step('region inside the box');
    await markRegion('Zed', 'Quill');
    w().answerNext(`save ${output}`);
    await w().applyAndVerify();
    const look = await w().until<string>('the delivered result', `return ${ACTIVE_TAB} === 'marked.redacted.pdf' ? ${RESULT_LOOK} : '';`, (l) => l !== '');
    expect(look, await w().explain()).toBe('safe');

    step('judged on disk');
    const text = pdftext(output);
    expect(text).not.toMatch(/Zed|Quill/);
    expect(text).toContain('Harbour Lane');
    // The note's words, whole, every one inside the page.
    expect(text.replace(/\s+/g, ' ')).toContain('Check this with the clerk before Friday');
    const written = wordsOf(output);
    for (const word of written.words) expect(word.x1, word.text).toBeLessThanOrEqual(written.width);
    // The highlight's yellow over its line; the box's green outline kept around the region inside it.
    expect(drawnShare(output, lineBox(source, 'The', 'review'), yellowish)).toBeGreaterThan(0.3);
    // The green box is drawn whole around the line whose words the region inside it took.
    const line = lineBox(source, 'Account', 'Lane');
    const green = drawnWhere(output, greenish);
    expect(green.count).toBeGreaterThan(2 * (line.x1 - line.x0));
    expect([green.x0 < line.x0, green.y0 < line.y0, green.x1 > line.x1, green.y1 > line.y1]).toEqual([true, true, true, true]);
    // Nothing of the person's markup was left out, so the result names none.
    const said = await w().session.execute<string>(`return document.querySelector('[data-testid="result-v2"]')?.textContent ?? '';`);
    expect(said).not.toContain('Your own markup was left out');
  });

  it('draws a LibreOffice form’s typed values and a typed signature in the output, as poppler renders it', async () => {
    await start('page-form');
    const source = libreOfficeForm(dir, 'Claim reference 4711', [
      { name: 'name', size: 30 },
      { name: 'city', size: 20, maxLength: 12 },
    ]);
    const output = join(dir, 'writer-form.redacted.pdf');
    const { width } = wordsOf(source);
    await w().openDocument(source, 'writer-form.pdf');

    step('typed signature');
    await w().chooseTool('Sign');
    await w().session.sendKeys(await find("//input[@aria-label='Typed signature']"), 'Ann Example');
    await w().session.click(await find("//section[@aria-label='Visible signatures']//button[normalize-space()='Create']"));
    await w().until('the signature armed', `return document.body.innerText.includes('Click the page to place it.');`);
    const scale = await pageScale(width);
    const target = scale.toScreen(72, 300);
    await w().session.pointerActions([{ type: 'pointerMove', ...target }, { type: 'pointerDown' }, { type: 'pointerUp' }]);
    await w().until<number>('the placed signature', `return document.querySelectorAll('[data-testid="placed-signature"]').length;`, (n) => n === 1);
    // Where it stands on the page, in points, as the window shows it.
    const placed = await w().settled<PageBox>(
      'the placed signature at rest',
      `const page = document.querySelector('[data-page-box="1"]').getBoundingClientRect();
       const s = document.querySelector('[data-testid="placed-signature"]').getBoundingClientRect();
       const z = page.width / ${width};
       return { x0: (s.left - page.left) / z, y0: (s.top - page.top) / z, x1: (s.right - page.left) / z, y1: (s.bottom - page.top) / z };`,
    );

    step(`typed values, the signature placed at ${JSON.stringify(placed)}`);
    await w().menu('panel_form');
    const field = (name: string) => `//aside[@aria-label='Form fields']//input[@aria-label='${name}']`;
    await w().until('the fields ready', `return document.querySelectorAll('aside[aria-label="Form fields"] input[type=text]:not(:disabled)').length === 2;`);
    await w().session.sendKeys(await find(field('name')), 'Ann Example');
    await w().session.sendKeys(await find(field('city')), 'Springfield Falls');
    // Typing stops at the field's limit, which the panel says.
    const city = await w().until<string>(
      'the city typed to its limit',
      `return document.evaluate(${JSON.stringify(field('city'))}, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.value ?? '';`,
      (v) => v.length === 12,
    );
    expect(city).toBe('Springfield ');
    expect(await w().session.execute<string>(`return document.querySelector('aside[aria-label="Form fields"]').textContent;`)).toContain(
      'At most 12 characters.',
    );

    step('delivered');
    await markRegion('reference', '4711');
    w().answerNext('click Apply', `save ${output}`);
    await w().applyAndVerify();
    const look = await w().until<string>('the delivered result', `return ${ACTIVE_TAB} === 'writer-form.redacted.pdf' ? ${RESULT_LOOK} : '';`, (l) => l !== '');
    // The typed values' appearances are what every viewer draws, so the output's check sees them show.
    expect(look, await w().explain()).toBe('safe');

    step('judged on disk');
    expect(pdftext(output)).not.toContain('4711');
    // pdftoppm draws both typed values, in their fields, and the typed signature where it was placed.
    const { height } = wordsOf(output);
    const fields = (await PDFDocument.load(readFileSync(output))).getForm().getFields();
    expect(fields.map((f) => f.getName()).sort()).toEqual(['city', 'name']);
    for (const f of fields) {
      const { x, y, width: w, height: h } = f.acroField.getWidgets()[0]!.getRectangle();
      expect(drawnShare(output, { x0: x + 2, y0: height - (y + h) + 2, x1: x + w - 2, y1: height - y - 2 }, inked), f.getName()).toBeGreaterThan(0.02);
    }
    // The typed signature inks the box it was placed in beyond what the page held there.
    expect(drawnShare(output, placed, inked) - drawnShare(source, placed, inked), JSON.stringify(placed)).toBeGreaterThan(0.02);
  });

  it('says before the file chooser that a signed document’s output will not carry its signature, and continues or stops as asked', async () => {
    await start('page-signed');
    const source = join(dir, 'signed.pdf');
    writeFileSync(source, await signedPdf(['Agreement with Jane Doe', 'Keep this line']));
    const output = join(dir, 'signed.redacted.pdf');
    await w().openDocument(source, 'signed.pdf');
    await markRegion('Jane', 'Doe');

    step('stop');
    let before = w().shown().length;
    w().answerNext('click Stop');
    await w().applyAndVerify();
    const question = await w().nextShown(before);
    expect(question).toMatchObject({ kind: 'message', title: 'Signed document', answer: 'click Stop' });
    expect(question.text).toContain('The redacted copy cannot carry that signature');
    await w().until(
      'Apply & verify ready again',
      `return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Apply & verify' && !b.disabled);`,
    );
    expect(w().shown()).toHaveLength(before + 1);

    step('continue');
    before = w().shown().length;
    w().answerNext('click Continue without the signature', `save ${output}`);
    await w().applyAndVerify();
    expect(await w().nextShown(before)).toMatchObject({ kind: 'message', title: 'Signed document' });
    expect(await w().nextShown(before + 1)).toMatchObject({ kind: 'file' });
    await waitFor('the output written', () => existsSync(output));
    await w().until<string>('the delivered result', `return ${ACTIVE_TAB} === 'signed.redacted.pdf' ? ${RESULT_LOOK} : '';`, (l) => l !== '');
    const text = pdftext(output);
    expect(text).not.toMatch(/Jane|Doe/);
    expect(text).toContain('Keep this line');
    expect(execFileSync('qpdf', ['--qdf', '--object-streams=disable', output, '-'], { encoding: 'latin1' })).not.toMatch(/\/Type \/Sig\b/);
  });
});
