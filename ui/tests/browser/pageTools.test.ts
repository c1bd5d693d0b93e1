// The page tools in the built interface, driven by the pointer: what each
// gesture leaves on the page, and the saved copy judged by qpdf and pdftotext,
// on an upright page and on a page turned by /Rotate 90.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { degrees, PDFDocument, StandardFonts } from 'pdf-lib';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, startHarness, type Harness, type OpenedApp } from './harness';
import { base64, manyPages } from './pdfs';

let harness: Harness;
let dir: string;
beforeAll(async () => {
  harness = await startHarness();
  dir = mkdtempSync(join(tmpdir(), 'veskar-page-tools-'));
});
afterAll(async () => {
  await harness.close();
  rmSync(dir, { recursive: true, force: true });
});

/** One 300 × 400 page turned a quarter clockwise, with a line of text. */
async function turnedPage(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([300, 400]);
  page.drawText('Turned sheet', { x: 40, y: 340, size: 18, font });
  page.setRotation(degrees(90));
  return doc.save();
}

async function openDocument(bytes: Uint8Array, name: string): Promise<OpenedApp> {
  const app = await openApp(harness, { read_file_bytes: { bytes: base64(bytes) }, pick_save_path: { value: `/d/${name}.edited.pdf` } });
  await app.page.getByRole('button', { name: 'Open a document' }).waitFor();
  await app.page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'plugin:event|listen').length >= 4);
  // Narrow and tall: the page fitted to the width is in view whole, so every point can be reached.
  await app.page.setViewportSize({ width: 640, height: 1400 });
  await app.emit('open-document', `/d/${name}.pdf`);
  await app.page.locator('[data-page-box="1"] [data-testid="page-tools"]').waitFor();
  return app;
}

/**
 * Screen positions of PDF points on page 1, whose unturned size is |w| × |h|,
 * read when asked: a tool's bar shifts the page as it comes and goes.
 */
function pageMapping(page: Page, w: number, h: number, rotation: 0 | 90) {
  const box = async () => (await page.locator('[data-page-box="1"]').boundingBox())!;
  return {
    zoom: async () => (await box()).width / (rotation === 0 ? w : h),
    toScreen: async ([x, y]: [number, number]) => {
      const b = await box();
      const z = b.width / (rotation === 0 ? w : h);
      return rotation === 0 ? { x: b.x + x * z, y: b.y + (h - y) * z } : { x: b.x + y * z, y: b.y + x * z };
    },
    /** A point |sx|, |sy| pixels from the drawn page's top-left corner. */
    screen: async (sx: number, sy: number) => {
      const b = await box();
      return { x: b.x + sx, y: b.y + sy };
    },
  };
}

const tool = (page: Page, name: string) => page.getByRole('group', { name: 'Tool' }).getByRole('button', { name, exact: true }).click();

async function drag(page: Page, from: { x: number; y: number }, to: { x: number; y: number }, steps = 8) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await page.mouse.up();
}

/**
 * Drags a resize handle by |dx| pixels and reads |shown| while the button is
 * still down, then releases: what the page showed before the release.
 */
async function resizeHeld<T>(page: Page, handleName: string, dx: number, shown: () => Promise<T>): Promise<T> {
  const handle = (await page.getByRole('slider', { name: handleName }).boundingBox())!;
  await page.mouse.move(handle.x + 5, handle.y + 5);
  await page.mouse.down();
  await page.mouse.move(handle.x + 5 + dx, handle.y + 5, { steps: 8 });
  const held = await shown();
  await page.mouse.up();
  return held;
}

async function centreOf(page: Page, selector: string) {
  const b = (await page.locator(selector).first().boundingBox())!;
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

async function typeInPopover(page: Page, name: 'Note' | 'Text', text: string) {
  const popover = page.getByRole('dialog', { name });
  await popover.getByRole('textbox', { name }).fill(text);
  await popover.getByRole('button', { name: 'Add' }).click();
  await popover.waitFor({ state: 'detached' });
}

/** Saves the edited copy and returns its path on disk. */
async function saveCopy(app: OpenedApp, name: string): Promise<string> {
  const before = (await app.page.evaluate(() => window.__stub.written.length)) as number;
  await app.emit('menu', 'save');
  await app.page.waitForFunction((n) => window.__stub.written.length > n, before);
  const [file] = await app.page.evaluate(() => window.__stub.written.slice(-1));
  const path = join(dir, name);
  writeFileSync(path, Buffer.from(file!.contents, 'base64'));
  return path;
}

interface Annot {
  Subtype: string;
  Rect: number[];
  InkList?: number[][];
  Contents?: string;
}

/** The annotations of the saved file as qpdf reads them. */
function annotationsIn(path: string): Annot[] {
  execFileSync('qpdf', ['--check', path]);
  const json = JSON.parse(execFileSync('qpdf', ['--json=2', '--json-key=qpdf', path], { encoding: 'utf8' })) as {
    qpdf: [unknown, Record<string, { value?: Record<string, unknown> }>];
  };
  return Object.values(json.qpdf[1])
    .map((o) => o.value)
    .filter((v): v is Record<string, unknown> => typeof v === 'object' && v !== null && v['/Type'] === '/Annot')
    .map((v) => ({
      Subtype: String(v['/Subtype']).slice(1),
      Rect: v['/Rect'] as number[],
      InkList: v['/InkList'] as number[][] | undefined,
      Contents: typeof v['/Contents'] === 'string' ? String(v['/Contents']).replace(/^u:/, '') : undefined,
    }));
}

describe('page tools on an upright page', () => {
  it('marks up, draws, notes, types and shapes; moves, resizes, deletes with undo; measures without writing it', async () => {
    const app = await openDocument(await manyPages(2), 'sheets');
    const { page } = app;
    const { zoom, toScreen } = pageMapping(page, 300, 400, 0);
    const click = async (p: { x: number; y: number }) => page.mouse.click(p.x, p.y);

    await tool(page, 'Highlight');
    await drag(page, await toScreen([35, 362]), await toScreen([200, 332]));
    await tool(page, 'Ink');
    const ink = [await toScreen([50, 200]), await toScreen([80, 215]), await toScreen([120, 230])];
    await page.mouse.move(ink[0]!.x, ink[0]!.y);
    await page.mouse.down();
    for (const p of ink.slice(1)) await page.mouse.move(p.x, p.y, { steps: 4 });
    await page.mouse.up();
    // A single click with the ink tool draws nothing.
    await click(await toScreen([250, 50]));

    await tool(page, 'Note');
    await click(await toScreen([200, 120]));
    const notePopover = page.getByRole('dialog', { name: 'Note' });
    await notePopover.getByRole('textbox', { name: 'Note' }).fill('\u2588\u2588\u2588\u2588');
    await notePopover.getByText('4 block characters will be removed \u2014 a solid block can be mistaken for a redaction', { exact: false }).waitFor();
    expect(await notePopover.getByRole('button', { name: 'Add' }).isDisabled()).toBe(true);
    await typeInPopover(page, 'Note', 'Check (this) \\ Zo\u00eb');

    await tool(page, 'Text');
    await click(await toScreen([60, 150]));
    await page.getByRole('dialog', { name: 'Text' }).getByRole('textbox', { name: 'Text' }).fill('Typed \u4e2d');
    await page.getByText('1 character can\u2019t be embedded and will appear as ? in the saved file.').waitFor();
    await typeInPopover(page, 'Text', 'Typed here');

    await tool(page, 'Shape');
    await drag(page, await toScreen([150, 300]), await toScreen([250, 250]));
    // A slip shorter than 3 px draws nothing.
    const slip = await toScreen([20, 20]);
    await drag(page, slip, { x: slip.x + 1, y: slip.y + 1 }, 1);

    await tool(page, 'Cursor');
    const z = await zoom();
    for (const name of ['Delete highlight', 'Delete drawing', 'Delete note', 'Delete text box', 'Delete shape'])
      await page.getByRole('button', { name }).waitFor();
    expect(await page.getByRole('button', { name: /^Delete (highlight|drawing|note|text box|shape)$/ }).count()).toBe(5);

    // The note moves with the pointer; a note does not resize.
    const grabbed = await centreOf(page, '[data-testid="annotation-grab"][data-kind="note"]');
    await drag(page, grabbed, { x: grabbed.x + 30, y: grabbed.y + 40 });
    const noteHandle = (await page.getByRole('slider', { name: 'Resize note' }).boundingBox())!;
    await drag(page, { x: noteHandle.x + 5, y: noteHandle.y + 5 }, { x: noteHandle.x + 60, y: noteHandle.y + 5 });

    // The shape doubles from its top-left corner, shown at its new size before the button is let go.
    const shapeGrab = page.locator('[data-testid="annotation-grab"][data-kind="shape"]');
    await click(await centreOf(page, '[data-testid="annotation-grab"][data-kind="shape"]'));
    const unsized = (await shapeGrab.boundingBox())!;
    const held = (await resizeHeld(page, 'Resize shape', 100 * z, () => shapeGrab.boundingBox()))!;
    expect(held.x).toBeCloseTo(unsized.x, 0);
    expect(held.width - 12).toBeCloseTo(2 * (unsized.width - 12), 0);
    expect(held.height - 12).toBeCloseTo(2 * (unsized.height - 12), 0);
    expect((await shapeGrab.boundingBox())!.width).toBeCloseTo(held.width, 0);

    // Delete takes the selected drawing; undo brings it back.
    await click(await centreOf(page, '[data-testid="annotation-grab"][data-kind="ink"]'));
    await page.keyboard.press('Delete');
    await page.getByRole('button', { name: 'Delete drawing' }).waitFor({ state: 'detached' });
    await page.keyboard.press('Control+z');
    await page.getByRole('button', { name: 'Delete drawing' }).waitFor();

    // A 360-point distance at the page's scale, then at 1:100.
    await tool(page, 'Measure');
    await drag(page, await toScreen([280, 20]), await toScreen([280, 380]));
    await page.getByText('\u2248 12.7 cm').waitFor();
    await page.getByRole('button', { name: /^Set scale/ }).click();
    await page.getByRole('menuitem', { name: '1:100', exact: true }).click();
    await page.getByText('\u2248 12.7 m', { exact: true }).waitFor();
    await page.getByText('Scale: 1 m = 28.3 pt').waitFor();
    await page.getByText('1 measurement', { exact: true }).waitFor();

    const saved = await saveCopy(app, 'sheets.edited.pdf');
    const annots = annotationsIn(saved);
    expect(annots.map((a) => a.Subtype).sort()).toEqual(['FreeText', 'Highlight', 'Ink', 'Square', 'Text']);
    const note = annots.find((a) => a.Subtype === 'Text')!;
    expect(note.Contents).toBe('Check (this) \\ Zo\u00eb');
    // Moved by (30, 40) px: right and down on the page.
    expect(note.Rect[0]).toBeCloseTo(200 + 30 / z, 0);
    expect(note.Rect[3]).toBeCloseTo(120 - 40 / z, 0);
    const square = annots.find((a) => a.Subtype === 'Square')!;
    expect(square.Rect.map((v) => Math.round(v))).toEqual([148, 198, 352, 302]);
    const text = execFileSync('pdftotext', ['-layout', saved, '-'], { encoding: 'utf8' });
    expect(text).toContain('Sheet 1 of 2');
    expect(text).not.toContain('\u2248');
    expect(await app.violations()).toEqual([]);
    await app.context.close();
  });
});

describe('page tools on a page turned by /Rotate 90', () => {
  it('leaves an ink stroke, a moved note and a resized box where the pointer put them', async () => {
    const app = await openDocument(await turnedPage(), 'turned');
    const { page } = app;
    const { toScreen, screen } = pageMapping(page, 300, 400, 90);
    // Where things went, relative to the drawn page, read back the same way.
    const relative = async (p: { x: number; y: number }) => {
      const origin = await screen(0, 0);
      return { x: p.x - origin.x, y: p.y - origin.y };
    };

    await tool(page, 'Ink');
    const stroke = [await screen(40, 40), await screen(90, 60), await screen(140, 70)];
    await page.mouse.move(stroke[0]!.x, stroke[0]!.y);
    await page.mouse.down();
    for (const p of stroke.slice(1)) await page.mouse.move(p.x, p.y, { steps: 4 });
    await page.mouse.up();

    await tool(page, 'Note');
    const noteAt = await screen(200, 150);
    await page.mouse.click(noteAt.x, noteAt.y);
    await typeInPopover(page, 'Note', 'Turned note');

    await tool(page, 'Shape');
    await drag(page, await screen(60, 200), await screen(160, 260));

    await tool(page, 'Cursor');
    const grabbed = await centreOf(page, '[data-testid="annotation-grab"][data-kind="note"]');
    await drag(page, grabbed, { x: grabbed.x + 50, y: grabbed.y + 20 });
    const shapeAt = await centreOf(page, '[data-testid="annotation-grab"][data-kind="shape"]');
    await page.mouse.click(shapeAt.x, shapeAt.y);
    const handle = (await page.getByRole('slider', { name: 'Resize shape' }).boundingBox())!;
    await drag(page, { x: handle.x + 5, y: handle.y + 5 }, { x: handle.x + 5 + 100, y: handle.y + 5 });

    const annots = annotationsIn(await saveCopy(app, 'turned.edited.pdf'));
    const near = (p: { x: number; y: number }, q: { x: number; y: number }) => {
      expect(Math.abs(p.x - q.x)).toBeLessThan(1.5);
      expect(Math.abs(p.y - q.y)).toBeLessThan(1.5);
    };
    const at = async (p: [number, number]) => relative(await toScreen(p));
    // The stroke's first and last points are under the pointer's.
    const inkList = annots.find((a) => a.Subtype === 'Ink')!.InkList![0]!;
    near(await at([inkList[0]!, inkList[1]!]), { x: 40, y: 40 });
    near(await at([inkList.at(-2)!, inkList.at(-1)!]), { x: 140, y: 70 });
    // The note's anchor went where the pointer took it.
    const note = annots.find((a) => a.Subtype === 'Text')!;
    near(await at([note.Rect[0]!, note.Rect[3]!]), { x: 250, y: 170 });
    // The box kept its top-left corner on screen and grew to twice its 100 px width.
    const square = annots.find((a) => a.Subtype === 'Square')!;
    const corners = [await at([square.Rect[0]! + 2, square.Rect[1]! + 2]), await at([square.Rect[2]! - 2, square.Rect[3]! - 2])];
    near({ x: Math.min(corners[0]!.x, corners[1]!.x), y: Math.min(corners[0]!.y, corners[1]!.y) }, { x: 60, y: 200 });
    near({ x: Math.abs(corners[0]!.x - corners[1]!.x), y: Math.abs(corners[0]!.y - corners[1]!.y) }, { x: 200, y: 120 });
    await app.context.close();
  });
});

describe('placed signatures on the page', () => {
  it('moves, resizes and deletes a placed image; Save asks before it covers text and writes nothing when declined', async () => {
    const { pngBytes } = await import('../../src/edit/testPdfs');
    const png = Buffer.from(pngBytes(16, 8, () => [0, 0, 0, 255])).toString('base64');
    const library = JSON.stringify({
      v: 1,
      signatures: [
        { id: 'img', name: 'Image signature', createdAt: '2026-12-16T05:00:00Z', aspect: 0.5, kind: 'image', dataUrl: `data:image/png;base64,${png}` },
      ],
    });
    const app = await openApp(harness, {
      read_file_bytes: { bytes: base64(await manyPages(2)) },
      read_signatures: { value: library },
      pick_save_path: { value: '/d/signed.edited.pdf' },
    });
    const { page } = app;
    await page.getByRole('button', { name: 'Open a document' }).waitFor();
    await page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'plugin:event|listen').length >= 4);
    await page.setViewportSize({ width: 900, height: 1400 });
    await app.emit('open-document', '/d/signed.pdf');
    await page.locator('[data-page-box="1"] [data-testid="page-tools"]').waitFor();
    // At actual size the page fits beside the signature panel.
    await app.emit('menu', 'zoom_actual');
    await page.waitForFunction(() => document.querySelector('[data-page-box="1"]')?.getBoundingClientRect().width === 300);
    const { toScreen } = pageMapping(page, 300, 400, 0);

    await tool(page, 'Sign');
    await page.getByRole('button', { name: 'Use signature Image signature' }).click();
    // Placed with its top-left corner at the click, over the line of text.
    await page.mouse.click(...(Object.values(await toScreen([30, 370])) as [number, number]));
    const placed = page.getByTestId('placed-signature');
    await placed.waitFor();
    const before = (await placed.boundingBox())!;

    const grab = { x: before.x + before.width / 2, y: before.y + before.height / 2 };
    await drag(page, grab, { x: grab.x + 10, y: grab.y + 10 });
    // The new size shows while the handle is held, and stays once it is let go.
    const held = (await resizeHeld(page, 'Resize placed signature Image signature', 20, () => placed.boundingBox()))!;
    const after = (await placed.boundingBox())!;
    expect(held).toEqual(after);
    expect(after.x - before.x).toBeCloseTo(10, 0);
    expect(after.width - before.width).toBeCloseTo(20, 0);
    expect(after.height / after.width).toBeCloseTo(before.height / before.width, 2);
    // Still one placement: neither gesture placed another.
    expect(await placed.count()).toBe(1);

    await page.getByRole('button', { name: 'Remove placed signature Image signature' }).click();
    await placed.waitFor({ state: 'detached' });
    await page.keyboard.press('Control+z');
    await placed.waitFor();

    await app.emit('menu', 'save');
    await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'plugin:dialog|message'));
    const [asked] = await app.calls('plugin:dialog|message');
    expect(String(asked!.args.message)).toMatch(/^1 image covers 1 text run on page 1\./);
    // The question was declined: nothing was picked or written.
    expect(await app.calls('pick_save_path')).toEqual([]);
    expect(await app.calls('write_file_bytes')).toEqual([]);

    // Moved clear of the text, the copy is written without a question, the image on its page.
    await tool(page, 'Cursor');
    const now = (await placed.boundingBox())!;
    await drag(page, { x: now.x + now.width / 2, y: now.y + now.height / 2 }, await toScreen([150, 120]));
    const path = await saveCopy(app, 'signed.edited.pdf');
    expect(await app.calls('plugin:dialog|message')).toHaveLength(1);
    execFileSync('qpdf', ['--check', path]);
    expect(execFileSync('pdfimages', ['-list', path], { encoding: 'utf8' })).toMatch(/^\s+1\s+\d+\s+image\s+16\s+8\s/m);
    await app.context.close();
  });
});

describe('measuring on the page', () => {
  it('calibrates from a segment, finishes perimeters and areas by Enter or double click, and Escape abandons', async () => {
    const app = await openDocument(await manyPages(1), 'plan');
    const { page } = app;
    const { toScreen } = pageMapping(page, 300, 400, 0);
    await tool(page, 'Measure');
    const modes = page.getByRole('group', { name: 'Measuring mode' });

    await modes.getByRole('button', { name: 'Calibrate' }).click();
    await drag(page, await toScreen([50, 50]), await toScreen([50, 333.46]));
    const popover = page.getByRole('dialog', { name: 'Calibrate' });
    await popover.getByText('This segment is:').waitFor();
    expect(await popover.getByRole('button', { name: 'Set' }).isDisabled()).toBe(true);
    await popover.getByRole('textbox', { name: 'Segment length' }).fill('10');
    await popover.getByRole('combobox', { name: 'Segment unit' }).selectOption('cm');
    await popover.getByRole('textbox', { name: 'Segment length' }).press('Enter');
    await popover.waitFor({ state: 'detached' });
    await page.getByText(/^Scale: 1 cm = 28\.\d pt$/).waitFor();
    expect(await page.getByRole('combobox', { name: 'Measurement display unit' }).inputValue()).toBe('cm');

    // A perimeter of two vertices, finished with Enter.
    await modes.getByRole('button', { name: 'Perimeter' }).click();
    for (const p of [await toScreen([100, 300]), await toScreen([200, 300])]) await page.mouse.click(p.x, p.y);
    await page.keyboard.press('Enter');
    await page.getByTestId('measurement-label').first().waitFor();

    // An area abandoned with Escape leaves nothing; one finished by a double click stays.
    await modes.getByRole('button', { name: 'Area' }).click();
    for (const p of [await toScreen([100, 200]), await toScreen([200, 200])]) await page.mouse.click(p.x, p.y);
    await page.keyboard.press('Escape');
    const corners = [await toScreen([100, 200]), await toScreen([200, 200]), await toScreen([200, 100])];
    for (const p of corners.slice(0, 2)) await page.mouse.click(p.x, p.y);
    await page.mouse.dblclick(corners[2]!.x, corners[2]!.y);
    await page.getByText(/^\u2248 \d+\.\d+ cm\u00b2$/).waitFor();
    expect(await page.getByTestId('measurement-label').count()).toBe(2);
    await page.getByText('2 measurements', { exact: true }).waitFor();

    // Each one goes with its own handle; Clear takes the rest.
    await page.getByRole('button', { name: 'Delete measurement' }).first().click();
    await page.getByText('1 measurement', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Clear', exact: true }).click();
    await page.getByText('0 measurements', { exact: true }).waitFor();
    await app.context.close();
  });
});
