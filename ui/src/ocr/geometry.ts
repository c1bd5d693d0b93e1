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
  return ((((r % 360) + 360) % 360) as PageRotation);
}
