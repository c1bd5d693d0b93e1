// Recognised words: which tokens count, and where their pixel boxes lie in
// the page's own coordinates.
import { growOverInk, type PixelBox } from '../find/pictureInk';

export { bboxToPdfRect, normaliseRotation, pdfRectToPixelBox, type PixelBox } from '../find/pictureInk';

// How far beyond its box a recognised word's ink may lie. The recogniser's
// word boxes come from where its line model places letters, not from the
// pixels: on a clean 150 dpi scan a word's box began five points inside its
// first letter, and a box could end in the space before its last letter, so
// that a region drawn from it left that letter readable beside the bar.
// A side grows on over ink while the clear columns ahead are fewer than a
// fifth of the box's height (the space between two letters is narrower,
// between two words wider), never into the box of a neighbouring word, and
// at most the box's height, so a rule or underline through the line cannot
// carry it along.
const LETTER_GAP_SHARE = 0.2;

/**
 * |box| (a recognised word, in pixels of a rendering |width| wide) grown to
 * its word's ink on each side, no further than |leftmost| and |rightmost|
 * (the neighbouring words' boxes).
 */
export function growToInk(
  box: PixelBox,
  width: number,
  ink: (x: number, y: number) => boolean,
  neighbours: { leftmost?: number; rightmost?: number } = {},
): PixelBox {
  const height = box.y1 - box.y0;
  return growOverInk(
    box,
    { width, height: Number.POSITIVE_INFINITY, ink },
    { gap: Math.max(1, Math.round(LETTER_GAP_SHARE * height)), reach: Math.ceil(height), ...neighbours },
  );
}

const ALNUM = /[\p{L}\p{N}]/gu;

export type TokenKind = 'word' | 'filler' | 'dropped';

/** A word holds two letters or digits; a filler one, kept only for line geometry. */
export function tokenKind(text: string, confidence: number, minimum: number): TokenKind {
  if (!(confidence >= minimum)) return 'dropped';
  const count = text.match(ALNUM)?.length ?? 0;
  return count >= 2 ? 'word' : count >= 1 ? 'filler' : 'dropped';
}

export function isOcrWord(text: string, confidence: number, minimum: number): boolean {
  return tokenKind(text, confidence, minimum) === 'word';
}
