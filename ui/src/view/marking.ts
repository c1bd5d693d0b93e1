// Geometry of marking regions on a page, in PDF user space: text item boxes,
// snapping a drawn rectangle to the lines it crosses, and what a drag becomes.

import type { Rect } from '../model/shapes';

/** The part of a pdf.js text item the model reads. */
export interface TextItemLike {
  str?: unknown;
  transform?: number[];
  width?: number;
  height?: number;
  hasEOL?: boolean;
  fontName?: string;
}

/** Upright, unskewed text only: the text-box test of the page view, without its size checks. */
export function isUprightTransform(t: readonly number[]): boolean {
  const [a = NaN, b = NaN, c = NaN, d = NaN] = t;
  if (![a, b, c, d].every(Number.isFinite)) return false;
  if (a <= 0 || Math.abs(b) > 0.02 * Math.hypot(a, b)) return false;
  const column = Math.hypot(c, d);
  return !(column > 0 && (d <= 0 || Math.abs(c) > 0.02 * column));
}

/** The box of an upright, unskewed text item; null for any other. */
export function textItemBox(item: TextItemLike): Rect | null {
  const t = item.transform ?? [];
  if (t.length < 6 || !t.slice(0, 6).every((n) => Number.isFinite(n))) return null;
  const [, , c, d, e, f] = t as [number, number, number, number, number, number];
  const w = item.width ?? 0;
  const column = Math.hypot(c, d);
  const h = column > 0 ? column : (item.height ?? 0);
  if (!(w > 0) || !(h > 0) || !isUprightTransform(t)) return null;
  return { x: e, y: f - 0.2 * h, width: w, height: h };
}

const right = (r: Rect) => r.x + r.width;
const top = (r: Rect) => r.y + r.height;

// ---------------------------------------------------------------------------
// What a region takes: the engine's rule, to its numbers. A glyph's box is
// its share of the line spacing, and single-spaced lines' boxes overlap, so
// a box drawn over one line reaches into the next line's boxes where none
// of its ink is. A region takes a glyph only when it covers a real part of
// the glyph's body: its run along the baseline from the baseline up to the
// capital height (0.7 of the size), by more than 0.05 of the size each way.
// Grazing a glyph's box over its accents or under its descenders, or
// sharing an edge with it, takes nothing.

/** The top of a glyph's body, as a share of its font size. */
export const GLYPH_BODY_TOP = 0.7;
/** How far a region must reach into a glyph's body, as a share of its font size. */
export const GLYPH_GRAZE = 0.05;

/**
 * The body of a run of glyphs set from |origin| along the unit direction
 * |along| with |up| square to it, |length| long, at |size| (and |wide|, the
 * size times the horizontal scale, along the baseline): drawn in by the
 * graze on every side (a run too short for that keeps the line through its
 * middle), as the smallest upright rectangle holding it.
 */
export function runBody(
  origin: readonly [number, number],
  along: readonly [number, number],
  up: readonly [number, number],
  length: number,
  size: number,
  wide = size,
): Rect {
  let s0 = GLYPH_GRAZE * wide;
  let s1 = length - GLYPH_GRAZE * wide;
  if (!(s0 <= s1)) s0 = s1 = length / 2;
  const r0 = GLYPH_GRAZE * size;
  const r1 = (GLYPH_BODY_TOP - GLYPH_GRAZE) * size;
  const xs: number[] = [];
  const ys: number[] = [];
  for (const s of [s0, s1])
    for (const r of [r0, r1]) {
      xs.push(origin[0] + s * along[0] + r * up[0]);
      ys.push(origin[1] + s * along[1] + r * up[1]);
    }
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return { x, y, width: Math.max(...xs) - x, height: Math.max(...ys) - y };
}

/** Whether |region| takes a glyph (or run) whose body is |body|: they overlap with room to spare; a shared edge is no overlap. */
export function takesBody(region: Rect, body: Rect): boolean {
  return region.x < right(body) && body.x < right(region) && region.y < top(body) && body.y < top(region);
}

/**
 * The body of a whole text item, at any angle: what a region must overlap
 * to take any of its glyphs. Null when the item has no usable geometry.
 */
export function textItemBody(item: TextItemLike): Rect | null {
  const t = item.transform ?? [];
  if (t.length < 6 || !t.slice(0, 6).every((n) => Number.isFinite(n))) return null;
  const [a, b, c, d, e, f] = t as [number, number, number, number, number, number];
  const width = item.width ?? 0;
  const lengthAlong = Math.hypot(a, b);
  if (!(lengthAlong > 0) || !(width >= 0)) return null;
  const along: [number, number] = [a / lengthAlong, b / lengthAlong];
  const column = Math.hypot(c, d);
  const size = column > 0 ? column : (item.height ?? 0);
  if (!(size > 0)) return null;
  const up: [number, number] = column > 0 ? [c / column, d / column] : [-along[1], along[0]];
  return runBody([e, f], along, up, width, size, lengthAlong);
}

function intersectsOrTouches(a: Rect, b: Rect): boolean {
  return a.x <= right(b) && b.x <= right(a) && a.y <= top(b) && b.y <= top(a);
}

function union(a: Rect, b: Rect): Rect {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, width: Math.max(right(a), right(b)) - x, height: Math.max(top(a), top(b)) - y };
}

/** The text lines a rectangle crosses (touching counts), each the union of its boxes, from the top of the page down. */
function linesCrossed(r: Rect, boxes: readonly Rect[]): Rect[] {
  const lines = new Map<number, Rect>();
  for (const box of boxes) {
    if (!(box.width > 0 && box.height > 0) || !intersectsOrTouches(box, r)) continue;
    const key = Math.round(box.y / Math.max(1, 0.6 * box.height));
    const line = lines.get(key);
    lines.set(key, line === undefined ? { ...box } : union(line, box));
  }
  return [...lines.values()].sort((a, b) => b.y - a.y);
}

/** |lines| clipped as a text selection from |r|'s top left to its bottom right would be. */
function asSelection(lines: readonly Rect[], r: Rect): Rect[] {
  const clipped = lines.map((line, i) => {
    const x0 = i === 0 ? Math.max(line.x, r.x) : line.x;
    const x1 = i === lines.length - 1 ? Math.min(right(line), right(r)) : right(line);
    return { ...line, x: x0, width: x1 - x0 };
  });
  return clipped.filter((line) => line.width > 0);
}

/** The text lines a rectangle crosses, clipped as a text selection would be. */
export function snapToLines(r: Rect, boxes: readonly Rect[]): Rect[] {
  return asSelection(linesCrossed(r, boxes), r);
}

const MIN_DRAG = 3;
const INSIDE_TOLERANCE = 0.5;
// A drag covers a line, and may run on as a text selection from it, only
// over this share of the line's height (or of its own, when it is the
// thinner): a drag begun a few pixels into the line above is a box, not a
// selection of the rest of that line.
const LINE_COVERED = 0.5;

function inside(box: Rect, r: Rect): boolean {
  const t = INSIDE_TOLERANCE;
  return box.x >= r.x - t && box.y >= r.y - t && right(box) <= right(r) + t && top(box) <= top(r) + t;
}

const covers = (drag: Rect, line: Rect) => Math.min(top(drag), top(line)) - Math.max(drag.y, line.y) >= LINE_COVERED * Math.min(line.height, drag.height);

/**
 * What a Redact drag becomes: nothing for a drag under 3 units either way.
 * A drag that covers half the height of at most one line (or lies half on
 * it, when thinner than the line) is one region: the
 * box drawn, reaching over the whole height of the line it covers. One that
 * covers two lines or more is a text selection: the drag with the lines
 * inside it merged in, then each line that reaches outside it (the first
 * from the drag's left edge, the last to its right edge). Lines the drag
 * only grazes take no part.
 */
export function redactionRects(drag: Rect, boxes: readonly Rect[]): Rect[] {
  if (drag.width < MIN_DRAG || drag.height < MIN_DRAG) return [];
  const lines = asSelection(
    linesCrossed(drag, boxes).filter((line) => covers(drag, line)),
    drag,
  );
  if (lines.length <= 1) return [lines.length === 0 ? { ...drag } : union(drag, lines[0]!)];
  let merged = { ...drag };
  const outside: Rect[] = [];
  for (const line of lines) {
    if (inside(line, drag)) merged = union(merged, line);
    else outside.push(line);
  }
  return [merged, ...outside];
}

/** Radius and centre (CSS pixels) of a region's delete handle, kept inside the page. */
export function deleteHandle(
  region: { left: number; top: number },
  zoom: number,
  page: { width: number; height: number },
): { radius: number; cx: number; cy: number } {
  const radius = Math.min(9, Math.max(4, 7 * zoom));
  const keep = (v: number, size: number) => Math.min(Math.max(v, radius), Math.max(radius, size - radius));
  return { radius, cx: keep(region.left - radius, page.width), cy: keep(region.top - radius, page.height) };
}

/** A link's URL when it may be opened: http and https only. */
export function usableLinkUrl(url: unknown): string | null {
  if (typeof url !== 'string') return null;
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? url : null;
  } catch {
    return null;
  }
}
