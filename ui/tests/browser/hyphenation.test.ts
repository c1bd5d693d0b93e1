// Names real producers hyphenate at a line end, read as a reader reads them:
// pdfTeX with a forced hyphenation of the surname, LibreOffice Writer with
// automatic hyphenation (Debian's English patterns) and Chromium printing a
// page with soft hyphens inside the name. Find finds every copy pdftotext
// reads, each hyphenated one with a box on each line; the real engine
// removing every match leaves none to read and proves each region; removing
// only the copies that stand whole on one line is never proven, while
// pdftotext still reads the hyphenated ones.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { getDocument } from 'pdfjs-dist/legacy/build/pdf.mjs';
import * as pdfjsWorker from 'pdfjs-dist/legacy/build/pdf.worker.mjs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { SearchMatch } from '../../src/find/model';
import { matchRegions } from '../../src/find/reasonCodes';
import { searchDocument, type SearchablePdf } from '../../src/find/search';
import { chromiumDocument, libreOfficeDocument, pdftexSource } from '../producers';
import { stagedRedaction, startRealCore, type RealCore } from './core';

// This file runs in Node, whose pdf.js is the legacy build with its worker in this thread.
(globalThis as Record<string, unknown>).pdfjsWorker = pdfjsWorker;
const openPdf = (bytes: Uint8Array) => getDocument({ data: bytes.slice(), isEvalSupported: false }).promise as unknown as Promise<SearchablePdf>;

const NAME = 'Kestrelwood';
const COPIES = 6;
const letter = (name: string) =>
  `We wrote to Margaret ${name} about the meeting, and ${name} answered that ${name} would attend with ${name} and the other ${name} family members, the ${name} trust included.`;

const producers: Array<[string, (dir: string) => string]> = [
  [
    'pdfTeX hyphenating the surname in a narrow column',
    (dir) =>
      pdftexSource(
        dir,
        [
          '\\documentclass[10pt]{article}',
          '\\hyphenation{Kes-trel-wood}',
          '\\setlength{\\parindent}{0pt}\\pagestyle{empty}',
          '\\begin{document}',
          `\\parbox{3.1cm}{${letter(NAME)}}`,
          '\\end{document}',
          '',
        ].join('\n'),
        'hyphenated',
      ),
  ],
  [
    'LibreOffice Writer hyphenating automatically',
    (dir) => libreOfficeDocument(dir, [letter(NAME)], 'writer-hyphenated', 10, 11.3, [], { hyphenate: true, pageWidth: 7 }),
  ],
  ['Chromium breaking at soft hyphens inside the name', (dir) => chromiumDocument(dir, [letter('Kes\u00adtrel\u00adwood')], 'chromium-shy', 12, 14, 100)],
];

const pdftotext = (input: Uint8Array, raw = false) => execFileSync('pdftotext', [...(raw ? ['-raw'] : []), '-', '-'], { input, encoding: 'utf8' });

/** How many copies of the name a reader reads: folded, a hyphen ending a line joined to the next line. */
function readerCopies(text: string): number {
  const read = text
    .normalize('NFKC')
    .toLowerCase()
    .replace(/\u00ad/g, '')
    .replace(/[-\u2010]\s*\n\s*/g, '');
  return read.split(NAME.toLowerCase()).length - 1;
}

let dir: string;
let core: RealCore;

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'veskar-hyphenated-'));
  core = startRealCore(dir);
});
afterAll(async () => {
  await core.close();
});

interface Delivered {
  bytes: Uint8Array;
  /** The regions whose removal the engine could not prove. */
  failed: number;
}

/** The real engine removing |matches| and proving its output, as Apply & verify asks it to (nothing is published). */
async function delivered(pdf: string, matches: readonly SearchMatch[], name: string): Promise<Delivered> {
  const regions = matches.flatMap((m) => matchRegions(m, 'PII'));
  const { bytes, audit } = await stagedRedaction(core, new Uint8Array(readFileSync(pdf)), regions, name);
  return { bytes, failed: audit.filter((row) => row.verification.result === 'fail').length };
}

describe.each(producers)('a name hyphenated by %s', (name, make) => {
  it('is found in every copy a reader reads, and never passed while a copy reads', async () => {
    const pdf = make(dir);
    const bytes = new Uint8Array(readFileSync(pdf));
    expect(readerCopies(pdftotext(bytes))).toBe(COPIES);
    // The producer did break some copies over two lines.
    expect(readerCopies(pdftotext(bytes, true).replace(/[-\u2010]\s*\n/g, '#'))).toBeLessThan(COPIES);

    const { matches } = await searchDocument(bytes, NAME, { caseSensitive: false, wholeWord: true, regex: false }, undefined, openPdf);
    expect(matches).toHaveLength(COPIES);
    const broken = matches.filter((m) => m.rects.length === 2);
    expect(broken.length).toBeGreaterThan(0);

    const all = await delivered(pdf, matches, `${name}-all`);
    expect(readerCopies(pdftotext(all.bytes))).toBe(0);
    expect(all.failed).toBe(0);

    const whole = await delivered(
      pdf,
      matches.filter((m) => m.rects.length === 1),
      `${name}-whole`,
    );
    expect(readerCopies(pdftotext(whole.bytes))).toBe(broken.length);
    expect(whole.failed).toBe(COPIES - broken.length);
  });
});
