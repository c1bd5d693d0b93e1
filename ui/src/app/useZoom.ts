// The active document's zoom: steps shown at once and applied after a pause,
// fitting to the page or its width, and the actual size. A step still waiting
// belongs to the document it was made on: whoever replaces the document in
// front takes it first (takeZoom) and settles it into the tabs it leaves.
import { useCallback, useEffect, useMemo, useRef, type RefObject } from 'react';
import type { TabSnapshot } from '../tabs/document';
import type { TabsState } from '../tabs/tabs';
import type { DocumentViewHandle } from '../view/DocumentView';
import { zoomStepper, type FitMode, type ZoomStepper } from '../view/zoom';

type UpdateActive = (change: (doc: TabSnapshot) => Partial<TabSnapshot>, forTab?: number | null) => void;

/** |s| with a taken zoom step |z| applied to its document in front. */
export function settled(s: TabsState, z: number | null): TabsState {
  if (z === null || s.active === null) return s;
  return { ...s, active: { ...s.active, scale: z, previewScale: z } };
}

export function useZoom(view: RefObject<DocumentViewHandle | null>, previewScale: number | undefined, updateActive: UpdateActive) {
  const stepperRef = useRef<ZoomStepper | null>(null);
  const takeZoom = useCallback(() => stepperRef.current?.takePending() ?? null, []);
  const previewRef = useRef(previewScale ?? 1.2);
  previewRef.current = previewScale ?? 1.2;
  const applyZoom = useCallback((z: number, forTab?: number | null) => updateActive(() => ({ scale: z, previewScale: z }), forTab), [updateActive]);
  const stepper = useMemo(
    () =>
      zoomStepper(
        () => previewRef.current,
        (z) => updateActive(() => ({ previewScale: z })),
        (z) => applyZoom(z),
      ),
    [updateActive, applyZoom],
  );
  stepperRef.current = stepper;
  useEffect(() => () => stepper.cancel(), [stepper]);
  const fit = useCallback(
    (mode: FitMode) => {
      const z = view.current?.fitZoom(mode);
      if (z !== null && z !== undefined) {
        stepper.cancel();
        applyZoom(z);
      }
    },
    [applyZoom, stepper, view],
  );
  const actualSize = useCallback(() => {
    stepper.cancel();
    applyZoom(1);
  }, [applyZoom, stepper]);
  return { stepper, takeZoom, applyZoom, fit, actualSize };
}
