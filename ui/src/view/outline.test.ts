// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { currentNodeId, readOutline, visibleRows, type OutlineSource, type RawOutlineItem } from './outline';

function source(outline: RawOutlineItem[] | null, numPages = 5): OutlineSource {
  const refs = new Map<object, number>();
  return {
    numPages,
    getOutline: async () => outline,
    getDestination: async (name) => (name === 'chap2' ? [{ num: 12 }, { name: 'XYZ' }] : null),
    getPageIndex: async (ref: never) => {
      const known = refs.get(ref);
      if (known !== undefined) return known;
      if ((ref as { num: number }).num === 12) return 1;
      throw new Error('bad ref');
    },
  };
}

function chain(depth: number): RawOutlineItem {
  let item: RawOutlineItem = { title: `level ${depth}`, dest: [0] };
  for (let d = depth - 1; d >= 1; d--) item = { title: `level ${d}`, dest: [0], items: [item] };
  return item;
}

function depthOf(nodes: Awaited<ReturnType<typeof readOutline>>): number {
  let depth = 0;
  let level = nodes ?? [];
  while (level.length > 0) {
    depth += 1;
    level = level[0]!.children;
  }
  return depth;
}

describe('readOutline', () => {
  it('reads titles, styles, ids and pages', async () => {
    const nodes = await readOutline(
      source([
        { title: '  Intro ', dest: [2, { name: 'Fit' }], bold: true },
        { title: '', dest: 'chap2', italic: true, items: [{ title: 'Web', url: 'https://x', dest: null }] },
        { title: 'Gone', dest: [7] },
        { title: 'Broken', dest: [{ num: 99 }] },
        { title: 'Half', dest: [1.5] },
      ]),
    );
    expect(nodes!.map((n) => [n.id, n.title, n.pageIndex, n.bold, n.italic])).toEqual([
      ['0', 'Intro', 2, true, false],
      ['1', '(Untitled)', 1, false, true],
      ['2', 'Gone', null, false, false],
      ['3', 'Broken', null, false, false],
      ['4', 'Half', null, false, false],
    ]);
    expect(nodes![1]!.children[0]).toMatchObject({ id: '1.0', title: 'Web', pageIndex: null });
  });

  it('shows 33 levels of a deeper outline', async () => {
    expect(depthOf(await readOutline(source([chain(40)])))).toBe(33);
    expect(depthOf(await readOutline(source([chain(33)])))).toBe(33);
  });

  it('stops at 2,000 nodes', async () => {
    const many = Array.from({ length: 1500 }, (_, i) => ({ title: `t${i}`, dest: [0], items: [{ title: 'c', dest: [0] }] }));
    const nodes = (await readOutline(source(many)))!;
    const count = visibleRows(nodes, new Set()).length;
    expect(count).toBe(2000);
  });

  it.each([
    ['no outline', null],
    ['an empty outline', []],
  ])('gives nothing for %s', async (_name, outline) => {
    expect(await readOutline(source(outline))).toBeNull();
  });

  it('gives nothing when the walk fails', async () => {
    const failing = { ...source([]), getOutline: async () => Promise.reject(new Error('bad')) };
    expect(await readOutline(failing)).toBeNull();
  });
});

describe('outline rows', () => {
  const tree = [
    {
      id: '0',
      title: 'A',
      pageIndex: 0,
      bold: false,
      italic: false,
      children: [{ id: '0.0', title: 'A1', pageIndex: 2, bold: false, italic: false, children: [] }],
    },
    { id: '1', title: 'B', pageIndex: null, bold: false, italic: false, children: [] },
    { id: '2', title: 'C', pageIndex: 4, bold: false, italic: false, children: [] },
  ];
  it('hides the children of collapsed rows', () => {
    expect(visibleRows(tree, new Set()).map((r) => [r.node.id, r.depth, r.parentId])).toEqual([
      ['0', 0, null],
      ['0.0', 1, '0'],
      ['1', 0, null],
      ['2', 0, null],
    ]);
    expect(visibleRows(tree, new Set(['0'])).map((r) => r.node.id)).toEqual(['0', '1', '2']);
  });
  it.each([
    [1, '0'],
    [3, '0.0'],
    [4, '0.0'],
    [5, '2'],
  ])('on page %s the current node is %s', (page, id) => {
    expect(currentNodeId(tree, page)).toBe(id);
  });
});
