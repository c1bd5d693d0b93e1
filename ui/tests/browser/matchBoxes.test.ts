// Match boxes on what real producers write, judged by an independent reader:
// every box Find gives (and so name lists, Replace all and folder runs, which
// take the same boxes) lies over its own word as pdftotext places it and
// reaches no other word of the line; and after the real engine removes
// every match, pdftotext of the output still reads every neighbouring word
// and punctuation mark, the names gone.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { getDocument } from 'pdfjs-dist/legacy/build/pdf.mjs';
import * as pdfjsWorker from 'pdfjs-dist/legacy/build/pdf.worker.mjs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Rect, SearchMatch } from '../../src/find/model';
import { matchRegions } from '../../src/find/reasonCodes';
import { searchDocument, type SearchablePdf } from '../../src/find/search';
import { ghostscriptKernedDocument, libreOfficeDocument, pdftexSource, reportlabDocument, texEscape } from '../producers';
import { startRealCore, type RealCore } from './core';

// This file runs in Node, whose pdf.js is the legacy build with its worker in this thread.
(globalThis as Record<string, unknown>).pdfjsWorker = pdfjsWorker;
const openPdf = (bytes: Uint8Array) => getDocument({ data: bytes.slice(), isEvalSupported: false }).promise as unknown as Promise<SearchablePdf>;

const LETTER = [
  'Oren Patashnik checked the proof.',
  'Package by Will Robertson for layout.',
  'Dr. Jane Doe, agreed to the terms.',
  "Jane Doe's office is closed.",
  'Write to alice.whitfield@example.org today.',
];

// Each needle sits against a neighbour a box must not take: a word after a
// space, the last letter before a space, a comma, an apostrophe, a full stop
// and an at sign, and a ligature's letters.
const NEEDLES = ['Patashnik', 'Will', 'Doe', 'whitfield', 'office'];

const pdftexLetter = (dir: string) =>
  pdftexSource(
    dir,
    [
      '\\documentclass[10pt]{article}',
      '\\setlength{\\parindent}{0pt}\\pagestyle{empty}',
      '\\begin{document}',
      ...LETTER.map((line) => `${texEscape(line)}\\par`),
      `\\texttt{${texEscape('Mail alice.whitfield@example.org or Doe, Will.')}}\\par`,
      `\\emph{${texEscape("Seen by Dr. Jane Doe, Will Robertson's office.")}}\\par`,
      '\\begin{verbatim}',
      "Dr. Jane Doe, Will Robertson's office",
      '\\end{verbatim}',
      '\\begin{thebibliography}{9}',
      '\\bibitem{p} Oren Patashnik. \\emph{BibTeXing}. 1988.',
      '\\bibitem{r} Will Robertson, Jane Doe. \\emph{Fonts}. 2010.',
      '\\end{thebibliography}',
      '\\end{document}',
      '',
    ].join('\n'),
    'manual',
  );

// Lines of logos whose lowered "E" reaches into the next line, set at
// pdfTeX's 10 on 12 pt, where the engine's glyphs of two lines abut: a name
// under a logo and one over a line must keep every letter of the other.
const LOGO_LINES = ['Doe TEX Doe TEX Doe TEX Doe TEX Doe TEX Doe TEX Doe', 'Will Doe Will Doe Will Doe Will Doe Will Doe Will Doe'];
const pdftexLogos = (dir: string) =>
  pdftexSource(
    dir,
    [
      '\\documentclass[10pt]{article}',
      '\\setlength{\\parindent}{0pt}\\pagestyle{empty}',
      '\\begin{document}',
      ...[0, 1, 2].flatMap(() => LOGO_LINES.map((line) => `${line.replace(/TEX/g, '\\TeX\\')}\\par`)),
      '\\end{document}',
      '',
    ].join('\n'),
    'logos',
  );

const producers: Array<[string, (dir: string) => string, readonly string[], (readonly string[])?]> = [
  [
    'pdfTeX (\\texttt, verbatim, bibliography)',
    pdftexLetter,
    [
      ...LETTER,
      'Mail alice.whitfield@example.org or Doe, Will.',
      "Seen by Dr. Jane Doe, Will Robertson's office.",
      "Dr. Jane Doe, Will Robertson's office",
      '[1] Oren Patashnik. BibTeXing. 1988.',
      '[2] Will Robertson, Jane Doe. Fonts. 2010.',
    ],
  ],
  [
    'LibreOffice 10 on 11.3 with a 9 pt table',
    (dir) =>
      libreOfficeDocument(dir, LETTER, 'writer', 10, 11.3, [
        ['Name', 'Room'],
        ['Jane Doe,', 'office 4'],
        ['Will Robertson', 'alice.whitfield@example.org'],
      ]),
    [...LETTER, 'Jane Doe,', 'office 4', 'Will Robertson', 'alice.whitfield@example.org'],
  ],
  ['Ghostscript kerned Times with ligatures', (dir) => ghostscriptKernedDocument(dir, LETTER), LETTER],
  ['ReportLab', (dir) => reportlabDocument(dir, LETTER), LETTER],
  ['pdfTeX logos over tight lines', pdftexLogos, [0, 1, 2].flatMap(() => LOGO_LINES), ['Doe', 'Will']],
];

interface Word {
  page: number;
  text: string;
  xMin: number;
  xMax: number;
  yMin: number;
  yMax: number;
}

/** pdftotext's words, in PDF user space (y upwards) of each page's own height. */
function readerWords(pdf: string): Word[] {
  const html = execFileSync('pdftotext', ['-bbox', pdf, '-'], { encoding: 'utf8' });
  const words: Word[] = [];
  html
    .split('<page ')
    .slice(1)
    .forEach((page, index) => {
      const height = Number(/height="([\d.]+)"/.exec(page)![1]);
      for (const m of page.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)) {
        const text = m[5]!
          .replace(/&amp;/g, '&')
          .replace(/&apos;|&#39;/g, "'")
          .replace(/&quot;/g, '"');
        words.push({ page: index, text, xMin: Number(m[1]), xMax: Number(m[3]), yMin: height - Number(m[4]), yMax: height - Number(m[2]) });
      }
    });
  return words;
}

const squash = (text: string) =>
  text
    .normalize('NFKC')
    .replace(/[\u2019\u2018]/g, "'")
    .replace(/\s+/g, '');

// How far a box may stop short of its word's first or last glyph: where the
// producer kerned a neighbour into that glyph, the box gives up its edge
// rather than reach the neighbour, and still touches the glyph, which the
// engine then removes whole.
const SHORT = 1;

/** What a box of |match| does to pdftotext's words: none it may not reach, its own covered at the ends the match holds. */
function boxFaults(match: SearchMatch, box: Rect, words: readonly Word[]): string[] {
  const faults: string[] = [];
  const right = box.x + box.width;
  const line = words.filter((w) => {
    if (w.page !== match.page) return false;
    const overlap = Math.min(w.yMax, box.y + box.height) - Math.max(w.yMin, box.y);
    return overlap > 0.5 * (w.yMax - w.yMin);
  });
  const own = line.filter((w) => squash(w.text).includes(squash(match.value)) && w.xMax > box.x && w.xMin < right);
  if (own.length !== 1) return [`${match.value}: ${own.length} words of its own under ${JSON.stringify(box)}`];
  const word = own[0]!;
  const at = squash(word.text).indexOf(squash(match.value));
  if (at === 0 && box.x > word.xMin + SHORT) faults.push(`${match.value} in "${word.text}": box starts ${(box.x - word.xMin).toFixed(2)} pt into the word`);
  if (at + squash(match.value).length === squash(word.text).length && right < word.xMax - SHORT)
    faults.push(`${match.value} in "${word.text}": box ends ${(word.xMax - right).toFixed(2)} pt short`);
  for (const other of line) {
    if (other === word) continue;
    if (other.xMin <= right && other.xMax >= box.x)
      faults.push(`${match.value}: box reaches "${other.text}" (${(Math.min(right, other.xMax) - Math.max(box.x, other.xMin)).toFixed(2)} pt)`);
  }
  return faults;
}

let dir: string;
let core: RealCore;

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'veskar-boxes-'));
  core = startRealCore(join(dir));
});
afterAll(async () => {
  await core.close();
});

/** The output of the real engine removing every region, as Replace all asks it to. */
async function removed(pdf: string, matches: readonly SearchMatch[]): Promise<Uint8Array> {
  const input = readFileSync(pdf);
  const regions = matches.flatMap((m) => matchRegions(m, 'PII'));
  const prepared = await core.call({
    cmd: 'prepare_candidate',
    args: { sourceFilename: 'letter.pdf', regions, drawBox: true, preserveMetadata: false, removeLabels: false, labels: [] },
    bytes: { input: input.toString('base64') },
  });
  if (!('json' in prepared)) throw new Error(`prepare_candidate: ${JSON.stringify(prepared)}`);
  const candidateId = (prepared.json as { candidate_id: string }).candidate_id;
  const bytes = await core.call({ cmd: 'candidate_bytes', args: { candidateId }, bytes: {} });
  await core.call({ cmd: 'abort_candidate', args: { candidateId }, bytes: {} });
  if (!('bytes' in bytes)) throw new Error(`candidate_bytes: ${JSON.stringify(bytes)}`);
  return new Uint8Array(Buffer.from(bytes.bytes, 'base64'));
}

const pdftotext = (bytes: Uint8Array) => execFileSync('pdftotext', ['-', '-'], { input: bytes, encoding: 'utf8' });

describe.each(producers)('match boxes on %s', (_name, make, lines, needles = NEEDLES) => {
  it('cover their own glyphs and no other, and Replace all keeps every neighbour', async () => {
    const pdf = make(dir);
    const words = readerWords(pdf);
    const bytes = new Uint8Array(readFileSync(pdf));
    const matches: SearchMatch[] = [];
    const faults: string[] = [];
    for (const needle of needles) {
      const found = (await searchDocument(bytes, needle, { caseSensitive: true, wholeWord: false, regex: false }, undefined, openPdf)).matches;
      const expected = lines.reduce((n, line) => n + line.split(needle).length - 1, 0);
      expect(found.length, `${needle} found`).toBe(expected);
      for (const match of found) for (const box of match.rects) faults.push(...boxFaults(match, box, words));
      matches.push(...found);
    }
    expect(faults).toEqual([]);

    // Every character pdftotext read before is read after, but the needles'; in whatever order it now
    // reads them (a removed word's gap can turn a line's end into a block of its own).
    const characters = (text: string) => [...text].sort().join('');
    const before = needles.reduce((text, needle) => text.split(needle).join(''), squash(pdftotext(bytes)));
    const after = squash(pdftotext(await removed(pdf, matches)));
    expect(characters(after)).toBe(characters(before));
    for (const needle of needles) expect(after).not.toContain(needle);
  });
});
