// The searchable layer of redacted scans, over the resolutions and turns
// scanners really produce: pages Ghostscript set in Times, rendered by
// pdftoppm at 100, 200 and 300 dpi and stored upright or sideways. The
// window's own recognition, preselection, marking and layer run in the
// built interface; between them a stand-in for the core removes the regions
// as the engine does, blackening whole image pixels outwards and one more,
// then drawing the bar. Each page gets a box covering part of a line's
// height, a box over whole lines and boxes around single words: the layer
// must hold no word the core would refuse (so Apply never fails on it),
// nothing removed, nothing of the born-digital line stamped on the page (it
// is searchable already), and every word read on the source beside a bar.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { PDFDict, PDFDocument, PDFName, PDFNumber, PDFRawStream, PDFRef, rgb, StandardFonts } from 'pdf-lib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { OcrWord, Rect } from '../../src/find/model';
import { ghostscriptDocument, scannedDocument } from '../producers';
import { openApp, startHarness, type Harness, type OpenedApp } from './harness';
import { base64 } from './pdfs';

const LINES = ['Patient: Jane Doe admitted on Tuesday', 'Referred by Alice Walker from the clinic', 'Card 4111 1111 1111 1111 on file'];
const REMOVED = /jane|doe|alice|walker|4111|1111/i;
// Born-digital text added to the scanned page: searchable already, never in the layer.
const STAMP = 'Stamped electronically today';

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

beforeAll(async () => {
  harness = await startHarness();
  dir = mkdtempSync(join(tmpdir(), 'veskar-scan-layer-'));
  source = ghostscriptDocument(dir, LINES, 'letter', 14, 30);
});
afterAll(async () => {
  await harness.close();
  rmSync(dir, { recursive: true, force: true });
});

type Area = Rect & { page: number };

/**
 * |pdf| (one image-only page) as the engine leaves it: the image's pixels
 * under each region blackened, from the pixel the region starts in less one
 * to the pixel it ends in plus one, then a black bar over the region.
 */
async function engineRedacted(pdf: Uint8Array, regions: readonly Area[]): Promise<Uint8Array> {
  const doc = await PDFDocument.load(pdf);
  const page = doc.getPage(0);
  const ref = page.node.Resources()!.lookup(PDFName.of('XObject'), PDFDict).get(PDFName.of('Im0')) as PDFRef;
  const image = doc.context.lookup(ref) as PDFRawStream;
  const width = image.dict.lookup(PDFName.of('Width'), PDFNumber).asNumber();
  const height = image.dict.lookup(PDFName.of('Height'), PDFNumber).asNumber();
  const pixels = new Uint8Array(inflateSync(image.contents));
  // The image fills the page's media box: placement [w 0 0 h 0 0].
  const { width: w, height: h } = page.getSize();
  for (const r of regions) {
    const s0 = Math.max(r.x / w, 0);
    const s1 = Math.min((r.x + r.width) / w, 1);
    const t0 = Math.max(r.y / h, 0);
    const t1 = Math.min((r.y + r.height) / h, 1);
    const x0 = Math.max(0, Math.floor(s0 * width) - 1);
    const x1 = Math.min(Math.ceil(s1 * width) + 1, width);
    const y0 = Math.max(0, Math.floor((1 - t1) * height) - 1);
    const y1 = Math.min(Math.ceil((1 - t0) * height) + 1, height);
    for (let y = y0; y < y1; y++) pixels.fill(0, y * width + x0, y * width + x1);
  }
  doc.context.assign(
    ref,
    doc.context.flateStream(pixels, { Type: 'XObject', Subtype: 'Image', Width: width, Height: height, ColorSpace: 'DeviceGray', BitsPerComponent: 8 }),
  );
  for (const { x, y, width: rw, height: rh } of regions) page.drawRectangle({ x, y, width: rw, height: rh, color: rgb(0, 0, 0) });
  return doc.save();
}

interface SourceReading {
  words: OcrWord[];
  preselected: string[];
  marked: Area[];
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

/** The layer the window hands the core for |candidate|, and what its note counts as left out. */
function layerOf(app: OpenedApp, candidate: string, regions: Area[]) {
  return app.page.evaluate(
    async ([b64, removed]) => {
      const ocr = window.__veskarTest!.ocr;
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const sent: unknown[] = [];
      const built = await ocr.buildSearchableCandidate(
        {
          input: bytes,
          regions: removed.map((r) => ({ ...r, reason_code: 'OCR' })),
          drawBox: true,
          sourceName: 'scan.pdf',
          labels: [],
          preserveMetadata: false,
          removeLabels: false,
          out: '/out/scan.pdf',
          anchorTsaUrl: null,
          layerPages: new Set([0]),
          onStatus: () => {},
        },
        {
          ...ocr.layerDeps,
          // The core's part, standing in: the candidate is the page the engine redacted.
          prepareCandidate: async () => ({ candidateId: 'c-1', sha256: 'ab'.repeat(32), bytes }),
          finalizeCandidate: async (_id, _out, _tsa, layer) => {
            sent.push(layer);
            return { deliveryId: 'd-1', bytes, summary: {} as never };
          },
          abortCandidate: async () => undefined,
        },
      );
      const page = (sent[0] as { pages: Array<{ examined: boolean; words?: Array<Rect & { text: string }> }> }).pages[0]!;
      return { words: page.words ?? [], leftOut: (built.record.layer as { leftOut: number }).leftOut };
    },
    [candidate, regions] as const,
  );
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

/** |r| grown by |by| on both sides across its line: a bar taller than the letters. */
function taller(r: Rect, by: number, rotate: number): Rect {
  return sideways(rotate) ? { ...r, x: r.x - by, width: r.width + 2 * by } : { ...r, y: r.y - by, height: r.height + 2 * by };
}

function union(rects: readonly Rect[]): Rect {
  const x = Math.min(...rects.map((r) => r.x));
  const y = Math.min(...rects.map((r) => r.y));
  return { x, y, width: Math.max(...rects.map((r) => r.x + r.width)) - x, height: Math.max(...rects.map((r) => r.y + r.height)) - y };
}

// The core's rule for a layer word: its box, or its text drawn a tenth of
// its size beyond the box across the line, within 1 unit of a region.
function refusedByCore(word: Rect, regions: readonly Rect[], rotate: number): boolean {
  const size = Math.min(Math.max(sideways(rotate) ? word.width : word.height, 1), 1000);
  const grow = 0.1 * size + Math.max(0, size - (sideways(rotate) ? word.width : word.height));
  const a = sideways(rotate)
    ? { x: word.x - grow, y: word.y, width: word.width + 2 * grow, height: word.height }
    : { x: word.x, y: word.y - grow, width: word.width, height: word.height + 2 * grow };
  return regions.some((b) => b.x < a.x + a.width + 1 && b.x + b.width > a.x - 1 && b.y + b.height > a.y - 1 && b.y < a.y + a.height + 1);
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
  ] as const)('at %i dpi turned %i degrees: every box delivers, the card is preselected, the words beside the bars are searchable', async (dpi, rotate) => {
    const scan = await stamped(readFileSync(scannedDocument(dir, source, dpi, rotate)));
    const app = await openApp(harness);
    try {
      const read = await readSource(app, base64(scan));
      const texts = read.words.map((w) => w.text);
      const byText = (text: string) => read.words.find((w) => w.text === text);

      // The card number: offered and preselected, every group.
      const card = read.words.filter((w) => /^\d{4}$/.test(w.text));
      expect(card.map((w) => w.text), texts.join(' ')).toEqual(['4111', '1111', '1111', '1111']);
      for (const w of card) expect(read.preselected, w.text).toContain(w.id);

      // A box through the middle of "Jane Doe", the full-line stretch over
      // "Alice Walker", both drawn right up to the words kept beside them,
      // and a box around each group of the card number.
      const rectOf = (text: string) => {
        const word = byText(text);
        expect(word, `${text} in ${texts.join(' ')}`).toBeDefined();
        return word!.rect;
      };
      expect(read.marked).toHaveLength(1);
      const regions: Area[] = [
        { page: 0, ...upTo(partHeight(union([rectOf('Jane'), rectOf('Doe')]), rotate), rectOf('Patient:'), rectOf('admitted'), rotate) },
        { page: 0, ...upTo(taller(read.marked[0]!, 6, rotate), rectOf('by'), rectOf('from'), rotate) },
        ...card.map((w) => ({ page: 0, ...w.rect })),
      ];

      const candidate = await engineRedacted(scan, regions);
      const layer = await layerOf(app, base64(candidate), regions);
      const written = layer.words.map((w) => w.text);

      // Nothing the core would refuse, nothing removed.
      for (const word of layer.words) {
        expect(refusedByCore(word, regions, rotate), `${word.text} ${JSON.stringify(word)}`).toBe(false);
        expect(word.text, written.join(' ')).not.toMatch(REMOVED);
        expect(STAMP.toLowerCase().split(' '), written.join(' ')).not.toContain(normal(word.text));
      }
      // The words read on the source right beside each bar are in the layer.
      const lineOf = (text: string) => LINES.find((l) => l.split(' ').includes(text))!.split(' ');
      const beside = ['Jane', 'Doe', 'Alice', 'Walker', '4111', '1111']
        .flatMap((t) => {
          const line = lineOf(t);
          const at = line.indexOf(t);
          return [line[at - 1], line[at + 1]];
        })
        .filter((t): t is string => t !== undefined && !REMOVED.test(t))
        // Only what the recogniser read confidently on the source can be in a layer at all.
        .filter((t) => texts.some((s) => normal(s) === normal(t)));
      expect(beside.length).toBeGreaterThan(2);
      for (const t of new Set(beside)) expect(written.map(normal), `${t} in ${written.join(' ')}`).toContain(normal(t));
    } finally {
      await app.context.close();
    }
  }, 240_000);
});
