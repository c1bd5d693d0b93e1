// Measurements on the page: lengths and areas in PDF points turned into the
// display unit through the page's scale, and the scale presets.
import type { DisplayUnit } from './toolOptions';
import type { Calibration } from '../tabs/document';

export type Point = [number, number];
type MetricUnit = Exclude<DisplayUnit, 'pt'>;

export const METRES: Record<MetricUnit, number> = { in: 0.0254, cm: 0.01, mm: 0.001, m: 1, ft: 0.3048 };

/** 1 pt = 1/72 in: the page's own scale when nothing was calibrated. */
export const PAGE_POINTS_PER_METRE = 72 / 0.0254;

export function pointsPerMetre(calibration: Calibration | null): number {
  return calibration?.pointsPerMeter ?? PAGE_POINTS_PER_METRE;
}

export function decimals(value: number): number {
  // Unit conversions leave 0.9999999… where 1 was meant.
  const a = Math.abs(Number(value.toPrecision(12)));
  return a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : 3;
}

export function formatLength(points: number, unit: DisplayUnit, perMetre: number): string {
  const value = unit === 'pt' ? points : points / perMetre / METRES[unit];
  return `\u2248 ${value.toFixed(decimals(value))} ${unit}`;
}

export function formatArea(squarePoints: number, unit: DisplayUnit, perMetre: number): string {
  const value = unit === 'pt' ? squarePoints : squarePoints / perMetre ** 2 / METRES[unit] ** 2;
  return `\u2248 ${value.toFixed(decimals(value))} ${unit}\u00b2`;
}

export function pathLength(points: readonly Point[]): number {
  let total = 0;
  for (let i = 1; i < points.length; i++) total += Math.hypot(points[i]![0] - points[i - 1]![0], points[i]![1] - points[i - 1]![1]);
  return total;
}

/** The polygon's area by the shoelace formula. */
export function polygonArea(points: readonly Point[]): number {
  let twice = 0;
  for (let i = 0; i < points.length; i++) {
    const [x1, y1] = points[i]!;
    const [x2, y2] = points[(i + 1) % points.length]!;
    twice += x1 * y2 - x2 * y1;
  }
  return Math.abs(twice) / 2;
}

/** A calibration from a segment of |points| said to be |value| |unit| long; null when it cannot be one. */
export function calibrate(points: number, value: number, unit: MetricUnit): Calibration | null {
  if (!(points >= 0.000001) || !(value > 0) || !Number.isFinite(value)) return null;
  const perMetre = points / (value * METRES[unit]);
  return Number.isFinite(perMetre) && perMetre > 0 ? { pointsPerMeter: perMetre, unit } : null;
}

export interface ScalePreset {
  label: string;
  /** Real length per length on paper. */
  ratio: number;
  unit: MetricUnit;
}

const metric = [1, 5, 10, 20, 50, 100, 200, 500, 1000].map((n) => ({ label: `1:${n}`, ratio: n, unit: (n <= 10 ? 'mm' : 'm') as MetricUnit }));
const architectural = (
  [
    ['1/8', 1 / 8],
    ['1/4', 1 / 4],
    ['1/2', 1 / 2],
    ['3/4', 3 / 4],
    ['1', 1],
  ] as const
).map(([label, a]) => ({ label: `${label}" = 1'-0"`, ratio: 0.3048 / (a * 0.0254), unit: 'ft' as MetricUnit }));
const engineering = [10, 20, 30, 40, 50, 100].map((n) => ({ label: `1" = ${n}'`, ratio: (n * 0.3048) / 0.0254, unit: 'ft' as MetricUnit }));

export const SCALE_PRESETS: readonly ScalePreset[] = [...metric, ...architectural, ...engineering];

/** The calibration a preset gives, or null when it would not be a positive finite scale. */
export function presetCalibration(ratio: number, unit: MetricUnit): Calibration | null {
  const perMetre = PAGE_POINTS_PER_METRE / ratio;
  return Number.isFinite(perMetre) && perMetre > 0 ? { pointsPerMeter: perMetre, unit } : null;
}

/** "1 : N" typed by the user. */
export function customCalibration(text: string): Calibration | null {
  const n = text.trim() === '' ? Number.NaN : Number(text);
  return n > 0 ? presetCalibration(n, 'm') : null;
}
