// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, PDFName, PDFString, StandardFonts } from 'pdf-lib';
import { describe, expect, it } from 'vitest';
// The folder run's analysis and survivor check are the window's own.
import { analyse } from '../detect/analysis';
import { findRemainingStrings } from '../find/remaining';

const OPTIONS = { caseSensitive: false, wholeWord: true };
const TERMS = ['Alice Smith', 'Project Kestrel'];
// A 2×2 grey PNG.
const PNG = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAAAAABX3VL4AAAADklEQVR4nGNgYGBgYAAAAAUAAXpeqz8AAAAASUVORK5CYII='), (c) => c.charCodeAt(0));

async function make(build: (doc: PDFDocument) => Promise<unknown>): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  await build(doc);
  return doc.save();
}

async function textPage(doc: PDFDocument, text: string) {
  const page = doc.addPage([612, 792]);
  page.drawText(text, { x: 72, y: 700, size: 14, font: await doc.embedFont(StandardFonts.Helvetica) });
  return page;
}

function encrypted(bytes: Uint8Array): Uint8Array {
  const dir = mkdtempSync(join(tmpdir(), 'veskar-folder-'));
  try {
    writeFileSync(join(dir, 'in.pdf'), bytes);
    execFileSync('qpdf', ['--encrypt', 'user', 'owner', '256', '--', join(dir, 'in.pdf'), join(dir, 'out.pdf')]);
    return new Uint8Array(readFileSync(join(dir, 'out.pdf')));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe('analyse on PDFs made here', () => {
  it.each([
    ['a term in page text', (d: PDFDocument) => textPage(d, 'Alice Smith met us'), { matches: 1 }],
    ['no occurrence', (d: PDFDocument) => textPage(d, 'nobody here'), { matches: 0 }],
    [
      'a term only in the properties',
      async (d: PDFDocument) => {
        await textPage(d, 'nobody here');
        d.setTitle('Project Kestrel notes');
      },
      { matches: 0, metadata: 1 },
    ],
    [
      'an attachment',
      async (d: PDFDocument) => {
        await textPage(d, 'see attached');
        await d.attach(btoa('Alice Smith'), 'notes.txt', { mimeType: 'text/plain' });
      },
      { attachments: 1 },
    ],
    [
      'a comment holding a term',
      async (d: PDFDocument) => {
        const page = await textPage(d, 'plain');
        const annot = d.context.obj({ Type: 'Annot', Subtype: 'Text', Rect: [10, 10, 30, 30], Contents: PDFString.of('call Alice Smith') });
        page.node.set(PDFName.of('Annots'), d.context.obj([d.context.register(annot)]));
      },
      { annotations: 1 },
    ],
    [
      'an image-only page beside a page with the term',
      async (d: PDFDocument) => {
        await textPage(d, 'Alice Smith');
        const scan = d.addPage([612, 792]);
        scan.drawImage(await d.embedPng(PNG), { x: 0, y: 0, width: 612, height: 792 });
      },
      { matches: 1, pagesWithoutText: [1], textlessPagesWithImages: [1] },
    ],
    [
      'a large image beside text',
      async (d: PDFDocument) => {
        const page = await textPage(d, 'stamped');
        page.drawImage(await d.embedPng(PNG), { x: 0, y: 0, width: 400, height: 400 });
      },
      { pagesWithImages: [0] },
    ],
    [
      'a letterhead logo beside text',
      async (d: PDFDocument) => {
        const page = await textPage(d, 'letter');
        page.drawImage(await d.embedPng(PNG), { x: 500, y: 740, width: 60, height: 40 });
      },
      { pagesWithImages: [] },
    ],
  ] as const)('%s', async (_name, build, expected) => {
    const a = await analyse(await make(build), TERMS, OPTIONS);
    const e = expected as Record<string, unknown>;
    if ('matches' in e) expect(a.matches).toHaveLength(e.matches as number);
    for (const key of ['pagesWithoutText', 'pagesWithImages', 'textlessPagesWithImages'] as const) if (key in e) expect(a[key]).toEqual(e[key]);
    for (const key of ['metadata', 'attachments', 'annotations'] as const) if (key in e) expect(a.surfaces[key]).toBe(e[key]);
  });

  it('a user password raises PasswordProtected', async () => {
    const bytes = encrypted(await make((d) => textPage(d, 'Alice Smith').then(() => undefined)));
    await expect(analyse(bytes, TERMS, OPTIONS)).rejects.toMatchObject({ name: 'PasswordProtected', message: 'password-protected' });
  });

  it('findRemainingStrings finds a term split across text pieces', async () => {
    const bytes = await make(async (d) => {
      const page = await textPage(d, 'Project Kest');
      page.drawText('rel and more', { x: 170, y: 700, size: 14, font: await d.embedFont(StandardFonts.Helvetica) });
    });
    expect(await findRemainingStrings(bytes, TERMS)).toEqual(['Project Kestrel']);
  });
});
