// @vitest-environment node
// Document analysis on PDFs made at test time with pdf-lib and qpdf, read by
// the real pdf.js (its build for Node).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import fontkit from '@pdf-lib/fontkit';
import { degrees, PDFDocument, PDFHexString, PDFName, StandardFonts } from 'pdf-lib';
import { describe, expect, it } from 'vitest';
import { analyse, collectStrings, scanSurfaces, termPredicate, xmpTextForm, type SurfaceDocument } from './analysis';
import type { OcrIndex, OcrWord } from '../find/model';
import { checkOutputForPii, detectPiiInDocument, unreadPagesNotice } from './pii';

const XMP = '<x:xmpmeta xmlns:x="adobe:ns:meta/"><dc:creator>&#74;ane &amp; co</dc:creator></x:xmpmeta>';

async function surfacesPdf(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  doc.registerFontkit(fontkit);
  const helvetica = await doc.embedFont(StandardFonts.Helvetica);
  const first = doc.addPage([612, 792]);
  first.drawText('Minutes of the meeting, nothing personal here.', { x: 40, y: 700, size: 12, font: helvetica });
  const note = doc.context.obj({
    Type: 'Annot',
    Subtype: 'Text',
    Rect: [40, 600, 60, 620],
    Contents: PDFHexString.fromText('Ja\u200bne called'),
  });
  first.node.set(PDFName.of('Annots'), doc.context.obj([doc.context.register(note)]));
  const field = doc.getForm().createTextField('owner');
  field.setText('Jane Smith');
  field.addToPage(first, { x: 40, y: 500, width: 200, height: 20 });
  const marks = await doc.embedFont(new Uint8Array(readFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf')), { subset: true });
  doc.addPage([612, 792]).drawText(' \u0301 \u0301 ', { x: 40, y: 700, size: 12, font: marks });
  const xmp = doc.context.stream(XMP, { Type: 'Metadata', Subtype: 'XML' });
  doc.catalog.set(PDFName.of('Metadata'), doc.context.register(xmp));
  return doc.save();
}

function encrypted(bytes: Uint8Array): Uint8Array {
  const dir = mkdtempSync(join(tmpdir(), 'veskar-analysis-'));
  try {
    writeFileSync(join(dir, 'in.pdf'), bytes);
    execFileSync('qpdf', ['--encrypt', 'user', 'owner', '256', '--', join(dir, 'in.pdf'), join(dir, 'out.pdf')]);
    return new Uint8Array(readFileSync(join(dir, 'out.pdf')));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe('analyse', () => {
  it('counts term hits on every surface, invisible characters and entities included', async () => {
    const result = await analyse(await surfacesPdf(), ['Jane'], { wholeWord: false, caseSensitive: false });
    expect(result.pages).toBe(2);
    expect(result.pagesWithoutText).toEqual([1]);
    expect(result.unreadablePages).toEqual([]);
    expect(result.surfaces).toMatchObject({ annotations: 1, formFields: 1, metadata: 1, outline: 0, attachments: 0, unread: [] });
    expect(result.matches).toEqual([]);
  });

  it('refuses a protected file as password-protected', async () => {
    await expect(analyse(encrypted(await surfacesPdf()), ['Jane'], { wholeWord: false, caseSensitive: false })).rejects.toThrow('password-protected');
  });
});

describe('surfaces', () => {
  const nest = (depth: number, leaf: unknown): unknown => (depth === 0 ? leaf : { child: nest(depth - 1, leaf) });

  it('collects strings to depth 16 and says when some lay deeper', () => {
    const into = new Set<string>();
    expect(collectStrings(nest(16, 'deep enough'), new Set(), into)).toBe(true);
    expect(collectStrings(nest(17, 'too deep'), new Set(), into)).toBe(false);
    expect(collectStrings({ id: 'skipped', list: ['a', { b: 'b' }] }, new Set(['id']), into)).toBe(true);
    expect([...into]).toEqual(['deep enough', 'a', 'b']);
  });

  it('reports an outline deeper than it reads as unread, never clean', async () => {
    const outline = (depth: number): { title: string; items: unknown[] } => ({ title: `level ${depth}`, items: depth < 17 ? [outline(depth + 1)] : [] });
    const doc: SurfaceDocument = {
      getFieldObjects: () => Promise.resolve(null),
      getMetadata: () => Promise.resolve({ info: { Title: 'Jane' }, metadata: null }),
      getOutline: () => Promise.resolve([outline(1)] as never),
      getAttachments: () => Promise.resolve({ 'a.txt': {} }),
    };
    const surfaces = await scanSurfaces(
      doc,
      [[{ subtype: 'FileAttachment', contents: 'x' }]],
      termPredicate(['level 16', 'Jane'], { wholeWord: false, caseSensitive: false }),
    );
    expect(surfaces).toEqual({ annotations: 0, formFields: 0, metadata: 1, outline: 1, attachments: 2, annotationAttachments: 1, unread: ['outline'] });
  });

  it.each([
    [['Ja ne'], 'ja\u200bne', false],
    [['Jane'], 'Ja\u200bne', true],
    [['jane'], 'JANE', true],
    [['  '], 'anything', false],
    [[], 'anything', false],
  ])('terms %j against %j: %s', (terms, text, expected) => {
    expect(termPredicate(terms, { wholeWord: true, caseSensitive: false })(text)).toBe(expected);
  });

  it('decodes the entities of an XMP packet', () => {
    expect(xmpTextForm(XMP)).toContain('Jane & co');
    expect(xmpTextForm('&#x4A;ane &nbsp;')).toBe('Jane &nbsp;');
  });
});

describe('personal data in a document', () => {
  async function pages(rotations: number[]): Promise<Uint8Array> {
    const doc = await PDFDocument.create();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    for (const rotation of rotations) {
      const page = doc.addPage([612, 792]);
      page.setRotation(degrees(rotation));
      page.drawText('Mail jane@example.com, card 4111 1111 1111 1111.', { x: 40, y: 700, size: 12, font });
    }
    return doc.save();
  }

  it('places each value on its page and skips rotated pages', async () => {
    const found = await detectPiiInDocument(await pages([0, 90]));
    expect(found.matches.map((m) => [m.page, m.label, m.value])).toEqual([
      [0, 'email', 'jane@example.com'],
      [0, 'card', '4111 1111 1111 1111'],
    ]);
    expect(found.matches[0]!.rects).toHaveLength(1);
    expect(found.skippedPages).toEqual([1]);
    const rotatedOnly = await detectPiiInDocument(await pages([90]));
    expect(rotatedOnly).toEqual({ matches: [], skippedPages: [0], unplaced: [], unreadPages: [] });
  });

  // A two-pixel picture stretched over the page, as a scan without a text layer is.
  const PNG = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAAAAABX3VL4AAAADklEQVR4nGNgYGBgYAAAAAUAAXpeqz8AAAAASUVORK5CYII='), (c) => c.charCodeAt(0));
  async function scanBesideText(): Promise<Uint8Array> {
    const doc = await PDFDocument.create();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    doc.addPage([612, 792]).drawText('Nothing personal here.', { x: 40, y: 700, size: 12, font });
    const scan = doc.addPage([612, 792]);
    scan.drawImage(await doc.embedPng(PNG), { x: 0, y: 0, width: 612, height: 792 });
    return doc.save();
  }
  const word = (text: string, x: number): OcrWord => ({
    id: `1:${x}`,
    page: 1,
    text,
    confidence: 95,
    rect: { x, y: 600, width: 10 * text.length, height: 12 },
  });

  it('names a scanned page nobody has read, and searches the words Scan (OCR) recognised on it', async () => {
    const unread = await detectPiiInDocument(await scanBesideText());
    expect(unread).toEqual({ matches: [], skippedPages: [], unplaced: [], unreadPages: [1] });
    expect(unreadPagesNotice([1])).toBe(
      'Page 2 is a picture of text that has not been read, so it was not searched. Use Scan (OCR) to read it, then Redact personal info again.',
    );
    expect(unreadPagesNotice([0, 3])).toMatch(/^Pages 1, 4 are pictures of text that has not been read, so they were not searched\./);

    const words = [word('Write', 40), word('to', 100), word('jane@example.com', 130), word('today.', 320)];
    const ocr: OcrIndex = new Map([[1, { words, geometry: { rotation: 0, box: [0, 0, 612, 792] } }]]);
    const read = await detectPiiInDocument(await scanBesideText(), undefined, ocr);
    expect(read.unreadPages).toEqual([]);
    expect(read.matches.map((m) => [m.page, m.label, m.value, m.rects])).toEqual([[1, 'email', 'jane@example.com', [words[2]!.rect]]]);
  });

  it('checks the output text of every page, rotated ones included', async () => {
    const check = await checkOutputForPii(await pages([0, 90]), ['jane@example.com'], ['jane@example.com', '4111 1111 1111 1111']);
    expect(check.survivingTargets).toEqual(['jane@example.com']);
    // Each kept value excuses one occurrence; the second copy on the rotated page is reported.
    expect(check.unexpectedPii.map((h) => h.value)).toEqual(['jane@example.com', '4111 1111 1111 1111']);
  });
});
