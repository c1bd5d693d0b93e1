// Small PDFs for the editing tests, and an independent reader's view of what
// was written (qpdf), run on the test's side.
import { execFileSync } from 'node:child_process';
import { deflateSync } from 'node:zlib';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, PDFName, PDFString, StandardFonts } from 'pdf-lib';

export const LIBERATION_SANS = '/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf';
export const DANCING_SCRIPT = 'node_modules/@fontsource/dancing-script/files/dancing-script-latin-400-normal.woff';

export function fontBytes(path: string): Uint8Array {
  return new Uint8Array(readFileSync(path));
}

/** Pages of 300 × 400 with one line of text each; page 0 also carries another application's square. */
export async function textPages(count = 2, line = 'Jane Doe signed here'): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < count; i++) doc.addPage([300, 400]).drawText(line, { x: 40, y: 300, size: 14, font });
  const foreign = doc.context.obj({ Type: 'Annot', Subtype: 'Square', Rect: [10, 10, 60, 60], C: [0, 0, 1] });
  (foreign as unknown as { set(k: PDFName, v: PDFString): void }).set(PDFName.of('NM'), PDFString.of('other-app-17'));
  doc.getPage(0).node.addAnnot(doc.context.register(foreign));
  return doc.save();
}

function withFile<T>(bytes: Uint8Array, run: (path: string) => T): T {
  const dir = mkdtempSync(join(tmpdir(), 'veskar-edit-'));
  try {
    const path = join(dir, 'out.pdf');
    writeFileSync(path, bytes);
    return run(path);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** qpdf's verdict: the empty string when the file is clean, else what it said. */
export function qpdfCheck(bytes: Uint8Array): string {
  return withFile(bytes, (path) => {
    try {
      const out = execFileSync('qpdf', ['--check', path], { encoding: 'utf8' });
      return /No syntax or stream encoding errors found/.test(out) && !/WARNING/i.test(out) ? '' : out;
    } catch (error) {
      return String((error as { stdout?: string }).stdout ?? error);
    }
  });
}

/** The file's objects as qpdf sees them (qpdf --json), by "obj:N G R". */
export function qpdfObjects(bytes: Uint8Array): Record<string, { value?: unknown; stream?: { dict: Record<string, unknown> } }> {
  return withFile(bytes, (path) => {
    const json = JSON.parse(execFileSync('qpdf', ['--json=2', '--json-key=qpdf', path], { encoding: 'utf8' })) as {
      qpdf: [unknown, Record<string, never>];
    };
    const objects = json.qpdf[1];
    return Object.fromEntries(Object.entries(objects).filter(([k]) => k.startsWith('obj:')));
  });
}

/** Runs a poppler tool or similar on the bytes and answers its standard output. */
export function readWith(tool: string, args: string[], bytes: Uint8Array): string {
  return withFile(bytes, (path) => execFileSync(tool, [...args.map((a) => (a === '{}' ? path : a))], { encoding: 'utf8' }));
}

/** An RGB colour as poppler draws it, each part 0 to 255. */
export type Drawn = [number, number, number];

/** The 0-based |page| as poppler draws it at 72 dpi, shown as a viewer shows it (turned by its rotation): one point a pixel. */
function drawnPage(bytes: Uint8Array, page: number): { width: number; height: number; pixels: Buffer } {
  const ppm = withFile(bytes, (path) => execFileSync('pdftoppm', ['-r', '72', '-f', `${page + 1}`, '-l', `${page + 1}`, path], { maxBuffer: 1 << 26 }));
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 40).toString('latin1'));
  if (header === null) throw new Error('pdftoppm drew no page');
  return { width: Number(header[1]), height: Number(header[2]), pixels: ppm.subarray(header[0].length) };
}

/** The box poppler inks on 0-based |page|, in points from the top-left corner of the page as shown; null when it inks nothing. */
export function inkBox(bytes: Uint8Array, page: number): { left: number; top: number; right: number; bottom: number } | null {
  const { width, height, pixels } = drawnPage(bytes, page);
  let box: { left: number; top: number; right: number; bottom: number } | null = null;
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const at = (y * width + x) * 3;
      if (0.299 * pixels[at]! + 0.587 * pixels[at + 1]! + 0.114 * pixels[at + 2]! >= 200) continue;
      box =
        box === null
          ? { left: x, top: y, right: x + 1, bottom: y + 1 }
          : { left: Math.min(box.left, x), top: Math.min(box.top, y), right: Math.max(box.right, x + 1), bottom: Math.max(box.bottom, y + 1) };
    }
  return box;
}

/**
 * The share of the pixels inside |rect| (PDF points, origin at the page's
 * lower-left corner) on 0-based |page| that poppler draws as |test| says.
 */
export function drawnShare(
  bytes: Uint8Array,
  page: number,
  rect: { x: number; y: number; width: number; height: number },
  test: (pixel: Drawn) => boolean,
): number {
  const { width, height, pixels } = drawnPage(bytes, page);
  const x0 = Math.max(0, Math.floor(rect.x));
  const x1 = Math.min(width, Math.ceil(rect.x + rect.width));
  const y0 = Math.max(0, Math.floor(height - rect.y - rect.height));
  const y1 = Math.min(height, Math.ceil(height - rect.y));
  let hits = 0;
  for (let y = y0; y < y1; y++)
    for (let x = x0; x < x1; x++) {
      const at = (y * width + x) * 3;
      if (test([pixels[at]!, pixels[at + 1]!, pixels[at + 2]!])) hits++;
    }
  const all = (x1 - x0) * (y1 - y0);
  return all > 0 ? hits / all : 0;
}

/** The share of |rect| that poppler inks darker than light grey: what a viewer shows there. */
export function inkShare(bytes: Uint8Array, page: number, rect: { x: number; y: number; width: number; height: number }): number {
  return drawnShare(bytes, page, rect, ([r, g, b]) => 0.299 * r + 0.587 * g + 0.114 * b < 200);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** An RGBA PNG of one colour per pixel as |pixel| answers. */
export function pngBytes(width: number, height: number, pixel: (x: number, y: number) => [number, number, number, number]): Uint8Array {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0;
    for (let x = 0; x < width; x++) raw.set(pixel(x, y), y * (width * 4 + 1) + 1 + x * 4);
  }
  const chunk = (type: string, data: Uint8Array) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return new Uint8Array(
    Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk('IHDR', header),
      chunk('IDAT', deflateSync(raw)),
      chunk('IEND', new Uint8Array()),
    ]),
  );
}
