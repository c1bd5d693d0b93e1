// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { hasVisibleText, stripIgnorablesMapped, widenOverIgnorables } from './invisible';
import { checkOutputText, detectPii, splitGluedCards } from './pii';
import { compilePatterns, defaultCodeFor, VALIDATORS } from '../find/piiPatterns';
import { BUILT_IN_CODES, validateExemptionCode } from '../find/reasonCodes';
import table from '../../../redaction-core/src/detect/pii-patterns.json';

const ZWSP = '\u200b';
const hits = (text: string) => detectPii(text).map((h) => [h.label, h.value, h.start, h.end]);

describe('detectPii', () => {
  it.each([
    ['a Luhn-valid card', 'card 4111 1111 1111 1111 end', [['card', '4111 1111 1111 1111', 5, 24]]],
    ['a card failing Luhn', '4111 1111 1111 1112', []],
    [
      'two glued cards',
      '4111111111111111' + '5500000000000004',
      [
        ['card', '4111111111111111', 0, 16],
        ['card', '5500000000000004', 16, 32],
      ],
    ],
    ['a glued run with one bad half', '4111111111111111' + '4111111111111112', []],
    ['three glued cards', '4111111111111111'.repeat(3), [0, 16, 32].map((s) => ['card', '4111111111111111', s, s + 16])],
    ['a valid TFN, never an ACN', 'TFN 123 456 782', [['TFN', 'TFN 123 456 782', 0, 15]]],
    ['bare TFN digits', 'x 123 456 782 y', [['TFN', '123 456 782', 2, 13]]],
    ['an e-mail split by an invisible character', `jane${ZWSP}@example.com`, [['email', 'jane@example.com', 0, 17]]],
    ['two numbers around an invisible character', `1234${ZWSP}5678`, []],
    ['an SSN', 'ssn 123-45-6789', [['SSN', '123-45-6789', 4, 15]]],
    ['a phone number', 'call 0412 345 678', [['phone', '0412 345 678', 5, 17]]],
    ['an ABN is never reported', '51 824 753 556', []],
  ])('%s', (_, text, expected) => expect(hits(text)).toEqual(expected));

  it('widens a stripped match over the invisible characters next to it', () => {
    const text = `mail ${ZWSP}a@b.co${ZWSP}${ZWSP} x`;
    expect(hits(text.replace('a@', `a${ZWSP}@`))).toEqual([['email', 'a@b.co', 5, 15]]);
    expect(widenOverIgnorables(text, 6, 12)).toEqual([5, 14]);
    expect(stripIgnorablesMapped(`a${ZWSP}b`)).toEqual({ text: 'ab', origIndex: [0, 2] });
  });

  it('resolves overlaps: longer first, then the earlier pattern, then the raw pass', () => {
    // "123 456 782" is both a TFN and an ACN pattern; a phone pattern of the
    // same length would come later in the table.
    const patterns = compilePatterns([
      { kind: 'a', label: 'A', display: '', region: 'g', autoRedact: true, defaultCode: null, patterns: [{ re: '\\d{3}' }] },
      { kind: 'b', label: 'B', display: '', region: 'g', autoRedact: true, defaultCode: null, patterns: [{ re: '\\d{3}' }, { re: '\\d{4}' }] },
    ]);
    expect(detectPii('12345', patterns).map((h) => [h.label, h.value])).toEqual([['B', '1234']]);
    expect(detectPii('123', patterns).map((h) => h.label)).toEqual(['A']);
  });

  it('refuses a table naming an unknown validator', () => {
    expect(() =>
      compilePatterns([{ kind: 'x', label: 'X', display: '', region: 'g', checksum: 'nope', autoRedact: true, defaultCode: null, patterns: [] }]),
    ).toThrow("pii-patterns.json: unknown checksum 'nope' for kind 'x'");
  });

  it.each([
    ['luhn', '4111111111111111', true],
    ['luhn', '', false],
    ['tfn', '123456782', true],
    ['tfn', '123456789', false],
    ['abn', '51824753556', true],
    ['abn', '51824753557', false],
    ['acn', '004085616', true],
    ['acn', '004085617', false],
    ['medicare', '2123456701', true],
    ['medicare', '1123456701', false],
    ['ihi', '8003608166690503', true],
  ])('%s(%s) is %s', (name, digits, valid) => expect(VALIDATORS[name]!(digits)).toBe(valid));

  // A kind added to the pattern file must say which reason code its matches
  // get (or null) and must reserve its token, or reason codes could forge it.
  it.each((table as { kinds: { kind: string; label: string }[] }).kinds.map((k) => [k.kind, k] as const))(
    'kind %s has its default code and reserved token',
    (_, kind) => {
      expect(Object.keys(kind)).toContain('defaultCode');
      const code = (kind as unknown as { defaultCode: unknown }).defaultCode;
      if (code !== null) expect(BUILT_IN_CODES.map((c) => c.id)).toContain(code);
      expect(validateExemptionCode(kind.label.toUpperCase()).valid).toBe(false);
    },
  );

  it('gives codes by label', () => {
    expect(['email', 'SSN', 'card', 'Medicare', 'phone', 'BSB'].map(defaultCodeFor)).toEqual(['PII', 'FOI_S47F', 'CONFIDENTIAL', 'FOI_S47F', 'PII', null]);
  });
});

describe('checkOutputText', () => {
  const mail = 'jane@example.com';
  it.each([
    ['a removed value gone', ['x'], [mail], [], [], []],
    ['a removed value left', [`to ${mail}`], [mail], [], [mail], [mail]],
    ['one of two identical values kept, one left', [`to ${mail}`], [mail], [mail], [], []],
    ['one of two identical values kept, both left', [`${mail} ${mail}`], [mail], [mail], [mail], [mail]],
    ['an invisible character does not hide a survivor', [`JANE${ZWSP}@example.com`], [mail], [], [mail], ['JANE@example.com']],
    ['other personal data warned about', ['bob@example.org'], [mail], [], [], ['bob@example.org']],
  ])('%s', (_, pages, removed, kept, surviving, unexpected) => {
    const check = checkOutputText(pages, removed, kept);
    expect(check.survivingTargets).toEqual(surviving);
    expect(check.unexpectedPii.map((h) => h.value)).toEqual(unexpected);
  });
});

describe('invisible characters', () => {
  it.each([
    [' \u0301\u200b\t\u00a0', false],
    ['a', true],
  ])('%j has visible text: %s', (text, expected) => expect(hasVisibleText(text)).toBe(expected));

  it('finds no card in runs of other lengths', () => {
    expect(splitGluedCards('4111111111111111')).toEqual([]);
    expect(splitGluedCards('4111111111111111'.repeat(4))).toEqual([]);
  });
});
