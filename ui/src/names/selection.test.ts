// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { SearchMatch } from '../find/model';
import { resolveSelection, selectionRect, type SelectionInfo } from './selection';

// A 100 x 100 page: a selection box in layer fractions maps to points one to one.
const VIEW: [number, number, number, number] = [0, 0, 100, 100];
const at = (x: number, width = 10, y = 80, height = 10) => ({ x, y, width, height });
const word = (id: string, x: number, source: 'text' | 'ocr' = 'text', rects = [at(x)]): SearchMatch => ({
  id,
  page: 0,
  value: 'cat',
  rects,
  source,
});
// The selection covers [x, x + 10] at the height of the words.
const select = (x: number, text = 'cat', page = 0): SelectionInfo => ({ page, text, box: { x: x / 100, y: 0.1, w: 0.1, h: 0.1 } });

describe('resolveSelection', () => {
  it('maps the layer box into PDF space from the bottom-left corner', () => {
    expect(selectionRect({ x: 0.1, y: 0.2, w: 0.5, h: 0.1 }, [10, 20, 210, 420])).toEqual({ x: 30, y: 300, width: 100, height: 40 });
  });

  it.each([
    ['overlaps 0.9 and 0.2 resolve to the first', [word('a', 1), word('b', 8)], 0, 'a'],
    ['a single clear occurrence', [word('a', 0), word('b', 50)], 50, 'b'],
  ])('%s', (_name, matches, x, id) => {
    const resolved = resolveSelection(select(x), matches, VIEW);
    expect(resolved).toMatchObject({ ok: true, match: { id } });
  });

  it.each([
    ['blank text', select(0, '  '), [word('a', 0)], 'Select some text on the page first.'],
    [
      'across lines',
      select(0, 'cat\nand'),
      [word('a', 0)],
      'Replace works on a single word or line. Select text within one line \u2014 replacing across lines would need the paragraph to reflow, which Veskar deliberately does not do.',
    ],
    [
      'on OCR-only text',
      select(0),
      [word('a', 0, 'ocr')],
      '"cat" is only present here as OCR-recovered text. OCR matches are search-only \u2014 they can\'t be removed through the verified engine, so they can\'t be replaced either.',
    ],
    [
      'on a rotated page (no text model, no recognised words)',
      select(0, 'cat', 1),
      [word('a', 0)],
      "Couldn't locate \"cat\" in this page's text layer, so it can't be removed and verified.",
    ],
    [
      'across text runs',
      select(0),
      [word('a', 0, 'text', [at(0, 5), at(5, 5, 60)])],
      'That selection spans more than one text run. Select a single word or line \u2014 the replacement is stamped into one region and does not reflow.',
    ],
    [
      'beside every occurrence',
      select(0),
      [word('a', 60)],
      'Couldn\'t tell which occurrence of "cat" you selected. Select the word again (a double-click selects it cleanly) and retry.',
    ],
    [
      'overlaps 0.6 and 0.5',
      select(0),
      [word('a', 4), word('b', -5)],
      'The selection overlaps more than one occurrence of "cat". Select just the one you want to replace.',
    ],
  ])('refuses a selection %s', (_name, selection, matches, reason) => {
    expect(resolveSelection(selection, matches, VIEW)).toEqual({ ok: false, reason });
  });
});
