import { describe, expect, it } from 'vitest';
import { revealLabel, shortcutLabel } from './platformWords';

describe("this platform's words", () => {
  it.each([
    ['F', false, true, '\u2318F'],
    ['Z', true, true, '\u21e7\u2318Z'],
    ['F', false, false, 'Ctrl+F'],
    ['Z', true, false, 'Ctrl+Shift+Z'],
    ['0', false, false, 'Ctrl+0'],
  ])('%s (shift %s, Apple %s) reads %s', (key, shift, apple, label) => {
    expect(shortcutLabel(key, shift, apple)).toBe(label);
  });

  it('names the file manager of the platform', () => {
    expect([revealLabel(true), revealLabel(false)]).toEqual(['Show in Finder', 'Show in Files']);
  });
});
