import { describe, expect, it } from 'vitest';
import type { Rect, SearchMatch } from '../find/model';
import { describeMapping, blockedMessage, planNameList, tallyShort, nameListConfirmation, excess } from './plan';

const box = (x: number): Rect => ({ x, y: 700, width: 40, height: 12 });
let seq = 0;
const text = (value: string, rects: Rect[] = [box(seq * 50)], page = 0): SearchMatch => ({
  id: `t${seq++}`,
  page,
  value,
  rects,
  source: 'text',
});
const ocr = (value: string): SearchMatch => ({ id: `o${seq++}`, page: 1, value, rects: [box(0)], source: 'ocr' });

const plan = (terms: string[], labels: Record<string, string | undefined>, matches: SearchMatch[], caseSensitive = false) =>
  planNameList({ terms, replacements: new Map(Object.entries(labels).filter((e): e is [string, string] => e[1] !== undefined)), matches, caseSensitive });

describe('planNameList', () => {
  it.each([
    {
      name: 'a labelled term with an image-text occurrence refuses the run',
      terms: ['Jane'],
      labels: { Jane: 'Person A' },
      matches: [text('Jane'), ocr('Jane')],
      blockers: [
        '"Jane" -> "Person A": 1 of its 2 occurrence(s) are image text (OCR) and cannot be substituted. Pseudonymisation is all-or-nothing \u2014 remove the replacement for this term, or redact the image text separately first.',
      ],
      regions: 1,
      stamps: 1,
    },
    {
      name: 'without the label only the text occurrences become regions',
      terms: ['Jane'],
      labels: {},
      matches: [text('Jane'), text('jane'), ocr('Jane')],
      blockers: [],
      regions: 2,
      stamps: 0,
    },
    {
      name: 'a label that contains a term',
      terms: ['Jane', 'Bob'],
      labels: { Jane: "Jane's friend", Bob: 'JANE' },
      matches: [text('Jane'), text('Bob')],
      blockers: [
        '"Jane" -> "Jane\'s friend": the replacement contains the supplied term "Jane", so it would put back the text it is meant to hide.',
        '"Bob" -> "JANE": the replacement contains the supplied term "Jane", so it would put back the text it is meant to hide.',
      ],
      regions: 2,
      stamps: 0,
    },
    {
      name: 'a label that spells a term another way',
      terms: ['Jane', "O'Brien", 'Bob'],
      labels: { Jane: '\uff2a\uff21\uff2e\uff25', "O'Brien": 'O\u2019Brien', Bob: 'Ja\u00adne' },
      matches: [text('Jane'), text("O'Brien"), text('Bob')],
      blockers: [
        '"Jane" -> "\uff2a\uff21\uff2e\uff25": the replacement contains the supplied term "Jane", so it would put back the text it is meant to hide.',
        '"O\'Brien" -> "O\u2019Brien": the replacement contains the supplied term "O\'Brien", so it would put back the text it is meant to hide.',
        '"Bob" -> "Ja\u00adne": the replacement contains the supplied term "Jane", so it would put back the text it is meant to hide.',
      ],
      regions: 3,
      stamps: 0,
    },
    {
      name: 'a label the reason code cannot carry',
      terms: ['Jane'],
      labels: { Jane: 'A=>B' },
      matches: [text('Jane')],
      blockers: ['"Jane" -> "A=>B": Replacement can\'t contain "=>" \u2014 that\'s the substitution delimiter.'],
      regions: 1,
      stamps: 0,
    },
    {
      name: 'a labelled occurrence wrapping onto the next line',
      terms: ['Jane Roe'],
      labels: { 'Jane Roe': 'Person A' },
      matches: [text('Jane Roe', [box(0), box(100)], 2)],
      blockers: ['An occurrence of "Jane Roe" on page 3 is split across 2 lines; a substitute label cannot be placed on it cleanly.'],
      regions: 2,
      stamps: 0,
    },
    {
      name: 'an unlabelled wrapping occurrence is removed with two regions',
      terms: ['Jane Roe'],
      labels: { 'Jane Roe': '   ' },
      matches: [text('Jane Roe', [box(0), box(100)])],
      blockers: [],
      regions: 2,
      stamps: 0,
    },
    {
      name: 'a labelled occurrence without a box',
      terms: ['Jane'],
      labels: { Jane: 'Person A' },
      matches: [text('Jane', [])],
      blockers: ['An occurrence of "Jane" has no measurable position on page 1, so "Person A" cannot be drawn over it.'],
      regions: 0,
      stamps: 0,
    },
    {
      name: 'a match attributed to no term while labels exist',
      terms: ['Jane'],
      labels: { Jane: 'Person A' },
      matches: [text('JANE')],
      caseSensitive: true,
      blockers: ['A match ("JANE") could not be attributed to any supplied term, so it cannot be labelled consistently.'],
      regions: 1,
      stamps: 0,
    },
  ])('$name', ({ terms, labels, matches, caseSensitive, blockers, regions, stamps }) => {
    const made = plan(terms, labels, matches, caseSensitive);
    expect(made.blockers).toEqual(blockers);
    expect(made.regions).toHaveLength(regions);
    expect(made.stamps).toHaveLength(stamps);
    expect(made.substituted).toBe(stamps);
  });

  it('labels each name with its own label, longer names being separate terms, and says so in the reason codes and mapping', () => {
    const made = plan(
      ['Jane Roe', 'Ann', 'Anne', 'Bob'],
      { 'Jane Roe': ' Person A ', Ann: 'Person B', Anne: 'Person C' },
      [text('Jane Roe'), text('ann'), text('Anne'), text('Anne'), text('Bob'), text('Anne')].concat(),
    );
    expect(made.blockers).toEqual([]);
    expect(made.regions.map((r) => r.reason_code)).toEqual([
      'NAME_LIST=>Person A',
      'NAME_LIST=>Person B',
      'NAME_LIST=>Person C',
      'NAME_LIST=>Person C',
      'NAME_LIST',
      'NAME_LIST=>Person C',
    ]);
    expect(made.stamps.map((s) => [s.text, s.fit])).toEqual([
      ['Person A', 'shrink'],
      ['Person B', 'shrink'],
      ['Person C', 'shrink'],
      ['Person C', 'shrink'],
      ['Person C', 'shrink'],
    ]);
    expect(made.mapping).toEqual([
      { term: 'Jane Roe', replacement: 'Person A', occurrences: 1 },
      { term: 'Ann', replacement: 'Person B', occurrences: 1 },
      { term: 'Anne', replacement: 'Person C', occurrences: 3 },
    ]);
    expect(describeMapping(made.mapping)).toBe(
      '  Jane Roe \u2192 Person A  (1 occurrence(s))\n  Ann \u2192 Person B  (1 occurrence(s))\n  Anne \u2192 Person C  (3 occurrence(s))',
    );
    expect(nameListConfirmation(6, 4, made)).toBe(
      `Permanently remove 6 occurrence(s) of 4 term(s) and replace 5 of them with a substitute label?\n\n${describeMapping(made.mapping)}\n\nThe text is removed through the verified redaction engine, the substitute label is stamped over the cleared area as an overlay, and this mapping is written into the audit log. This writes a new file.`,
    );
  });

  it('counts a match found twice once and lists each blocker once', () => {
    const twice = text('Jane', []);
    const made = plan(['Jane'], { Jane: 'Person A' }, [twice, twice, text('Jane', [])]);
    expect(made.blockers).toHaveLength(1);
  });
});

describe('texts', () => {
  it('the refusal lists every blocker between its opening and closing sentences', () => {
    expect(blockedMessage(['one', 'two'])).toBe(
      'Replacement refused \u2014 it would not be applied consistently:\n\n\u2022 one\n\n\u2022 two\n\nNothing was written. Consistency is the whole point of a substitute label: a term replaced in some occurrences but not others is worse than one that was not replaced at all.',
    );
  });

  it.each([
    [{ applied: 3, unencodable: 0, overflow: 0 }, 3, null],
    [
      { applied: 1, unencodable: 0, overflow: 0 },
      3,
      'only 1 of 3 substitute label(s) could be drawn \u2014 a partially-labelled document is not a valid substitution and must not be shared',
    ],
    [
      { applied: 0, unencodable: 1, overflow: 2 },
      3,
      'only 0 of 3 substitute label(s) could be drawn; 1 could not be encoded by the standard font; 2 were too long to fit the cleared area legibly \u2014 a partially-labelled document is not a valid substitution and must not be shared',
    ],
  ])('the label tally %j of %i stamps', (tally, stamps, expected) => {
    expect(tallyShort(tally, stamps)).toBe(expected);
  });

  it.each([
    [2, 2, []],
    [3, 2, ['cat']],
    [5, 0, ['cat', 'cat', 'cat', 'cat', 'cat']],
  ])('%i found where %i are allowed leaves %j', (found, allowed, survivors) => {
    expect(excess('cat', found, allowed)).toEqual(survivors);
  });
});
