// The searchable layer of redacted scans, over the resolutions and turns
// scanners really produce: pages Ghostscript set in Times, rendered by
// pdftoppm at 100, 200 and 300 dpi and stored upright or sideways. The
// window's own recognition, preselection, marking and layer run in the
// built interface, and its calls reach the router's real redaction
// commands: the engine blackens the image and draws the bars, the window
// reads the candidate, and the engine writes the layer the window sends.
// Each page gets a box covering part of a line's height, a box over a line
// reaching to 1.2 units of the words over and under it, and boxes around
// single words: every box must deliver, and pdftotext, reading the delivered
// bytes, must find every word kept beside, over or under a bar, clear of the
// bars, the word printed against the page's edge,
// nothing removed, and the born-digital line stamped on the page once (it
// is searchable already).
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { OcrWord, Rect } from '../../src/find/model';
import { ghostscriptDocument, scannedDocument, tesseractScan } from '../producers';
import { startRealCore, type RealCore } from './core';
import { openApp, startHarness, type Harness, type OpenedApp } from './harness';
import { base64 } from './pdfs';
import { greyPage } from './scans';

const LINES = ['Patient: Jane Doe admitted on Tuesday', 'Referred by Alice Walker from the clinic', 'Card 4111 1111 1111 1111 on file'];
const REMOVED = /jane|doe|alice|walker|4111|1111/i;
// Born-digital text added to the scanned page: searchable already, never in the layer.
const STAMP = 'Stamped electronically today';
// A word printed against the page's left edge, as a folio or a filing mark
// is: its recognised box runs past the page.
const EDGE_WORD = 'Folio';

/** |pdf| with EDGE_WORD set against the left edge of its first page, in the middle of its height. */
async function withEdgeWord(pdf: Uint8Array): Promise<Uint8Array> {
  const doc = await PDFDocument.load(pdf);
  const font = await doc.embedFont(StandardFonts.TimesRoman);
  doc.getPage(0).drawText(EDGE_WORD, { x: 0, y: 400, size: 14, font });
  return doc.save();
}

/** |pdf| with STAMP set in Helvetica at the foot of its first page, as a scanning office's software adds it. */
async function stamped(pdf: Uint8Array): Promise<Uint8Array> {
  const doc = await PDFDocument.load(pdf);
  const font = await doc.embedFont(StandardFonts.Helvetica);
  doc.getPage(0).drawText(STAMP, { x: 72, y: 40, size: 14, font });
  return doc.save();
}

let harness: Harness;
let dir: string;
let source: string;
let core: RealCore;

beforeAll(async () => {
  harness = await startHarness();
  dir = mkdtempSync(join(tmpdir(), 'veskar-scan-layer-'));
  source = join(dir, 'letter-edged.pdf');
  writeFileSync(source, await withEdgeWord(readFileSync(ghostscriptDocument(dir, LINES, 'letter', 14, 30))));
  mkdirSync(join(dir, 'out'));
  core = startRealCore(join(dir, 'out'));
});
afterAll(async () => {
  await core?.close();
  await harness.close();
  rmSync(dir, { recursive: true, force: true });
});

type Area = Rect & { page: number; reason_code: string };

interface SourceReading {
  words: OcrWord[];
  preselected: string[];
  marked: Array<Rect & { page: number }>;
}

/** The source scan read and reviewed as the window does, and the regions marked for the full-line stretch. */
function readSource(app: OpenedApp, bytes: string): Promise<SourceReading> {
  return app.page.evaluate(async (b64) => {
    const ocr = window.__veskarTest!.ocr;
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const run = await ocr.ocrDocument(bytes, { minConfidence: 60 });
    const pre = ocr.preselect(run.words, run.fillers, run.pageGeometry, run.unsure);
    const words = ocr.offeredWords(run.words, pre.promoted);
    const chosen = words.filter((w) => /^(Alice|Walker)$/.test(w.text));
    const marked = ocr.ocrLineSpans(chosen, [...words, ...run.fillers], run.pageGeometry).map((r) => ({ page: r.page, ...r.rect }));
    return { words, preselected: [...pre.ids], marked };
  }, bytes);
}

/**
 * |scan| delivered with |regions| and a searchable layer as Apply does it:
 * the core's candidate, read by the window, its layer written by the core.
 * The staged output's bytes, the layer's words as sent, and what its note
 * counts as left out.
 */
function delivered(app: OpenedApp, scan: string, regions: Area[], out: string) {
  return app.page.evaluate(
    async ([b64, removed, path]) => {
      const ocr = window.__veskarTest!.ocr;
      const input = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const { prepared, record } = await ocr.buildSearchableCandidate({
        input,
        regions: removed,
        drawBox: true,
        sourceName: 'scan.pdf',
        labels: [],
        preserveMetadata: false,
        removeLabels: false,
        out: path,
        anchorTsaUrl: null,
        layerPages: new Set([0]),
        onStatus: () => {},
      });
      const layer = record.layer as { leftOut: number; pages: Array<{ words?: Array<Rect & { text: string }> }> };
      let binary = '';
      for (let i = 0; i < prepared.bytes.length; i += 0x8000) binary += String.fromCharCode(...prepared.bytes.subarray(i, i + 0x8000));
      return { bytes: btoa(binary), words: layer.pages[0]!.words ?? [], leftOut: layer.leftOut };
    },
    [scan, regions, out] as const,
  );
}

interface ReadWord {
  text: string;
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** The words pdftotext reads on the first page of |pdf|, with its boxes (top-left origin, the page as shown) and the page's size. */
function pdftotextWords(pdf: string): { width: number; height: number; words: ReadWord[] } {
  const html = execFileSync('pdftotext', ['-bbox', '-f', '1', '-l', '1', pdf, '-'], { encoding: 'utf8' });
  const page = /<page width="([\d.]+)" height="([\d.]+)">/.exec(html)!;
  const words = [...html.matchAll(/<word xMin="([\d.-]+)" yMin="([\d.-]+)" xMax="([\d.-]+)" yMax="([\d.-]+)">([^<]*)<\/word>/g)].map((m) => ({
    x0: Number(m[1]),
    y0: Number(m[2]),
    x1: Number(m[3]),
    y1: Number(m[4]),
    text: m[5]!
      .replace(/&amp;/g, '&')
      .replace(/&lt;/g, '<')
      .replace(/&gt;/g, '>')
      .replace(/&quot;/g, '"')
      .replace(/&apos;/g, "'"),
  }));
  return { width: Number(page[1]), height: Number(page[2]), words };
}

/** |r| (the page's own space, origin at its foot) as pdftotext measures the page as shown: origin at the top left. */
function asShown(r: Rect, rotate: number, pageHeight: number): { x0: number; y0: number; x1: number; y1: number } {
  // Turned a quarter clockwise, the page's foot is shown at its left and its left edge at its top.
  if (rotate === 90) return { x0: r.y, y0: r.x, x1: r.y + r.height, y1: r.x + r.width };
  return { x0: r.x, y0: pageHeight - r.y - r.height, x1: r.x + r.width, y1: pageHeight - r.y };
}

const sideways = (rotate: number) => rotate === 90 || rotate === 270;

/** The lower third of |r| across its line (as the page shows it): a box that leaves the letters' tops readable. */
function partHeight(r: Rect, rotate: number): Rect {
  // Shown upright, the line's foot lies at low y (0), high x (90), low x (270).
  if (rotate === 90) return { x: r.x + (2 / 3) * r.width, y: r.y, width: r.width / 3, height: r.height };
  if (rotate === 270) return { x: r.x, y: r.y, width: r.width / 3, height: r.height };
  return { x: r.x, y: r.y, width: r.width, height: r.height / 3 };
}

/**
 * |r| stretched along its line to 1.2 units from the boxes of the words
 * before and after it: as tight as a hand can draw a bar and keep both.
 */
function upTo(r: Rect, before: Rect, after: Rect, rotate: number): Rect {
  if (sideways(rotate)) {
    const [lo, hi] = rotate === 90 ? [before, after] : [after, before];
    const y = lo.y + lo.height + 1.2;
    return { ...r, y, height: hi.y - 1.2 - y };
  }
  const [lo, hi] = rotate === 0 ? [before, after] : [after, before];
  const x = lo.x + lo.width + 1.2;
  return { ...r, x, width: hi.x - 1.2 - x };
}

/**
 * |r| stretched across its line to 1.2 units from |above| and |below|, the
 * lines shown over and under it: a bar as tall as it can be drawn and keep
 * both, whose neighbours' text drawn at their own size would reach it.
 */
function between(r: Rect, above: Rect, below: Rect, rotate: number): Rect {
  // Stored upright the line over it lies at higher y; turned a quarter, at lower x.
  if (sideways(rotate)) {
    const [lo, hi] = above.x < below.x ? [above, below] : [below, above];
    const x = lo.x + lo.width + 1.2;
    return { ...r, x, width: hi.x - 1.2 - x };
  }
  const [lo, hi] = above.y < below.y ? [above, below] : [below, above];
  const y = lo.y + lo.height + 1.2;
  return { ...r, y, height: hi.y - 1.2 - y };
}

function union(rects: readonly Rect[]): Rect {
  const x = Math.min(...rects.map((r) => r.x));
  const y = Math.min(...rects.map((r) => r.y));
  return { x, y, width: Math.max(...rects.map((r) => r.x + r.width)) - x, height: Math.max(...rects.map((r) => r.y + r.height)) - y };
}

const normal = (text: string) => text.toLowerCase().replace(/[^a-z0-9]/g, '');

describe('the searchable layer of a redacted scan', () => {
  it.each([
    [100, 0],
    [100, 90],
    [200, 0],
    [200, 90],
    [300, 0],
    [300, 90],
  ] as const)(
    'at %i dpi turned %i degrees: every box delivers, the card is preselected, pdftotext finds the words beside the bars',
    async (dpi, rotate) => {
      const scan = await stamped(readFileSync(scannedDocument(dir, source, dpi, rotate)));
      const app = await openApp(harness, core.fixtures, core.bind);
      try {
        const read = await readSource(app, base64(scan));
        const texts = read.words.map((w) => w.text);
        const byText = (text: string) => read.words.find((w) => w.text === text);

        // The card number: offered and preselected, every group.
        const card = read.words.filter((w) => /^\d{4}$/.test(w.text));
        expect(
          card.map((w) => w.text),
          texts.join(' '),
        ).toEqual(['4111', '1111', '1111', '1111']);
        for (const w of card) expect(read.preselected, w.text).toContain(w.id);

        // A box drawn through the middle of "Jane Doe", the full-line stretch
        // over "Alice Walker" as tall as the lines over and under it allow,
        // both right up to the words kept beside them, and the recognised box
        // of each group of the card number.
        const rectOf = (text: string) => {
          const word = byText(text);
          expect(word, `${text} in ${texts.join(' ')}`).toBeDefined();
          return word!.rect;
        };
        // The recognised words of a line over or under |span| along the line, as
        // one box: of its words, those no other line has.
        const lineBox = (line: number, span: Rect) =>
          union(
            LINES[line]!.split(' ')
              .filter((t) => LINES.every((l, i) => i === line || !l.split(' ').includes(t)))
              .flatMap((t) => read.words.filter((w) => w.text === t).map((w) => w.rect))
              .filter((r) => (sideways(rotate) ? r.y < span.y + span.height && r.y + r.height > span.y : r.x < span.x + span.width && r.x + r.width > span.x)),
          );
        expect(read.marked).toHaveLength(1);
        const stretch = upTo(read.marked[0]!, rectOf('by'), rectOf('from'), rotate);
        const regions: Area[] = [
          {
            page: 0,
            reason_code: 'MANUAL',
            ...upTo(partHeight(union([rectOf('Jane'), rectOf('Doe')]), rotate), rectOf('Patient:'), rectOf('admitted'), rotate),
          },
          {
            page: 0,
            reason_code: 'MANUAL',
            ...between(stretch, lineBox(0, stretch), lineBox(2, stretch), rotate),
          },
          ...card.map((w) => ({ page: 0, reason_code: 'OCR', ...w.rect })),
        ];

        // Refused, the delivery would throw the core's sentence here.
        const output = await delivered(app, base64(scan), regions, join(core.outDir, `scan-${dpi}-${rotate}.pdf`));
        const sent = output.words.map((w) => w.text);
        for (const word of output.words) {
          expect(word.text, sent.join(' ')).not.toMatch(REMOVED);
          expect(STAMP.toLowerCase().split(' '), sent.join(' ')).not.toContain(normal(word.text));
        }

        // What an outside reader finds in the delivered bytes.
        const file = join(dir, `delivered-${dpi}-${rotate}.pdf`);
        writeFileSync(file, Buffer.from(output.bytes, 'base64'));
        const page = pdftotextWords(file);
        const found = page.words.map((w) => w.text);
        for (const t of found) expect(t, found.join(' ')).not.toMatch(REMOVED);
        // The stamp is read once: from the page's own text, not again from the layer.
        for (const t of STAMP.split(' '))
          expect(
            found.filter((f) => f === t),
            found.join(' '),
          ).toHaveLength(1);
        // Every word the layer wrote stands clear of every bar.
        const bars = regions.map((r) => asShown(r, rotate, page.height));
        for (const w of page.words.filter((w) => !STAMP.split(' ').includes(w.text)))
          for (const bar of bars)
            expect(w.x1 <= bar.x0 || w.x0 >= bar.x1 || w.y1 <= bar.y0 || w.y0 >= bar.y1, `${w.text} ${JSON.stringify(w)} over ${JSON.stringify(bar)}`).toBe(
              true,
            );

        // The word at the page's edge is written inside the page.
        expect(texts, 'the word at the edge, read on the source').toContain(EDGE_WORD);
        expect(found).toContain(EDGE_WORD);

        // The words read on the source right beside each bar are found there.
        const lineOf = (text: string) => LINES.find((l) => l.split(' ').includes(text))!.split(' ');
        // So are the words of the lines over and under the tall bar.
        const beside = ['Jane', 'Doe', 'Alice', 'Walker', '4111', '1111']
          .flatMap((t) => {
            const line = lineOf(t);
            const at = line.indexOf(t);
            return [line[at - 1], line[at + 1]];
          })
          .concat(LINES[0]!.split(' '), LINES[2]!.split(' '))
          .filter((t): t is string => t !== undefined && !REMOVED.test(t))
          // Only what the recogniser read confidently on the source can be in a layer at all.
          .filter((t) => texts.some((s) => normal(s) === normal(t)));
        expect(beside.length).toBeGreaterThan(2);
        for (const t of new Set(beside)) expect(found.map(normal), `${t} in ${found.join(' ')}`).toContain(normal(t));
      } finally {
        await app.context.close();
      }
    },
    240_000,
  );
});

/**
 * What is left of a word's letters on |after|: within its box as pdftotext
 * reads the text the scan was made from (top-left origin, widened by 1 pt,
 * less than a word space), the smallest box holding the ink |before| shows
 * there, and the pixels of that box that |after| does not show dark. A bar
 * over the whole word leaves none; a letter left readable leaves the paper
 * around its strokes.
 */
function lightUnderInk(before: ReturnType<typeof greyPage>, after: ReturnType<typeof greyPage>, word: ReadWord): number {
  const px = 300 / 72;
  const rows = [Math.floor((word.y0 - 1) * px), Math.ceil((word.y1 + 1) * px)] as const;
  const cols = [Math.floor((word.x0 - 1) * px), Math.ceil((word.x1 + 1) * px)] as const;
  let [top, left, bottom, right] = [Infinity, Infinity, -Infinity, -Infinity];
  for (let y = rows[0]; y < rows[1]; y++)
    for (let x = cols[0]; x < cols[1]; x++)
      if (before.pixels[y * before.width + x]! < 128)
        [top, left, bottom, right] = [Math.min(top, y), Math.min(left, x), Math.max(bottom, y), Math.max(right, x)];
  expect(bottom, `ink of ${word.text} on the scan`).toBeGreaterThan(top);
  let light = 0;
  for (let y = top; y <= bottom; y++) for (let x = left; x <= right; x++) if (after.pixels[y * after.width + x]! >= 128) light += 1;
  return light;
}

// A scan made searchable by tesseract: its invisible words stand where its
// line model put them (on this page "Jane" 6 pt right of the J, and short of
// its e) and each is squeezed with the space after it into its box. Find's
// boxes on them follow the picture's ink, so the bars made from them leave
// nothing of a found word readable in the picture and nothing of the words
// beside it covered, and the re-reading of the picture finds nothing of it.
describe('Find on a scan made searchable by tesseract', () => {
  it('boxes the found words over their ink: the output picture keeps none of their letters', async () => {
    const text = ghostscriptDocument(dir, LINES, 'letter-plain', 14, 30);
    const scan = readFileSync(tesseractScan(dir, text, 150));
    const app = await openApp(harness, core.fixtures, core.bind);
    try {
      const result = await app.page.evaluate(async (b64) => {
        const hook = window.__veskarTest!;
        const searchable = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        const found = await hook.find.searchDocument(searchable, 'Jane|Walker|Tuesday|clinic', { caseSensitive: false, wholeWord: true, regex: true });
        const matches = found.matches.filter((m) => m.source === 'text');
        const regions = matches.flatMap((m) => m.rects.map((r) => ({ page: m.page, ...r, reason_code: 'NAME_LIST' })));
        const deps = hook.ocr.layerDeps;
        const candidate = await deps.prepareCandidate(searchable, regions, false, 'scan.pdf', [], false, false);
        await deps.abortCandidate(candidate.candidateId);
        const targets = matches.flatMap((m) => m.rects.map((rect) => ({ page: m.page, rect, text: m.value })));
        const reread = await hook.ocr.reocrScannedTargets(candidate.bytes, targets, () => {});
        let binary = '';
        for (let i = 0; i < candidate.bytes.length; i += 0x8000) binary += String.fromCharCode(...candidate.bytes.subarray(i, i + 0x8000));
        return { output: btoa(binary), found: matches.map((m) => ({ value: m.value, picture: m.picture === true })), reread };
      }, base64(scan));
      // Every found word is one of the layer over the picture.
      expect(result.found).toEqual(['Jane', 'Tuesday', 'Walker', 'clinic'].map((value) => ({ value, picture: true })));
      // Read again, the picture shows nothing of them under or beside the bars.
      expect(result.reread).toEqual({ survivors: [], unexamined: [] });
      // What the picture shows: none of their letters, and the words beside them whole.
      const before = greyPage(scan);
      const after = greyPage(new Uint8Array(Buffer.from(result.output, 'base64')));
      const source = pdftotextWords(text);
      const word = (value: string) => source.words.find((w) => w.text === value)!;
      for (const value of ['Jane', 'Walker', 'Tuesday', 'clinic']) expect(lightUnderInk(before, after, word(value)), value).toBe(0);
      for (const value of ['Doe', 'admitted', 'on', 'by', 'Alice', 'from', 'the'])
        expect(lightUnderInk(before, after, word(value)), value).toBeGreaterThan(0.95 * lightUnderInk(before, before, word(value)));
    } finally {
      await app.context.close();
    }
  }, 240_000);
});
