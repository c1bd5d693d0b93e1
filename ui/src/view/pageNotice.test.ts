import { describe, expect, it } from 'vitest';
import type { LeftOut } from '../bridge/pdfLeftOut';
import { pageNotice } from './PageCanvas';

describe('pageNotice', () => {
  it.each<[boolean, LeftOut[], string | null]>([
    [false, [], null],
    [false, ['image'], 'Page 3 is shown without an image: it is too large to show safely.'],
    [false, ['shading'], 'Page 3 is shown without a shading: it is too large to show safely.'],
    [false, ['shading', 'image'], 'Page 3 is shown without an image and a shading: they are too large to show safely.'],
    [false, ['image', 'operators'], 'Page 3 is shown only in part: it has too many drawing operations to show safely.'],
    // A page not drawn at all says so, whatever else was left out of it.
    [true, ['image'], 'Page 3 was not drawn: part of it is damaged or too large to show safely.'],
    [true, [], 'Page 3 was not drawn: part of it is damaged or too large to show safely.'],
  ])('failed %s, left out %j', (failed, leftOut, expected) => {
    expect(pageNotice(3, failed, new Set(leftOut))).toBe(expected);
  });
});
