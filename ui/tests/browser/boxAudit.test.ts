// An audit of match boxes over many real documents, run by hand:
//
//   VESKAR_BOX_AUDIT=/path/list.txt npx vitest run --config vitest.browser.config.ts tests/browser/boxAudit.test.ts
//
// where the list names one PDF a line (the first five pages of each are
// read); VESKAR_BOX_AUDIT_OUT names where the findings go (default: a file
// in the temporary folder, named on the console). For many words of every
// page (every seventh, and every one set against punctuation: followed by
// , . ' ) : or preceded by ( ") it builds the box Find builds and judges it
// by poppler's own character boxes (those pdftotext reads): the box must
// touch every glyph of the word, reach its outer edges (a quarter point
// short against a neighbour set tight against it), and touch no glyph that
// is not part of the word. Then, for a sample of faulty and clean boxes, the
// real engine removes the word and pdftotext of the output must read every
// other character of the page, the word gone.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { getDocument } from 'pdfjs-dist/legacy/build/pdf.mjs';
import * as pdfjsWorker from 'pdfjs-dist/legacy/build/pdf.worker.mjs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Rect, SearchMatch } from '../../src/find/model';
import { locateRange, pageTextFromItems, type TextItemLike } from '../../src/find/pageText';
import type { PageGlyph } from '../../src/find/glyphs';
import { isRotatedPage, pageHeightOf, pageLayout, type TextPage } from '../../src/find/pdfText';
import { matchRegions } from '../../src/find/reasonCodes';
import { chromiumDocument, ghostscriptKernedDocument, libreOfficeDocument, pdftexSource, reportlabDocument, texEscape } from '../producers';
import { startRealCore, type RealCore } from './core';

(globalThis as Record<string, unknown>).pdfjsWorker = pdfjsWorker;

const LIST = process.env.VESKAR_BOX_AUDIT;
const PAGES = 5;
const TOUCH = 0.01;
const SHORT_FALL = 0.25;

// Every character poppler reads, with its box (72 dpi device space of the crop box, y down).
const CHARS_SOURCE = `#include <poppler.h>
#include <stdio.h>
int main(int argc, char **argv) {
  GError *err = NULL;
  gchar *uri = g_filename_to_uri(argv[1], NULL, &err);
  PopplerDocument *doc = poppler_document_new_from_file(uri, NULL, &err);
  if (!doc) return 1;
  for (int p = 0; p < poppler_document_get_n_pages(doc); p++) {
    PopplerPage *page = poppler_document_get_page(doc, p);
    char *text = poppler_page_get_text(page);
    PopplerRectangle *rects = NULL; guint count = 0;
    poppler_page_get_text_layout(page, &rects, &count);
    const char *s = text;
    for (guint i = 0; *s && i < count; i++, s = g_utf8_next_char(s))
      printf("%d %u %.3f %.3f %.3f %.3f\\n", p, (unsigned)g_utf8_get_char(s), rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
    g_free(rects); g_free(text); g_object_unref(page);
  }
  return 0;
}
`;

interface Char {
  text: string;
  x0: number;
  x1: number;
  y0: number;
  y1: number;
}

interface Finding {
  file: string;
  page: number;
  word: string;
  kind: 'neighbour' | 'other line' | 'short' | 'untouched' | 'unplaced' | 'unread';
  detail: string;
  match: SearchMatch;
}

let work: string;
let chars: string;

function readerChars(pdf: string, views: Map<number, number[]>): Map<number, Char[]> {
  const out = new Map<number, Char[]>();
  for (const line of execFileSync(chars, [pdf], { encoding: 'utf8', maxBuffer: 1 << 28 }).split('\n')) {
    const f = line.split(' ');
    if (f.length !== 6) continue;
    const page = Number(f[0]);
    const view = views.get(page);
    if (view === undefined) continue;
    const [x0, y0, x1, y1] = f.slice(2).map(Number) as [number, number, number, number];
    const list = out.get(page) ?? [];
    out.set(page, list);
    list.push({ text: String.fromCodePoint(Number(f[1])), x0: x0 + view[0]!, x1: x1 + view[0]!, y0: view[3]! - y1, y1: view[3]! - y0 });
  }
  return out;
}

const overlap = (a0: number, a1: number, b0: number, b1: number) => Math.min(a1, b1) - Math.max(a0, b0);
const touches = (r: Rect, c: Char) => overlap(r.x, r.x + r.width, c.x0, c.x1) > TOUCH && overlap(r.y, r.y + r.height, c.y0, c.y1) > TOUCH;
const fold = (s: string) => s.normalize('NFKC').replace(/[\u2018\u2019]/g, "'");

/** The reader's characters of |value| nearest the boxes, by their overlap. */
function ownChars(list: readonly Char[], value: string, rects: readonly Rect[]): number[] | null {
  let joined = '';
  const from: number[] = [];
  list.forEach((c, k) => {
    const t = fold(c.text);
    joined += t;
    for (let u = 0; u < t.length; u++) from.push(k);
  });
  const needle = fold(value);
  let best: number[] | null = null;
  let bestArea = 0;
  for (let at = joined.indexOf(needle); at >= 0; at = joined.indexOf(needle, at + 1)) {
    const own = [...new Set(from.slice(at, at + needle.length))];
    let area = 0;
    for (const k of own)
      for (const r of rects) {
        const c = list[k]!;
        area += Math.max(0, overlap(r.x, r.x + r.width, c.x0, c.x1)) * Math.max(0, overlap(r.y, r.y + r.height, c.y0, c.y1));
      }
    if (area > bestArea) {
      bestArea = area;
      best = own;
    }
  }
  return best;
}

function judge(file: string, page: number, match: SearchMatch, list: readonly Char[], glyphs: readonly PageGlyph[]): Finding[] {
  const found = (kind: Finding['kind'], detail: string): Finding => ({ file, page, word: match.value, kind, detail, match });
  const own = ownChars(list, match.value, match.rects);
  if (own === null) return [found('unread', 'the reader has no such word under the box')];
  const mine = new Set(own);
  const out: Finding[] = [];
  const low = Math.min(...own.map((k) => list[k]!.y0));
  const high = Math.max(...own.map((k) => list[k]!.y1));
  for (const k of own) if (!match.rects.some((r) => touches(r, list[k]!))) out.push(found('untouched', `"${list[k]!.text}" not touched`));
  const first = list[own[0]!]!;
  const last = list[own[own.length - 1]!]!;
  const sameLine = (c: Char) => {
    const centre = (c.y0 + c.y1) / 2;
    return centre >= low && centre <= high;
  };
  let leftTight = 0;
  let rightTight = 0;
  list.forEach((c, k) => {
    // A space glyph kerned into the word counts as a tight neighbour too.
    if (mine.has(k) || !sameLine(c) || !(c.x1 > c.x0)) return;
    if (c.x0 < first.x0) leftTight = Math.max(leftTight, c.x1 - first.x0);
    if (c.x1 > last.x1) rightTight = Math.max(rightTight, last.x1 - c.x0);
  });
  const left = Math.min(...match.rects.map((r) => r.x));
  const right = Math.max(...match.rects.map((r) => r.x + r.width));
  if (left - first.x0 > SHORT_FALL + Math.max(0, leftTight) + TOUCH)
    out.push(found('short', `starts ${(left - first.x0).toFixed(2)} pt into "${first.text}" (neighbour ${leftTight.toFixed(2)} pt into it)`));
  if (last.x1 - right > SHORT_FALL + Math.max(0, rightTight) + TOUCH)
    out.push(found('short', `ends ${(last.x1 - right).toFixed(2)} pt before the end of "${last.text}" (neighbour ${rightTight.toFixed(2)} pt into it)`));
  list.forEach((c, k) => {
    if (mine.has(k) || /^\s*$/.test(c.text)) return;
    for (const r of match.rects) {
      if (!touches(r, c)) continue;
      const context = list
        .slice(Math.max(0, k - 8), k + 9)
        .map((d) => d.text)
        .join('')
        .replace(/\s+/g, ' ');
      // Another line's glyph is measured up and down as the engine measures it
      // (0.3 of its size below its baseline, 0.9 above), by the glyph drawn there.
      const drawn = sameLine(c)
        ? undefined
        : glyphs
            .filter((g) => fold(g.text) === fold(c.text) && Math.abs((g.x0 + g.x1) / 2 - (c.x0 + c.x1) / 2) < 1 && overlap(g.y0, g.y1, c.y0, c.y1) > 0)
            .sort((a, b) => overlap(b.y0, b.y1, c.y0, c.y1) - overlap(a.y0, a.y1, c.y0, c.y1))[0];
      if (drawn !== undefined && overlap(r.y, r.y + r.height, drawn.y0, drawn.y1) <= TOUCH) continue;
      if (sameLine(c)) out.push(found('neighbour', `takes "${c.text}" by ${overlap(r.x, r.x + r.width, c.x0, c.x1).toFixed(2)} pt in "${context}"`));
      else out.push(found('other line', `reaches "${c.text}" by ${overlap(r.y, r.y + r.height, c.y0, c.y1).toFixed(2)} pt up/down in "${context}"`));
      break;
    }
  });
  return out;
}

const LETTER = [
  'Oren Patashnik checked the proof (see "Notes", p. 4).',
  'Package by Will Robertson: office fine, flat and affine.',
  "Dr. Jane Doe, agreed to the terms; Jane Doe's office is closed.",
  'Write to alice.whitfield@example.org today, or call (555) 0100.',
  'The first difficult efficient officer waffled, "without" fail.',
];

/** Our producers' documents, made now: the list's line @producers stands for them. */
function producerDocuments(dir: string): string[] {
  const tex = (name: string, options: string, body: string) =>
    pdftexSource(dir, [`\\documentclass[${options}]{article}`, '\\begin{document}', body, '\\end{document}', ''].join('\n'), name);
  const paragraph = LETTER.map((line) => texEscape(line)).join(' ');
  return [
    tex(
      'manual',
      '10pt',
      [
        paragraph,
        `\\texttt{${texEscape(LETTER[3]!)}}`,
        `\\textsc{${texEscape(LETTER[0]!)}}`,
        `\\emph{${texEscape(LETTER[2]!)}} $x^{2}$ and H$_2$O.`,
        '\\begin{verbatim}',
        LETTER[2]!,
        '\\end{verbatim}',
        '\\begin{thebibliography}{9}\\bibitem{p} Oren Patashnik. \\emph{BibTeXing}. 1988.\\end{thebibliography}',
      ].join('\n\n'),
    ),
    tex('columns', 'twocolumn,10pt', Array.from({ length: 6 }, () => paragraph).join('\n\n')),
    libreOfficeDocument(dir, LETTER, 'writer', 10, 11.3, [
      ['Name', 'Room'],
      ['Jane Doe,', 'office 4'],
    ]),
    ghostscriptKernedDocument(dir, LETTER),
    reportlabDocument(dir, LETTER),
    chromiumDocument(dir, LETTER),
  ];
}

/** The words the audit places on a page string: every seventh, and those set against punctuation. */
function sampledWords(text: string): Array<{ start: number; end: number; value: string }> {
  const words: Array<{ start: number; end: number; value: string }> = [];
  let n = 0;
  for (const m of text.matchAll(/[\p{L}\p{N}]+/gu)) {
    n += 1;
    if (m[0].length < 2) continue;
    const start = m.index!;
    const end = start + m[0].length;
    const after = text[end] ?? '';
    const before = text[start - 1] ?? '';
    if (n % 7 === 0 || /[,.'\u2019):]/.test(after) || /[("\u201c]/.test(before)) words.push({ start, end, value: m[0] });
  }
  return words;
}

const findings: Finding[] = [];
const clean: Array<{ file: string; page: number; match: SearchMatch }> = [];
let judged = 0;
let core: RealCore;

describe.runIf(LIST !== undefined && LIST !== '')('match box audit', () => {
  beforeAll(() => {
    work = mkdtempSync(join(tmpdir(), 'veskar-box-audit-'));
    chars = join(work, 'chars');
    writeFileSync(`${chars}.c`, CHARS_SOURCE);
    const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'poppler-glib'], { encoding: 'utf8' }).trim().split(/\s+/);
    execFileSync('gcc', ['-O2', '-o', chars, `${chars}.c`, ...flags]);
    core = startRealCore(work);
  });
  afterAll(async () => {
    await core?.close();
  });

  it('judges every sampled box by the reader', async () => {
    const files = readFileSync(LIST!, 'utf8')
      .split('\n')
      .map((l) => l.trim())
      .filter((l) => l !== '')
      .flatMap((l) => (l === '@producers' ? producerDocuments(work) : [l]));
    for (const [n, source] of files.entries()) {
      const pdf = join(work, `${n}-${basename(source)}`);
      try {
        execFileSync('qpdf', ['--empty', '--pages', source, `1-${PAGES}`, '--', pdf], { stdio: 'ignore' });
      } catch {
        try {
          execFileSync('qpdf', ['--empty', '--pages', source, '1-z', '--', pdf], { stdio: 'ignore' });
        } catch {
          writeFileSync(pdf, readFileSync(source));
        }
      }
      const doc = await getDocument({ data: new Uint8Array(readFileSync(pdf)), isEvalSupported: false }).promise;
      const views = new Map<number, number[]>();
      const pages: Array<{ index: number; page: TextPage }> = [];
      for (let index = 0; index < Math.min(PAGES, doc.numPages); index++) {
        const page = (await doc.getPage(index + 1)) as unknown as TextPage;
        views.set(index, page.view ?? [0, 0, 0, pageHeightOf(page)]);
        pages.push({ index, page });
      }
      const reader = readerChars(pdf, views);
      for (const { index, page } of pages) {
        if (isRotatedPage(page)) continue;
        const items = (await page.getTextContent()).items as TextItemLike[];
        const { widths, glyphs } = await pageLayout(page);
        const text = pageTextFromItems(items, pageHeightOf(page), widths, 'reading', glyphs ?? undefined);
        for (const { start, end, value } of sampledWords(text.pageStr)) {
          const located = locateRange(start, end, text);
          const match: SearchMatch = { id: `${index}:${start}`, page: index, value, rects: located.rects, source: 'text' };
          judged += 1;
          if (located.unplaced || located.rects.length === 0) {
            findings.push({ file: pdf, page: index, word: value, kind: 'unplaced', detail: 'no box', match });
            continue;
          }
          const faults = judge(pdf, index, match, reader.get(index) ?? [], glyphs ?? []);
          findings.push(...faults);
          if (faults.length === 0) clean.push({ file: pdf, page: index, match });
        }
      }
      await doc.destroy();
    }
    const out = process.env.VESKAR_BOX_AUDIT_OUT ?? join(work, 'findings.txt');
    const kinds = new Map<string, number>();
    for (const f of findings) kinds.set(f.kind, (kinds.get(f.kind) ?? 0) + 1);
    const perFile = new Map<string, number>();
    for (const f of findings) if (f.kind === 'neighbour' || f.kind === 'short' || f.kind === 'untouched') perFile.set(f.file, (perFile.get(f.file) ?? 0) + 1);
    writeFileSync(
      out,
      [
        `words judged: ${judged}; clean: ${clean.length}; ${[...kinds].map(([k, v]) => `${k}: ${v}`).join('; ')}`,
        ...[...perFile].map(([f, v]) => `  ${basename(f)}: ${v}`),
        ...findings.map((f) => `${basename(f.file)} p.${f.page + 1} "${f.word}" ${f.kind}: ${f.detail}`),
      ].join('\n') + '\n',
    );
    console.log(`box audit: ${judged} words, findings in ${out}`);
    expect(judged).toBeGreaterThan(0);
  }, 1_800_000);

  it('the engine keeps every other character of the page for a sample', async () => {
    const pick = <T>(list: readonly T[], count: number) => list.filter((_, k) => k % Math.max(1, Math.floor(list.length / count)) === 0).slice(0, count);
    const faulty = pick(
      findings.filter((f) => f.kind === 'neighbour' || f.kind === 'short' || f.kind === 'untouched'),
      Number(process.env.VESKAR_BOX_AUDIT_SAMPLE ?? 30),
    );
    const good = pick(clean, Number(process.env.VESKAR_BOX_AUDIT_SAMPLE ?? 30));
    const lines: string[] = [];
    const pageText = (pdf: string | Uint8Array, page: number) =>
      fold(
        // In layout, which keeps a hyphen that ends what the reader takes for a line: by default
        // it joins such a word to the next and drops the hyphen, which the removal did not take.
        execFileSync('pdftotext', ['-layout', '-f', String(page + 1), '-l', String(page + 1), typeof pdf === 'string' ? pdf : '-', '-'], {
          input: typeof pdf === 'string' ? undefined : pdf,
          encoding: 'utf8',
          maxBuffer: 1 << 26,
        }),
      ).replace(/\s+/g, '');
    for (const [label, { file, page, match }] of [...faulty.map((f) => ['faulty', f] as const), ...good.map((c) => ['clean', c] as const)]) {
      const input = readFileSync(file);
      const prepared = await core.call({
        cmd: 'prepare_candidate',
        args: { sourceFilename: 'audit.pdf', regions: matchRegions(match, 'PII'), drawBox: true, preserveMetadata: false, removeLabels: false, labels: [] },
        bytes: { input: input.toString('base64') },
      });
      if (!('json' in prepared)) {
        lines.push(`${label} ${basename(file)} p.${page + 1} "${match.value}": engine refused: ${JSON.stringify(prepared).slice(0, 200)}`);
        continue;
      }
      const candidateId = (prepared.json as { candidate_id: string }).candidate_id;
      const reply = await core.call({ cmd: 'candidate_bytes', args: { candidateId }, bytes: {} });
      await core.call({ cmd: 'abort_candidate', args: { candidateId }, bytes: {} });
      if (!('bytes' in reply)) continue;
      const before = [...pageText(file, page)];
      const after = [...pageText(new Uint8Array(Buffer.from(reply.bytes, 'base64')), page)];
      // What went: the multiset difference, to hold against the word's own characters.
      const count = new Map<string, number>();
      for (const c of before) count.set(c, (count.get(c) ?? 0) + 1);
      for (const c of after) count.set(c, (count.get(c) ?? 0) - 1);
      for (const c of fold(match.value)) count.set(c, (count.get(c) ?? 0) - 1);
      const lost = [...count].filter(([, v]) => v > 0).map(([c, v]) => c.repeat(v));
      const kept = [...count].filter(([, v]) => v < 0).map(([c, v]) => c.repeat(-v));
      lines.push(
        `${label} ${basename(file)} p.${page + 1} "${match.value}": ${lost.length === 0 && kept.length === 0 ? 'exact' : `neighbours lost ${JSON.stringify(lost.join(''))}, of the word kept ${JSON.stringify(kept.join(''))}`}`,
      );
    }
    const out = `${process.env.VESKAR_BOX_AUDIT_OUT ?? join(work, 'findings.txt')}.engine`;
    writeFileSync(out, lines.join('\n') + '\n');
    console.log(`engine sample: ${out}`);
  }, 1_800_000);
});
