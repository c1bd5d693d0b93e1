// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { writeAnnotations } from '../edit/annotationPdf';
import { cleanAuthor, cleanText } from '../dialogs/untrusted';
import { parsePdfDate } from './clean';
import { readComments } from './readComments';
import { withAnnotations } from './testPdfs';

describe('cleanText and cleanAuthor', () => {
  it.each([
    ['line ends', 'a\r\nb\rc\u2028d\u2029e', 'a\nb\nc\nd\ne'],
    ['zero-width and bidi controls', 'a\u200Bb\u200Fc\u202Ed\u2066e\uFEFF', 'abcde'],
    ['C0 and C1 controls, TAB kept', 'a\u0000b\u0007c\u001Fd\u007Fe\u0085f\u009F\tg', 'abcdef\tg'],
    ['three line feeds', 'a\n\n\n\nb', 'a\n\nb'],
    ['outer whitespace', '  \n a \n ', 'a'],
    ['markup stays text', '<img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
  ])('cleans %s', (_, input, output) => {
    expect(cleanText(input)).toBe(output);
  });

  it('bounds a text in code points, never splitting a surrogate pair', () => {
    const long = cleanText('x'.repeat(5000));
    expect([...long]).toHaveLength(2001);
    expect(long.endsWith('x\u2026')).toBe(true);
    const emoji = cleanText('\u{1F600}'.repeat(2001));
    expect([...emoji].slice(0, 2000).every((c) => c === '\u{1F600}')).toBe(true);
    expect(cleanText('ab   cd', 4)).toBe('ab\u2026');
  });

  it.each([
    ['a zero-width space and a line break', 'Jane\u200B\r\nDoe', 'Jane Doe'],
    ['tabs and runs of spaces', 'Jane \t  Doe', 'Jane Doe'],
    ['U+2028', 'Jane\u2028Doe', 'Jane Doe'],
  ])('keeps an author to one line: %s', (_, input, output) => {
    expect(cleanAuthor(input)).toBe(output);
  });

  it('bounds an author at 120 code points', () => {
    expect([...cleanAuthor('a'.repeat(500))]).toHaveLength(121);
  });
});

describe('parsePdfDate', () => {
  it.each([
    ["D:20240131235959+10'00'", '2024-01-31T13:59:59.000Z'],
    ["D:20240131120000-05'30'", '2024-01-31T17:30:00.000Z'],
    ['D:20240131120000Z', '2024-01-31T12:00:00.000Z'],
    ['2024', '2024-01-01T00:00:00.000Z'],
    ['  D:202402291200  ', '2024-02-29T12:00:00.000Z'],
    ['D:20240230', null],
    ['D:20241301', null],
    ['D:20240101240000', null],
    ["D:20240101000000+24'00'", null],
    ['yesterday', null],
    ['', null],
  ])('%s', (text, iso) => {
    expect(parsePdfDate(text)?.toISOString() ?? null).toBe(iso);
  });
});

describe('readComments', () => {
  it('lists other applications\u2019 comments in reading order, cleaned, and never links, widgets, popups or own notes', async () => {
    const pdf = await withAnnotations(2, [
      { page: 1, subtype: 'Text', rect: [10, 100, 30, 120], author: 'Bob', contents: 'second page' },
      { page: 0, subtype: 'Highlight', rect: [10, 300, 90, 320], author: 'Ann', contents: 'upper', modified: "D:20240131235959+10'00'" },
      { page: 0, subtype: 'Link', rect: [0, 0, 10, 10] },
      { page: 0, subtype: 'Widget', rect: [0, 0, 10, 10] },
      { page: 0, subtype: 'Popup', rect: [0, 0, 10, 10] },
      { page: 0, subtype: 'Stamp', rect: [50, 60, 10, 5], created: 'D:20230505' },
      { page: 0, subtype: 'Ink', author: 'No\u200Bbody', contents: '<img src=x onerror=alert(1)>' },
      { page: 0, subtype: 'Squiggly', rect: [10, 380, 90, 390], contents: 'top' },
      { page: 0, subtype: 'RichMedia', rect: [10, 200, 20, 210] },
    ]);
    const withOwn = await writeAnnotations(pdf, [{ id: 'own-1', page: 0, kind: 'note', x: 10, y: 390, text: 'mine' }]);
    const comments = await readComments(withOwn);
    expect(comments.map((c) => [c.key, c.kind])).toEqual([
      ['0:6', 'Squiggly'],
      ['0:0', 'Highlight'],
      ['0:7', 'Other'],
      ['0:4', 'Stamp'],
      ['0:5', 'Ink'],
      ['1:0', 'Note'],
    ]);
    const [, highlight, , stamp, ink] = comments;
    expect(highlight).toMatchObject({ author: 'Ann', text: 'upper', page: 0, rect: [10, 300, 90, 320] });
    expect(highlight!.modified?.toISOString()).toBe('2024-01-31T13:59:59.000Z');
    expect(stamp).toMatchObject({ rect: [10, 5, 50, 60], author: '', text: '' });
    expect(stamp!.modified?.toISOString()).toBe('2023-05-05T00:00:00.000Z');
    expect(ink).toMatchObject({ author: 'Nobody', text: '<img src=x onerror=alert(1)>', rect: null, modified: null });
  });

  it('leaves other applications\u2019 annotations untouched when an own note is saved', async () => {
    const pdf = await withAnnotations(1, [
      { page: 0, subtype: 'Text', rect: [10, 100, 30, 120], author: 'Bob', contents: 'keep me' },
      { page: 0, subtype: 'Stamp', rect: [40, 40, 90, 90], modified: 'D:20240101' },
    ]);
    const saved = await writeAnnotations(pdf, [{ id: 'own-1', page: 0, kind: 'note', x: 10, y: 390, text: 'mine' }]);
    const foreign = (bytes: Uint8Array) => {
      const dir = mkdtempSync(join(tmpdir(), 'veskar-comments-'));
      try {
        writeFileSync(join(dir, 'in.pdf'), bytes);
        const json = JSON.parse(execFileSync('qpdf', ['--json=1', '--json-key=pages', '--json-key=objects', join(dir, 'in.pdf')], { encoding: 'utf8' }));
        const objects = json.objects as Record<string, unknown>;
        const page = objects[json.pages[0].object as string] as { '/Annots': string[] };
        return page['/Annots'].map((ref) => objects[ref] as Record<string, unknown>).filter((o) => o['/NM'] === undefined);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    };
    const before = foreign(pdf);
    expect(before).toHaveLength(2);
    expect(foreign(saved)).toEqual(before);
    expect((await readComments(saved)).map((c) => c.text)).toEqual(['keep me', '']);
  });
});
