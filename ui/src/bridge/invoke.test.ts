// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { toBytes } from './invoke';

describe('toBytes', () => {
  it.each([
    ['an ArrayBuffer', new Uint8Array([1, 2, 255]).buffer],
    ['an array of numbers', [1, 2, 255]],
    ['a Uint8Array', new Uint8Array([1, 2, 255])],
  ])('turns %s into a Uint8Array', (_name, answer) => {
    const bytes = toBytes(answer);
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect([...bytes]).toEqual([1, 2, 255]);
  });

  it('refuses an answer that is not bytes', () => {
    expect(() => toBytes({ a: 1 })).toThrow('the core answered something other than bytes');
  });
});
