// The annotation colours and stroke widths. Annotations remove nothing, so a
// wide near-black stroke, which could pass for a redaction bar, is not offered.
import type { Colour } from '../model/shapes';

export type { Colour };

export const ANNOT_COLOURS = [
  { id: 'red', label: 'Red', r: 0.9, g: 0.13, b: 0.13 },
  { id: 'orange', label: 'Orange', r: 0.9, g: 0.45, b: 0.05 },
  { id: 'yellow', label: 'Yellow', r: 0.94, g: 0.8, b: 0.08 },
  { id: 'green', label: 'Green', r: 0.13, g: 0.55, b: 0.24 },
  { id: 'blue', label: 'Blue', r: 0.09, g: 0.37, b: 0.85 },
  { id: 'purple', label: 'Purple', r: 0.56, g: 0.2, b: 0.72 },
  { id: 'black', label: 'Black', r: 0, g: 0, b: 0 },
  { id: 'grey', label: 'Grey', r: 0.55, g: 0.55, b: 0.58 },
] as const;

export const DEFAULT_COLOUR: Colour = { r: 0.9, g: 0.13, b: 0.13 };
export const STROKE_WIDTHS = [1, 2, 4, 8] as const;

export function sameColour(a: Colour, b: Colour): boolean {
  return Math.abs(a.r - b.r) < 0.004 && Math.abs(a.g - b.g) < 0.004 && Math.abs(a.b - b.b) < 0.004;
}

export function isNearBlack(c: Colour): boolean {
  return sameColour(c, { r: 0, g: 0, b: 0 }) || 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b < 0.15;
}

export function maxStrokeWidth(c: Colour): number {
  return isNearBlack(c) ? 4 : 8;
}

export function hexOf(c: Colour): string {
  const part = (v: number) =>
    Math.round(Math.min(1, Math.max(0, v)) * 255)
      .toString(16)
      .padStart(2, '0');
  return `#${part(c.r)}${part(c.g)}${part(c.b)}`;
}

export function colourOfHex(hex: string): Colour | null {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
  if (m === null) return null;
  return { r: parseInt(m[1]!, 16) / 255, g: parseInt(m[2]!, 16) / 255, b: parseInt(m[3]!, 16) / 255 };
}
