// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { countIn, normaliseForSurvivors } from './remaining';

describe('the survivor count', () => {
  it.each([
    ['case is ignored', 'Ann met ANN', 'ann', 2],
    ['a term inside a longer word counts', 'the Annual report', 'Ann', 1],
    ['invisible characters do not hide a term', 'A\u200bn\u00adn and An\u2060n', 'Ann', 2],
    ['overlapping occurrences each count', 'aaaa', 'aa', 3],
    ['an empty term is never found', 'text', '', 0],
  ])('%s', (_name, text, term, n) => {
    expect(countIn(normaliseForSurvivors(text), normaliseForSurvivors(term))).toBe(n);
  });
});
