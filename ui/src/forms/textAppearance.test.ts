// @vitest-environment node
import { layoutMultilineText, PDFDocument, StandardFonts, TextAlignment, type PDFFont } from 'pdf-lib';
import { beforeAll, describe, expect, it } from 'vitest';
import { fillForm } from './forms';
import { firstPageText, qpdfCheck } from './testPdfs';
import { autoFontSize, breakLines } from './textAppearance';

let helvetica: PDFFont;
beforeAll(async () => {
  helvetica = await (await PDFDocument.create()).embedFont(StandardFonts.Helvetica);
});

const words = (n: number) => Array.from({ length: n }, (_, i) => ['alpha', 'be', 'gamma', 'delta-epsilon', 'z'][i % 5]).join(' ');

describe('breakLines', () => {
  // pdf-lib's own layout is the oracle where it is sound: the same lines, in one pass.
  it.each<[string, string, number, number]>([
    ['one short line', 'Hello world', 200, 10],
    ['wrapped words', words(60), 150, 10],
    ['paragraphs, an empty one among them', `${words(12)}\n\n${words(7)}\r${words(3)}`, 120, 9],
    ['tabs become four spaces', `a\tb ${words(20)}`, 90, 12],
    ['spaces kept at the start of a paragraph', `   indented ${words(9)}`, 80, 8],
  ])('%s breaks as pdf-lib does', (_, text, width, size) => {
    const theirs = layoutMultilineText(text, { alignment: TextAlignment.Left, fontSize: size, font: helvetica, bounds: { x: 0, y: 0, width, height: 1e6 } });
    expect(breakLines(text, width, size, helvetica)).toEqual(theirs.lines.map((l) => l.text));
  });

  it('puts a word wider than the box on a line of its own and goes on with the rest', () => {
    const long = 'W'.repeat(40);
    const rest = 'and then the rest of it goes on for a while';
    const lines = breakLines(`${long} ${rest}`, 100, 10, helvetica);
    expect(lines[0]).toBe(long);
    expect(lines.slice(1).join(' ')).toBe(rest);
    expect(lines.length).toBeGreaterThan(2);
    for (const line of lines.slice(1)) expect(helvetica.widthOfTextAtSize(line, 10)).toBeLessThan(100);
  });

  it.each([1_000, 10_000, 50_000])('measures each of %i characters a bounded number of times', (n) => {
    let measured = 0;
    const counting = new Proxy(helvetica, {
      get(target, key) {
        if (key === 'widthOfTextAtSize')
          return (text: string, size: number) => {
            measured += text.length;
            return target.widthOfTextAtSize(text, size);
          };
        const value = Reflect.get(target, key) as unknown;
        return typeof value === 'function' ? (value as (...a: unknown[]) => unknown).bind(target) : value;
      },
    });
    const text = words(n).slice(0, n);
    const lines = breakLines(text, 300, 10, counting);
    expect(lines.join(' ').replace(/\s+/g, ' ')).toBe(text.replace(/\s+/g, ' '));
    // One pass to place the breaks and one to check each line: never the rest of the text per line.
    expect(measured).toBeLessThanOrEqual(3 * n);
  });
});

describe('autoFontSize', () => {
  it.each<[string, string, number, number]>([
    ['a short answer', 'Yes', 200, 40],
    ['a paragraph', words(80), 250, 120],
    ['more text than the box holds at the smallest size', words(150), 120, 20],
  ])('%s takes the size pdf-lib would', (_, text, width, height) => {
    const theirs = layoutMultilineText(text, { alignment: TextAlignment.Left, fontSize: 0, font: helvetica, bounds: { x: 0, y: 0, width, height } });
    expect(autoFontSize(text, width, height, helvetica)).toBe(theirs.fontSize);
  });
});

describe('a long multi-line answer', () => {
  it('is filled, drawn and read back from the page', async () => {
    const doc = await PDFDocument.create();
    const page = doc.addPage([600, 800]);
    const notes = doc.getForm().createTextField('notes');
    notes.enableMultiline();
    notes.addToPage(page, { x: 40, y: 200, width: 500, height: 560 });
    // An automatic size, as most forms ask of their long fields.
    for (const owner of [notes.acroField, ...notes.acroField.getWidgets()]) owner.setDefaultAppearance('0 g\n/Helvetica 0 Tf');
    const value = `Opening line ${words(2_000)}`;
    const filled = await fillForm(await doc.save({ updateFieldAppearances: false }), { notes: value }, true);
    expect(filled.unencodable).toEqual([]);
    expect(filled.flattened).toBe(true);
    qpdfCheck(filled.bytes);
    expect(firstPageText(filled.bytes)).toContain('Opening line alpha be gamma');
  });
});
