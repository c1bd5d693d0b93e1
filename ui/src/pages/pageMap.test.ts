import { describe, expect, it } from 'vitest';
import type { PlacedSignature } from '../edit/signatures';
import { freshDocument } from '../tabs/document';
import { deleteMap, insertMap, moveMap, movePageMarks, type PageMap } from './pageMap';

function placed(id: string, page: number): PlacedSignature {
  const signature = { id: 'sig', name: 'A', createdAt: '2026-01-01T00:00:00Z', aspect: 0.4, kind: 'typed', text: 'A', color: 'black' } as const;
  return { id, signature, page, rect: { x: 0, y: 0, width: 1, height: 1 } };
}

const through = (map: PageMap, count: number) => Array.from({ length: count }, (_, p) => map(p));

describe('page maps', () => {
  it.each([
    ['delete 1 of 4', deleteMap(1), 4, [0, null, 1, 2]],
    ['delete the last', deleteMap(3), 4, [0, 1, 2, null]],
    ['insert after 1', insertMap(1), 4, [0, 1, 3, 4]],
    ['insert after the last', insertMap(3), 4, [0, 1, 2, 3]],
    ['move 0 to 2', moveMap(0, 2), 3, [2, 0, 1]],
    ['move 2 to 0', moveMap(2, 0), 3, [1, 2, 0]],
    ['move 1 to 1', moveMap(1, 1), 3, [0, 1, 2]],
  ])('%s', (_, map, count, expected) => {
    expect(through(map, count)).toEqual(expected);
  });
});

describe('movePageMarks', () => {
  const region = (page: number) => ({ page, rect: { x: 1, y: 2, width: 3, height: 4 } });
  const doc = {
    ...freshDocument({ path: '/d/a.pdf', bytes: new Uint8Array() }),
    regions: [region(1), region(3), region(0)],
    selected: [1, 2, 4],
    placedSigs: [placed('s1', 1), placed('s2', 4)],
    measurements: [
      {
        id: 'm',
        page: 3,
        mode: 'distance' as const,
        points: [
          [0, 0],
          [1, 1],
        ] as Array<[number, number]>,
      },
    ],
    ocrWordsByPage: { 1: [{ text: 'gone', rect: { x: 0, y: 0, width: 1, height: 1 } }], 3: [{ text: 'kept', rect: { x: 0, y: 0, width: 1, height: 1 } }] },
  };

  it('deleting the second of five pages moves page 4 to 3 and drops page 2', () => {
    const moved = movePageMarks(doc, deleteMap(1));
    expect(moved.regions.map((r) => r.page)).toEqual([2, 0]);
    expect(moved.regions[0]!.rect).toEqual(region(3).rect);
    expect(moved.selected).toEqual([1, 3]);
    expect(moved.placedSigs.map((s) => s.page)).toEqual([3]);
    expect(moved.measurements.map((m) => m.page)).toEqual([2]);
    expect(moved.ocrWordsByPage).toEqual({ 2: [{ text: 'kept', rect: { x: 0, y: 0, width: 1, height: 1 } }] });
    // The document it came from is untouched: undo holds it.
    expect(doc.regions.map((r) => r.page)).toEqual([1, 3, 0]);
  });

  it('moving a page carries its marks and sorts the checked pages', () => {
    const moved = movePageMarks(doc, moveMap(4, 0));
    expect(moved.selected).toEqual([0, 2, 3]);
    expect(moved.placedSigs.map((s) => s.page)).toEqual([2, 0]);
    expect(moved.regions.map((r) => r.page)).toEqual([2, 4, 1]);
  });
});
