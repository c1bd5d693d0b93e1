// Test PDFs made at test time with pdf-lib: many pages, and a small outline; and saved review sessions of them.
import { createHash } from 'node:crypto';
import { readFile, rename, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import {
  concatTransformationMatrix,
  degrees,
  drawObject,
  popGraphicsState,
  pushGraphicsState,
  PDFArray,
  PDFDict,
  PDFDocument,
  PDFHexString,
  PDFName,
  PDFNull,
  PDFNumber,
  PDFOperator,
  PDFOperatorNames,
  PDFString,
  StandardFonts,
  type PDFRef,
} from 'pdf-lib';
import { inject } from 'vitest';

/**
 * The bytes |make| gives, made once in a run of the browser tests for each
 * |recipe| (which must name everything the bytes depend on) and read back by
 * every later file that asks for the same; the folder lives as long as the
 * run (global.ts). Outside such a run (the benchmarks) simply |make|.
 */
export async function madeOnce(recipe: string, make: () => Promise<Uint8Array>): Promise<Uint8Array> {
  const folder = inject('veskarFixtureCache');
  if (folder === undefined) return make();
  const file = join(folder, `${createHash('sha256').update(recipe).digest('hex')}.pdf`);
  try {
    return new Uint8Array(await readFile(file));
  } catch {
    const bytes = await make();
    // Whole or not at all: a file read later is never one half written.
    await writeFile(`${file}.part`, bytes);
    await rename(`${file}.part`, file);
    return bytes;
  }
}

export function manyPages(count: number): Promise<Uint8Array> {
  return madeOnce(`manyPages ${count}`, () => makeManyPages(count));
}

async function makeManyPages(count: number): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= count; i++) {
    const page = doc.addPage([300, 400]);
    // Not the status line's "Page {i} of {n}": the page's text layer would hold it too.
    page.drawText(`Sheet ${i} of ${count}`, { x: 40, y: 340, size: 18, font });
  }
  return doc.save({ useObjectStreams: true });
}

export interface OutlineEntry {
  title: string;
  /** 0-based; a number past the last page points nowhere. */
  page: number;
}

/** A document of |pages| pages with a flat outline of |entries|. */
export async function withOutline(pages: number, entries: OutlineEntry[]): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= pages; i++) doc.addPage([300, 400]).drawText(`Chapter page ${i}`, { x: 40, y: 340, size: 18, font });
  const ctx = doc.context;
  const root = ctx.nextRef();
  const refs: PDFRef[] = entries.map(() => ctx.nextRef());
  entries.forEach((entry, i) => {
    const target = entry.page < pages ? doc.getPage(entry.page).ref : PDFNumber.of(entry.page);
    const dest = PDFArray.withContext(ctx);
    dest.push(target);
    dest.push(PDFName.of('XYZ'));
    dest.push(PDFNull);
    dest.push(PDFNull);
    dest.push(PDFNull);
    const item = PDFDict.withContext(ctx);
    item.set(PDFName.of('Title'), PDFHexString.fromText(entry.title));
    item.set(PDFName.of('Parent'), root);
    item.set(PDFName.of('Dest'), dest);
    if (i > 0) item.set(PDFName.of('Prev'), refs[i - 1]!);
    if (i < entries.length - 1) item.set(PDFName.of('Next'), refs[i + 1]!);
    ctx.assign(refs[i]!, item);
  });
  const outlines = PDFDict.withContext(ctx);
  outlines.set(PDFName.of('Type'), PDFName.of('Outlines'));
  outlines.set(PDFName.of('First'), refs[0]!);
  outlines.set(PDFName.of('Last'), refs[refs.length - 1]!);
  outlines.set(PDFName.of('Count'), PDFNumber.of(entries.length));
  ctx.assign(root, outlines);
  doc.catalog.set(PDFName.of('Outlines'), root);
  return doc.save();
}

export function base64(bytes: Uint8Array): string {
  return Buffer.from(bytes).toString('base64');
}

export const MARKING_LINES = ['Alice met Bob at noon', 'Alice paid Carol twice', 'Alice left with Dave'];
/** Baselines of the three lines on page 1 (400 × 300), size 14. */
export const MARKING_BASELINES = [250, 220, 190];
export const MARKING_LINKS = [
  { url: 'https://example.org/minutes', rect: [40, 60, 140, 80] },
  { url: 'javascript:alert(1)', rect: [160, 60, 260, 80] },
  { url: 'file:///etc/passwd', rect: [280, 60, 380, 80] },
] as const;

/**
 * Page 1: three lines of proportional text, an empty band below them and
 * three links at the bottom; page 2: one line of text turned 30 degrees.
 */
export async function markingPdf(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const first = doc.addPage([400, 300]);
  MARKING_LINES.forEach((line, i) => first.drawText(line, { x: 40, y: MARKING_BASELINES[i]!, size: 14, font }));
  const ctx = doc.context;
  const annots = PDFArray.withContext(ctx);
  for (const link of MARKING_LINKS) {
    const action = ctx.obj({ S: 'URI', URI: PDFString.of(link.url) });
    const annot = ctx.obj({ Type: 'Annot', Subtype: 'Link', Rect: [...link.rect], Border: [0, 0, 0], A: action });
    annots.push(ctx.register(annot));
  }
  first.node.set(PDFName.of('Annots'), annots);
  doc.addPage([400, 300]).drawText('Rotated words here', { x: 100, y: 100, size: 14, font, rotate: degrees(30) });
  return doc.save();
}

/** The words of cjkPdf's one line, at size CJK_SIZE from (CJK_X, CJK_BASELINE). */
export const CJK_WORDS = ['担当', '山田太郎', '様'];
export const CJK_X = 40;
export const CJK_BASELINE = 100;
export const CJK_SIZE = 24;

/**
 * One line of Japanese in a Type0 font with the predefined CMap
 * UniJIS-UCS2-H over a CIDFontType0 of Adobe-Japan1 that is not embedded and
 * has no ToUnicode: a reader finds its text only through the named CMap.
 */
export async function cjkPdf(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const page = doc.addPage([400, 200]);
  const ctx = doc.context;
  const cidFont = ctx.obj({
    Type: 'Font',
    Subtype: 'CIDFontType0',
    BaseFont: 'KozMinPr6N-Regular',
    CIDSystemInfo: { Registry: PDFString.of('Adobe'), Ordering: PDFString.of('Japan1'), Supplement: 6 },
    FontDescriptor: ctx.register(
      ctx.obj({
        Type: 'FontDescriptor',
        FontName: 'KozMinPr6N-Regular',
        Flags: 4,
        FontBBox: [-437, -340, 1147, 1317],
        ItalicAngle: 0,
        Ascent: 880,
        Descent: -120,
        CapHeight: 742,
        StemV: 80,
      }),
    ),
    DW: 1000,
  });
  const font = ctx.obj({
    Type: 'Font',
    Subtype: 'Type0',
    BaseFont: 'KozMinPr6N-Regular-UniJIS-UCS2-H',
    Encoding: 'UniJIS-UCS2-H',
    DescendantFonts: [ctx.register(cidFont)],
  });
  page.node.set(PDFName.of('Resources'), ctx.obj({ Font: { F1: ctx.register(font) } }));
  // UCS-2 big-endian codes, as the CMap reads them.
  const codes = [...CJK_WORDS.join(' ')].map((c) => c.charCodeAt(0).toString(16).padStart(4, '0')).join('');
  const content = `BT /F1 ${CJK_SIZE} Tf ${CJK_X} ${CJK_BASELINE} Td <${codes}> Tj ET`;
  page.node.set(PDFName.of('Contents'), ctx.register(ctx.stream(content)));
  return doc.save();
}

/** The text of a saved review session of |base64Pdf| at |path| holding |regions| and nothing else. */
export function reviewSessionOf(
  base64Pdf: string,
  path: string,
  regions: Array<{ page: number; rect: { x: number; y: number; width: number; height: number } }>,
): string {
  return JSON.stringify({
    v: 1,
    sourceHash: createHash('sha256').update(Buffer.from(base64Pdf, 'base64')).digest('hex'),
    sourcePath: path,
    savedAt: '2026-12-16T10:00:00Z',
    regions,
    selected: [],
    annotations: [],
    placedSigs: [],
    measurements: [],
    calibration: null,
  });
}

/**
 * Three pages past the window's bounds, each with a line of text:
 * 1. a JBIG2 image of |side|×|side| pixels whose data are a single
 *    page-information segment declaring that size (a decoder that trusts it
 *    allocates side²/8 bytes before reading anything else);
 * 2. a mesh shading of |patches| identical Coons patches (12 coordinates each);
 * 3. |operators| fill-colour operators, then the line.
 * The repeated data compress to a few kilobytes.
 */
export async function hostilePages(side: number, patches: number, operators: number): Promise<Uint8Array> {
  const segment = new Uint8Array(11 + 19);
  const view = new DataView(segment.buffer);
  view.setUint8(4, 48); // segment type: page information
  view.setUint8(6, 1); // page 1
  view.setUint32(7, 19); // data length
  view.setUint32(11, side); // width
  view.setUint32(15, side); // height
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const image = doc.context.register(
    doc.context.stream(segment, {
      Type: 'XObject',
      Subtype: 'Image',
      Width: side,
      Height: side,
      BitsPerComponent: 1,
      ColorSpace: 'DeviceGray',
      Filter: 'JBIG2Decode',
    }),
  );
  const first = doc.addPage([300, 400]);
  first.node.setXObject(PDFName.of('Im0'), image);
  first.pushOperators(pushGraphicsState(), concatTransformationMatrix(300, 0, 0, 400, 0, 0), drawObject('Im0'), popGraphicsState());
  first.drawText('Plain text', { x: 40, y: 340, size: 18, font });

  // A patch: flag 0, twelve points around the page's square, four corner colours.
  const patch = [0, ...[0, 0, 0, 85, 0, 170, 0, 255, 85, 255, 170, 255, 255, 255, 255, 170, 255, 85, 255, 0, 170, 0, 85, 0], 0, 85, 170, 255];
  const mesh = new Uint8Array(patch.length * patches);
  for (let i = 0; i < patches; i++) mesh.set(patch, i * patch.length);
  const shading = doc.context.register(
    doc.context.flateStream(mesh, {
      ShadingType: 6,
      ColorSpace: 'DeviceGray',
      BitsPerCoordinate: 8,
      BitsPerComponent: 8,
      BitsPerFlag: 8,
      Decode: [0, 300, 0, 400, 0, 1],
    }),
  );
  const second = doc.addPage([300, 400]);
  second.node.Resources()?.set(PDFName.of('Shading'), doc.context.obj({ Sh0: shading }));
  second.pushOperators(PDFOperator.of(PDFOperatorNames.ShadingFill, [PDFName.of('Sh0')]));
  second.drawText('Plain text', { x: 40, y: 340, size: 18, font });

  // The operators come before the text, so that where the text stands lies past the bound.
  const third = doc.addPage([300, 400]);
  third.node.addContentStream(doc.context.register(doc.context.flateStream('0 g\n'.repeat(operators))));
  third.drawText('Plain text', { x: 40, y: 340, size: 18, font });
  return doc.save();
}
