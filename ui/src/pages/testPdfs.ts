// PDFs made at test time for the page operations' tests, and what
// independent readers (qpdf, pdftotext) find in the bytes they answer.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, PDFName, PDFNumber, PDFString, StandardFonts, type PDFRef } from 'pdf-lib';

/**
 * |pages| pages reading "Page 1", "Page 2", …; with |catalog| also an
 * outline (A → page 1 with child A1 → page 3; B → page 1; C → page 4), page
 * labels (i, then 1 from page 2, then "X-1" from page 4), named
 * destinations to pages 1 and 3, a text field per name in |fields| on the
 * page given, an attachment and optional-content settings.
 */
export async function numberedPdf(
  pages: number,
  options: { catalog?: boolean; fields?: Record<string, number>; treeRotate?: number } = {},
): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= pages; i++) doc.addPage([300, 400]).drawText(`Page ${i}`, { x: 30, y: 300, size: 24, font });
  const form = doc.getForm();
  Object.entries(options.fields ?? {}).forEach(([name, page], i) =>
    form.createTextField(name).addToPage(doc.getPage(page), { x: 30, y: 40 + 30 * i, width: 120, height: 20 }),
  );
  if (options.treeRotate !== undefined) doc.catalog.Pages().set(PDFName.of('Rotate'), PDFNumber.of(options.treeRotate));
  if (options.catalog) {
    const ref = (p: number) => doc.getPage(p).ref;
    const ctx = doc.context;
    const dest = (p: number) => ctx.obj([ref(p), 'Fit']);
    const root = ctx.nextRef();
    const [a, a1, b, c] = [ctx.nextRef(), ctx.nextRef(), ctx.nextRef(), ctx.nextRef()];
    const item = (title: string, p: number, fields: Record<string, PDFRef | number>) => ctx.obj({ Title: PDFString.of(title), Dest: dest(p), ...fields });
    ctx.assign(a, item('A', 0, { Parent: root, Next: b, First: a1, Last: a1, Count: 1 }));
    ctx.assign(a1, item('A1', 2, { Parent: a }));
    ctx.assign(b, item('B', 0, { Parent: root, Prev: a, Next: c }));
    ctx.assign(c, item('C', 3, { Parent: root, Prev: b }));
    ctx.assign(root, ctx.obj({ Type: 'Outlines', First: a, Last: c, Count: 4 }));
    doc.catalog.set(PDFName.of('Outlines'), root);
    doc.catalog.set(PDFName.of('PageLabels'), ctx.obj({ Nums: [0, { S: 'r' }, 1, { S: 'D' }, 3, { S: 'D', P: PDFString.of('X-') }] }));
    doc.catalog.set(PDFName.of('Dests'), ctx.obj({ First: dest(0), Third: dest(2) }));
    const layer = ctx.register(ctx.obj({ Type: 'OCG', Name: PDFString.of('Layer') }));
    doc.catalog.set(PDFName.of('OCProperties'), ctx.obj({ OCGs: [layer], D: { ON: [layer] } }));
    await doc.attach('a2VwdA==', 'notes.txt', { mimeType: 'text/plain' });
    doc.setTitle('Numbered', { showInWindowTitleBar: false });
  }
  return doc.save();
}

function withFile<T>(bytes: Uint8Array, use: (path: string) => T): T {
  const dir = mkdtempSync(join(tmpdir(), 'veskar-pages-'));
  try {
    const path = join(dir, 'doc.pdf');
    writeFileSync(path, bytes);
    return use(path);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** qpdf --check's verdict: throws with its output when the file is damaged. */
export function qpdfCheck(bytes: Uint8Array): void {
  withFile(bytes, (path) => execFileSync('qpdf', ['--check', path], { encoding: 'utf8' }));
}

/** The text pdftotext reads on each page, trimmed. */
export function pageTexts(bytes: Uint8Array): string[] {
  return withFile(bytes, (path) => {
    const pages = Number(/^Pages:\s+(\d+)$/m.exec(execFileSync('pdfinfo', [path], { encoding: 'utf8' }))![1]);
    return Array.from({ length: pages }, (_, i) =>
      execFileSync('pdftotext', ['-f', String(i + 1), '-l', String(i + 1), '-layout', path, '-'], { encoding: 'utf8' }).trim(),
    );
  });
}

/** Parts of qpdf's JSON view of the file. */
export function qpdfJson(bytes: Uint8Array, keys: string[]): Record<string, unknown> {
  return withFile(bytes, (path) =>
    JSON.parse(execFileSync('qpdf', ['--json=2', ...keys.map((k) => `--json-key=${k}`), path], { encoding: 'utf8', maxBuffer: 1 << 26 })),
  );
}

/** The file as qpdf rewrites it without object streams: its dictionaries as plain text. */
export function plainText(bytes: Uint8Array): string {
  return withFile(bytes, (path) => {
    execFileSync('qpdf', ['--object-streams=disable', path, `${path}.plain`]);
    return readFileSync(`${path}.plain`, 'latin1');
  });
}

/** |pdf| with a signature field that holds a signature value, as a signed document has. */
export async function withSignedField(pdf: Uint8Array): Promise<Uint8Array> {
  const doc = await PDFDocument.load(pdf);
  const ctx = doc.context;
  const page = doc.getPage(0);
  const value = ctx.register(ctx.obj({ Type: 'Sig', Filter: 'Adobe.PPKLite' }));
  const field = ctx.register(ctx.obj({ FT: 'Sig', T: PDFString.of('Approval'), Type: 'Annot', Subtype: 'Widget', Rect: [0, 0, 0, 0], P: page.ref, V: value }));
  page.node.addAnnot(field);
  doc.getForm().acroForm.addField(field);
  return doc.save();
}
