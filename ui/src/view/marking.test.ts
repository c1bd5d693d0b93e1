// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { deleteHandle, redactionRects, snapToLines, takesBody, textItemBody, textItemBox, usableLinkUrl } from './marking';

// Three lines of text from x 72 to 300, 14 units high, baselines 700, 680, 660.
const line = (y: number, x = 72, width = 228) => ({ x, y: y - 2.8, width, height: 14 });
const lines = [line(700), line(680), line(660)];

describe('text item boxes', () => {
  it.each([
    ['upright', { transform: [14, 0, 0, 14, 72, 700], width: 50, height: 14 }, { x: 72, y: 697.2, width: 50, height: 14 }],
    ['height from the item when the column is 0', { transform: [14, 0, 0, 0, 72, 700], width: 50, height: 10 }, { x: 72, y: 698, width: 50, height: 10 }],
    ['rotated', { transform: [0, 14, -14, 0, 72, 700], width: 50, height: 14 }, null],
    ['skewed', { transform: [14, 0, 3, 14, 72, 700], width: 50, height: 14 }, null],
    ['upside down', { transform: [14, 0, 0, -14, 72, 700], width: 50, height: 14 }, null],
    ['no width', { transform: [14, 0, 0, 14, 72, 700], width: 0, height: 14 }, null],
    ['not finite', { transform: [14, 0, 0, 14, NaN, 700], width: 5, height: 14 }, null],
  ])('%s', (_name, item, box) => {
    const found = textItemBox(item);
    if (box === null) expect(found).toBeNull();
    else expect(found).toEqual({ x: box.x, y: expect.closeTo(box.y, 9), width: box.width, height: box.height });
  });
});

describe('drags', () => {
  it.each([
    {
      name: 'middle of the first of three lines to the middle of the third: a text selection',
      drag: { x: 150, y: 661, width: 100, height: 44 },
      expected: [
        { x: 150, y: 661, width: 100, height: 44 },
        { x: 150, y: 697.2, width: 150, height: 14 },
        line(680),
        { x: 72, y: 657.2, width: 178, height: 14 },
      ],
    },
    {
      name: 'one line, clipped to the drag on both sides and merged in',
      drag: { x: 100, y: 693, width: 60, height: 30 },
      expected: [{ x: 100, y: 693, width: 60, height: 30 }],
    },
    {
      name: 'one line reaching above the drag: one region over the whole line',
      drag: { x: 100, y: 695, width: 60, height: 10 },
      expected: [{ x: 100, y: 695, width: 60, height: 16.2 }],
    },
    {
      name: 'a thin drag across the middle of one line: one region over the line',
      drag: { x: 100, y: 702, width: 60, height: 4 },
      expected: [{ x: 100, y: 697.2, width: 60, height: 14 }],
    },
    {
      name: 'begun a few units into the line above: the box drawn, not a selection',
      drag: { x: 100, y: 676, width: 60, height: 24 },
      expected: [{ x: 100, y: 676, width: 60, height: 24 }],
    },
    {
      name: 'reaching a little into the line below: the box drawn',
      drag: { x: 100, y: 670, width: 60, height: 24 },
      expected: [{ x: 100, y: 670, width: 60, height: 24 }],
    },
    {
      name: 'half of each of two lines: a selection of both',
      drag: { x: 100, y: 683, width: 60, height: 22 },
      expected: [
        { x: 100, y: 683, width: 60, height: 22 },
        { x: 100, y: 697.2, width: 200, height: 14 },
        { x: 72, y: 677.2, width: 88, height: 14 },
      ],
    },
    { name: 'no text: exactly the drag', drag: { x: 400, y: 100, width: 50, height: 20 }, expected: [{ x: 400, y: 100, width: 50, height: 20 }] },
    { name: '2 × 40 is ignored', drag: { x: 100, y: 600, width: 2, height: 40 }, expected: [] },
    { name: '40 × 2 is ignored', drag: { x: 100, y: 690, width: 40, height: 2 }, expected: [] },
  ])('$name', ({ drag, expected }) => {
    const round = (r: { x: number; y: number; width: number; height: number }) => ({ ...r, y: Number(r.y.toFixed(6)), height: Number(r.height.toFixed(6)) });
    expect(redactionRects(drag, lines).map(round)).toEqual(expected.map(round));
  });

  it('joins the boxes of one line, touching counts, and skips empty boxes', () => {
    const words = [line(700, 72, 40), line(700, 120, 40), { x: 0, y: 0, width: 0, height: 14 }];
    expect(snapToLines({ x: 112, y: 690, width: 8, height: 20 }, words)).toEqual([{ x: 112, y: 697.2, width: 8, height: 14 }]);
  });

  it('never snaps to rotated or skewed text: it yields no boxes', () => {
    const boxes = [textItemBox({ transform: [0, 14, -14, 0, 72, 700], width: 50, height: 14 })].filter((b) => b !== null);
    expect(redactionRects({ x: 60, y: 690, width: 40, height: 40 }, boxes)).toEqual([{ x: 60, y: 690, width: 40, height: 40 }]);
  });
});

describe('page overlay', () => {
  it.each([
    [{ left: 100, top: 100 }, 1, { radius: 7, cx: 93, cy: 93 }],
    [{ left: 100, top: 100 }, 0.25, { radius: 4, cx: 96, cy: 96 }],
    [{ left: 100, top: 100 }, 3, { radius: 9, cx: 91, cy: 91 }],
    [{ left: 2, top: 0 }, 1, { radius: 7, cx: 7, cy: 7 }],
    [{ left: 700, top: 900 }, 1, { radius: 7, cx: 593, cy: 793 }],
  ])('delete handle of a region at %j, zoom %f', (region, zoom, handle) => {
    expect(deleteHandle(region, zoom, { width: 600, height: 800 })).toEqual(handle);
  });

  it.each([
    ['https://example.org/a', 'https://example.org/a'],
    ['http://example.org', 'http://example.org'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['not a url', null],
    [undefined, null],
  ])('link %j opens as %j', (url, usable) => {
    expect(usableLinkUrl(url)).toBe(usable);
  });
});

describe('what a region takes', () => {
  // A 14-point item from (72, 700), 50 long: its body runs from 0.7 in from
  // each end, and from 0.7 over the baseline to 9.1 over it.
  it.each([
    ['upright', { transform: [14, 0, 0, 14, 72, 700], width: 50, height: 14 }, { x: 72.7, y: 700.7, width: 48.6, height: 8.4 }],
    ['turned a quarter', { transform: [0, 14, -14, 0, 72, 700], width: 50, height: 14 }, { x: 62.9, y: 700.7, width: 8.4, height: 48.6 }],
    ['squeezed to half its width', { transform: [7, 0, 0, 14, 72, 700], width: 50, height: 14 }, { x: 72.35, y: 700.7, width: 49.3, height: 8.4 }],
    ['narrower than the graze twice: its middle', { transform: [14, 0, 0, 14, 72, 700], width: 1, height: 14 }, { x: 72.5, y: 700.7, width: 0, height: 8.4 }],
    ['not finite', { transform: [14, 0, 0, 14, NaN, 700], width: 5, height: 14 }, null],
  ])('the body of an item %s', (_name, item, body) => {
    const found = textItemBody(item);
    if (body === null) expect(found).toBeNull();
    else for (const key of ['x', 'y', 'width', 'height'] as const) expect(found![key]).toBeCloseTo(body[key], 9);
  });

  const body = { x: 72.5, y: 700.5, width: 48.5, height: 8.5 };
  it.each([
    ['the box of the line over it, reaching over the accents', { x: 60, y: 709, width: 100, height: 14 }, false],
    ['a hair further down', { x: 60, y: 708.99, width: 100, height: 14 }, true],
    ['only under the baseline', { x: 60, y: 690, width: 100, height: 10.5 }, false],
    ['an edge shared at the end', { x: 121, y: 690, width: 10, height: 30 }, false],
    ['a thin bar across the middle', { x: 60, y: 705, width: 100, height: 0.1 }, true],
  ])('a region %s: %s', (_name, region, taken) => {
    expect(takesBody(region, body)).toBe(taken);
  });
});
