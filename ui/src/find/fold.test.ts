// @vitest-environment node
// The one table of how a reader compares text, which the engine's folding is
// held to as well (redaction-core/tests/detection/reader_fold_test.cpp): the
// fold itself, and the survivor checks reading pages of lines under it.
import { describe, expect, it } from 'vitest';
import table from '../../../redaction-core/tests/detection/folded_text_cases.json';
import { foldForReading, foldedForReading } from './fold';
import { acrossPageFurniture, foldedReading, remainingIn } from './remaining';

describe('the folded-text table', () => {
  it.each(table.fold.map((row) => [row.case, row] as const))('folds: %s', (_name, row) => {
    expect(foldedForReading(row.text)).toBe(row.folded);
  });

  // A page of the interface's text model is its lines with a space between;
  // the readings across each page break take its lines one by one.
  it.each(table.reads.map((row) => [row.case, row] as const))('reads: %s', (_name, row) => {
    const reading = foldedReading(row.pages.map((lines) => lines.join(' ')));
    expect(remainingIn([reading, ...acrossPageFurniture(row.pages)], [row.marked])).toEqual(row.read ? [row.marked] : []);
  });
});

describe('where folded text came from', () => {
  it('maps each folded unit to the start of its segment', () => {
    const folded = foldForReading('A\u00ade\u0301 \ufb01');
    expect(folded.text).toBe('a\u00e9 fi');
    expect(folded.from).toEqual([0, 2, 4, 5, 5]);
  });

  it('keeps case when asked, and folds the rest', () => {
    expect(foldedForReading('\uff2b\u2019', true)).toBe("K'");
  });
});
