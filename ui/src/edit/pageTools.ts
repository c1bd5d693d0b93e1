// The geometry of the page tools: what a gesture on the page becomes. Screen
// positions are CSS pixels of the drawn page; records keep PDF user space, and
// the page's viewport converts between them, so rotated pages hold too.
import type { Rect } from '../model/shapes';
import { snapToLines } from '../view/marking';
import { FREETEXT_DEFAULT_SIZE, type Annotation, type Point } from './annotations';

/** A screen point on the drawn page. */
export interface Px {
  x: number;
  y: number;
}

/** Converts between the drawn page and PDF user space. */
export interface PageSpace {
  toPdf(p: Px): Point;
  toPx(p: Point): Px;
}

export interface PxBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** A drag shorter than this many pixels is a slip, not a shape or a measurement. */
export const MIN_DRAG_PX = 3;
/** A markup rectangle smaller than this (PDF units, either way) marks nothing. */
export const MIN_MARKUP = 3;
export const INK_STEP_PX = 1.5;
export const GRAB_MARGIN_PX = 6;
export const NOTE_ICON_PX = 16;
export const SIGNATURE_MIN_PX = 16;
export const VERTEX_MERGE_PX = 2;

const dist = (a: Px, b: Px) => Math.hypot(b.x - a.x, b.y - a.y);

/** The stroke with |p| added when it lies far enough from the last point to draw. */
export function extendStroke(stroke: readonly Px[], p: Px): Px[] | null {
  const last = stroke.at(-1);
  return last === undefined || dist(last, p) > INK_STEP_PX ? [...stroke, p] : null;
}

/** Where a free text typed at |click| (PDF space) has its top-left corner. */
export function freeTextOrigin(click: Point): Point {
  return [click[0] - 3, click[1] + 3 + 0.905 * FREETEXT_DEFAULT_SIZE];
}

/** The box of points, in screen pixels. */
export function boxOf(points: readonly Px[]): PxBox {
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  const left = Math.min(...xs);
  const top = Math.min(...ys);
  return { left, top, width: Math.max(...xs) - left, height: Math.max(...ys) - top };
}

/** The rectangle between two PDF points. */
export function rectBetween(a: Point, b: Point): Rect {
  return { x: Math.min(a[0], b[0]), y: Math.min(a[1], b[1]), width: Math.abs(b[0] - a[0]), height: Math.abs(b[1] - a[1]) };
}

/** The quads a markup drag gives: the text lines it crosses, else itself; none for a slip. */
export function markupQuads(drag: Rect, textBoxes: readonly Rect[]): Rect[] {
  if (drag.width < MIN_MARKUP || drag.height < MIN_MARKUP) return [];
  const lines = snapToLines(drag, textBoxes);
  return lines.length > 0 ? lines : [drag];
}

/** The resize factor of a horizontal handle drag of |dx| pixels over a box of this size. */
export function resizeFactor(dx: number, box: { width: number; height: number }): number {
  const s = Math.max(box.width, box.height, 12);
  return Math.min(10, Math.max(0.2, (s + dx) / s));
}

/** A placed signature's new width in pixels after a handle drag of |dx|. */
export function signatureWidthAfter(widthPx: number, dx: number): number {
  return Math.max(SIGNATURE_MIN_PX, widthPx + dx);
}

/** |to| moved onto the nearest 45° direction from |from|, at the same distance. */
export function constrain45(from: Px, to: Px): Px {
  const length = dist(from, to);
  if (length === 0) return to;
  const step = Math.PI / 4;
  const angle = Math.round(Math.atan2(to.y - from.y, to.x - from.x) / step) * step;
  return { x: from.x + length * Math.cos(angle), y: from.y + length * Math.sin(angle) };
}

/** Consecutive vertices closer than 2 px become one. */
export function mergeCloseVertices(points: readonly Px[]): Px[] {
  const kept: Px[] = [];
  for (const p of points) {
    const last = kept.at(-1);
    if (last === undefined || dist(last, p) >= VERTEX_MERGE_PX) kept.push(p);
  }
  return kept;
}

/** The vertices a finished perimeter or area keeps, or null when too few remain. */
export function finishedPolygon(mode: 'perimeter' | 'area', points: readonly Px[]): Px[] | null {
  const kept = mergeCloseVertices(points);
  return kept.length >= (mode === 'area' ? 3 : 2) ? kept : null;
}

/** The two barbs of an arrow ending at |to|: strokes at ±150° from its direction. */
export function arrowBarbs(from: Px, to: Px, width: number, zoom: number): [Px, Px] {
  const length = Math.max(8, 4 * width) * zoom;
  const angle = Math.atan2(to.y - from.y, to.x - from.x);
  const barb = (turn: number): Px => ({ x: to.x + length * Math.cos(angle + turn), y: to.y + length * Math.sin(angle + turn) });
  return [barb((5 * Math.PI) / 6), barb((-5 * Math.PI) / 6)];
}

/** A zig-zag under a box: amplitude 1.5 px, period 4 px, at least two segments. */
export function squigglyPoints(left: number, right: number, y: number): Px[] {
  const half = 2;
  const segments = Math.max(2, Math.ceil((right - left) / half));
  const step = (right - left) / segments;
  return Array.from({ length: segments + 1 }, (_, i) => ({ x: left + i * step, y: y + (i % 2 === 0 ? -1.5 : 1.5) }));
}

export function centroid(points: readonly Px[]): Px {
  const n = Math.max(1, points.length);
  return { x: points.reduce((s, p) => s + p.x, 0) / n, y: points.reduce((s, p) => s + p.y, 0) / n };
}

/** A free text's lines as the screen shows them: characters the font lacks drawn as "?". */
export function shownLines(text: string, hasGlyph: (ch: string) => boolean): string[] {
  return text.split('\n').map((line) => [...line].map((ch) => (hasGlyph(ch) ? ch : '?')).join(''));
}

/** How many characters (line feeds aside) the font cannot draw. */
export function missingGlyphs(text: string, hasGlyph: (ch: string) => boolean): number {
  return [...text].filter((ch) => ch !== '\n' && !hasGlyph(ch)).length;
}

/** The points an annotation's box is made of, in PDF space; markup has none to grab. */
function anchorPoints(a: Annotation): Point[] {
  switch (a.kind) {
    case 'shape':
      return [a.a, a.b];
    case 'ink':
      return a.points;
    case 'note':
    case 'freetext':
      return [[a.x, a.y]];
    default:
      return a.quads.flatMap((q): Point[] => [
        [q.x, q.y],
        [q.x + q.width, q.y + q.height],
      ]);
  }
}

/**
 * The annotation's box on screen. A note is its icon; a free text reaches
 * |textSize| (its drawn width and height in pixels) from its corner, which
 * on a turned page is turned with it.
 */
export function annotationBox(a: Annotation, space: PageSpace, textSize: { width: number; height: number } | null, rotation: number): PxBox {
  const corner = space.toPx(anchorPoints(a)[0]!);
  if (a.kind === 'note') return { left: corner.x, top: corner.y, width: NOTE_ICON_PX, height: NOTE_ICON_PX };
  if (a.kind === 'freetext') {
    const { width, height } = textSize ?? { width: 0, height: 0 };
    const turned = rotatedSize({ width, height }, rotation);
    const dx = rotation === 90 || rotation === 180 ? -turned.width : 0;
    const dy = rotation === 180 || rotation === 270 ? -turned.height : 0;
    return { left: corner.x + dx, top: corner.y + dy, ...turned };
  }
  return boxOf(anchorPoints(a).map((p) => space.toPx(p)));
}

function rotatedSize(size: { width: number; height: number }, rotation: number) {
  return rotation === 90 || rotation === 270 ? { width: size.height, height: size.width } : size;
}

/** The box grown by the grab margin on every side. */
export function grabArea(box: PxBox): PxBox {
  const m = GRAB_MARGIN_PX;
  return { left: box.left - m, top: box.top - m, width: box.width + 2 * m, height: box.height + 2 * m };
}

export function contains(box: PxBox, p: Px): boolean {
  return p.x >= box.left && p.x <= box.left + box.width && p.y >= box.top && p.y <= box.top + box.height;
}

export type Grabber = 'cursor' | 'note' | 'text' | string;

/** Whether the tool may pick up this annotation to move it. */
export function grabbable(a: Annotation, tool: Grabber): boolean {
  if (tool === 'cursor') return a.kind === 'note' || a.kind === 'freetext' || a.kind === 'shape' || a.kind === 'ink';
  if (tool === 'note' || tool === 'text') return a.kind === 'note' || a.kind === 'freetext';
  return false;
}

/** A pointer move from |from| to |to| on screen, in PDF units. */
export function pdfDelta(space: PageSpace, from: Px, to: Px): Point {
  const a = space.toPdf(from);
  const b = space.toPdf(to);
  return [b[0] - a[0], b[1] - a[1]];
}
