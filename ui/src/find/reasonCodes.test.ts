import { beforeEach, describe, expect, it } from 'vitest';
import grammar from '../../../veskar-seal/tests/data/reason-code-grammar.json';
import {
  BUILT_IN_CODES,
  applyChanges,
  changesFrom,
  EXEMPTION_CODES_V1_KEY,
  EXEMPTION_CODES_KEY,
  addExemptionCode,
  composeReasonCode,
  fullPageRegions,
  matchRegions,
  parseReasonCode,
  pendingFromRects,
  readExemptionCodes,
  removeExemptionCode,
  renameExemptionCode,
  toRegionInputs,
  validateExemptionCode,
  validateSubstitute,
  writeExemptionCodes,
  type PendingRegion,
} from './reasonCodes';

describe('reason codes', () => {
  it.each<[[string, (string | null)?, string?], string]>([
    [['NAME_LIST', null, 'Person A'], 'NAME_LIST=>Person A'],
    [['EMAIL', 'PII'], 'EMAIL|PII'],
    [['OCR_CORRECTED', 'FOI_S47F'], 'OCR_CORRECTED|FOI_S47F'],
    [['REPLACE', 'PII', '[X]'], 'REPLACE|PII=>[X]'],
    [['MANUAL'], 'MANUAL'],
  ])('composeReasonCode(%j) is %j', (args, expected) => {
    expect(composeReasonCode(...args)).toBe(expected);
  });

  // The grammar table the core's parser is tested against too.
  it.each(grammar.cases.map((c) => [c.text, c] as const))('parseReasonCode(%j) as the shared table says', (text, c) => {
    expect(parseReasonCode(text)).toEqual({ provenance: c.provenance, userCode: c.userCode, substitution: c.substitution, malformed: c.malformed });
  });

  it.each([
    [42, '', null, null, true],
    [null, '', null, null, true],
  ])('parseReasonCode(%j)', (text, provenance, userCode, substitution, malformed) => {
    expect(parseReasonCode(text)).toEqual({ provenance, userCode, substitution, malformed });
  });

  it.each([
    ['', "Code can't be empty."],
    ['A|B', 'Code can\'t contain "|" — that\'s the reason-code delimiter.'],
    ['foi', 'Code must start with a letter or digit and contain only A-Z, 0-9, underscore, hyphen or dot (max 64 characters).'],
    ['_X', 'Code must start with a letter or digit and contain only A-Z, 0-9, underscore, hyphen or dot (max 64 characters).'],
    ['A'.repeat(65), 'Code must start with a letter or digit and contain only A-Z, 0-9, underscore, hyphen or dot (max 64 characters).'],
    ['OCR', '"OCR" is a reserved provenance token and can\'t be used as an exemption code.'],
    ['ID', '"ID" is a reserved provenance token and can\'t be used as an exemption code.'],
    ['A'.repeat(64), ''],
    ['9.A-B_C', ''],
  ])('validateExemptionCode(%j)', (text, reason) => {
    expect(validateExemptionCode(text)).toEqual({ valid: reason === '', reason });
  });

  it.each([
    ['', "Replacement can't be empty."],
    ['   ', "Replacement can't be empty."],
    [' A', "Replacement can't start or end with whitespace."],
    [' a=>b ', "Replacement can't start or end with whitespace."],
    ['a=>b|c', 'Replacement can\'t contain "=>" — that\'s the substitution delimiter.'],
    ['a|b\nc', 'Replacement can\'t contain "|" — that\'s the reason-code delimiter.'],
    ['a\nb', "Replacement can't contain control characters or line breaks."],
    ['a\u007fb', "Replacement can't contain control characters or line breaks."],
    ['x'.repeat(65), 'Replacement must be 64 characters or fewer.'],
    ['x'.repeat(64), ''],
    ['Person A', ''],
  ])('validateSubstitute(%j)', (text, reason) => {
    expect(validateSubstitute(text)).toEqual({ valid: reason === '', reason });
  });
});

describe('exemption code list', () => {
  beforeEach(() => localStorage.clear());
  // What the previous version stored: the whole list.
  const stored = (value: string) => localStorage.setItem(EXEMPTION_CODES_V1_KEY, value);

  it.each([
    ['missing', null],
    ['unparsable', '{'],
    ['not an array', '{"id":"X"}'],
    ['an empty array', '[]'],
    ['entries without builtIn', '[{"id":"X","label":"x"}]'],
    ['only an id with the delimiter', '[{"id":"A|B","label":"x","builtIn":false}]'],
  ])('an old stored list that is %s reads as the built-in list', (_name, value) => {
    if (value !== null) stored(value);
    expect(readExemptionCodes()).toEqual(BUILT_IN_CODES);
  });

  it('keeps well-formed entries only, dropping ids that fail validation', () => {
    stored(
      JSON.stringify([
        { id: 'A|B', label: 'bad', builtIn: false },
        { id: 'OCR', label: 'reserved', builtIn: false },
        { id: 'FOI_S22', label: 'Deliberative', builtIn: false, extra: 1 },
        { id: 7, label: 'x', builtIn: false },
        'PII',
      ]),
    );
    expect(readExemptionCodes()).toEqual([{ id: 'FOI_S22', label: 'Deliberative', builtIn: false }]);
  });

  it("turns an old whole list into the person's changes, once", () => {
    const saw = [
      ...BUILT_IN_CODES.filter((c) => c.id !== 'FOI_S33').map((c) => (c.id === 'PII' ? { ...c, label: 'Private' } : c)),
      { id: 'FOI_S22', label: 'Deliberative', builtIn: false },
    ];
    stored(JSON.stringify(saw));
    expect(readExemptionCodes()).toEqual(saw);
    expect(JSON.parse(localStorage.getItem(EXEMPTION_CODES_KEY)!)).toEqual({
      added: [{ id: 'FOI_S22', label: 'Deliberative' }],
      renamed: { PII: 'Private' },
      removed: ['FOI_S33'],
    });
    stored('[]');
    expect(readExemptionCodes()).toEqual(saw);
  });

  it('lays the changes over the built-in list, so a code added to it later reaches the person', () => {
    // CONFIDENTIAL stands for a built-in this version did not have when the list was stored.
    const older = BUILT_IN_CODES.filter((c) => c.id !== 'CONFIDENTIAL' && c.id !== 'FOI_S42');
    const changes = changesFrom(
      [...older, { id: 'X1', label: 'x', builtIn: false }],
      BUILT_IN_CODES.map((c) => c.id).filter((id) => id !== 'CONFIDENTIAL'),
    );
    expect(changes).toEqual({ added: [{ id: 'X1', label: 'x' }], renamed: {}, removed: ['FOI_S42'] });
    expect(applyChanges(changes).map((c) => c.id)).toEqual([...BUILT_IN_CODES.filter((c) => c.id !== 'FOI_S42').map((c) => c.id), 'X1']);
  });

  it.each([
    ['every code removed', [], []],
    ['a built-in removed and added again as ours', [{ id: 'PII', label: 'Mine', builtIn: false }], [{ id: 'PII', label: 'Mine', builtIn: false }]],
  ])('stores and reads back %s', (_name, codes, read) => {
    writeExemptionCodes(codes);
    expect(readExemptionCodes()).toEqual(read);
  });

  it.each([
    ['unparsable', '{'],
    ['an array', '[]'],
    ['bad members', '{"added":[{"id":"A|B","label":"x"},{"id":"OCR","label":"y"}],"renamed":{"PII":""},"removed":"PII"}'],
  ])('stored changes that are %s read as the built-in list', (_name, value) => {
    localStorage.setItem(EXEMPTION_CODES_KEY, value);
    expect(readExemptionCodes()).toEqual(BUILT_IN_CODES);
  });

  it('writes the whole list and reads it back', () => {
    const codes = [{ id: 'X1', label: 'x', builtIn: false }];
    writeExemptionCodes(codes);
    expect(readExemptionCodes()).toEqual(codes);
  });

  it('ignores storage failures both ways', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
    } as unknown as Storage;
    expect(readExemptionCodes(broken)).toEqual(BUILT_IN_CODES);
    expect(() => writeExemptionCodes(BUILT_IN_CODES, broken)).not.toThrow();
  });

  it("adds, renames and removes with the manager's refusals", () => {
    const base = [...BUILT_IN_CODES];
    expect(addExemptionCode(base, 'FOI_S22', '  Deliberative  ').codes.at(-1)).toEqual({
      id: 'FOI_S22',
      label: 'Deliberative',
      builtIn: false,
    });
    expect(addExemptionCode(base, 'OCR', 'x').error).toBe('"OCR" is a reserved provenance token and can\'t be used as an exemption code.');
    expect(addExemptionCode(base, 'PII', 'x').error).toBe('A code "PII" already exists.');
    expect(addExemptionCode(base, 'NEW', ' ').error).toBe("Label can't be empty.");
    expect(addExemptionCode(base, 'NEW', ' ').codes).toEqual(base);

    expect(renameExemptionCode(base, 'PII', ' ').error).toBe("Label can't be empty.");
    expect(renameExemptionCode(base, 'NOPE', 'x').error).toBe('No code "NOPE" found.');
    expect(renameExemptionCode(base, 'PII', ' Personal ').codes.find((c) => c.id === 'PII')).toEqual({
      id: 'PII',
      label: 'Personal',
      builtIn: true,
    });

    expect(removeExemptionCode(base, 'NOPE').error).toBe('No code "NOPE" found.');
    expect(removeExemptionCode(base, 'FOI_S47F').codes.map((c) => c.id)).not.toContain('FOI_S47F');
  });
});

describe('region inputs', () => {
  const rect = { x: 1, y: 2, width: 3, height: 4 };

  it.each<[string, PendingRegion, string]>([
    ['OCR corrected', { page: 0, rect, source: 'ocr', corrected: true, userCode: 'FOI_S47F' }, 'OCR_CORRECTED|FOI_S47F'],
    ['OCR', { page: 0, rect, source: 'ocr', corrected: false }, 'OCR'],
    ['proposal', { page: 0, rect, proposalId: 'p1', userCode: 'PII' }, 'AI_PROPOSAL|PII'],
    ['OCR wins over proposal', { page: 0, rect, source: 'ocr', proposalId: 'p1' }, 'OCR'],
    ['manual', { page: 0, rect, userCode: null }, 'MANUAL'],
    ['manual with a code', { page: 0, rect, userCode: 'FOI_S47F' }, 'MANUAL|FOI_S47F'],
  ])('toRegionInputs: %s', (_name, region, reason) => {
    expect(toRegionInputs([region])).toEqual([{ page: 0, x: 1, y: 2, width: 3, height: 4, reason_code: reason }]);
  });

  it.each(['A|B', 'OCR', 'pii', 'X=>Y'])('toRegionInputs refuses the code %j', (code) => {
    expect(() =>
      toRegionInputs([
        { page: 0, rect },
        { page: 1, rect, userCode: code },
      ]),
    ).toThrow(validateExemptionCode(code).reason);
  });

  it('fullPageRegions covers each view box', () => {
    expect(fullPageRegions([{ index: 2, viewBox: [10, 20, 622, 812] }])).toEqual([
      { page: 2, x: 10, y: 20, width: 612, height: 792, reason_code: 'FULL_PAGE' },
    ]);
  });

  it('matchRegions gives one input per rectangle of a match', () => {
    const match = { id: '1:0:a', page: 1, value: 'a', source: 'text' as const, rects: [rect, { ...rect, y: 20 }] };
    expect(matchRegions(match, 'REPLACE').map((r) => [r.page, r.y, r.reason_code])).toEqual([
      [1, 2, 'REPLACE'],
      [1, 20, 'REPLACE'],
    ]);
  });

  it('every new box gets the default code when one is chosen', () => {
    expect(pendingFromRects(3, [rect, rect], 'FOI_S47F')).toEqual([
      { page: 3, rect, userCode: 'FOI_S47F' },
      { page: 3, rect, userCode: 'FOI_S47F' },
    ]);
    expect(pendingFromRects(3, [rect], null)).toEqual([{ page: 3, rect }]);
  });
});
