// Recognised words: which tokens count, and where their pixel boxes lie in
// the page's own coordinates.
import type { PageRotation, Rect } from '../find/model';

export interface PixelBox {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export function bboxToPdfRect(
  box: PixelBox,
  scale: number,
  viewBox: readonly [number, number, number, number],
  rotation: PageRotation,
  padding: number,
  userUnit = 1,
): Rect {
  const s = scale * userUnit;
  const [x0, y0, x1, y1] = viewBox;
  const map = (px: number, py: number): [number, number] => {
    const u = px / s;
    const d = py / s;
    switch (rotation) {
      case 0:
        return [x0 + u, y1 - d];
      case 90:
        return [x0 + d, y0 + u];
      case 180:
        return [x1 - u, y0 + d];
      case 270:
        return [x1 - d, y1 - u];
    }
  };
  const [ax, ay] = map(box.x0, box.y0);
  const [bx, by] = map(box.x1, box.y1);
  const minX = Math.min(ax, bx);
  const minY = Math.min(ay, by);
  return {
    x: minX - padding,
    y: minY - padding,
    width: Math.max(ax, bx) - minX + 2 * padding,
    height: Math.max(ay, by) - minY + 2 * padding,
  };
}

/** Where |rect| (the page's own coordinates) lies in a rendering at |scale|: the inverse of bboxToPdfRect without padding. */
export function pdfRectToPixelBox(
  rect: Rect,
  scale: number,
  viewBox: readonly [number, number, number, number],
  rotation: PageRotation,
  userUnit = 1,
): PixelBox {
  const s = scale * userUnit;
  const [x0, y0, x1, y1] = viewBox;
  const map = (x: number, y: number): [number, number] => {
    switch (rotation) {
      case 0:
        return [x - x0, y1 - y];
      case 90:
        return [y - y0, x - x0];
      case 180:
        return [x1 - x, y - y0];
      case 270:
        return [y1 - y, x1 - x];
    }
  };
  const [au, ad] = map(rect.x, rect.y);
  const [bu, bd] = map(rect.x + rect.width, rect.y + rect.height);
  return { x0: Math.min(au, bu) * s, y0: Math.min(ad, bd) * s, x1: Math.max(au, bu) * s, y1: Math.max(ad, bd) * s };
}

/**
 * |box| widened, each side on its own, while the column just beyond it
 * still holds ink between the box's top and bottom. The recogniser's word
 * boxes come from where its line model places letters, not from the
 * pixels: on a clean 150 dpi scan a word's box began five points inside its
 * first letter, and a region drawn from it left that letter's stem readable
 * beside the bar. Growth stops at the first clear column, so it never
 * bridges a gap into a neighbouring word, and at most the box's height on
 * each side, so a rule or underline through the line cannot carry it along.
 */
export function growToInk(box: PixelBox, width: number, ink: (x: number, y: number) => boolean): PixelBox {
  const y0 = Math.max(0, Math.floor(box.y0));
  const y1 = Math.ceil(box.y1);
  const reach = Math.ceil(box.y1 - box.y0);
  const inked = (x: number) => {
    for (let y = y0; y < y1; y++) if (ink(x, y)) return true;
    return false;
  };
  let x0 = Math.floor(box.x0);
  let x1 = Math.ceil(box.x1);
  const leftmost = Math.max(0, x0 - reach);
  const rightmost = Math.min(width, x1 + reach);
  let left = box.x0;
  let right = box.x1;
  while (x0 > leftmost && inked(x0 - 1)) left = --x0;
  while (x1 < rightmost && inked(x1)) right = ++x1;
  return { ...box, x0: left, x1: right };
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

/** A rotation as read from a page, or null when it is not a finite multiple of 90. */
export function normaliseRotation(value: unknown): PageRotation | null {
  const r = value === undefined || value === null ? 0 : value;
  if (typeof r !== 'number' || !Number.isFinite(r) || r % 90 !== 0) return null;
  return (((r % 360) + 360) % 360) as PageRotation;
}
