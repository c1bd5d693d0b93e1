// @vitest-environment node
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { findRemovedText, REDACTION_NOT_OPEN, REMOVED_TEXT_UNREADABLE } from './removedText';
import { textFixture, readerWords } from './testPdfs';
import { unencodableLabelsNote, unencodableTexts } from './labels';
import type { RegionInput } from './reasonCodes';

let input: Uint8Array;
let regions: RegionInput[];

beforeAll(async () => {
  input = await textFixture();
  const alice = readerWords(input).find((w) => w.page === 0 && w.text === 'Alice')!;
  regions = [
    { page: 0, x: alice.xMin, y: alice.yMin, width: alice.xMax - alice.xMin, height: alice.yMax - alice.yMin, reason_code: 'MANUAL' },
    { page: 0, x: 400, y: 100, width: 50, height: 50, reason_code: 'MANUAL' },
  ];
});

describe('findRemovedText', () => {
  it('fills Find with the text under the box and shows the first page', async () => {
    const fill = vi.fn();
    expect(await findRemovedText(0, [0, 2], { isShown: () => true, input, regions, fill })).toBeNull();
    expect(fill).toHaveBeenCalledWith('Alice', 0);
  });

  it('answers when the box covered no text, or the redaction is no longer shown', async () => {
    const fill = vi.fn();
    expect(await findRemovedText(1, [0], { isShown: () => true, input, regions, fill })).toBe(REMOVED_TEXT_UNREADABLE);
    expect(await findRemovedText(0, [0], { isShown: () => false, input, regions, fill })).toBe(REDACTION_NOT_OPEN);
    const broken = { isShown: () => true, input: new Uint8Array([1, 2, 3]), regions, fill };
    expect(await findRemovedText(0, [0], broken)).toBe(REMOVED_TEXT_UNREADABLE);
    expect(fill).not.toHaveBeenCalled();
  });

  it('does nothing when the shown result changed while reading', async () => {
    const fill = vi.fn();
    let shown = true;
    const answer = findRemovedText(0, [0], { isShown: () => shown, input, regions, fill });
    shown = false;
    expect(await answer).toBeNull();
    expect(fill).not.toHaveBeenCalled();
  });
});

describe('labels the standard font cannot draw', () => {
  it('lists them in order, skipping empty texts', () => {
    expect(unencodableTexts(['Zoë', '王', '', 'Person A', 'Ωmega', '€5'])).toEqual(['王', 'Ωmega']);
  });

  it.each([
    [0, null],
    [-1, null],
    [
      2,
      "Note: 2 replacement label(s) couldn't be drawn — the standard font can't encode that text (e.g. non-Latin characters). The original text was still removed and verified; only the visible label is missing.",
    ],
  ])('note for %i', (n, note) => {
    expect(unencodableLabelsNote(n)).toBe(note);
  });
});
