// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { parsePageRanges } from './ranges';

describe('parsePageRanges', () => {
  it.each([
    ['5-3, 7', 10, [3, 4, 5, 7], null],
    ['2,,4', 10, [2, 4], null],
    [' 1 - 3 , 2 ', 10, [1, 2, 3], null],
    ['10', 10, [10], null],
    ['0-2', 10, [], 'Pages must be between 1 and 10'],
    ['11', 10, [], 'Pages must be between 1 and 10'],
    ['1-99999999999', 10, [], 'Pages must be between 1 and 10'],
    ['a', 10, [], '"a" isn\'t a valid page or range'],
    ['1-2-3', 10, [], '"1-2-3" isn\'t a valid page or range'],
    ['-1', 10, [], '"-1" isn\'t a valid page or range'],
    ['', 10, [], 'Enter one or more pages, e.g. 1-3, 5'],
    ['  ', 10, [], 'Enter one or more pages, e.g. 1-3, 5'],
    ['1', 0, [], 'No pages to print'],
    // Valid parts win over bad ones; the first error is the one kept.
    ['x, 3, 0', 10, [3], null],
    [', ,', 10, [], 'Enter one or more pages, e.g. 1-3, 5'],
  ])('%j of %d pages', (text, count, pages, error) => {
    expect(parsePageRanges(text, count)).toEqual({ pages, error });
  });
});
