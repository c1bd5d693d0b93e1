// The interface's own annotations as plain records, their limits and the edits
// the window makes to them. Annotations remove nothing, so nothing here may let
// one pass for a redaction: near-black strokes stay narrow, block characters
// never reach a note's text, and a shape too small for its stroke (a filled
// blot) is refused.

import type { Annotation, Colour, MarkupAnnotation, MarkupKind, NoteAnnotation, Placed, Point, Quad, ShapeAnnotation, ShapeName } from '../model/shapes';
import { STROKE_WIDTHS, maxStrokeWidth } from './colours';

export type {
  Annotation,
  FreeTextAnnotation,
  InkAnnotation,
  MarkupAnnotation,
  MarkupKind,
  NoteAnnotation,
  Point,
  Quad,
  ShapeAnnotation,
  ShapeName,
} from '../model/shapes';

export const MARKUP_KINDS: readonly MarkupKind[] = ['highlight', 'underline', 'strikeout', 'squiggly'];
export const SHAPE_NAMES: readonly ShapeName[] = ['rect', 'ellipse', 'line', 'arrow'];
export const ANNOTATION_KINDS: readonly string[] = [...MARKUP_KINDS, 'ink', 'note', 'shape', 'freetext'];

export const MARKUP_LABELS: Record<MarkupKind, string> = {
  highlight: 'Highlight',
  underline: 'Underline',
  strikeout: 'Strikethrough',
  squiggly: 'Squiggly',
};
export const SHAPE_LABELS: Record<ShapeName, string> = { rect: 'Box', ellipse: 'Ellipse', line: 'Line', arrow: 'Arrow' };

export const HIGHLIGHT_COLOUR: Colour = { r: 1, g: 0.92, b: 0.23 };
export const DEFAULT_STROKE_WIDTH = 2;
export const FREETEXT_MIN_SIZE = 6;
export const FREETEXT_MAX_SIZE = 72;
export const FREETEXT_DEFAULT_SIZE = 14;

export const OWN_PREFIX = 'veskar:';
/** The identifier prefix of older versions: still read as own, never written. */
export const LEGACY_OWN_PREFIX = 'tarnik:';

const BLOCK_CHARS = /[\u2580-\u259F\u25A0\u25AA\u25AC\u25AE\u25B0\u25FC\u25FE\u2B1B\u2B1D\uFFED]/gu;

export function stripBlockChars(text: string): string {
  return text.replace(BLOCK_CHARS, '');
}

export function countBlockChars(text: string): number {
  return text.match(BLOCK_CHARS)?.length ?? 0;
}

/** The id an /NM value names when it marks an own annotation, else null. */
export function ownIdOf(nm: string): string | null {
  for (const prefix of [OWN_PREFIX, LEGACY_OWN_PREFIX]) if (nm.startsWith(prefix)) return nm.slice(prefix.length);
  return null;
}

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function isPoint(v: unknown): v is Point {
  return Array.isArray(v) && v.length === 2 && isFiniteNumber(v[0]) && isFiniteNumber(v[1]);
}

export function clampStrokeWidth(width: unknown, colour: Colour): number {
  const max = maxStrokeWidth(colour);
  return isFiniteNumber(width) ? clamp(width, 1, max) : Math.min(DEFAULT_STROKE_WIDTH, max);
}

function normaliseColour(value: unknown): Colour {
  const c = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  const channel = (v: unknown) => (isFiniteNumber(v) ? clamp(v, 0, 1) : 0);
  return { r: channel(c.r), g: channel(c.g), b: channel(c.b) };
}

export function meetsMinimumSize(shape: ShapeName, a: Point, b: Point, width: number): boolean {
  if (shape === 'line' || shape === 'arrow') return true;
  return Math.abs(b[0] - a[0]) >= 3 * width && Math.abs(b[1] - a[1]) >= 3 * width;
}

function isQuad(v: unknown): v is Quad {
  if (typeof v !== 'object' || v === null) return false;
  const q = v as Record<string, unknown>;
  return isFiniteNumber(q.x) && isFiniteNumber(q.y) && isFiniteNumber(q.width) && isFiniteNumber(q.height);
}

/**
 * The annotation within its limits, or null when it cannot be drawn as one.
 * Takes anything, since records also come from stored sessions and files.
 */
export function normaliseAnnotation(input: unknown): Annotation | null {
  if (typeof input !== 'object' || input === null) return null;
  const a = input as Record<string, unknown> & Placed;
  switch (a.kind) {
    case 'shape': {
      if (!SHAPE_NAMES.includes(a.shape as ShapeName) || !isPoint(a.a) || !isPoint(a.b)) return null;
      const shape = a.shape as ShapeName;
      const color = normaliseColour(a.color);
      const clamped = clampStrokeWidth(a.width, color);
      const tried = [clamped, ...[...STROKE_WIDTHS].filter((w) => w < clamped).reverse()];
      const width = tried.find((w) => meetsMinimumSize(shape, a.a as Point, a.b as Point, w));
      if (width === undefined) return null;
      return { id: a.id, page: a.page, kind: 'shape', shape, a: [...a.a], b: [...a.b], color, width };
    }
    case 'ink': {
      // A stroke needs two points to have a direction; reading a file asks as much.
      if (!Array.isArray(a.points) || a.points.length < 2 || !a.points.every(isPoint)) return null;
      const color = normaliseColour(a.color);
      const points = (a.points as Point[]).map((p): Point => [p[0], p[1]]);
      return { id: a.id, page: a.page, kind: 'ink', points, color, width: clampStrokeWidth(a.width, color) };
    }
    case 'freetext': {
      if (!isFiniteNumber(a.x) || !isFiniteNumber(a.y)) return null;
      const text = typeof a.text === 'string' ? stripBlockChars(a.text) : '';
      const size = isFiniteNumber(a.size) ? clamp(a.size, FREETEXT_MIN_SIZE, FREETEXT_MAX_SIZE) : FREETEXT_MIN_SIZE;
      return { id: a.id, page: a.page, kind: 'freetext', x: a.x, y: a.y, text, size, color: normaliseColour(a.color) };
    }
    case 'note':
      // Returned as given; only a record that could not be written at all is refused.
      if (!isFiniteNumber(a.x) || !isFiniteNumber(a.y) || typeof a.text !== 'string') return null;
      return a as unknown as NoteAnnotation;
    default:
      if (!MARKUP_KINDS.includes(a.kind as MarkupKind)) return null;
      if (!Array.isArray(a.quads) || a.quads.length === 0 || !a.quads.every(isQuad)) return null;
      return a as unknown as MarkupAnnotation;
  }
}

/** The text a note or free text keeps: block characters removed and trimmed; empty means none. */
export function cleanAnnotationText(text: string): string {
  return stripBlockChars(text).trim();
}

/** The list with |annotation| added, or null when it is a note or free text with no text left. */
export function addAnnotation(list: readonly Annotation[], annotation: Annotation): Annotation[] | null {
  if (annotation.kind === 'note' || annotation.kind === 'freetext') {
    const text = cleanAnnotationText(annotation.text);
    if (text === '') return null;
    return [...list, { ...annotation, text }];
  }
  return [...list, annotation];
}

/** A note's or free text's new text; null when nothing changes. */
export function editAnnotationText(list: readonly Annotation[], id: string, text: string): Annotation[] | null {
  const cleaned = cleanAnnotationText(text);
  if (cleaned === '') return null;
  let changed = false;
  const next = list.map((a) => {
    if (a.id !== id || (a.kind !== 'note' && a.kind !== 'freetext') || a.text === cleaned) return a;
    changed = true;
    return { ...a, text: cleaned };
  });
  return changed ? next : null;
}

export function deleteAnnotation(list: readonly Annotation[], id: string): Annotation[] | null {
  const next = list.filter((a) => a.id !== id);
  return next.length === list.length ? null : next;
}

const shift = (p: Point, dx: number, dy: number): Point => [p[0] + dx, p[1] + dy];

/** Moved by (dx, dy) in PDF space; markup stays with its text. Null when nothing moved. */
export function moveAnnotation(list: readonly Annotation[], id: string, dx: number, dy: number): Annotation[] | null {
  if (dx === 0 && dy === 0) return null;
  let changed = false;
  const next = list.map((a): Annotation => {
    if (a.id !== id) return a;
    switch (a.kind) {
      case 'note':
      case 'freetext':
        changed = true;
        return { ...a, x: a.x + dx, y: a.y + dy };
      case 'shape':
        changed = true;
        return { ...a, a: shift(a.a, dx, dy), b: shift(a.b, dx, dy) };
      case 'ink':
        changed = true;
        return { ...a, points: a.points.map((p) => shift(p, dx, dy)) };
      default:
        return a;
    }
  });
  return changed ? next : null;
}

/** The factor a shape can take without shrinking below its minimum size. */
export function shapeResizeFactor(a: ShapeAnnotation, factor: number): number {
  if (a.shape === 'line' || a.shape === 'arrow') return factor;
  const shorter = Math.min(Math.abs(a.b[0] - a.a[0]), Math.abs(a.b[1] - a.a[1]));
  const floor = shorter === 0 ? 1 : Math.min(1, (3 * a.width) / shorter);
  return Math.max(factor, floor);
}

const scaleAbout = (p: Point, anchor: Point, f: number): Point => [anchor[0] + (p[0] - anchor[0]) * f, anchor[1] + (p[1] - anchor[1]) * f];

/** Resized by |factor| about |anchor|; notes and markup keep their size. Null when nothing changed. */
export function resizeAnnotation(list: readonly Annotation[], id: string, factor: number, anchor: Point): Annotation[] | null {
  if (!Number.isFinite(factor) || factor <= 0 || factor === 1) return null;
  let changed = false;
  const next = list.map((a): Annotation => {
    if (a.id !== id) return a;
    if (a.kind === 'shape') {
      const f = shapeResizeFactor(a, factor);
      if (f === 1) return a;
      changed = true;
      return { ...a, a: scaleAbout(a.a, anchor, f), b: scaleAbout(a.b, anchor, f) };
    }
    if (a.kind === 'ink') {
      changed = true;
      return { ...a, points: a.points.map((p) => scaleAbout(p, anchor, factor)) };
    }
    if (a.kind === 'freetext') {
      const size = clamp(a.size * factor, FREETEXT_MIN_SIZE, FREETEXT_MAX_SIZE);
      if (size === a.size) return a;
      changed = true;
      return { ...a, size };
    }
    return a;
  });
  return changed ? next : null;
}

/** The title of a width step the colour does not allow; null when it is allowed. */
export function widthStepRefusal(width: number, colour: Colour): string | null {
  if (width <= maxStrokeWidth(colour)) return null;
  return `${width} pt isn’t available in a near-black colour — a wide black stroke could be mistaken for a redaction bar, and annotations remove nothing. Pick another colour to use it.`;
}
