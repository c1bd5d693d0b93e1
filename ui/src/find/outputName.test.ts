import { describe, expect, it } from 'vitest';
import { expandTemplate, folderOf, outputFileName, sanitizeFileName } from './outputName';

const date = new Date(2026, 2, 5, 23, 59);

describe('output file names', () => {
  it.each([
    ['{name}.redacted', 'Report.final.pdf', 'Report.final.redacted', false],
    ['{name}', '.hidden', '.hidden', false],
    ['{name}', 'README', 'README', false],
    ['{NAME} {Date}', 'a.pdf', 'a 2026-03-05', false],
    ['{client}', 'a.pdf', 'document', true],
    ['{client}-{name}', 'a.pdf', '-a', false],
    ['../x', 'a.pdf', 'x', true],
    ['a:b', 'a.pdf', 'ab', true],
    ['a\u0001<b>"c|d?e*', 'a.pdf', 'abcde', true],
    ['...', 'a.pdf', 'document', true],
    ['  lead. . ', 'a.pdf', 'lead', true],
    ['CON', 'a.pdf', '_CON', true],
    ['lpt1.report', 'a.pdf', '_lpt1.report', true],
    ['com1 .x', 'a.pdf', '_com1 .x', true],
    ['com10', 'a.pdf', 'com10', false],
    ['{name}', 'dir\\part', 'part', true],
  ])('template %j with source %j gives %j (adjusted %s)', (template, sourceName, stem, sanitized) => {
    expect(outputFileName(template, { sourceName, date })).toEqual({
      stem,
      filename: `${stem}.pdf`,
      sanitized,
    });
  });

  it.each([
    ['spaces at units 118–120 are trimmed after the cut', `${'a'.repeat(117)}   ${'b'.repeat(10)}`, 'a'.repeat(117)],
    ['an emoji astride unit 120 is dropped whole', `${'a'.repeat(119)}😀${'b'.repeat(9)}`, 'a'.repeat(119)],
    ['an emoji ending at unit 120 stays', `${'a'.repeat(118)}😀${'b'.repeat(9)}`, `${'a'.repeat(118)}😀`],
    ['exactly 120 units stay', 'c'.repeat(120), 'c'.repeat(120)],
  ])('the cut at 120: %s', (_name, text, stem) => {
    expect(sanitizeFileName(text)).toBe(stem);
  });

  it('pads the date in local time', () => {
    expect(expandTemplate('{date}', { sourceName: 'x', date: new Date(987, 0, 2) })).toBe('0987-01-02');
  });

  it.each([
    ['/home/u/in.pdf', '/home/u/'],
    ['C:\\docs\\in.pdf', 'C:\\docs\\'],
    ['in.pdf', ''],
  ])('folderOf(%j) is %j', (path, folder) => {
    expect(folderOf(path)).toBe(folder);
  });
});
