import { beforeAll, describe, expect, it } from 'vitest';
import type { RegionInput } from '../find/reasonCodes';
import { readOwnAnnotations, writeAnnotations } from './annotationPdf';
import type { Annotation } from './annotations';
import { drawAnnotationsIntoPages, meetsRegion } from './drawnAnnotations';
import { fontBytes, LIBERATION_SANS, qpdfCheck, qpdfObjects, readWith, textPages } from './testPdfs';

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

    expect(drawn.underRegions).toEqual(['ft-2']);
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

  it.each([
    ['overlapping', region(0, 10, 10, 20, 20), true],
    ['touching an edge', region(0, 50, 10, 20, 20), true],
    ['beside it', region(0, 51, 10, 20, 20), false],
    ['on another page', region(1, 10, 10, 20, 20), false],
  ] as const)('a box meets a region %s: %s', (_, r, meets) => {
    expect(meetsRegion([0, 0, 50, 50], 0, [r])).toBe(meets);
  });
});
