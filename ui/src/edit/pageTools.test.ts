// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { measurementLabel } from './MeasureLayer';
import { presetCalibration } from './measure';
import { resizeAnnotation, type Annotation } from './annotations';
import {
  annotationBox,
  arrowBarbs,
  constrain45,
  extendStroke,
  finishedPolygon,
  freeTextOrigin,
  grabArea,
  grabbable,
  markupQuads,
  missingGlyphs,
  resizeFactor,
  signatureWidthAfter,
  squigglyPoints,
  type PageSpace,
} from './pageTools';

const red = { r: 0.9, g: 0.13, b: 0.13 };
// An upright page 400 units high drawn at zoom 2.
const upright: PageSpace = { toPdf: (p) => [p.x / 2, 400 - p.y / 2], toPx: ([x, y]) => ({ x: 2 * x, y: 2 * (400 - y) }) };

describe('what a gesture becomes', () => {
  it('adds ink points only past 1.5 px, so a single click leaves one point', () => {
    expect(extendStroke([], { x: 0, y: 0 })).toEqual([{ x: 0, y: 0 }]);
    expect(extendStroke([{ x: 0, y: 0 }], { x: 1, y: 1 })).toBeNull();
    expect(extendStroke([{ x: 0, y: 0 }], { x: 1.2, y: 1.2 })).toHaveLength(2);
  });

  it('places free text 3 units left of the click and its first baseline on it', () => {
    const [x, y] = freeTextOrigin([100, 200]);
    expect(x).toBe(97);
    expect(y).toBeCloseTo(200 + 3 + 0.905 * 14);
  });

  it('marks the lines a drag crosses, the drag itself over no text, and nothing for a slip', () => {
    const line = { x: 10, y: 100, width: 200, height: 12 };
    expect(markupQuads({ x: 50, y: 95, width: 40, height: 20 }, [line])).toEqual([{ ...line, x: 50, width: 40 }]);
    expect(markupQuads({ x: 50, y: 300, width: 40, height: 20 }, [line])).toEqual([{ x: 50, y: 300, width: 40, height: 20 }]);
    expect(markupQuads({ x: 50, y: 95, width: 2.9, height: 20 }, [line])).toEqual([]);
  });

  it.each([
    // dx, box, factor
    [0, { width: 50, height: 20 }, 1],
    [50, { width: 50, height: 20 }, 2],
    [-45, { width: 50, height: 20 }, 0.2],
    [1000, { width: 50, height: 20 }, 10],
    [6, { width: 4, height: 4 }, 1.5],
  ])('resizes by %d px over %o by %d', (dx, box, factor) => {
    expect(resizeFactor(dx, box)).toBeCloseTo(factor);
  });

  it('keeps a free text between 6 and 72 pt and a note its size', () => {
    const text: Annotation = { id: 't', page: 0, kind: 'freetext', x: 0, y: 0, text: 'a', size: 14, color: red };
    const note: Annotation = { id: 'n', page: 0, kind: 'note', x: 0, y: 0, text: 'a' };
    const grown = resizeAnnotation([text, note], 't', resizeFactor(10_000, { width: 30, height: 10 }), [0, 0]);
    expect(grown?.[0]).toMatchObject({ size: 72 });
    expect(resizeAnnotation([note], 'n', 2, [0, 0])).toBeNull();
  });

  it('gives a placed signature at least 16 px', () => {
    expect(signatureWidthAfter(100, -200)).toBe(16);
    expect(signatureWidthAfter(100, 20)).toBe(120);
  });

  it('constrains to 45° steps at the same length', () => {
    const p = constrain45({ x: 0, y: 0 }, { x: 10, y: 1 });
    expect(p.x).toBeCloseTo(Math.hypot(10, 1));
    expect(p.y).toBeCloseTo(0);
    const d = constrain45({ x: 0, y: 0 }, { x: 10, y: 9 });
    expect(d.x).toBeCloseTo(d.y);
  });

  it('finishes an area from three vertices and a perimeter from two, merging doubled clicks', () => {
    const two = [
      { x: 0, y: 0 },
      { x: 50, y: 0 },
      { x: 50.5, y: 0.5 },
    ];
    expect(finishedPolygon('area', two)).toBeNull();
    expect(finishedPolygon('perimeter', two)).toEqual([
      { x: 0, y: 0 },
      { x: 50, y: 0 },
    ]);
    expect(finishedPolygon('area', [...two, { x: 0, y: 40 }])).toHaveLength(3);
  });

  it('draws arrow barbs of max(8, 4 × width) × zoom behind the tip and squiggles of two segments at least', () => {
    const [a, b] = arrowBarbs({ x: 0, y: 0 }, { x: 100, y: 0 }, 1, 2);
    expect(Math.hypot(a.x - 100, a.y)).toBeCloseTo(16);
    expect(a.x).toBeLessThan(100);
    expect(b.y).toBeCloseTo(-a.y);
    expect(squigglyPoints(10, 11, 50)).toHaveLength(3);
    expect(squigglyPoints(0, 40, 50)).toHaveLength(21);
  });

  it('counts characters the font lacks, line feeds aside', () => {
    expect(missingGlyphs('ab\n\u4e2d\u6587', (ch) => ch < '\u0100')).toBe(2);
  });
});

describe('what may be grabbed and where', () => {
  const note: Annotation = { id: 'n', page: 0, kind: 'note', x: 10, y: 390, text: 'a' };
  const ink: Annotation = {
    id: 'i',
    page: 0,
    kind: 'ink',
    points: [
      [10, 390],
      [20, 380],
    ],
    color: red,
    width: 2,
  };
  const mark: Annotation = { id: 'm', page: 0, kind: 'highlight', quads: [{ x: 0, y: 0, width: 5, height: 5 }], color: red };

  it.each([
    ['cursor', [true, true, false]],
    ['note', [true, false, false]],
    ['text', [true, false, false]],
    ['ink', [false, false, false]],
  ] as const)('with the %s tool', (tool, expected) => {
    expect([note, ink, mark].map((a) => grabbable(a, tool))).toEqual(expected);
  });

  it('grabs a note by its icon and ink by its points, 6 px around', () => {
    expect(grabArea(annotationBox(note, upright, null, 0))).toEqual({ left: 14, top: 14, width: 28, height: 28 });
    expect(annotationBox(ink, upright, null, 0)).toEqual({ left: 20, top: 20, width: 20, height: 20 });
  });

  it('turns a free text box with a turned page', () => {
    const text: Annotation = { id: 't', page: 0, kind: 'freetext', x: 10, y: 390, text: 'a', size: 14, color: red };
    expect(annotationBox(text, upright, { width: 60, height: 20 }, 90)).toEqual({ left: 0, top: 20, width: 20, height: 60 });
  });
});

describe('measurement labels', () => {
  const toPx = upright.toPx;
  it('shows 72 points at 1:100 as 2.54 m above the middle of a distance', () => {
    const scale = presetCalibration(100, 'm')!;
    const label = measurementLabel(
      {
        mode: 'distance',
        points: [
          [0, 100],
          [72, 100],
        ],
      },
      toPx,
      'm',
      scale.pointsPerMeter,
    );
    expect(label.text).toBe('\u2248 2.54 m');
    expect(label.at).toEqual({ x: 72, y: 600 - 12 });
  });

  it('labels an area at the centroid of its vertices in square units', () => {
    const label = measurementLabel(
      {
        mode: 'area',
        points: [
          [0, 400],
          [72, 400],
          [72, 328],
          [0, 328],
        ],
      },
      toPx,
      'in',
      72 / 0.0254,
    );
    expect(label.text).toBe('\u2248 1.00 in\u00b2');
    expect(label.at).toEqual({ x: 72, y: 72 });
  });
});
