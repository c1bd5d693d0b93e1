// Visible signatures: pictures of a signature (drawn, typed or an image) that
// are burned into the page. They prove nothing cryptographically; the library
// of the user's own is kept on the device only when the user asks for it.

import fontkit from '@pdf-lib/fontkit';
import type { PageRotation } from '../find/model';
import type { DrawnSignature, ImageSignature, InkColour, PlacedSignature, Point, Rect, TypedSignature, VisibleSignature } from '../model/shapes';

export type { DrawnSignature, ImageSignature, InkColour, PlacedSignature, TypedSignature, VisibleSignature } from '../model/shapes';

export const INK_RGB: Record<InkColour, { r: number; g: number; b: number }> = {
  black: { r: 0, g: 0, b: 0 },
  blue: { r: 0.11, g: 0.21, b: 0.53 },
};
export const INK_PREVIEW: Record<InkColour, string> = { black: '#000', blue: '#1c3687' };
export const INK_PAD: Record<InkColour, string> = { black: '#000', blue: '#1c357f' };

export const PLACEMENT_MIN = 60;
export const PLACEMENT_MAX = 360;
export const PLACEMENT_STEP = 10;
export const PLACEMENT_DEFAULT = 180;
export const PAD_WIDTH = 360;
export const PAD_HEIGHT = 120;
export const SIGNATURE_FONT_FAMILY = "'Dancing Script', cursive";

const IMAGE_DATA_URL = /^data:image\/(png|jpeg);base64,[A-Za-z0-9+/=]+$/;
const TYPED_CHARS = /^[\u0020-\u007e\u00a0-\u00ff]+$/;

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isInk = (v: unknown): v is InkColour => v === 'black' || v === 'blue';
const isPair = (v: unknown): boolean => Array.isArray(v) && v.length === 2 && isFiniteNumber(v[0]) && isFiniteNumber(v[1]);

/** A library entry or a placed signature's copy, or null when it cannot be drawn as one. */
export function validSignature(value: unknown): VisibleSignature | null {
  if (typeof value !== 'object' || value === null) return null;
  const s = value as Record<string, unknown>;
  if (typeof s.id !== 'string' || typeof s.name !== 'string' || typeof s.createdAt !== 'string') return null;
  if (!isFiniteNumber(s.aspect) || s.aspect <= 0) return null;
  const base = { id: s.id, name: s.name, createdAt: s.createdAt, aspect: s.aspect };
  switch (s.kind) {
    case 'drawn':
      if (!isInk(s.color) || !Array.isArray(s.strokes)) return null;
      if (!s.strokes.every((stroke) => Array.isArray(stroke) && stroke.every(isPair))) return null;
      return { ...base, kind: 'drawn', color: s.color, strokes: s.strokes as Point[][] };
    case 'typed':
      if (!isInk(s.color) || typeof s.text !== 'string' || s.text === '') return null;
      return { ...base, kind: 'typed', color: s.color, text: s.text };
    case 'image':
      if (typeof s.dataUrl !== 'string' || !IMAGE_DATA_URL.test(s.dataUrl)) return null;
      return { ...base, kind: 'image', dataUrl: s.dataUrl };
    default:
      return null;
  }
}

/** The stored library's text as a list; anything unreadable gives none, invalid entries are dropped one by one. */
export function parseSignatureLibrary(text: string): VisibleSignature[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  const list = (parsed as { signatures?: unknown } | null)?.signatures;
  if (!Array.isArray(list)) return [];
  return list.map(validSignature).filter((s): s is VisibleSignature => s !== null);
}

export function serialiseSignatureLibrary(list: readonly VisibleSignature[]): string {
  return JSON.stringify({ v: 1, signatures: list });
}

/** The pad's strokes scaled to a drawing 1 unit wide, or null when nothing with an extent was drawn. */
export function normaliseStrokes(strokes: readonly Point[][]): { strokes: Point[][]; aspect: number } | null {
  const kept = strokes.filter((s) => s.length >= 2);
  if (kept.length === 0) return null;
  const all = kept.flat();
  const minX = Math.min(...all.map((p) => p[0]));
  const minY = Math.min(...all.map((p) => p[1]));
  const width = Math.max(...all.map((p) => p[0])) - minX;
  const height = Math.max(...all.map((p) => p[1])) - minY;
  if (!(width > 0) || !(height > 0)) return null;
  return {
    strokes: kept.map((s) => s.map((p): Point => [(p[0] - minX) / width, (p[1] - minY) / width])),
    aspect: height / width,
  };
}

export interface NewSignatureFields {
  id: string;
  createdAt: string;
}

export function newSignatureFields(now: Date = new Date()): NewSignatureFields {
  return { id: crypto.randomUUID(), createdAt: now.toISOString() };
}

export function createDrawnSignature(base: NewSignatureFields, strokes: readonly Point[][], color: InkColour): DrawnSignature {
  const normalised = normaliseStrokes(strokes);
  if (normalised === null) throw new Error('Draw a signature first.');
  return { ...base, name: 'Drawn signature', kind: 'drawn', color, ...normalised };
}

export function typedTextSupported(text: string): boolean {
  return TYPED_CHARS.test(text.trim());
}

/** Widths and heights of the signature font at size 1, as they are drawn into the page. */
export interface SignatureFontMetrics {
  widthOf(text: string): number;
  /** Ascent to descent. */
  fullHeight: number;
  /** Ascent only. */
  heightAboveBaseline: number;
  hasGlyph(char: string): boolean;
}

interface FontkitFace {
  unitsPerEm: number;
  ascent: number;
  descent: number;
  bbox: { maxY: number; minY: number };
  layout(text: string): { glyphs: Array<{ advanceWidth: number }> };
  hasGlyphForCodePoint(cp: number): boolean;
}

export function signatureFontMetrics(bytes: Uint8Array): SignatureFontMetrics {
  const face = fontkit.create(bytes) as unknown as FontkitFace;
  const top = (face.ascent || face.bbox.maxY) / face.unitsPerEm;
  const bottom = (face.descent || face.bbox.minY) / face.unitsPerEm;
  return {
    widthOf: (text) => face.layout(text).glyphs.reduce((sum, g) => sum + g.advanceWidth, 0) / face.unitsPerEm,
    fullHeight: top - bottom,
    heightAboveBaseline: top - bottom - Math.abs(face.descent) / face.unitsPerEm,
    hasGlyph: (ch) => face.hasGlyphForCodePoint(ch.codePointAt(0)!),
  };
}

export function createTypedSignature(base: NewSignatureFields, text: string, color: InkColour, metrics: SignatureFontMetrics): TypedSignature {
  const trimmed = text.trim();
  if (trimmed === '' || !typedTextSupported(trimmed)) throw new Error("typed signature contains characters the bundled signature font can't encode");
  const width = metrics.widthOf(trimmed);
  const height = metrics.fullHeight;
  if (!(width > 0) || !(height > 0)) throw new Error('typed signature needs positive font metrics');
  return { ...base, name: trimmed || 'Signature', kind: 'typed', text: trimmed, color, aspect: height / width };
}

/** Pixel width and height from a PNG's or JPEG's header, or null when it is neither. */
export function imageSize(bytes: Uint8Array, mime: 'image/png' | 'image/jpeg'): { width: number; height: number } | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (mime === 'image/png') {
    const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
    if (bytes.length < 24 || signature.some((b, i) => bytes[i] !== b)) return null;
    return { width: view.getUint32(16), height: view.getUint32(20) };
  }
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let at = 2;
  while (at + 9 < bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1]!;
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    const length = view.getUint16(at + 2);
    const isFrame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (isFrame) return { height: view.getUint16(at + 5), width: view.getUint16(at + 7) };
    at += 2 + length;
  }
  return null;
}

function base64Of(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export function createImageSignature(base: NewSignatureFields, bytes: Uint8Array, mime: 'image/png' | 'image/jpeg'): ImageSignature {
  const size = imageSize(bytes, mime);
  if (size === null || !(size.width > 0) || !(size.height > 0)) throw new Error('image signature needs positive width and height');
  return {
    ...base,
    name: 'Image signature',
    kind: 'image',
    dataUrl: `data:${mime};base64,${base64Of(bytes)}`,
    aspect: size.height / size.width,
  };
}

/** The library with |signature| in it: an entry with its id is replaced, else it is added. */
export function withSignature(list: readonly VisibleSignature[], signature: VisibleSignature): VisibleSignature[] {
  return list.some((s) => s.id === signature.id) ? list.map((s) => (s.id === signature.id ? signature : s)) : [...list, signature];
}

/**
 * A placement with its top-left corner, as the page is shown, at the click
 * point (PDF space), holding its own copy of the signature. On a page shown
 * turned by |rotation| (its /Rotate, clockwise) the box is |widthPt| wide as
 * shown, so its rectangle in PDF space is turned with the page.
 */
export function placeSignature(signature: VisibleSignature, page: number, at: Point, widthPt: number, id: string, rotation = 0): PlacedSignature {
  const [w, h] = [widthPt, widthPt * signature.aspect];
  const [x, y] = at;
  const rects: Record<PageRotation, Rect> = {
    0: { x, y: y - h, width: w, height: h },
    90: { x, y, width: h, height: w },
    180: { x: x - w, y, width: w, height: h },
    270: { x: x - h, y: y - w, width: h, height: w },
  };
  return { id, signature: structuredClone(signature), page, rect: rects[quarterTurn(rotation)]! };
}

/** A page's rotation as 0, 90, 180 or 270. */
export function quarterTurn(rotation: number): PageRotation {
  return ((((Math.round(rotation / 90) % 4) + 4) % 4) * 90) as PageRotation;
}

const n4 = (n: number) => {
  const r = Math.round(n * 10000) / 10000;
  return r === 0 ? '0' : String(r);
};

const escapeXml = (text: string) => text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);

/** One SVG path of every stroke, as the page gets it. */
export function strokesPath(strokes: readonly Point[][]): string {
  return strokes.map((s) => s.map((p, i) => `${i === 0 ? 'M' : 'L'}${n4(p[0])} ${n4(p[1])}`).join(' ')).join(' ');
}

export interface PreviewOptions {
  width?: number;
  margin?: number;
  strokeWidth?: number;
}

export function signaturePreviewSvg(signature: VisibleSignature, options: PreviewOptions = {}): string {
  const { width = 240, margin = 0.04, strokeWidth = 2 } = options;
  const a = signature.aspect;
  const open = (height: number, viewBox: string) => `<svg xmlns="http://www.w3.org/2000/svg" width="${n4(width)}" height="${n4(height)}" viewBox="${viewBox}">`;
  switch (signature.kind) {
    case 'image':
      return open(width * a, `0 0 1 ${n4(a)}`) + `<image href="${escapeXml(signature.dataUrl)}" x="0" y="0" width="1" height="${n4(a)}"/></svg>`;
    case 'typed':
      return (
        open(width * a, `0 0 1 ${n4(a)}`) +
        `<text x="0" y="${n4((a * 920) / 1200)}" font-size="${n4((a * 1000) / 1200)}" font-family="${escapeXml(SIGNATURE_FONT_FAMILY)}" ` +
        `fill="${INK_PREVIEW[signature.color]}" textLength="1" lengthAdjust="spacingAndGlyphs">${escapeXml(signature.text)}</text></svg>`
      );
    case 'drawn': {
      const height = (width * (a + 2 * margin)) / (1 + 2 * margin);
      const viewBox = `${n4(-margin)} ${n4(-margin)} ${n4(1 + 2 * margin)} ${n4(a + 2 * margin)}`;
      return (
        open(height, viewBox) +
        `<path d="${strokesPath(signature.strokes)}" fill="none" stroke="${INK_PREVIEW[signature.color]}" stroke-width="${n4(strokeWidth)}" ` +
        `stroke-linecap="round" stroke-linejoin="round" vector-effect="non-scaling-stroke"/></svg>`
      );
    }
  }
}
