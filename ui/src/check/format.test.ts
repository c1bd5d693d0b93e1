// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatCheckedAt, formatSize, shortHash } from './format';

describe('check figures', () => {
  it.each([
    [1023, '1023 B'],
    [2048, '2 KB'],
    [1536, '2 KB'],
    [1572864, '1.5 MB'],
  ])('a size of %i bytes reads %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    ['0123456789abcdef', '0123456789abcdef'],
    ['0123456789abcdefX', '01234567…9abcdefX'],
  ])('shortHash(%s)', (hex, shown) => {
    expect(shortHash(hex)).toBe(shown);
  });

  it('formats a time as day, month, year and 24-hour local time; anything else stays as it is', () => {
    const at = new Date(2026, 2, 5, 9, 7);
    expect(formatCheckedAt(at.toISOString())).toBe('5 Mar 2026 09:07');
    for (const text of ['not a time', '', '2026-13-45T99:00:00Z']) expect(formatCheckedAt(text)).toBe(text);
  });
});
