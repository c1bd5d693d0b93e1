import { describe, expect, it } from 'vitest';
import { hasPendingWork } from '../tabs/document';
import { plainDoc } from '../tabs/fixtures';
import { addRegions, appliedChange, clearRegions, deleteRegion, removeRegionAt, setRegionCode } from './regionEdits';

const r = (x: number) => ({ x, y: 10, width: 20, height: 5 });

describe('pending region edits', () => {
  it('adds drawn boxes with the default code after an undo step of the state before', () => {
    const doc = plainDoc('/d/a.pdf');
    const coded = { ...doc, ...addRegions(doc, 1, [r(1), r(2)], 'FOI_S47F') };
    expect(coded.regions).toEqual([
      { page: 1, rect: r(1), userCode: 'FOI_S47F' },
      { page: 1, rect: r(2), userCode: 'FOI_S47F' },
    ]);
    expect(coded.hist.past).toHaveLength(1);
    expect(coded.hist.past[0]!.regions).toEqual([]);
    expect(hasPendingWork(coded)).toBe(true);
    const plain = { ...coded, ...addRegions(coded, 0, [r(3)], null) };
    expect(plain.regions[2]).toEqual({ page: 0, rect: r(3) });
    expect(plain.hist.past[1]!.regions).toBe(coded.regions);
  });

  it('deletes by position on the page, clears all, and leaves a page without that region alone', () => {
    const base = plainDoc('/d/a.pdf');
    const doc = { ...base, ...addRegions(base, 0, [r(1)], null) };
    const two = { ...doc, ...addRegions(doc, 2, [r(2), r(3)], null) };
    const cases: Array<{ page: number; index: number; left: number[] | null }> = [
      { page: 2, index: 1, left: [1, 2] },
      { page: 2, index: 0, left: [1, 3] },
      { page: 0, index: 0, left: [2, 3] },
      { page: 0, index: 1, left: null },
      { page: 1, index: 0, left: null },
    ];
    for (const c of cases) {
      const change = deleteRegion(two, c.page, c.index);
      expect(change?.regions.map((region) => region.rect.x) ?? null, `page ${c.page}, ${c.index}`).toEqual(c.left);
    }
    // The list of marked regions removes by the document's own order, one undo step each.
    for (const [index, left] of [
      [0, [2, 3]],
      [2, [1, 2]],
      [3, null],
      [-1, null],
    ] as const) {
      const change = removeRegionAt(two, index);
      expect(change?.regions.map((region) => region.rect.x) ?? null, `index ${index}`).toEqual(left);
      if (change !== null) expect(change.hist.past.at(-1)!.regions).toBe(two.regions);
    }
    expect(clearRegions(two)?.regions).toEqual([]);
    expect(clearRegions(base)).toBeNull();
    expect(setRegionCode(two, 1, 'PII').regions.map((region) => region.userCode)).toEqual([undefined, 'PII', undefined]);
  });

  it('after Apply the tab holds the published output, nothing pending, and the state before one undo away', () => {
    const base = plainDoc('/d/a.pdf');
    const doc = { ...base, ...addRegions(base, 0, [r(1)], 'PII') };
    const output = { path: '/d/a.redacted.pdf', bytes: new Uint8Array([1, 2]) };
    const applied = { ...doc, ...appliedChange(doc, output, { all_passed: true }) };
    expect(applied.pdf).toBe(output);
    expect(applied.regions).toEqual([]);
    expect(applied.result).toEqual({ all_passed: true });
    expect(applied.hist.past.at(-1)).toMatchObject({ path: '/d/a.pdf', bytes: base.pdf.bytes, regions: doc.regions });
  });
});
