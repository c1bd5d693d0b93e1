// Scanned pages made at test time: a page of text drawn with pdf-lib, turned
// into an image-only page by Ghostscript, beside a born-digital page; and the
// word boxes an independent reader (pdftotext) finds in the text source.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, rgb, StandardFonts } from 'pdf-lib';

export const SCANNED_LINE = 'Jane Q Doe 4111 1111 1111 1111';
export const BORN_DIGITAL = 'The committee met on Tuesday to review the annual budget and discussed the proposal for the new library wing in some detail.';

export interface WordBox {
  text: string;
  /** PDF user space, lower-left origin. */
  x: number;
  y: number;
  width: number;
  height: number;
}

async function textPage(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  doc.addPage([612, 792]).drawText(SCANNED_LINE, { x: 72, y: 600, size: 28, font });
  return doc.save();
}

/** The words of |pdf|'s first page as pdftotext places them. */
export function pdftotextWords(pdf: Uint8Array): WordBox[] {
  const dir = mkdtempSync(join(tmpdir(), 'veskar-bbox-'));
  try {
    writeFileSync(join(dir, 'in.pdf'), pdf);
    const html = execFileSync('pdftotext', ['-bbox', '-f', '1', '-l', '1', join(dir, 'in.pdf'), '-'], { encoding: 'utf8' });
    const height = Number(/<page width="[\d.]+" height="([\d.]+)"/.exec(html)?.[1]);
    return [...html.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({
      text: m[5]!,
      x: Number(m[1]),
      y: height - Number(m[4]),
      width: Number(m[3]) - Number(m[1]),
      height: Number(m[4]) - Number(m[2]),
    }));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** A pixel of ink, in PDF user space. */
export interface InkPixel {
  x: number;
  y: number;
  size: number;
}

/** Page 1 of |pdf| as pdftoppm draws it at 300 dpi in grey: pixels 72/300 pt square, rows from the top. */
export function greyPage(pdf: Uint8Array): { width: number; height: number; pixels: Uint8Array } {
  const dir = mkdtempSync(join(tmpdir(), 'veskar-grey-'));
  try {
    writeFileSync(join(dir, 'in.pdf'), pdf);
    execFileSync('pdftoppm', ['-r', '300', '-gray', '-f', '1', '-l', '1', '-singlefile', join(dir, 'in.pdf'), join(dir, 'page')]);
    const pgm = readFileSync(join(dir, 'page.pgm'));
    const [, width, height] = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(pgm.subarray(0, 40).toString('latin1'))!.map(Number) as [number, number, number];
    return { width, height, pixels: new Uint8Array(pgm.subarray(pgm.length - width * height)) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/**
 * The dark pixels of |word| on |pdf|'s first page at 300 dpi, as pdftoppm
 * draws it: those within its pdftotext box widened by 2 pt each way, less
 * than the space between two words of the fixture's line.
 */
export function inkOf(pdf: Uint8Array, word: WordBox): InkPixel[] {
  const { width: w, height: h, pixels } = greyPage(pdf);
  const size = 72 / 300;
  const pageHeight = h * size;
  const ink: InkPixel[] = [];
  for (let row = Math.floor((pageHeight - word.y - word.height - 2) / size); row < (pageHeight - word.y + 2) / size; row++)
    for (let col = Math.floor((word.x - 2) / size); col < (word.x + word.width + 2) / size; col++)
      if (pixels[row * w + col]! < 128) ink.push({ x: col * size, y: pageHeight - (row + 1) * size, size });
  return ink;
}

/** Page 1 born-digital; page 2 an image of SCANNED_LINE with no text. Also the source of page 2. */
export async function scannedFixture(): Promise<{ pdf: Uint8Array; source: Uint8Array }> {
  const source = await textPage();
  const dir = mkdtempSync(join(tmpdir(), 'veskar-scan-'));
  let scanned: Uint8Array;
  try {
    writeFileSync(join(dir, 'text.pdf'), source);
    execFileSync('gs', [
      '-q',
      '-dNOPAUSE',
      '-dBATCH',
      '-dSAFER',
      '-sDEVICE=pdfimage8',
      '-r150',
      `-sOutputFile=${join(dir, 'scan.pdf')}`,
      join(dir, 'text.pdf'),
    ]);
    scanned = readFileSync(join(dir, 'scan.pdf'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  doc.addPage([612, 792]).drawText(BORN_DIGITAL, { x: 40, y: 700, size: 9, font });
  const [page] = await doc.copyPages(await PDFDocument.load(scanned), [0]);
  doc.addPage(page!);
  return { pdf: await doc.save(), source };
}

/** One born-digital page with an e-mail address twice and a card number. */
export async function personalFixture(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([612, 792]);
  page.drawText('Write to jane@example.com or pay with 4111 1111 1111 1111.', { x: 40, y: 700, size: 12, font });
  page.drawText('Copy to jane@example.com as well.', { x: 40, y: 680, size: 12, font });
  return doc.save();
}

/**
 * |pdf| as the core hands back a redacted scan: each region (0-based page,
 * PDF user space) painted over in black, so the marked words are gone from
 * what any reader renders.
 */
export async function blackedOut(pdf: Uint8Array, regions: ReadonlyArray<{ page: number } & Omit<WordBox, 'text'>>): Promise<Uint8Array> {
  const doc = await PDFDocument.load(pdf);
  for (const { page, x, y, width, height } of regions) doc.getPage(page).drawRectangle({ x, y, width, height, color: rgb(0, 0, 0) });
  return doc.save();
}
