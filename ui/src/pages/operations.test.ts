import { describe, expect, it } from 'vitest';
import { deletePage, extractPages, insertBlankPage, mergePdf, moveOrder, pageRotation, reorderPages, rotatePage } from './operations';
import { numberedPdf, pageTexts, plainText, qpdfCheck, qpdfJson } from './testPdfs';

type JsonPage = { label?: Record<string, unknown> | null };
type JsonOutline = { title: string; destpageposfrom1?: number | null; kids: JsonOutline[] };
type JsonField = { fullname: string; pageposfrom1: number };

const outlineTitles = (items: JsonOutline[]): unknown[] =>
  items.map((i) => (i.kids.length > 0 ? [i.title, i.destpageposfrom1 ?? null, outlineTitles(i.kids)] : [i.title, i.destpageposfrom1 ?? null]));

describe('page operations', () => {
  it.each([
    ['rotate page 2 right', (b: Uint8Array) => rotatePage(b, 1, 90), ['Page 1', 'Page 2', 'Page 3']],
    ['insert a blank page after page 1', (b: Uint8Array) => insertBlankPage(b, 0), ['Page 1', '', 'Page 2', 'Page 3']],
    ['delete page 2', (b: Uint8Array) => deletePage(b, 1), ['Page 1', 'Page 3']],
    ['move page 1 to position 3', (b: Uint8Array) => reorderPages(b, moveOrder(3, 0, 2)), ['Page 2', 'Page 3', 'Page 1']],
    ['move page 3 to the front', (b: Uint8Array) => reorderPages(b, moveOrder(3, 2, 0)), ['Page 3', 'Page 1', 'Page 2']],
    ['extract pages 3 and 1', (b: Uint8Array) => extractPages(b, [2, 0]), ['Page 3', 'Page 1']],
  ])('%s', async (_, operation, texts) => {
    const out = await operation(await numberedPdf(3));
    qpdfCheck(out);
    expect(pageTexts(out)).toEqual(texts);
  });

  it('rotates only the page asked for when all pages inherit /Rotate from the tree', async () => {
    const bytes = await numberedPdf(3, { treeRotate: 90 });
    const out = await rotatePage(bytes, 1, -90);
    const rotations = [];
    for (let p = 0; p < 3; p++) rotations.push(await pageRotation(out, p));
    expect(rotations).toEqual([90, 0, 90]);
    // A flattened tree keeps what each page inherited.
    const moved = await reorderPages(bytes, [2, 0, 1]);
    qpdfCheck(moved);
    expect(await Promise.all([0, 1, 2].map((p) => pageRotation(moved, p)))).toEqual([90, 90, 90]);
    expect(await pageRotation(await rotatePage(bytes, 0, 270), 0)).toBe(0);
  });

  it.each([
    ['rotate', (b: Uint8Array) => rotatePage(b, 3, 90), 'no page 3'],
    ['insert', (b: Uint8Array) => insertBlankPage(b, -1), 'no page -1'],
    ['delete out of range', (b: Uint8Array) => deletePage(b, 3), 'no page 3'],
    ['order too short', (b: Uint8Array) => reorderPages(b, [0, 1]), 'order has 2 entries, expected 3'],
    ['order out of range', (b: Uint8Array) => reorderPages(b, [0, 1, 3]), 'no page 3'],
    ['order repeats', (b: Uint8Array) => reorderPages(b, [0, 1, 1]), 'order repeats page 1'],
    ['extract nothing', (b: Uint8Array) => extractPages(b, []), 'no pages selected'],
    ['extract out of range', (b: Uint8Array) => extractPages(b, [0, 5]), 'no page 5'],
    ['extract twice', (b: Uint8Array) => extractPages(b, [2, 0, 2]), 'page 2 selected twice'],
  ])('refuses: %s', async (_, operation, error) => {
    await expect(operation(await numberedPdf(3))).rejects.toThrow(new Error(error));
  });

  it('refuses to delete the only page', async () => {
    await expect(deletePage(await numberedPdf(1), 0)).rejects.toThrow(new Error('cannot delete the only page'));
  });
});

describe('deleting a page keeps the document whole', () => {
  it('drops what pointed at the first page and keeps outline, labels, attachments and layers', async () => {
    const bytes = await numberedPdf(5, { catalog: true, fields: { Name: 0, City: 2 } });
    const out = await deletePage(bytes, 0);
    qpdfCheck(out);
    expect(pageTexts(out)).toEqual(['Page 2', 'Page 3', 'Page 4', 'Page 5']);
    const json = qpdfJson(out, ['pages', 'outlines', 'acroform', 'attachments']) as {
      pages: JsonPage[];
      outlines: JsonOutline[];
      acroform: { fields: JsonField[] };
      attachments: Record<string, unknown>;
    };
    // A stays for its child, without its way to the gone page; B goes.
    expect(outlineTitles(json.outlines)).toEqual([
      ['A', null, [['A1', 2]]],
      ['C', 3],
    ]);
    expect(json.pages.map((p) => p.label)).toEqual([
      { '/S': '/D', '/St': 1 },
      { '/S': '/D', '/St': 2 },
      { '/P': 'u:X-', '/S': '/D', '/St': 1 },
      { '/P': 'u:X-', '/S': '/D', '/St': 2 },
    ]);
    expect(json.acroform.fields.map((f) => [f.fullname, f.pageposfrom1])).toEqual([['City', 2]]);
    expect(Object.keys(json.attachments)).toEqual(['notes.txt']);
    const raw = plainText(out);
    expect(raw).toMatch(/\/OCProperties/);
    expect(raw).toMatch(/\/Dests <<\s*\/Third \[/);
    expect(raw).not.toMatch(/\/First \[/);
    // The information dictionary is copied (its title in UTF-16).
    expect(raw).toMatch(/\/Title <feff004e0075006d/);
  });

  it('an extracted copy holds only the fields whose widgets it keeps, and no outline', async () => {
    const bytes = await numberedPdf(4, { catalog: true, fields: { Name: 0, City: 2, Zip: 2 } });
    const out = await extractPages(bytes, [2]);
    qpdfCheck(out);
    const json = qpdfJson(out, ['outlines', 'acroform', 'attachments']) as {
      outlines: JsonOutline[];
      acroform: { fields: JsonField[] };
      attachments: Record<string, unknown>;
    };
    expect(json.acroform.fields.map((f) => [f.fullname, f.pageposfrom1])).toEqual([
      ['City', 1],
      ['Zip', 1],
    ]);
    expect(json.outlines).toEqual([]);
    expect(json.attachments).toEqual({});
  });
});

describe('mergePdf', () => {
  it('appends every page and renames clashing fields to the first free name', async () => {
    const mine = await numberedPdf(1, { fields: { Name: 0 } });
    const other = await numberedPdf(2, { fields: { Name: 0, City: 1 } });
    const out = await mergePdf(await mergePdf(mine, other), other);
    qpdfCheck(out);
    expect(pageTexts(out)).toEqual(['Page 1', 'Page 1', 'Page 2', 'Page 1', 'Page 2']);
    const json = qpdfJson(out, ['acroform']) as { acroform: { fields: JsonField[] } };
    expect(json.acroform.fields.map((f) => [f.fullname, f.pageposfrom1])).toEqual([
      ['Name', 1],
      ['Name (2)', 2],
      ['City', 3],
      ['Name (3)', 4],
      ['City (2)', 5],
    ]);
  });

  it('gives a document without a form the other’s fields', async () => {
    const out = await mergePdf(await numberedPdf(1), await numberedPdf(1, { fields: { Name: 0 } }));
    const json = qpdfJson(out, ['acroform']) as { acroform: { fields: JsonField[] } };
    expect(json.acroform.fields.map((f) => [f.fullname, f.pageposfrom1])).toEqual([['Name', 2]]);
  });
});
