// @vitest-environment node
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, PDFName, degrees } from 'pdf-lib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { stagedRedaction, startRealCore, type RealCore } from '../../tests/browser/core';
import type { RegionInput } from '../find/reasonCodes';
import { readOwnAnnotations, writeAnnotations } from './annotationPdf';
import type { Annotation } from './annotations';
import { drawAnnotationsIntoPages, leftOutNote, meetsRegion } from './drawnAnnotations';
import { drawnShare, fontBytes, inkShare, LIBERATION_SANS, qpdfCheck, qpdfObjects, readWith, textPages } from './testPdfs';

let font: Uint8Array;
beforeAll(() => {
  font = fontBytes(LIBERATION_SANS);
});

const red = { r: 0.9, g: 0.13, b: 0.13 };
const ink: Annotation = {
  id: 'ink-1',
  page: 0,
  kind: 'ink',
  points: [
    [150, 100],
    [200, 140],
    [240, 120],
  ],
  color: red,
  width: 2,
};
const kept: Annotation = { id: 'ft-1', page: 0, kind: 'freetext', x: 40, y: 380, text: 'Reviewed by Ann', size: 12, color: red };
const covered: Annotation = { id: 'ft-2', page: 1, kind: 'freetext', x: 40, y: 200, text: 'Zebulon Quartz', size: 12, color: red };
const note: Annotation = { id: 'n-1', page: 1, kind: 'note', x: 200, y: 390, text: 'Call the clerk' };
const highlight: Annotation = { id: 'h-1', page: 0, kind: 'highlight', quads: [{ x: 40, y: 296, width: 120, height: 16 }], color: { r: 1, g: 0.92, b: 0.23 } };
const region = (page: number, x: number, y: number, width: number, height: number): RegionInput => ({ page, x, y, width, height, reason_code: 'MANUAL' });

/** Annotations of every page with their /NM, as qpdf reads them. */
function annotationNames(bytes: Uint8Array): string[] {
  const objects = qpdfObjects(bytes);
  return Object.values(objects)
    .map((o) => o.value as Record<string, unknown> | undefined)
    .filter((v) => v !== undefined && v !== null && typeof v === 'object' && v['/Type'] === '/Annot')
    .map((v) => String(v!['/NM'] ?? v!['/Subtype']));
}

describe('own annotations drawn into the pages of a redaction input', () => {
  it('keeps what lies outside the regions as page content, drops what meets one, and leaves other comments alone', async () => {
    const source = await writeAnnotations(await textPages(2), [ink, kept, covered, note, highlight], { freetextFontBytes: font });
    const regions = [region(1, 30, 180, 100, 30)];
    const drawn = await drawAnnotationsIntoPages(source, [ink, kept, covered, note, highlight], regions, font);

    expect(drawn.leftOut).toEqual([{ id: 'ft-2', page: 1, what: 'text box', part: false }]);
    expect(await readOwnAnnotations(drawn.bytes)).toEqual([]);
    // Only the other application's square is still an annotation.
    expect(annotationNames(drawn.bytes)).toEqual(['u:other-app-17']);
    expect(qpdfCheck(drawn.bytes)).toBe('');
    const text = readWith('pdftotext', ['{}', '-'], drawn.bytes);
    expect(text).toContain('Reviewed by Ann');
    expect(text).toContain('Call the clerk');
    // Nothing of the one under the region is left anywhere in the file, not even in a font.
    expect(readWith('qpdf', ['--qdf', '--object-streams=disable', '{}', '-'], drawn.bytes)).not.toMatch(/Zebulon|Quartz/);
    expect(text).not.toContain('Zebulon');
  });

  it('draws the ink where it was: the page is no longer blank there', async () => {
    const blank = await textPages(1, ' ');
    const drawn = await drawAnnotationsIntoPages(blank, [ink], [], null);
    const raw = readWith('qpdf', ['--qdf', '--object-streams=disable', '{}', '-'], drawn.bytes);
    expect(raw).toMatch(/\/Annot[-\w]* Do/);
    expect(raw).toMatch(/RG [\d. ]+ m/);
  });

  it('draws where the annotation was even when the page content leaves its coordinates changed', async () => {
    // A producer's page that flips its coordinates and never restores them.
    const doc = await PDFDocument.create();
    const page = doc.addPage([300, 400]);
    page.node.set(PDFName.of('Contents'), doc.context.register(doc.context.stream('1 0 0 -1 0 400 cm')));
    const flipped = await doc.save();
    const note: Annotation = { id: 'ft-3', page: 0, kind: 'freetext', x: 40, y: 380, text: 'Top line', size: 12, color: red };
    const drawn = await drawAnnotationsIntoPages(flipped, [note], [], font);
    const words = readWith('pdftotext', ['-bbox', '{}', '-'], drawn.bytes);
    const yMin = Number(/<word xMin="[\d.]+" yMin="([\d.]+)"[^>]*>Top</.exec(words)?.[1]);
    // pdftotext counts from the top: the text sits near the top of the page, where it was put.
    expect(yMin).toBeLessThan(40);
  });

  // Judged by what each draws: a box's outline, a highlight's stretch over the words.
  const box: Annotation = { id: 'box', page: 0, kind: 'shape', shape: 'rect', a: [100, 100], b: [200, 200], color: red, width: 2 };
  const line: Annotation = { id: 'hl', page: 0, kind: 'highlight', quads: [{ x: 40, y: 296, width: 200, height: 16 }], color: { r: 1, g: 0.92, b: 0.23 } };
  const stroke: Annotation = {
    ...ink,
    points: [
      [60, 60],
      [260, 60],
    ],
  } as Annotation;
  const yellowish = ([r, g, b]: [number, number, number]) => r > 200 && g > 180 && b < 190;
  const reddish = ([r, g, b]: [number, number, number]) => r > 150 && g < 120 && b < 120;
  it.each([
    ['a box around a region inside it', box, region(0, 130, 130, 40, 40), null, { x: 98, y: 140, width: 4, height: 20 }, reddish],
    ['a box whose edge a region crosses', box, region(0, 180, 130, 40, 40), 'part', { x: 98, y: 140, width: 4, height: 20 }, reddish],
    ['a whole-line highlight with a region over one word', line, region(0, 110, 294, 40, 20), 'part', { x: 50, y: 300, width: 40, height: 8 }, yellowish],
    ['an ink stroke a region crosses', stroke, region(0, 140, 40, 20, 40), 'part', { x: 70, y: 58, width: 40, height: 4 }, reddish],
    ['a box a region covers whole', box, region(0, 90, 90, 120, 120), 'whole', null, reddish],
  ] as const)('keeps of %s only what no region covers, and names what it left out', async (_, a, r, left, shown, colour) => {
    const drawn = await drawAnnotationsIntoPages(await textPages(1, ' '), [a], [r], font);
    expect(drawn.leftOut).toEqual(
      left === null ? [] : [{ id: a.id, page: 0, what: a.kind === 'shape' ? 'box' : a.kind === 'ink' ? 'ink stroke' : 'highlight', part: left === 'part' }],
    );
    // Nothing of it is drawn inside the region; what it keeps is drawn where it was.
    expect(drawnShare(drawn.bytes, 0, { x: r.x + 0.5, y: r.y + 0.5, width: r.width - 1, height: r.height - 1 }, colour)).toBe(0);
    if (shown !== null) expect(drawnShare(drawn.bytes, 0, shown, colour)).toBeGreaterThan(0.2);
  });

  // Through the redaction engine, which removes what reaches a region and re-checks every region in
  // what it wrote: a stroke kept whole here must reach the output whole, and the region pass.
  describe('through the redaction engine', () => {
    let core: RealCore;
    let outDir: string;
    beforeAll(() => {
      outDir = mkdtempSync(join(tmpdir(), 'veskar-drawn-'));
      core = startRealCore(outDir);
    });
    afterAll(async () => {
      await core.close();
      rmSync(outDir, { recursive: true, force: true });
    });
    const wide: Annotation = {
      ...stroke,
      id: 'wide',
      points: [
        [40, 150],
        [260, 150],
      ],
      width: 8,
    } as Annotation;
    it.each([
      ['a box drawn a few points around a region', box, region(0, 105, 105, 90, 90), { x: 98, y: 140, width: 4, height: 20 }],
      ['a wide ink stroke beside a region', wide, region(0, 100, 100, 40, 30), { x: 60, y: 148, width: 180, height: 4 }],
    ] as const)('%s reaches the sealed output whole, and the region passes', async (_, a, r, shown) => {
      const drawn = await drawAnnotationsIntoPages(await textPages(1, ' '), [a], [r], font);
      expect(drawn.leftOut).toEqual([]);
      const staged = await stagedRedaction(core, drawn.bytes, [r], a.id);
      expect(staged.audit.map((e) => e.verification)).toEqual([{ result: 'pass' }]);
      expect(drawnShare(staged.bytes, 0, shown, reddish)).toBeGreaterThan(0.2);
    });
  });

  it.each([
    ['a note', { id: 'n-2', page: 0, kind: 'note', x: 285, y: 200, text: 'Check this with the clerk before Friday' } as Annotation],
    [
      'a free text',
      { id: 'ft-9', page: 0, kind: 'freetext', x: 260, y: 200, text: 'Check this with the clerk before Friday', size: 12, color: red } as Annotation,
    ],
    [
      'a free text wider than the page',
      {
        id: 'ft-8',
        page: 0,
        kind: 'freetext',
        x: 10,
        y: 200,
        text: 'Check this with the clerk before Friday, and then again on Monday morning',
        size: 14,
        color: red,
      } as Annotation,
    ],
  ])('places %s at the right edge wholly inside the page, every word of it drawn', async (_, a) => {
    const drawn = await drawAnnotationsIntoPages(await textPages(1, ' '), [a], [], font);
    const words = [...readWith('pdftotext', ['-bbox', '{}', '-'], drawn.bytes).matchAll(/<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)"[^>]*>([^<]*)</g)];
    expect(words.map((w) => w[3]).join(' ')).toContain('Check this with the clerk before Friday');
    for (const w of words) expect([Number(w[1]) >= 0, Number(w[2]) <= 300]).toEqual([true, true]);
    // Saved as an annotation, it is placed inside the page too.
    const saved = await readOwnAnnotations(await writeAnnotations(await textPages(1, ' '), [a], { freetextFontBytes: font }));
    expect(saved[0]!.kind === 'note' || saved[0]!.kind === 'freetext' ? saved[0]!.x : -1).toBeLessThan(300);
    expect(inkShare(drawn.bytes, 0, { x: 0, y: 0, width: 300, height: 400 })).toBeGreaterThan(0);
  });

  // The window shows a note upright at its corner whatever the page's rotation; so is it drawn.
  it.each([
    [90, [380, 40]],
    [270, [20, 390]],
  ] as const)('draws a note on a page shown turned %i° upright near the edge shown, wholly inside the page', async (rotation, [x, y]) => {
    const doc = await PDFDocument.load(await textPages(1, ' '));
    doc.getPage(0).setRotation(degrees(rotation));
    const note: Annotation = { id: 'n-4', page: 0, kind: 'note', x, y, text: 'Check this with the clerk before Friday' };
    const drawn = await drawAnnotationsIntoPages(await doc.save(), [note], [], font);
    const words = [
      ...readWith('pdftotext', ['-bbox', '{}', '-'], drawn.bytes).matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</g),
    ];
    expect(words.map((w) => w[5]).join(' ')).toContain('Check this with the clerk before Friday');
    // pdftotext measures the page as shown (400 wide, 300 high): every word inside it, and read across, not down.
    for (const [, x0, y0, x1, y1] of words.map((w) => w.map(Number))) {
      expect([x0! >= 0, y0! >= 0, x1! <= 400, y1! <= 300]).toEqual([true, true, true, true]);
      expect(x1! - x0!).toBeGreaterThan(y1! - y0!);
    }
  });

  it.each([
    [[], null],
    [
      [{ id: 'a', page: 1, what: 'highlight', part: true }],
      'Your own markup was left out of the output where a region covers it: part of a highlight on page 2.',
    ],
    [
      [
        { id: 'b', page: 2, what: 'ink stroke', part: false },
        { id: 'c', page: 0, what: 'arrow', part: true },
      ],
      'Your own markup was left out of the output where a region covers it: part of an arrow on page 1, an ink stroke on page 3.',
    ],
  ])('names what it left out: %j', (leftOut, note) => {
    expect(leftOutNote(leftOut)).toBe(note);
  });

  it.each([
    ['overlapping', region(0, 10, 10, 20, 20), true],
    ['touching an edge', region(0, 50, 10, 20, 20), true],
    ['beside it', region(0, 51, 10, 20, 20), false],
    ['on another page', region(1, 10, 10, 20, 20), false],
  ] as const)('a box meets a region %s: %s', (_, r, meets) => {
    expect(meetsRegion([0, 0, 50, 50], 0, [r])).toBe(meets);
  });
});
