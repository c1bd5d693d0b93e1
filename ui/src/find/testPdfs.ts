// PDFs made at test time for the text model's tests, and the word boxes an
// independent reader (pdftotext) finds in them.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import fontkit from '@pdf-lib/fontkit';
import { PDFDocument, StandardFonts, degrees } from 'pdf-lib';

export const PAGE_HEIGHT = 792;

export const LINES = ['Alice met Anne and an Ann at Co. Ltd', 'iiiiWWWW Wavy Tilly AVAVA offline', 'Alice wrote minimum llama quiz'];

/**
 * Page 1: three lines of proportional text. Page 2: the same text on a page
 * turned by /Rotate 90. Page 3: "Alice tilted" drawn at 30 degrees beside an
 * upright "Alice upright". Page 4: an embedded font with combining and
 * zero-width characters.
 */
export async function textFixture(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  doc.registerFontkit(fontkit);
  const helvetica = await doc.embedFont(StandardFonts.Helvetica);
  const times = await doc.embedFont(StandardFonts.TimesRoman);
  const first = doc.addPage([612, PAGE_HEIGHT]);
  LINES.forEach((line, i) => first.drawText(line, { x: 72, y: 700 - 30 * i, size: 14, font: i === 1 ? times : helvetica }));
  const turned = doc.addPage([612, PAGE_HEIGHT]);
  turned.setRotation(degrees(90));
  turned.drawText('Alice turned', { x: 72, y: 700, size: 14, font: helvetica });
  const tilted = doc.addPage([612, PAGE_HEIGHT]);
  tilted.drawText('Alice tilted', { x: 100, y: 500, size: 14, font: helvetica, rotate: degrees(30) });
  tilted.drawText('Alice upright', { x: 100, y: 300, size: 14, font: helvetica });
  const marks = doc.addPage([612, PAGE_HEIGHT]);
  const dejavu = await doc.embedFont(readFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'), { subset: true });
  marks.drawText('Zoe\u0301 Wang a\u200bb end', { x: 72, y: 700, size: 16, font: dejavu });
  return doc.save();
}

export interface ReaderWord {
  page: number;
  text: string;
  xMin: number;
  xMax: number;
  /** PDF user space, from the bottom. */
  yMin: number;
  yMax: number;
}

/** Word boxes of `pdftotext -bbox-layout`, turned into PDF user space. */
export function readerWords(bytes: Uint8Array, pageHeight = PAGE_HEIGHT): ReaderWord[] {
  const dir = mkdtempSync(join(tmpdir(), 'veskar-find-'));
  try {
    const input = join(dir, 'in.pdf');
    writeFileSync(input, bytes);
    const html = execFileSync('pdftotext', ['-bbox-layout', input, '-'], { encoding: 'utf8' });
    const words: ReaderWord[] = [];
    const pages = html.split('<page ').slice(1);
    pages.forEach((pageHtml, page) => {
      for (const m of pageHtml.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)) {
        words.push({
          page,
          text: m[5]!.replace(/&amp;/g, '&'),
          xMin: Number(m[1]),
          xMax: Number(m[3]),
          yMin: pageHeight - Number(m[4]),
          yMax: pageHeight - Number(m[2]),
        });
      }
    });
    return words;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
