// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { linkAreas, readPageExtras } from './pageExtras';

const link = (fields: Record<string, unknown>) => ({ subtype: 'Link', rect: [10, 20, 110, 40], ...fields });

describe('link areas', () => {
  it('keeps http(s) addresses and destinations, and drops every other link', () => {
    const cases: Array<{ name: string; annotation: unknown; kept: { url: string | null; dest: unknown } | null }> = [
      {
        name: 'https',
        annotation: link({ url: 'https://example.org/a', unsafeUrl: 'https://example.org/a' }),
        kept: { url: 'https://example.org/a', dest: null },
      },
      { name: 'http as written', annotation: link({ unsafeUrl: 'http://example.org/' }), kept: { url: 'http://example.org/', dest: null } },
      { name: 'javascript', annotation: link({ unsafeUrl: 'javascript:alert(1)' }), kept: null },
      { name: 'file', annotation: link({ unsafeUrl: 'file:///etc/passwd', url: 'file:///etc/passwd' }), kept: null },
      { name: 'a scheme pdf.js would add is not added', annotation: link({ unsafeUrl: 'www.example.org', url: 'http://www.example.org/' }), kept: null },
      { name: 'named destination', annotation: link({ dest: 'chapter2' }), kept: { url: null, dest: 'chapter2' } },
      {
        name: 'explicit destination',
        annotation: link({ dest: [{ num: 4, gen: 0 }, { name: 'XYZ' }] }),
        kept: { url: null, dest: [{ num: 4, gen: 0 }, { name: 'XYZ' }] },
      },
      {
        name: 'javascript with a destination keeps only the destination',
        annotation: link({ unsafeUrl: 'javascript:x', dest: 'p2' }),
        kept: { url: null, dest: 'p2' },
      },
      { name: 'no size', annotation: link({ rect: [10, 20, 10, 40], dest: 'p2' }), kept: null },
      { name: 'not finite', annotation: link({ rect: [10, 20, Infinity, 40], dest: 'p2' }), kept: null },
      { name: 'not a link', annotation: { subtype: 'Widget', rect: [0, 0, 5, 5], dest: 'p2' }, kept: null },
    ];
    for (const c of cases) {
      const found = linkAreas([c.annotation]);
      expect(found.length, c.name).toBe(c.kept === null ? 0 : 1);
      if (c.kept !== null) expect(found[0], c.name).toEqual({ rect: { x: 10, y: 20, width: 100, height: 20 }, ...c.kept });
    }
  });

  it('gives text boxes to upright items only, a body to every item with a string, and a page without readable annotations no links', async () => {
    const extras = await readPageExtras({
      getTextContent: async () => ({
        items: [
          { str: 'upright', transform: [12, 0, 0, 12, 50, 700], width: 40, height: 12 },
          { type: 'beginMarkedContent' },
          { str: 'turned', transform: [0, 12, -12, 0, 50, 600], width: 40, height: 12 },
          { str: 'skewed', transform: [12, 0, 3, 12, 50, 500], width: 40, height: 12 },
          { str: '', transform: [12, 0, 0, 12, NaN, 400], width: 0, height: 12 },
        ],
      }),
      getAnnotations: async () => {
        throw new Error('unreadable');
      },
    });
    expect(extras.textBoxes).toEqual([{ x: 50, y: 700 - 0.2 * 12, width: 40, height: 12 }]);
    expect(extras.links).toEqual([]);
    // One body per span the text layer makes, in its order; null where the item has no place.
    expect(extras.textBodies.map((b) => b && [b.x, b.y, b.width, b.height].map((n) => Number(n.toFixed(6))))).toEqual([
      [50.6, 700.6, 38.8, 7.2],
      [42.2, 600.6, 7.2, 38.8],
      expect.any(Array),
      null,
    ]);
  });
});
