import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fitZoom, steppedZoom, zoomPercent, zoomStepper } from './zoom';

describe('zoom steps', () => {
  it.each([
    [3.9, 1, 4],
    [4, 1, 4],
    [0.5, -1, 0.4],
    [0.4, -1, 0.4],
    [1.2, 1, 1.4],
    [1, -1, 0.8],
  ] as const)('%s by %s is %s', (from, step, to) => {
    expect(steppedZoom(from, step)).toBe(to);
  });

  it('shows the per cent rounded', () => {
    expect(zoomPercent(1.2)).toBe('120%');
    expect(zoomPercent(0.333)).toBe('33%');
  });
});

describe('the delayed re-render', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('applies five quick steps once, 170 ms after the last', () => {
    let shown = 1.2;
    const apply = vi.fn();
    const stepper = zoomStepper(
      () => shown,
      (z) => (shown = z),
      apply,
    );
    for (let i = 0; i < 5; i++) {
      stepper.step(1);
      vi.advanceTimersByTime(100);
    }
    expect(shown).toBe(2.2);
    expect(apply).not.toHaveBeenCalled();
    vi.advanceTimersByTime(69);
    expect(apply).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(apply.mock.calls).toEqual([[2.2]]);
  });

  it('steps from the pending value, not the last applied one', () => {
    const apply = vi.fn();
    const stepper = zoomStepper(
      () => 1,
      () => {},
      apply,
    );
    stepper.step(1);
    stepper.step(1);
    vi.runAllTimers();
    expect(apply.mock.calls).toEqual([[1.4]]);
  });

  it('hands over a waiting value instead of applying it later', () => {
    const apply = vi.fn();
    const stepper = zoomStepper(
      () => 1,
      () => {},
      apply,
    );
    expect(stepper.takePending()).toBeNull();
    stepper.step(1);
    expect(stepper.takePending()).toBe(1.2);
    vi.runAllTimers();
    expect(apply).not.toHaveBeenCalled();
  });

  it('drops a cancelled step', () => {
    const apply = vi.fn();
    const stepper = zoomStepper(
      () => 1,
      () => {},
      apply,
    );
    stepper.step(-1);
    stepper.cancel();
    vi.runAllTimers();
    expect(apply).not.toHaveBeenCalled();
  });
});

describe('fitZoom', () => {
  const base = { applied: 1.2, canvasWidth: 734, canvasHeight: 950, areaWidth: 1000, areaHeight: 800 };
  it('fits the width from the measured canvas', () => {
    expect(fitZoom('width', base)).toBe(Math.round(1.2 * (952 / 734) * 100) / 100);
  });
  it('fits the whole page by the smaller ratio', () => {
    expect(fitZoom('page', base)).toBe(Math.round(1.2 * (752 / 950) * 100) / 100);
  });
  it('clamps to the limits', () => {
    expect(fitZoom('width', { ...base, canvasWidth: 10 })).toBe(4);
  });
  it.each([
    ['a zero canvas', { canvasWidth: 0 }],
    ['an area too small for the margins', { areaHeight: 48 }],
    ['a measure that is not finite', { canvasHeight: Number.NaN }],
    ['an infinite area', { areaWidth: Number.POSITIVE_INFINITY }],
  ])('does nothing with %s', (_name, change) => {
    expect(fitZoom('page', { ...base, ...change })).toBeNull();
  });
});
