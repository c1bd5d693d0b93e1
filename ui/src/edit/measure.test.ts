// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  calibrate,
  customCalibration,
  decimals,
  formatArea,
  formatLength,
  PAGE_POINTS_PER_METRE,
  pathLength,
  polygonArea,
  presetCalibration,
  SCALE_PRESETS,
} from './measure';

describe('measuring', () => {
  it.each([
    [150, 0],
    [15.5, 1],
    [1.55, 2],
    [0.155, 3],
    [-150, 0],
  ])('%d shows %d decimals', (value, places) => {
    expect(decimals(value)).toBe(places);
  });

  it('shows lengths and areas in the display unit', () => {
    expect(formatLength(72, 'cm', PAGE_POINTS_PER_METRE)).toBe('\u2248 2.54 cm');
    expect(formatLength(72, 'pt', PAGE_POINTS_PER_METRE)).toBe('\u2248 72.0 pt');
    expect(formatLength(72, 'in', PAGE_POINTS_PER_METRE)).toBe('\u2248 1.00 in');
    expect(formatArea(72 * 72, 'in', PAGE_POINTS_PER_METRE)).toBe('\u2248 1.00 in\u00b2');
    expect(formatLength(72, 'm', presetCalibration(100, 'm')!.pointsPerMeter)).toBe('\u2248 2.54 m');
  });

  it('paths and polygons', () => {
    expect(
      pathLength([
        [0, 0],
        [3, 4],
        [3, 10],
      ]),
    ).toBe(11);
    expect(
      polygonArea([
        [0, 0],
        [4, 0],
        [4, 3],
      ]),
    ).toBe(6);
  });

  it('a 72-point segment calibrated as 2.54 cm gives the page scale back', () => {
    expect(calibrate(72, 2.54, 'cm')!.pointsPerMeter).toBeCloseTo(2834.6, 1);
    expect(calibrate(0, 1, 'cm')).toBeNull();
    expect(calibrate(72, 0, 'cm')).toBeNull();
  });

  it.each([
    ['1:1', PAGE_POINTS_PER_METRE, 'mm'],
    ['1:10', PAGE_POINTS_PER_METRE / 10, 'mm'],
    ['1:20', PAGE_POINTS_PER_METRE / 20, 'm'],
    ['1/4" = 1\'-0"', PAGE_POINTS_PER_METRE / 48, 'ft'],
    ['1" = 10\'', PAGE_POINTS_PER_METRE / 120, 'ft'],
  ])('preset %s', (label, perMetre, unit) => {
    const preset = SCALE_PRESETS.find((p) => p.label === label)!;
    const calibration = presetCalibration(preset.ratio, preset.unit)!;
    expect(calibration.pointsPerMeter).toBeCloseTo(perMetre, 6);
    expect(calibration.unit).toBe(unit);
  });

  it.each([
    ['250', PAGE_POINTS_PER_METRE / 250],
    ['0', null],
    ['-1', null],
    ['abc', null],
    ['', null],
  ])('custom 1 : %s', (text, perMetre) => {
    const calibration = customCalibration(text);
    if (perMetre === null) expect(calibration).toBeNull();
    else expect(calibration!.pointsPerMeter).toBeCloseTo(perMetre, 6);
  });
});
