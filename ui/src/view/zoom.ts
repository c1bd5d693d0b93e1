// Zoom values and the delayed re-render. A step shows at once as a CSS
// preview and is applied (pages re-rendered) only once the user pauses.

export const MIN_ZOOM = 0.4;
export const MAX_ZOOM = 4;
export const ZOOM_STEP = 0.2;
export const ZOOM_APPLY_DELAY_MS = 170;
/** The margin around the column on each side, in CSS pixels. */
export const PAGE_MARGIN = 24;

export function roundZoom(z: number): number {
  return Math.round(z * 100) / 100;
}

export function clampZoom(z: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, roundZoom(z)));
}

export function steppedZoom(from: number, step: 1 | -1): number {
  return clampZoom(roundZoom(from + ZOOM_STEP * step));
}

export interface FitMeasures {
  /** The applied zoom the measured canvas was drawn at. */
  applied: number;
  canvasWidth: number;
  canvasHeight: number;
  areaWidth: number;
  areaHeight: number;
}

export type FitMode = 'width' | 'page';

function positive(n: number): boolean {
  return Number.isFinite(n) && n > 0;
}

/** The zoom that fits the current page, or null when something measured nothing. */
export function fitZoom(mode: FitMode, m: FitMeasures): number | null {
  const availWidth = m.areaWidth - 2 * PAGE_MARGIN;
  const availHeight = m.areaHeight - 2 * PAGE_MARGIN;
  const measures = [m.applied, m.canvasWidth, m.canvasHeight, availWidth, availHeight];
  if (!measures.every(positive)) return null;
  const byWidth = availWidth / m.canvasWidth;
  const factor = mode === 'width' ? byWidth : Math.min(byWidth, availHeight / m.canvasHeight);
  const zoom = clampZoom(m.applied * factor);
  return Number.isFinite(zoom) ? zoom : null;
}

export interface ZoomStepper {
  /** Shows the next value at once and applies it after a pause. */
  step(direction: 1 | -1): void;
  /** Drops a pending step (the value was applied another way, or the view went away). */
  cancel(): void;
  /** The value still waiting to be applied, taken away from the timer; null when none waits. */
  takePending(): number | null;
}

/**
 * |preview| reads the value currently shown (the pending one while stepping);
 * every step restarts the pause, so quick steps re-render once.
 */
export function zoomStepper(preview: () => number, show: (z: number) => void, apply: (z: number) => void, delay = ZOOM_APPLY_DELAY_MS): ZoomStepper {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let pending: number | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    pending = null;
  };
  return {
    step(direction) {
      const next = steppedZoom(pending ?? preview(), direction);
      pending = next;
      show(next);
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        pending = null;
        apply(next);
      }, delay);
    },
    cancel,
    takePending() {
      const value = pending;
      cancel();
      return value;
    },
  };
}

export function zoomPercent(z: number): string {
  return `${Math.round(z * 100)}%`;
}
