// @vitest-environment node
import { PDFDict, PDFDocument, PDFName, PDFString } from 'pdf-lib';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Annotation } from './annotations';
import { getDocument } from 'pdfjs-dist';
import { num, ownAnnotationRefs, readOwnAnnotations, writeAnnotations } from './annotationPdf';
import { fontBytes, LIBERATION_SANS, qpdfCheck, qpdfObjects, textPages } from './testPdfs';

const red = { r: 0.9, g: 0.13, b: 0.13 };
const every: Annotation[] = [
  {
    id: 'h',
    page: 0,
    kind: 'highlight',
    quads: [
      { x: 40, y: 298, width: 80, height: 16 },
      { x: 40, y: 280, width: 30, height: 16 },
    ],
    color: { r: 1, g: 0.92, b: 0.23 },
  },
  { id: 'u', page: 0, kind: 'underline', quads: [{ x: 40, y: 298, width: 80, height: 16 }], color: red },
  { id: 's', page: 0, kind: 'strikeout', quads: [{ x: 40, y: 298, width: 80, height: 16 }], color: red },
  { id: 'q', page: 0, kind: 'squiggly', quads: [{ x: 40, y: 298, width: 80, height: 16 }], color: red },
  { id: 'r', page: 0, kind: 'shape', shape: 'rect', a: [50, 50], b: [120, 90], color: red, width: 2 },
  { id: 'e', page: 1, kind: 'shape', shape: 'ellipse', a: [50, 50], b: [120, 90], color: red, width: 4 },
  { id: 'l', page: 1, kind: 'shape', shape: 'line', a: [10, 20], b: [100, 150], color: red, width: 1 },
  { id: 'ar', page: 1, kind: 'shape', shape: 'arrow', a: [100, 150], b: [10, 20], color: red, width: 2 },
  {
    id: 'i',
    page: 1,
    kind: 'ink',
    points: [
      [10, 10],
      [20, 30],
      [40, 35],
    ],
    color: red,
    width: 2,
  },
  { id: 'f', page: 0, kind: 'freetext', x: 30, y: 200, text: 'First line\nSecond (line)', size: 14, color: { r: 0, g: 0, b: 0 } },
  { id: 'n', page: 1, kind: 'note', x: 200, y: 380, text: 'A note' },
];

let pdf: Uint8Array;
let font: Uint8Array;
beforeAll(async () => {
  pdf = await textPages(2);
  font = fontBytes(LIBERATION_SANS);
});

const write = (bytes: Uint8Array, list: readonly Annotation[]) => writeAnnotations(bytes, list, { freetextFontBytes: font });

async function annotDicts(bytes: Uint8Array, page: number): Promise<PDFDict[]> {
  const doc = await PDFDocument.load(bytes);
  const annots = doc.getPage(page).node.Annots();
  return annots === undefined ? [] : annots.asArray().map((ref) => doc.context.lookup(ref) as PDFDict);
}

describe('own annotations in the file', () => {
  it('writes every kind and reads each back equal, clean for qpdf', async () => {
    const out = await write(pdf, every);
    expect(qpdfCheck(out)).toBe('');
    const back = await readOwnAnnotations(out);
    expect(back).toHaveLength(every.length);
    for (const expected of every) expect(back.find((a) => a.id === expected.id)).toEqual(expected);
  });

  it('replaces rather than adds: the same list twice leaves one annotation per record and no more objects', async () => {
    const once = await write(pdf, every);
    const twice = await write(once, every);
    expect(await readOwnAnnotations(twice)).toHaveLength(every.length);
    expect(Object.keys(qpdfObjects(twice)).length).toBe(Object.keys(qpdfObjects(once)).length);
    const emptied = await write(twice, []);
    expect(await readOwnAnnotations(emptied)).toEqual([]);
    expect(Object.keys(qpdfObjects(emptied)).length).toBeLessThanOrEqual(Object.keys(qpdfObjects(pdf)).length);
    expect(qpdfCheck(emptied)).toBe('');
  });

  it('never touches another application’s annotation', async () => {
    const out = await write(await write(pdf, every), []);
    const dicts = await annotDicts(out, 0);
    expect(dicts).toHaveLength(1);
    expect((dicts[0]!.lookup(PDFName.of('NM')) as PDFString).decodeText()).toBe('other-app-17');
  });

  it('keeps an appearance another annotation still uses when it removes its own', async () => {
    const doc = await PDFDocument.load(await write(pdf, [every[4]!]));
    const [foreign, own] = doc
      .getPage(0)
      .node.Annots()!
      .asArray()
      .map((r) => doc.context.lookup(r) as PDFDict);
    foreign!.set(PDFName.of('AP'), own!.get(PDFName.of('AP'))!);
    const out = await write(await doc.save(), []);
    expect(qpdfCheck(out)).toBe('');
    const [left] = await annotDicts(out, 0);
    expect((left!.lookup(PDFName.of('AP')) as PDFDict).lookup(PDFName.of('N'))).toBeDefined();
  });

  it.each([
    ['parentheses and a backslash', 'a (b) \\c\\ )('],
    ['non-ASCII text', 'Zoë — 東京 ✓'],
    ['line breaks', 'one\r\ntwo\tthree'],
  ])('keeps a note with %s exactly, as qpdf reads it too', async (_name, text) => {
    const out = await write(pdf, [{ id: 'x', page: 0, kind: 'note', x: 10, y: 390, text }]);
    expect(qpdfCheck(out)).toBe('');
    expect((await readOwnAnnotations(out))[0]).toMatchObject({ text });
    const contents = Object.values(qpdfObjects(out))
      .map((o) => o.value as Record<string, unknown> | undefined)
      .filter((v) => v?.['/Subtype'] === '/Text')
      .map((v) => v!['/Contents']);
    expect(contents).toHaveLength(1);
    const shown = String(contents[0]);
    expect(shown.startsWith('u:') ? shown.slice(2) : shown).toBe(text);
  });

  it('writes the older prefix back as its own, keeping the id', async () => {
    const doc = await PDFDocument.load(await write(pdf, [every[4]!]));
    const dict = doc.context.lookup(doc.getPage(0).node.Annots()!.get(1)) as PDFDict;
    dict.set(PDFName.of('NM'), PDFString.of('tarnik:old-7'));
    const legacy = await doc.save();
    const [read] = await readOwnAnnotations(legacy);
    expect(read).toMatchObject({ id: 'old-7' });
    const out = await write(legacy, [read!]);
    const names = (await annotDicts(out, 0)).map((d) => (d.lookup(PDFName.of('NM')) as PDFString).decodeText());
    expect(names).toEqual(['other-app-17', 'veskar:old-7']);
  });

  it('leaves an own annotation that breaks the limits alone, and skips missing pages', async () => {
    const doc = await PDFDocument.load(await write(pdf, [every[4]!]));
    const dict = doc.context.lookup(doc.getPage(0).node.Annots()!.get(1)) as PDFDict;
    dict.set(PDFName.of('Rect'), doc.context.obj([0, 0, 6, 6]));
    const broken = await doc.save();
    expect(await readOwnAnnotations(broken)).toEqual([]);
    const out = await write(broken, [{ ...every[10]!, page: 7 }]);
    expect(await annotDicts(out, 0)).toHaveLength(2);
  });

  it('names the own annotations by the ids pdf.js gives them, never another application’s', async () => {
    const out = await write(pdf, every);
    const doc = await getDocument({ data: out.slice(), isEvalSupported: false }).promise;
    try {
      const seen: Array<{ id: string; own: boolean }> = [];
      for (let n = 1; n <= doc.numPages; n++) {
        for (const a of (await (await doc.getPage(n)).getAnnotations()) as Array<{ id: string; subtype: string; rect: number[] }>)
          seen.push({ id: a.id, own: !(n === 1 && a.subtype === 'Square' && a.rect[0] === 10) });
      }
      expect(seen).toHaveLength(every.length + 1);
      expect((await ownAnnotationRefs(out)).sort()).toEqual(
        seen
          .filter((a) => a.own)
          .map((a) => a.id)
          .sort(),
      );
    } finally {
      await doc.destroy();
    }
  });

  it('refuses free text without a font', async () => {
    await expect(writeAnnotations(pdf, [every[9]!])).rejects.toThrow('freetext annotation without an embedded font');
  });

  it('writes stream numbers with at most three decimals', () => {
    expect([num(1 / 3), num(2.5), num(-0.0001), num(10)]).toEqual(['0.333', '2.5', '0', '10']);
  });
});
