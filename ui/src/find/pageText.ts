// One model of a page's text for every finding feature: the text items joined
// into one string, and a box in PDF user space for every character range.
// Boxes become redaction regions, so a box must cover the glyphs it names
// (with a small margin), never less; what cannot be placed is reported as not
// placed rather than placed wrong.

import type { Rect } from './model';
import { isUprightTransform, type TextItemLike } from '../view/marking';
import { glyphsInBand, indexGlyphs, pairGlyphs, type GlyphIndex, type PageGlyph } from './glyphs';

export { isUprightTransform, type TextItemLike };

export interface ItemGeometry {
  left: number;
  /** Distance of the baseline from the top of the page. */
  baseline: number;
  height: number;
  width: number;
  len: number;
  /** len + 1 cumulative advances; all zero when the glyph widths could not be had. */
  advOffsets: number[];
  /**
   * A second spread of the same advances where the item's spacing could lie
   * elsewhere; a box covers the union of both.
   */
  altOffsets?: number[];
  /** False for rotated or skewed text, whose ranges are never located. */
  upright: boolean;
  /**
   * The band (PDF user space, y upwards) a box of this item may fill without
   * touching a glyph of another line above or below it, as the engine
   * measures glyphs; absent where nothing is near.
   */
  floor?: number;
  ceiling?: number;
}

export interface PageText {
  pageStr: string;
  charRun: number[];
  charOff: number[];
  geom: ItemGeometry[];
  pageHeight: number;
  /** The reading-order line of every item with text (by item index). */
  lineOf: number[];
  /** Every glyph the page draws, where the drawing operations could be followed. */
  glyphs?: PageGlyph[];
  /** Per item index and code unit, the glyph that drew it, or -1. */
  glyphOf?: number[][];
  glyphIndex?: GlyphIndex;
}

/** Advance of each code unit, from the glyph widths of the item's font. */
export type AdvanceTable = Map<string, number>;

export interface FontWidths {
  /** Code unit → advance in glyph units × the font matrix (text space per unit of font size). */
  advances: AdvanceTable;
}

// ---------------------------------------------------------------------------
// Zero-advance code units

function isZeroAdvanceUnit(text: string, k: number): boolean {
  const c = text.charCodeAt(k);
  if (c === 0x00ad || (c >= 0x0300 && c <= 0x036f) || (c >= 0x200b && c <= 0x200f)) return true;
  if ((c >= 0x202a && c <= 0x202e) || c === 0x2060 || (c >= 0x2066 && c <= 0x2069)) return true;
  if ((c >= 0xfe00 && c <= 0xfe0f) || c === 0xfeff) return true;
  // Variation selectors U+E0100–U+E01EF, both halves of their surrogate pair.
  const isSupplementLow = (u: number) => u >= 0xdd00 && u <= 0xddef;
  if (c === 0xdb40) return isSupplementLow(text.charCodeAt(k + 1));
  if (isSupplementLow(c)) return k > 0 && text.charCodeAt(k - 1) === 0xdb40;
  return false;
}

/** The spacing model of the text model itself: each unit 1, zero-advance units 0. */
export function unitAdvances(text: string): number[] {
  const offsets = [0];
  for (let k = 0; k < text.length; k++) offsets.push(offsets[k]! + (isZeroAdvanceUnit(text, k) ? 0 : 1));
  return offsets;
}

// ---------------------------------------------------------------------------
// Item geometry

const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

function transformOf(item: TextItemLike): [number, number, number, number, number, number] {
  const t = item.transform ?? [];
  const at = (i: number) => (finite(t[i]) ? t[i] : 0);
  return [at(0), at(1), at(2), at(3), at(4), at(5)];
}

function itemHeight(item: TextItemLike, t: readonly number[]): number {
  const [a, b, c, d] = t as [number, number, number, number];
  let h = finite(item.height) && item.height > 0 ? item.height : Math.hypot(c, d);
  if (!(h > 0)) h = Math.hypot(a, b);
  if (!(h > 0)) h = 10;
  return Math.max(h, 6);
}

/**
 * Advances of each code unit in user space. The glyph widths give each glyph
 * its own share; what the item's width holds beyond them (character and word
 * spacing, kerning, gaps that became spaces) is spread two ways, over the
 * spaces and over every unit, and a box covers both. Null when a glyph's
 * width is unknown or the widths do not fit the item: the whole item is then
 * the box.
 */
function widthAdvances(str: string, width: number, scale: number, font: FontWidths): [number[], number[]] | null {
  const glyph: number[] = [];
  let spaces = 0;
  let units = 0;
  for (let k = 0; k < str.length; k++) {
    if (isZeroAdvanceUnit(str, k)) {
      glyph.push(0);
      continue;
    }
    units += 1;
    const unit = str[k]!;
    const known = font.advances.get(unit);
    if (unit === ' ') {
      // A space may be a gap that became a space and has no glyph of its own.
      spaces += 1;
      glyph.push((known ?? 0) * scale);
      continue;
    }
    if (known === undefined) return null;
    glyph.push(known * scale);
  }
  const sum = glyph.reduce((s, w) => s + w, 0);
  const residual = width - sum;
  if (units === 0 || !(sum > 0) || Math.abs(residual) > 0.5 * width) return null;
  const spread = (onSpacesOnly: boolean) => {
    const offsets = [0];
    for (let k = 0; k < str.length; k++) {
      const zero = isZeroAdvanceUnit(str, k);
      const share = zero ? 0 : onSpacesOnly ? (str[k] === ' ' ? residual / spaces : 0) : residual / units;
      offsets.push(offsets[k]! + glyph[k]! + share);
    }
    return offsets;
  };
  const uniform = spread(false);
  return [spaces > 0 ? spread(true) : uniform, uniform];
}

function itemGeometry(item: TextItemLike, str: string, pageHeight: number, widths?: Map<string, FontWidths>): ItemGeometry {
  const t = transformOf(item);
  const width = finite(item.width) ? item.width : 0;
  const font = widths === undefined || item.fontName === undefined ? undefined : widths.get(item.fontName);
  const upright = isUprightTransform(item.transform ?? []);
  let advOffsets: number[];
  let altOffsets: number[] | undefined;
  if (font === undefined) {
    // The widths cannot be had: every range covers the whole item.
    advOffsets = new Array<number>(str.length + 1).fill(0);
  } else {
    const found = width > 0 ? widthAdvances(str, width, Math.hypot(t[0], t[1]), font) : null;
    if (found === null) {
      advOffsets = allZeroOrUnits(str);
    } else {
      [advOffsets, altOffsets] = found;
    }
  }
  return {
    left: t[4],
    baseline: pageHeight - t[5],
    height: itemHeight(item, t),
    width,
    len: str.length,
    advOffsets,
    ...(altOffsets !== undefined && altOffsets !== advOffsets ? { altOffsets } : {}),
    upright,
  };
}

/**
 * An item of only zero-advance units keeps the model's own advances (its
 * boxes are then its full width plus 2); any other item whose widths failed
 * is covered whole.
 */
function allZeroOrUnits(str: string): number[] {
  const units = unitAdvances(str);
  return units[str.length] === 0 ? units : new Array<number>(str.length + 1).fill(0);
}

export function joinItemText(items: readonly TextItemLike[]): string {
  let text = '';
  for (const item of items) {
    if (typeof item.str !== 'string') continue;
    text += item.str;
    if (item.hasEOL) text += ' ';
  }
  return text;
}

// ---------------------------------------------------------------------------
// Reading order

/** What a reader sees of one item: its baseline (y upwards), its run along the line and its size. */
interface Placement {
  index: number;
  x: number;
  right: number;
  y: number;
  height: number;
}

// The engine counts a glyph as reaching from 0.3 of its size below the
// baseline to 0.9 above it, and removes every glyph a region touches; a box
// kept this far from those extents never takes a glyph of another line.
const ENGINE_DESCENT = 0.3;
const ENGINE_ASCENT = 0.9;
const CLEARANCE = 0.25;
const GLYPH_EXTENT_ABOVE = ENGINE_ASCENT;
const GLYPH_EXTENT_BELOW = ENGINE_DESCENT;

function placementOf(item: TextItemLike, index: number): Placement {
  const t = transformOf(item);
  const width = finite(item.width) && item.width > 0 ? item.width : 0;
  return { index, x: t[4], right: t[4] + width, y: t[5], height: itemHeight(item, t) };
}

/**
 * Items grouped into lines the way readers read them: lines from the top of
 * the page down, items along each line from the left, the drawing order only
 * breaking ties. Items whose baselines agree (within half the smaller size)
 * are one line, however many pieces the producer drew it in. Rotated or
 * skewed items are lines of their own, after the rest, in drawing order.
 */
export function readingLines(items: readonly TextItemLike[]): number[][] {
  const upright: Placement[] = [];
  const other: number[] = [];
  items.forEach((item, index) => {
    if (typeof item.str !== 'string' || item.str === '') return;
    if (isUprightTransform(item.transform ?? [])) upright.push(placementOf(item, index));
    else other.push(index);
  });
  upright.sort((a, b) => b.y - a.y || a.index - b.index);
  const lines: Placement[][] = [];
  for (const p of upright) {
    const line = lines[lines.length - 1];
    const first = line?.[0];
    if (line !== undefined && first !== undefined && first.y - p.y <= 0.5 * Math.min(first.height, p.height)) line.push(p);
    else lines.push([p]);
  }
  return [...lines.map((line) => line.sort((a, b) => a.x - b.x || a.index - b.index).map((p) => p.index)), ...other.map((index) => [index])];
}

const startsBlank = (s: string) => /^\s/.test(s);
const endsBlank = (s: string) => /\s$/.test(s);

/** Whether a reader sees a word gap between two neighbouring items of one line. */
function gapBetween(a: Placement, b: Placement): boolean {
  return b.x - a.right > 0.1 * Math.min(a.height, b.height);
}

/**
 * How far a box of each item may reach up and down before it touches a
 * glyph of another line that shares some of its run.
 */
function verticalBands(placed: ReadonlyMap<number, Placement>, lineOf: readonly number[]): Map<number, { floor?: number; ceiling?: number }> {
  const bands = new Map<number, { floor?: number; ceiling?: number }>();
  // By baseline, so that each item looks only at those near enough to matter:
  // a box reaches 1.15 of its size up and 0.3 down, a glyph 0.9 up and 0.3 down.
  const all = [...placed.values()].sort((a, b) => a.y - b.y);
  const tallest = all.reduce((h, p) => Math.max(h, p.height), 0);
  for (const [k, p] of all.entries()) {
    const reach = 1.2 * (p.height + tallest) + CLEARANCE;
    let floor = -Infinity;
    let ceiling = Infinity;
    const look = (q: Placement) => {
      if (lineOf[q.index] === lineOf[p.index] || q.right < p.x - 1 || q.x > p.right + 1) return;
      if (q.y > p.y) ceiling = Math.min(ceiling, q.y - ENGINE_DESCENT * q.height - CLEARANCE);
      else floor = Math.max(floor, q.y + ENGINE_ASCENT * q.height + CLEARANCE);
    };
    for (let j = k + 1; j < all.length && all[j]!.y - p.y <= reach; j++) look(all[j]!);
    for (let j = k - 1; j >= 0 && p.y - all[j]!.y <= reach; j--) look(all[j]!);
    bands.set(p.index, {
      ...(floor > -Infinity ? { floor } : {}),
      ...(ceiling < Infinity ? { ceiling } : {}),
    });
  }
  return bands;
}

// The pairing of a page's items with its glyphs is the same in both orders of the model.
const paired = new WeakMap<readonly PageGlyph[], { items: readonly TextItemLike[]; pairs: number[][]; index: GlyphIndex }>();

/**
 * The model of a page from its text items, in reading order (see
 * `readingLines`): one added space between lines, and between items of one
 * line where a gap shows and neither piece brings its own space. Without
 * `widths` (or for a font not in it) every range covers its whole item.
 * In `drawn` order the string is the items as drawn, a space after each
 * that ends a line, as before a reader sorts them: a name wrapped inside
 * one column of two reads whole only so. Lines and boxes are the same in
 * both orders.
 */
export function pageTextFromItems(
  items: readonly TextItemLike[],
  pageHeight: number,
  widths?: Map<string, FontWidths>,
  order: 'reading' | 'drawn' = 'reading',
  glyphs?: PageGlyph[],
): PageText {
  const charRun: number[] = [];
  const charOff: number[] = [];
  const geom: ItemGeometry[] = [];
  const lineOf: number[] = [];
  const placed = new Map<number, Placement>();
  items.forEach((item, index) => {
    if (typeof item.str !== 'string') return;
    geom[index] = itemGeometry(item, item.str, pageHeight, widths);
    if (item.str !== '' && geom[index]!.upright) placed.set(index, placementOf(item, index));
  });
  let pageStr = '';
  const addSpace = () => {
    pageStr += ' ';
    charRun.push(-1);
    charOff.push(-1);
  };
  const addItem = (index: number) => {
    const str = items[index]!.str as string;
    pageStr += str;
    for (let u = 0; u < str.length; u++) {
      charRun.push(index);
      charOff.push(u);
    }
  };
  const lines = readingLines(items);
  lines.forEach((line, n) => line.forEach((index) => (lineOf[index] = n)));
  if (order === 'drawn') {
    items.forEach((item, index) => {
      if (typeof item.str !== 'string') return;
      addItem(index);
      if (item.hasEOL) addSpace();
    });
  } else {
    lines.forEach((line, n) => {
      if (n > 0) addSpace();
      line.forEach((index, k) => {
        const before = k > 0 ? line[k - 1]! : -1;
        if (before >= 0) {
          const a = placed.get(before);
          const b = placed.get(index);
          const prev = items[before]!.str as string;
          const str = items[index]!.str as string;
          if (a !== undefined && b !== undefined && !endsBlank(prev) && !startsBlank(str) && gapBetween(a, b)) addSpace();
        }
        addItem(index);
      });
    });
  }
  for (const [index, band] of verticalBands(placed, lineOf)) Object.assign(geom[index]!, band);
  const page: PageText = { pageStr, charRun, charOff, geom, pageHeight, lineOf };
  if (glyphs !== undefined) {
    const places = items.map((item) => {
      if (typeof item.str !== 'string') return null;
      const t = transformOf(item);
      const width = finite(item.width) && item.width > 0 ? item.width : 0;
      return { str: item.str, left: t[4], right: t[4] + width, baseline: t[5], height: itemHeight(item, t), upright: isUprightTransform(item.transform ?? []) };
    });
    let known = paired.get(glyphs);
    if (known === undefined || known.items !== items) {
      known = { items, pairs: pairGlyphs(places, glyphs), index: indexGlyphs(glyphs) };
      paired.set(glyphs, known);
    }
    page.glyphs = glyphs;
    page.glyphOf = known.pairs;
    page.glyphIndex = known.index;
  }
  return page;
}

// ---------------------------------------------------------------------------
// Boxes

function spanOf(offsets: readonly number[], s: number, e: number, g: ItemGeometry): [number, number] | null {
  const total = offsets[g.len] ?? 0;
  if (!(total > 0)) return null;
  return [g.left + ((offsets[s] ?? 0) / total) * g.width, g.left + ((offsets[e + 1] ?? 0) / total) * g.width];
}

/**
 * From 0.3 of the size below the baseline to 1.15 above it, cut back where
 * another line's glyphs come nearer. Where lines overlap so far that no such
 * box is left, a thin band along the baseline still takes this line's glyphs
 * and as little else as can be.
 */
function verticalExtent(g: ItemGeometry, pageHeight: number): { y: number; height: number } {
  const base = pageHeight - g.baseline;
  const bottom = Math.max(base - 0.3 * g.height, g.floor ?? -Infinity);
  const top = Math.min(base + 1.15 * g.height, g.ceiling ?? Infinity);
  if (top - bottom >= 0.2 * g.height && bottom <= base + 0.5 * g.height && top >= base) return { y: bottom, height: top - bottom };
  return { y: base, height: 0.2 * g.height };
}

/** The box of code units s..e (inclusive) of one item. */
export function charRangeRect(g: ItemGeometry, s: number, e: number, pageHeight: number): Rect {
  const { y, height } = verticalExtent(g, pageHeight);
  const main = spanOf(g.advOffsets, s, e, g);
  if (main === null) return { x: g.left - 1, y, width: g.width + 2, height };
  const alt = g.altOffsets === undefined ? null : spanOf(g.altOffsets, s, e, g);
  const from = Math.min(main[0], alt?.[0] ?? main[0]);
  const to = Math.max(main[1], alt?.[1] ?? main[1]);
  return { x: from - 1, y, width: to - from + 2, height };
}

export interface LocatedRange {
  rects: Rect[];
  /** True when part of the range lies in rotated or skewed text: no box is given for any of it. */
  unplaced: boolean;
}

function united(a: Rect, b: Rect): Rect {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, width: Math.max(a.x + a.width, b.x + b.width) - x, height: Math.max(a.y + a.height, b.y + b.height) - y };
}

/** The pieces of a range on one line: the box the text items give, and the glyphs that drew it. */
interface LinePiece {
  line: number;
  box: Rect;
  glyphs: Set<number>;
  /** Every character of the piece but added spaces has its glyph. */
  paired: boolean;
}

// How far a box stays from a glyph that is not part of the match: the
// engine removes every glyph a region touches, edges included.
const SIDE_CLEARANCE = 0.25;
// How far a box reaches past its glyphs where nothing is near.
const SIDE_MARGIN = 1;

/**
 * The box of one line of a match from its glyphs: from the first glyph's
 * start to the last one's end with a small margin, cut back so that it
 * touches no other glyph, before or after, however tightly the producer set
 * it ("Doe," "Doe's" ".@"). A glyph of another line that reaches over or
 * under the match (a lowered letter of a logo on the line above, a
 * subscript of the line over it) cuts the box from above or below instead,
 * as the bands between lines do. It always reaches at least the middle of
 * the match's first and last glyphs and a band along their baseline, so each
 * of them goes; a neighbour set over the match itself is left for the output
 * check to count.
 */
function glyphBox(piece: LinePiece, glyphs: readonly PageGlyph[], index: GlyphIndex): Rect | null {
  let from = Infinity;
  let to = -Infinity;
  let firstCentre = Infinity;
  let lastCentre = -Infinity;
  let baseLow = Infinity;
  let baseHigh = -Infinity;
  let size = 0;
  for (const k of piece.glyphs) {
    const g = glyphs[k]!;
    if (!g.upright || !(g.x1 >= g.x0)) return null;
    from = Math.min(from, g.x0);
    to = Math.max(to, g.x1);
    firstCentre = Math.min(firstCentre, (g.x0 + g.x1) / 2);
    lastCentre = Math.max(lastCentre, (g.x0 + g.x1) / 2);
    baseLow = Math.min(baseLow, g.penY);
    baseHigh = Math.max(baseHigh, g.penY);
    size = Math.max(size, (g.y1 - g.y0) / (GLYPH_EXTENT_ABOVE + GLYPH_EXTENT_BELOW));
  }
  if (piece.glyphs.size === 0) return null;
  let bottom = piece.box.y;
  let top = piece.box.y + piece.box.height;
  // Across lines first: whatever stands over or under the match's own run
  // on a baseline of its own, half a size or more away. An accent a
  // typesetter raised over a capital of the match is nearer, and goes with it.
  const apart = 0.5 * size;
  for (const k of glyphsInBand(index, glyphs, bottom, top)) {
    const g = glyphs[k]!;
    if (piece.glyphs.has(k) || Math.min(g.x1, to) - Math.max(g.x0, from) <= SIDE_CLEARANCE) continue;
    // A turned or mirrored glyph's baseline says nothing of where it stands: its box does.
    const over = g.upright ? g.penY > baseHigh + apart : g.y0 >= baseHigh;
    const under = g.upright ? g.penY < baseLow - apart : g.y1 <= baseLow;
    if (over) top = Math.min(top, g.y0 - CLEARANCE);
    else if (under) bottom = Math.max(bottom, g.y1 + CLEARANCE);
  }
  // Never so thin that the match's own glyphs could be missed: a cut stops at
  // a band along their baselines (a letter lowered into the line below, as
  // in a logo, may still be taken by its upper part).
  top = Math.max(top, Math.min(piece.box.y + piece.box.height, baseHigh + 0.2 * size));
  bottom = Math.min(bottom, Math.max(piece.box.y, baseLow + 0.1 * size));
  let left = from - SIDE_MARGIN;
  let right = to + SIDE_MARGIN;
  for (const k of glyphsInBand(index, glyphs, bottom, top)) {
    const g = glyphs[k]!;
    if (piece.glyphs.has(k) || g.x1 < left || g.x0 > right) continue;
    const centre = (g.x0 + g.x1) / 2;
    if (centre < firstCentre) left = Math.max(left, g.x1 + SIDE_CLEARANCE);
    else if (centre > lastCentre) right = Math.min(right, g.x0 - SIDE_CLEARANCE);
  }
  left = Math.min(left, firstCentre);
  right = Math.max(right, lastCentre);
  return { x: left, y: bottom, width: right - left, height: top - bottom };
}

/**
 * Boxes of the half-open range start..end of the page string, one per line:
 * the pieces a producer drew one line in become one box. Where every
 * character's glyph is known, the box is built from the glyphs; otherwise
 * from the text items' widths.
 */
export function locateRange(start: number, end: number, page: PageText): LocatedRange {
  const pieces: LinePiece[] = [];
  let k = start;
  while (k < end) {
    const item = page.charRun[k] ?? -1;
    if (item < 0) {
      k += 1;
      continue;
    }
    let last = k;
    while (last + 1 < end && page.charRun[last + 1] === item) last += 1;
    const g = page.geom[item];
    if (g !== undefined && g.len > 0 && g.width > 0) {
      if (!g.upright) return { rects: [], unplaced: true };
      const box = charRangeRect(g, page.charOff[k]!, page.charOff[last]!, page.pageHeight);
      const line = page.lineOf[item] ?? -1;
      const previous = pieces[pieces.length - 1];
      const piece = previous !== undefined && line >= 0 && line === previous.line ? previous : { line, box, glyphs: new Set<number>(), paired: true };
      if (piece === previous) piece.box = united(piece.box, box);
      else pieces.push(piece);
      const pairs = page.glyphOf?.[item];
      for (let at = k; at <= last; at++) {
        const glyph = pairs?.[page.charOff[at]!] ?? -1;
        if (glyph >= 0) piece.glyphs.add(glyph);
        else if (!/\s/.test(page.pageStr[at]!) && !isZeroAdvanceUnit(page.pageStr, at)) piece.paired = false;
      }
    }
    k = last + 1;
  }
  const rects = pieces.map(
    (piece) => (piece.paired && page.glyphs !== undefined && page.glyphIndex !== undefined ? glyphBox(piece, page.glyphs, page.glyphIndex) : null) ?? piece.box,
  );
  return { rects, unplaced: false };
}

export function rangeRects(start: number, end: number, page: PageText): Rect[] {
  return locateRange(start, end, page).rects;
}

/** The box of every located item of the page. */
export function itemRects(page: PageText): Rect[] {
  const rects: Rect[] = [];
  for (const g of page.geom) {
    if (g === undefined || g.len === 0 || g.width <= 0) continue;
    rects.push(charRangeRect(g, 0, g.len - 1, page.pageHeight));
  }
  return rects;
}

export function textUnderRect(page: PageText | null, rect: Rect): string {
  if (page === null) return '';
  let text = '';
  for (let k = 0; k < page.pageStr.length; k++) {
    const item = page.charRun[k] ?? -1;
    if (item < 0) {
      text += ' ';
      continue;
    }
    const g = page.geom[item];
    if (g === undefined || g.len === 0 || g.width <= 0) continue;
    const box = charRangeRect(g, page.charOff[k]!, page.charOff[k]!, page.pageHeight);
    const cx = box.x + box.width / 2;
    const cy = box.y + box.height / 2;
    const inside = cx >= rect.x && cx <= rect.x + rect.width && cy >= rect.y && cy <= rect.y + rect.height;
    text += inside ? page.pageStr[k] : ' ';
  }
  return text.replace(/\s+/g, ' ').trim();
}

/** The lines a reader reads past between the halves of a name broken over a page break: a footnote, the page number and a running title at the foot of one page and the head of the next. */
export const PAGE_FURNITURE_LINES = 3;

/** Where each line of |text| lies in its string, in the order of the string. */
export function lineRanges(text: PageText): Array<[number, number]> {
  const ranges: Array<[number, number]> = [];
  let line = -1;
  text.charRun.forEach((item, k) => {
    const n = item >= 0 ? (text.lineOf[item] ?? -1) : -1;
    if (n < 0) return;
    const last = ranges[ranges.length - 1];
    if (n === line && last !== undefined) last[1] = k + 1;
    else ranges.push([k, k + 1]);
    line = n;
  });
  return ranges;
}
