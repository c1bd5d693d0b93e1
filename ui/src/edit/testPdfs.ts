// Small PDFs for the editing tests, and an independent reader's view of what
// was written (qpdf), run on the test's side.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, PDFName, PDFString, StandardFonts } from 'pdf-lib';

export const LIBERATION_SANS = '/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf';
export const DANCING_SCRIPT = '/usr/share/fonts/opentype/dancingscript/DancingScript-Regular.otf';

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
