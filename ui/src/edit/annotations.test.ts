// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  addAnnotation,
  clampStrokeWidth,
  deleteAnnotation,
  editAnnotationText,
  moveAnnotation,
  normaliseAnnotation,
  ownIdOf,
  resizeAnnotation,
  stripBlockChars,
  widthStepRefusal,
  type Annotation,
} from './annotations';

const black = { r: 0, g: 0, b: 0 };
const navy = { r: 0.05, g: 0.05, b: 0.3 };
const yellow = { r: 0.94, g: 0.8, b: 0.08 };
const base = { id: 'a', page: 0 };

describe('annotation limits', () => {
  it.each([
    [
      'black ink of 8 pt',
      {
        ...base,
        kind: 'ink',
        points: [
          [0, 0],
          [10, 10],
        ],
        color: black,
        width: 8,
      },
      { width: 4 },
    ],
    [
      'dark navy ink of 8 pt',
      {
        ...base,
        kind: 'ink',
        points: [
          [0, 0],
          [10, 10],
        ],
        color: navy,
        width: 8,
      },
      { width: 4 },
    ],
    [
      'yellow ink of 8 pt',
      {
        ...base,
        kind: 'ink',
        points: [
          [0, 0],
          [10, 10],
        ],
        color: yellow,
        width: 8,
      },
      { width: 8 },
    ],
    [
      'ink without a width',
      {
        ...base,
        kind: 'ink',
        points: [
          [0, 0],
          [1, 1],
        ],
        color: yellow,
        width: 'x',
      },
      { width: 2 },
    ],
    ['a 10 × 10 box of 4 pt', { ...base, kind: 'shape', shape: 'rect', a: [0, 0], b: [10, 10], color: yellow, width: 4 }, { width: 2 }],
    ['a 2 × 2 box', { ...base, kind: 'shape', shape: 'rect', a: [0, 0], b: [2, 2], color: yellow, width: 1 }, null],
    ['a short line keeps its width', { ...base, kind: 'shape', shape: 'line', a: [0, 0], b: [1, 0], color: yellow, width: 8 }, { width: 8 }],
    ['an unknown shape', { ...base, kind: 'shape', shape: 'star', a: [0, 0], b: [20, 20], color: yellow, width: 1 }, null],
    [
      'colours out of range',
      {
        ...base,
        kind: 'ink',
        points: [
          [0, 0],
          [1, 1],
        ],
        color: { r: 2, g: -1, b: 'x' },
        width: 1,
      },
      { color: { r: 1, g: 0, b: 0 } },
    ],
    [
      'ink with a broken point',
      {
        ...base,
        kind: 'ink',
        points: [
          [0, 0],
          [1, Number.NaN],
        ],
        color: yellow,
        width: 1,
      },
      null,
    ],
    ['free text of 100 pt', { ...base, kind: 'freetext', x: 1, y: 2, text: 'Hi', size: 100, color: black }, { size: 72 }],
    ['free text without a size', { ...base, kind: 'freetext', x: 1, y: 2, text: 'Hi', size: null, color: black }, { size: 6 }],
    ['free text with blocks', { ...base, kind: 'freetext', x: 1, y: 2, text: 'Name ▇▇▇', size: 14, color: black }, { text: 'Name ' }],
    ['markup without quads', { ...base, kind: 'highlight', quads: [], color: yellow }, null],
    ['an unknown kind', { ...base, kind: 'stamp' }, null],
  ])('%s', (_name, input, expected) => {
    const out = normaliseAnnotation(input);
    if (expected === null) expect(out).toBeNull();
    else expect(out).toMatchObject(expected);
  });

  it('clamps widths and names the refused steps', () => {
    expect([clampStrokeWidth(0.2, yellow), clampStrokeWidth(Infinity, yellow), clampStrokeWidth(6, black)]).toEqual([1, 2, 4]);
    expect(widthStepRefusal(4, black)).toBeNull();
    expect(widthStepRefusal(8, black)).toBe(
      '8 pt isn’t available in a near-black colour — a wide black stroke could be mistaken for a redaction bar, and annotations remove nothing. Pick another colour to use it.',
    );
  });

  it('strips every block character and reads both own prefixes', () => {
    expect(stripBlockChars('a█b▀c■d▪e⬛f⬝g￭h')).toBe('abcdefgh');
    expect([ownIdOf('veskar:1'), ownIdOf('tarnik:2'), ownIdOf('other:3')]).toEqual(['1', '2', null]);
  });
});

describe('editing annotations', () => {
  const note: Annotation = { ...base, kind: 'note', x: 10, y: 20, text: 'n' };
  const rect: Annotation = { id: 'r', page: 0, kind: 'shape', shape: 'rect', a: [0, 0], b: [20, 40], color: yellow, width: 2 };
  const ink: Annotation = {
    id: 'i',
    page: 0,
    kind: 'ink',
    points: [
      [0, 0],
      [10, 10],
    ],
    color: yellow,
    width: 2,
  };
  const text: Annotation = { id: 't', page: 0, kind: 'freetext', x: 0, y: 0, text: 't', size: 14, color: black };
  const mark: Annotation = { id: 'm', page: 0, kind: 'underline', quads: [{ x: 0, y: 0, width: 5, height: 5 }], color: yellow };
  const all = [note, rect, ink, text, mark];

  it('adds text only when something is left after blocks and spaces', () => {
    expect(addAnnotation([], { ...text, text: '█' })).toBeNull();
    expect(addAnnotation([], { ...note, text: '  Name ▇▇▇ ' })).toEqual([{ ...note, text: 'Name' }]);
    expect(editAnnotationText(all, 'a', ' ▇ ')).toBeNull();
    expect(editAnnotationText(all, 'a', 'n')).toBeNull();
    expect(editAnnotationText(all, 'a', 'new')![0]).toMatchObject({ text: 'new' });
  });

  it.each([
    ['note', 'a', { x: 15, y: 17 }],
    ['shape', 'r', { a: [5, -3], b: [25, 37] }],
    [
      'ink',
      'i',
      {
        points: [
          [5, -3],
          [15, 7],
        ],
      },
    ],
  ])('moves a %s', (_kind, id, expected) => {
    expect(moveAnnotation(all, id, 5, -3)!.find((a) => a.id === id)).toMatchObject(expected);
  });

  it('leaves markup in place and records nothing for nothing', () => {
    expect(moveAnnotation(all, 'm', 5, 5)).toBeNull();
    expect(deleteAnnotation(all, 'nope')).toBeNull();
    expect(deleteAnnotation(all, 'm')).toHaveLength(4);
    expect(resizeAnnotation(all, 'r', 1, [0, 0])).toBeNull();
    expect(resizeAnnotation(all, 'a', 2, [0, 0])).toBeNull();
  });

  it.each([
    ['free text by 10 stops at 72', 't', 10, { size: 72 }],
    ['free text by 0.01 stops at 6', 't', 0.01, { size: 6 }],
    ['a box by 0.01 stops at three strokes', 'r', 0.01, { a: [0, 0], b: [6, 12] }],
    [
      'ink scales every point',
      'i',
      0.5,
      {
        points: [
          [0, 0],
          [5, 5],
        ],
      },
    ],
  ])('resizes %s', (_name, id, factor, expected) => {
    expect(resizeAnnotation(all, id, factor, [0, 0])!.find((a) => a.id === id)).toMatchObject(expected);
  });
});
