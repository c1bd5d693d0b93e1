// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { ItemGeometry, PageText } from '../find/pageText';
import { locatedBoxes } from './imageCheck';

const item = (over: Partial<ItemGeometry> = {}): ItemGeometry => ({
  left: 40,
  baseline: 100,
  height: 14,
  width: 80,
  len: 4,
  advOffsets: [0, 20, 40, 60, 80],
  upright: true,
  ...over,
});
const page = (geom: ItemGeometry[]): PageText => ({ pageStr: '', charRun: [], charOff: [], geom, pageHeight: 400, lineOf: [] });

describe('text boxes under image signatures', () => {
  it.each([
    ['no text model', null, null],
    ['located items', page([item(), item({ len: 0, width: 0 })]), 1],
    ['rotated text it cannot locate', page([item(), item({ upright: false })]), null],
    ['text without a width', page([item({ width: 0 })]), null],
  ])('%s', (_name, text, boxes) => {
    const found = locatedBoxes(text);
    if (boxes === null) expect(found).toBeNull();
    else expect(found).toHaveLength(boxes);
  });
});
