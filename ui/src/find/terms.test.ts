// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  buildMatcher,
  countMatchesByTerm,
  escapeRegExp,
  parseBatchTerms,
  parseTerms,
  termOfMatch,
  termListOptions,
  termsAlternation,
  uniqueMatches,
  type PatternOptions,
} from './terms';

const many = Array.from({ length: 205 }, (_, i) => `term${i}`);

describe('term lists', () => {
  it.each([
    ['case-blind de-duplication, first spelling wins', 'Ann, ann , Bob\n\nANN', ['Ann', 'Bob'], 0],
    ['205 terms on separate lines', many.join('\n'), many.slice(0, 200), 5],
    ['205 terms on one comma-separated line', many.join(', '), many.slice(0, 200), 5],
    ['only separators', ' ,\n , ', [], 0],
  ])('parseTerms: %s', (_name, text, terms, dropped) => {
    expect(parseTerms(text)).toEqual({ terms, dropped });
  });

  it.each([
    {
      name: 'a labelled term keeps its commas',
      text: 'Smith, John = Person A',
      terms: ['Smith, John'],
      labels: [['Smith, John', 'Person A']],
      malformed: 0,
    },
    { name: 'an "=" without spaces is malformed', text: 'a=b\nc', terms: ['c'], labels: [], malformed: 1 },
    { name: 'an empty label gives no label', text: 'x = ', terms: ['x'], labels: [], malformed: 0 },
    {
      name: 'a term seen before ignores its later label',
      text: 'Ann\nAnn = Person A',
      terms: ['Ann'],
      labels: [],
      malformed: 0,
    },
    {
      name: 'the label may itself contain the separator',
      text: 'Bob = B = C\n = nothing\nc, d',
      terms: ['Bob', 'c', 'd'],
      labels: [['Bob', 'B = C']],
      malformed: 0,
    },
    {
      name: 'labels beyond the limit are not kept',
      text: `${many.slice(0, 200).join(', ')}\nlate = Late label`,
      terms: many.slice(0, 200),
      labels: [],
      malformed: 0,
      dropped: 1,
    },
  ])('parseBatchTerms: $name', ({ text, terms, labels, malformed, dropped }) => {
    const parsed = parseBatchTerms(text);
    expect(parsed.terms).toEqual(terms);
    expect([...parsed.ownLabels]).toEqual(labels);
    expect(parsed.ownLabelCount).toBe(labels.length);
    expect(parsed.malformed).toBe(malformed);
    expect(parsed.dropped).toBe(dropped ?? 0);
  });

  it('parseBatchTerms counts 205 terms on lines or on one line the same way', () => {
    expect(parseBatchTerms(many.join('\n'))).toMatchObject({ terms: many.slice(0, 200), dropped: 5 });
    expect(parseBatchTerms(many.join(','))).toMatchObject({ terms: many.slice(0, 200), dropped: 5 });
  });
});

const off: PatternOptions = { regex: false, wholeWord: false, caseSensitive: false };

function matches(query: string, options: Partial<PatternOptions>, text: string): string[] {
  return [...text.matchAll(buildMatcher(query, { ...off, ...options }))].map((m) => m[0]);
}

describe('patterns', () => {
  it('escapeRegExp escapes exactly the pattern characters', () => {
    expect(escapeRegExp('a.b(c)')).toBe('a\\.b\\(c\\)');
    expect(escapeRegExp('.*+?^${}()|[]\\ -/#')).toBe('\\.\\*\\+\\?\\^\\$\\{\\}\\(\\)\\|\\[\\]\\\\ -/#');
  });

  it.each([
    ['a backslash term matches itself', 'C:\\dir', {}, 'at C:\\dir now', ['C:\\dir']],
    ['a star and brackets match themselves', 'x*[1]', {}, 'xx*[1] x[1]', ['x*[1]']],
    ['case is ignored unless asked', 'ann', {}, 'Ann ANN', ['Ann', 'ANN']],
    ['case-sensitive', 'ann', { caseSensitive: true }, 'Ann ann', ['ann']],
    ['whole word: "an" not inside "and"', 'an', { wholeWord: true }, 'and an', ['an']],
    ['whole word: a term ending in punctuation ends there', 'Co.', { wholeWord: true }, 'Co. Ltd Coco.', ['Co.']],
    ['whole word: a leading bracket is part of the term', '(Zed) Corp', { wholeWord: true }, 'the (Zed) Corp and (Zed) Corporation', ['(Zed) Corp']],
    ['whole word: square brackets', '[Bracket] Inc', { wholeWord: true }, '[Bracket] Inc, [Bracket] Inch', ['[Bracket] Inc']],
    ['whole word: a leading dollar sign', '$100 Club', { wholeWord: true }, 'the $100 Club; $100 Clubs', ['$100 Club']],
    ['whole words off: "Co." matches', 'Co.', {}, 'Co. Ltd', ['Co.']],
    ['whole word: an accented ending ends the word', 'Zoé', { wholeWord: true }, 'Zoé Zoéx Zoé1 éZoé', ['Zoé']],
    ['whole words off: accented ending matches everywhere', 'Zoé', {}, 'Zoé Zoéx', ['Zoé', 'Zoé']],
    ['regex on uses the query as written', 'a.c', { regex: true }, 'abc a.c', ['abc', 'a.c']],
    ['whole word wraps an alternation as one group', 'an|or', { regex: true, wholeWord: true }, 'and an or order', ['an', 'or']],
  ])('buildMatcher: %s', (_name, query, options, text, expected) => {
    expect(matches(query, options, text)).toEqual(expected);
  });

  it('buildMatcher sets its flags and throws on an invalid pattern', () => {
    expect(buildMatcher('a', off).flags).toBe('gi');
    expect(buildMatcher('a', { ...off, caseSensitive: true }).flags).toBe('g');
    expect(() => buildMatcher('(', { ...off, regex: true })).toThrow(SyntaxError);
  });

  it.each([
    ['longer term first whatever the list order', ['Ann', 'Anne'], false, 'Anne', ['Anne']],
    ['with whole words on as well', ['Ann', 'Anne'], true, 'Anne Ann', ['Anne', 'Ann']],
    ['a short term still matches on its own', ['a', 'ab.'], false, 'ab. a', ['ab.', 'a']],
    ['each term keeps its own punctuation as a whole word', ['(Zed) Corp', 'Ann'], true, '(Zed) Corp, Annual, Ann', ['(Zed) Corp', 'Ann']],
    ['a dollar term with whole words on', ['$100 Club'], true, '$100 Club $100 Clubs', ['$100 Club']],
  ])('termsAlternation: %s', (_name, terms, wholeWord, text, expected) => {
    expect(matches(termsAlternation(terms, wholeWord), termListOptions({ caseSensitive: false }), text)).toEqual(expected);
  });

  it('termsAlternation escapes and orders the terms', () => {
    expect(termsAlternation(['a.b', 'x', 'yy'])).toBe('a\\.b|yy|x');
    expect(termsAlternation(['bb', 'aa', 'c', 'dd'])).toBe('bb|aa|dd|c');
  });
});

describe('attributing matches', () => {
  it.each([
    [['Ann'], 'ANN', false, 'Ann'],
    [['Ann'], 'ANN', true, null],
    [['Bob', 'ann', 'Ann'], 'Ann', true, 'Ann'],
    [['Bob', 'ann', 'Ann'], 'Ann', false, 'ann'],
    [['Bob'], 'Bo', false, null],
  ])('termOfMatch(%j, %s, case-sensitive %s) is %s', (terms, value, caseSensitive, expected) => {
    expect(termOfMatch(terms, value, caseSensitive)).toBe(expected);
  });

  it('countMatchesByTerm counts each source per term and skips unattributed matches', () => {
    const counts = countMatchesByTerm(
      ['Ann', 'Bob'],
      [
        { value: 'ann', source: 'text' },
        { value: 'ANN', source: 'ocr' },
        { value: 'Ann', source: 'text' },
        { value: 'Zed', source: 'text' },
      ],
      false,
    );
    expect([...counts]).toEqual([
      ['Ann', { text: 2, ocr: 1 }],
      ['Bob', { text: 0, ocr: 0 }],
    ]);
  });

  it('uniqueMatches keeps the first of each id in order', () => {
    const list = [
      { id: 'a', n: 1 },
      { id: 'b', n: 2 },
      { id: 'a', n: 3 },
      { id: 'c', n: 4 },
    ];
    expect(uniqueMatches(list).map((m) => m.n)).toEqual([1, 2, 4]);
  });
});
