// Where every glyph of a page stands, read from the page's drawing
// operations the way the engine places glyphs: from its pen position to the
// pen plus its advance (character and word spacing included) along the
// baseline, and from 0.3 of the font size below the baseline to 0.9 above.
// The engine removes every glyph a region touches, so a match's box is
// built from these places, not from a share of a text item's width.

import { OPS } from 'pdfjs-dist';
import { GLYPH_BODY_TOP, GLYPH_GRAZE } from '../view/marking';
import type { Rect } from './model';

/** One shown glyph: its text, and its box in PDF user space (y upwards). */
export interface PageGlyph {
  text: string;
  x0: number;
  x1: number;
  y0: number;
  y1: number;
  /** What a region must overlap to take the glyph (`takesBody`), as the engine measures it; placed glyphs always have it. */
  body?: Rect;
  /** Drawn invisible (render mode 3 or 7): what a reader sees there is the picture beneath. */
  invisible?: boolean;
  /** Where its pen stands on the baseline. */
  penX: number;
  penY: number;
  /** False when the glyph is drawn turned or skewed. */
  upright: boolean;
}

/** A PDF transformation matrix [a b c d e f]. */
export type Matrix = [number, number, number, number, number, number];

export const IDENTITY: Matrix = [1, 0, 0, 1, 0, 0];

// As the engine measures a glyph (see the core's text interpreter).
const GLYPH_DESCENT = 0.3;
const GLYPH_ASCENT = 0.9;

/** m applied first, then n. */
export function multiply(m: Matrix, n: Matrix): Matrix {
  return [
    m[0] * n[0] + m[1] * n[2],
    m[0] * n[1] + m[1] * n[3],
    m[2] * n[0] + m[3] * n[2],
    m[2] * n[1] + m[3] * n[3],
    m[4] * n[0] + m[5] * n[2] + n[4],
    m[4] * n[1] + m[5] * n[3] + n[5],
  ];
}

const apply = (m: Matrix, x: number, y: number): [number, number] => [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];

const isNumber = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

function matrixOf(args: unknown): Matrix | null {
  if (!Array.isArray(args) || args.length < 6) return null;
  const m = args.slice(0, 6);
  return m.every(isNumber) ? (m as Matrix) : null;
}

interface TextState {
  ctm: Matrix;
  textMatrix: Matrix;
  x: number;
  y: number;
  lineX: number;
  lineY: number;
  font: string | null;
  fontSize: number;
  direction: number;
  charSpacing: number;
  wordSpacing: number;
  hScale: number;
  leading: number;
  rise: number;
  invisible: boolean;
}

function freshState(): TextState {
  return {
    ctm: IDENTITY,
    textMatrix: IDENTITY,
    x: 0,
    y: 0,
    lineX: 0,
    lineY: 0,
    font: null,
    fontSize: 0,
    direction: 1,
    charSpacing: 0,
    wordSpacing: 0,
    hScale: 1,
    leading: 0,
    rise: 0,
    invisible: false,
  };
}

const boundsOf = (corners: readonly [number, number][]): Rect => {
  const xs = corners.map((c) => c[0]);
  const ys = corners.map((c) => c[1]);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return { x, y, width: Math.max(...xs) - x, height: Math.max(...ys) - y };
};

interface GlyphLike {
  unicode?: unknown;
  width?: unknown;
  isSpace?: unknown;
}

/** What the placement needs of a loaded font. */
export interface GlyphFont {
  /** The first entry of the font matrix: glyph units to text space per unit of size. */
  scale: number;
  vertical: boolean;
}

/**
 * Every glyph the page's own content draws (forms included; annotation
 * appearances left out, as the text items leave them out), in drawing
 * order. Null when the page uses a vertical font, which this placement
 * does not follow.
 */
export function placeGlyphs(ops: { fnArray: number[]; argsArray: unknown[] }, fonts: ReadonlyMap<string, GlyphFont>): PageGlyph[] | null {
  const glyphs: PageGlyph[] = [];
  let state = freshState();
  const stack: TextState[] = [];
  let annotationDepth = 0;
  const setFont = (name: unknown, size: unknown) => {
    if (typeof name !== 'string' || !isNumber(size)) return;
    state.font = name;
    state.fontSize = Math.abs(size);
    state.direction = size < 0 ? -1 : 1;
  };
  const moveText = (x: number, y: number) => {
    state.lineX += x;
    state.lineY += y;
    state.x = state.lineX;
    state.y = state.lineY;
  };
  const show = (items: unknown[]): boolean => {
    const font = state.font === null ? undefined : fonts.get(state.font);
    if (font === undefined) return true;
    if (font.vertical) return false;
    const size = state.fontSize;
    const hScale = state.hScale * state.direction;
    const placement = multiply(state.textMatrix, state.ctm);
    const upright = Math.abs(placement[1]) < 1e-6 && Math.abs(placement[2]) < 1e-6 && placement[0] > 0 && placement[3] > 0;
    let x = 0;
    for (const item of items) {
      if (typeof item === 'number') {
        if (Number.isFinite(item)) x -= (item * size) / 1000;
        continue;
      }
      const { unicode, width, isSpace } = (item ?? {}) as GlyphLike;
      if (!isNumber(width)) continue;
      const spacing = (isSpace === true ? state.wordSpacing : 0) + state.charSpacing;
      const advance = width * font.scale * size + spacing * state.direction;
      if (annotationDepth === 0) {
        const from = state.x + x * hScale;
        const to = state.x + (x + advance) * hScale;
        const base = state.y + state.rise;
        const low = base - GLYPH_DESCENT * size;
        const high = base + GLYPH_ASCENT * size;
        const text = typeof unicode === 'string' ? unicode : '';
        // The body, drawn in by the graze along the baseline (a glyph too
        // narrow for that keeps the line through its middle) and across it.
        const graze = GLYPH_GRAZE * size * Math.abs(hScale);
        let along0 = Math.min(from, to) + graze;
        let along1 = Math.max(from, to) - graze;
        if (!(along0 <= along1)) along0 = along1 = (from + to) / 2;
        const across0 = base + GLYPH_GRAZE * size;
        const across1 = base + (GLYPH_BODY_TOP - GLYPH_GRAZE) * size;
        const body = boundsOf([
          apply(placement, along0, across0),
          apply(placement, along1, across0),
          apply(placement, along0, across1),
          apply(placement, along1, across1),
        ]);
        const invisible = state.invisible;
        if (upright) {
          // Most text: scaled and moved, so two corners are the box.
          const [a, , , d, e, f] = placement;
          const ax = a * from + e;
          const bx = a * to + e;
          glyphs.push({
            text,
            x0: Math.min(ax, bx),
            x1: Math.max(ax, bx),
            y0: d * low + f,
            y1: d * high + f,
            body,
            invisible,
            penX: ax,
            penY: d * base + f,
            upright,
          });
        } else {
          const corners = [apply(placement, from, low), apply(placement, to, low), apply(placement, from, high), apply(placement, to, high)];
          const [penX, penY] = apply(placement, from, base);
          glyphs.push({
            text,
            x0: Math.min(...corners.map((c) => c[0])),
            x1: Math.max(...corners.map((c) => c[0])),
            y0: Math.min(...corners.map((c) => c[1])),
            y1: Math.max(...corners.map((c) => c[1])),
            body,
            invisible,
            penX,
            penY,
            upright,
          });
        }
      }
      x += advance;
    }
    state.x += x * hScale;
    return true;
  };
  for (let i = 0; i < ops.fnArray.length; i++) {
    const fn = ops.fnArray[i];
    const args = ops.argsArray[i];
    const a = Array.isArray(args) ? (args as unknown[]) : [];
    switch (fn) {
      case OPS.save:
      case OPS.beginGroup:
        stack.push({ ...state });
        break;
      case OPS.restore:
      case OPS.endGroup:
      case OPS.paintFormXObjectEnd:
        state = stack.pop() ?? state;
        break;
      case OPS.paintFormXObjectBegin: {
        stack.push({ ...state });
        const m = matrixOf(a[0]);
        if (m !== null) state.ctm = multiply(m, state.ctm);
        break;
      }
      case OPS.beginAnnotation:
        annotationDepth += 1;
        stack.push({ ...state });
        break;
      case OPS.endAnnotation:
        annotationDepth = Math.max(0, annotationDepth - 1);
        state = stack.pop() ?? state;
        break;
      case OPS.transform: {
        const m = matrixOf(a);
        if (m !== null) state.ctm = multiply(m, state.ctm);
        break;
      }
      case OPS.beginText:
        state.textMatrix = IDENTITY;
        state.x = state.lineX = state.y = state.lineY = 0;
        break;
      case OPS.setTextMatrix: {
        const m = matrixOf(a);
        if (m !== null) state.textMatrix = m;
        state.x = state.lineX = state.y = state.lineY = 0;
        break;
      }
      case OPS.moveText:
        if (isNumber(a[0]) && isNumber(a[1])) moveText(a[0], a[1]);
        break;
      case OPS.setLeadingMoveText:
        if (isNumber(a[0]) && isNumber(a[1])) {
          state.leading = a[1];
          moveText(a[0], a[1]);
        }
        break;
      case OPS.nextLine:
        moveText(0, state.leading);
        break;
      case OPS.setLeading:
        if (isNumber(a[0])) state.leading = -a[0];
        break;
      case OPS.setCharSpacing:
        if (isNumber(a[0])) state.charSpacing = a[0];
        break;
      case OPS.setWordSpacing:
        if (isNumber(a[0])) state.wordSpacing = a[0];
        break;
      case OPS.setHScale:
        if (isNumber(a[0])) state.hScale = a[0] / 100;
        break;
      case OPS.setTextRise:
        if (isNumber(a[0])) state.rise = a[0];
        break;
      case OPS.setTextRenderingMode:
        state.invisible = a[0] === 3 || a[0] === 7;
        break;
      case OPS.setFont:
        setFont(a[0], a[1]);
        break;
      case OPS.setGState:
        for (const entry of a[0] instanceof Array ? (a[0] as unknown[]) : []) {
          if (Array.isArray(entry) && entry[0] === 'Font' && Array.isArray(entry[1])) setFont(entry[1][0], entry[1][1]);
        }
        break;
      case OPS.showText:
      case OPS.showSpacedText:
        if (Array.isArray(a[0]) && !show(a[0] as unknown[])) return null;
        break;
      default:
        break;
    }
  }
  return glyphs;
}

// ---------------------------------------------------------------------------
// Which glyph each code unit of the text items came from

/** What a text item tells of where its characters stand, to check a pairing against. */
export interface ItemPlace {
  str: string;
  left: number;
  right: number;
  /** y upwards. */
  baseline: number;
  height: number;
  upright: boolean;
}

const blank = (s: string) => /^\s*$/.test(s);

// How far ahead of the last paired glyph a character's glyph is looked for:
// glyphs the text items leave out (unmapped codes, dropped spaces) are
// passed over, a character without a glyph does not pull the rest along.
const LOOK_AHEAD = 48;

/**
 * For every item and every code unit of its string, the index of the glyph
 * that drew it, or -1 where none can be told for sure (an added space, text
 * the reader reordered, a glyph that stands elsewhere than its item says).
 * Items are paired in drawing order, as pdf.js builds them from the same
 * operations.
 */
export function pairGlyphs(items: readonly (ItemPlace | null)[], glyphs: readonly PageGlyph[]): number[][] {
  // A glyph's text as drawn, and as the text items may hold it: a ligature
  // spelt out, but a letter outside the basic plane (mathematical italic)
  // kept as it is, which the compatibility form would turn into plain letters.
  const raw = glyphs.map((g) => g.text);
  const folded = glyphs.map((g) => (g.text.length === 1 && g.text.charCodeAt(0) < 0x7f ? g.text : g.text.normalize('NFKC')));
  // |c| is a whole character: both halves of a surrogate pair.
  const starts = (k: number, c: string) => folded[k]!.startsWith(c) || raw[k]!.startsWith(c);
  // The text of the glyph whose units are being paired.
  let current = '';
  let next = 0;
  let sub = 0;
  const near = (g: PageGlyph, item: ItemPlace) =>
    g.upright === item.upright &&
    (!item.upright || (g.penX >= item.left - item.height && g.penX <= item.right + item.height && Math.abs(g.penY - item.baseline) <= 0.5 * item.height));
  // Where the glyph is not found close ahead (an item the text layer holds
  // but whose glyphs carry other text, many glyphs it left out), it is looked
  // for further on over the rest of the page, a few times an item, so one
  // such item does not leave every later one unpaired; the place check keeps
  // this to the item's own run. Never behind: text read in another order
  // than drawn stays unpaired, and its box comes from the item.
  const anywhere = (c: string, item: ItemPlace): number => {
    for (let k = next + LOOK_AHEAD; k < glyphs.length; k++) if (starts(k, c) && near(glyphs[k]!, item)) return k;
    return -1;
  };
  return items.map((item) => {
    if (item === null) return [];
    const out = new Array<number>(item.str.length).fill(-1);
    let searches = 0;
    for (let u = 0; u < item.str.length; u++) {
      const c = item.str[u]!;
      if (blank(c)) {
        if (sub === 0 && next < glyphs.length && blank(folded[next]!) && folded[next] !== '' && near(glyphs[next]!, item)) {
          out[u] = next;
          next += 1;
        }
        continue;
      }
      if (sub > 0 && current[sub] === c) {
        out[u] = next;
        sub += 1;
        if (sub >= current.length) {
          next += 1;
          sub = 0;
        }
        continue;
      }
      if (sub > 0) {
        next += 1;
        sub = 0;
      }
      const code = item.str.codePointAt(u)! > 0xffff ? item.str.slice(u, u + 2) : c;
      let found = -1;
      for (let k = next; k < glyphs.length && k < next + LOOK_AHEAD; k++) {
        if (starts(k, code) && near(glyphs[k]!, item)) {
          found = k;
          break;
        }
      }
      if (found < 0 && searches < 3) {
        searches += 1;
        found = anywhere(code, item);
      }
      if (found < 0) continue;
      out[u] = found;
      current = folded[found]!.startsWith(code) ? folded[found]! : raw[found]!;
      if (current.length > 1) {
        next = found;
        sub = 1;
      } else {
        next = found + 1;
      }
    }
    return out;
  });
}

// ---------------------------------------------------------------------------
// Glyphs near a band of the page

/** The glyphs of a page ordered by their lowest point, to find those that reach into a band. */
export interface GlyphIndex {
  order: number[];
  lows: number[];
  tallest: number;
}

export function indexGlyphs(glyphs: readonly PageGlyph[]): GlyphIndex {
  const order = glyphs.map((_, k) => k).sort((a, b) => glyphs[a]!.y0 - glyphs[b]!.y0);
  return { order, lows: order.map((k) => glyphs[k]!.y0), tallest: glyphs.reduce((h, g) => Math.max(h, g.y1 - g.y0), 0) };
}

/** Every glyph whose box reaches into the band bottom..top (edges included). */
export function glyphsInBand(index: GlyphIndex, glyphs: readonly PageGlyph[], bottom: number, top: number): number[] {
  const from = bottom - index.tallest;
  let lo = 0;
  let hi = index.lows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (index.lows[mid]! < from) lo = mid + 1;
    else hi = mid;
  }
  const found: number[] = [];
  for (let i = lo; i < index.lows.length && index.lows[i]! <= top; i++) {
    const k = index.order[i]!;
    if (glyphs[k]!.y1 >= bottom) found.push(k);
  }
  return found;
}
