// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { ANNOT_COLOURS, colourOfHex, hexOf, maxStrokeWidth } from './colours';

describe('stroke width limits', () => {
  it.each([
    ['black', { r: 0, g: 0, b: 0 }, 4],
    ['nearly black', { r: 0.003, g: 0, b: 0.003 }, 4],
    ['dark navy', { r: 0.05, g: 0.05, b: 0.3 }, 4],
    ['yellow', { r: 0.94, g: 0.8, b: 0.08 }, 8],
    ['the default red', ANNOT_COLOURS[0], 8],
  ])('%s allows %s pt', (_name, colour, max) => {
    expect(maxStrokeWidth(colour)).toBe(max);
  });

  it('round-trips the custom colour input', () => {
    expect(hexOf({ r: 1, g: 0, b: 0.5 })).toBe('#ff0080');
    expect(colourOfHex('#ff0080')).toEqual({ r: 1, g: 0, b: 128 / 255 });
    expect(colourOfHex('red')).toBeNull();
  });
});
