// The window's side of the page tools: it lays the tools over every drawn
// page and turns what a gesture became into a change of the active document.
// Every change of annotations and placed signatures pushes its undo step
// first; measurements and the scale are on-screen aids and push none.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { DocumentViewProps } from '../view/DocumentView';
import type { ToolOptions } from './toolOptions';
import { measureBarParts } from './MeasureBar';
import { withUndoStep } from '../tabs/history';
import type { Annotation, Calibration, PlacedSignature, Rect, TabSnapshot } from '../tabs/document';
import { addAnnotation, deleteAnnotation, editAnnotationText, moveAnnotation, normaliseAnnotation, resizeAnnotation } from './annotations';
import { editFonts } from './fonts';
import { PageTools, type PageToolEdits } from './PageTools';
import { signatureFontMetrics } from './signatures';

type PageLayers = NonNullable<DocumentViewProps['pageLayers']>;

export interface PageToolsInputs {
  active: TabSnapshot | null;
  updateActive: (change: (doc: TabSnapshot) => Partial<TabSnapshot>) => void;
  tool: string;
  options: ToolOptions;
  onOptions: (change: Partial<ToolOptions>) => void;
}

function focusInField(): boolean {
  const el = document.activeElement;
  return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement;
}

function byPage<T extends { page: number }>(items: readonly T[]): Map<number, T[]> {
  const pages = new Map<number, T[]>();
  for (const item of items) pages.set(item.page, [...(pages.get(item.page) ?? []), item]);
  return pages;
}

/** The free-text font's character set, once the font is loaded; null until then. */
function useFreetextGlyphs(wanted: boolean): ((ch: string) => boolean) | null {
  const [hasGlyph, setHasGlyph] = useState<((ch: string) => boolean) | null>(null);
  useEffect(() => {
    if (!wanted || hasGlyph !== null) return;
    let live = true;
    editFonts.freetext().then(
      (bytes) => live && setHasGlyph(() => signatureFontMetrics(bytes).hasGlyph),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [wanted, hasGlyph]);
  return hasGlyph;
}

const NONE: never[] = [];

export function usePageTools(inputs: PageToolsInputs) {
  const { active, updateActive, tool, options } = inputs;
  const [selected, setSelected] = useState<string | null>(null);
  const latest = useRef(inputs);
  latest.current = inputs;
  const hasGlyph = useFreetextGlyphs(active !== null);

  // A selection belongs to the tool and the document it was made with.
  const pdf = active?.pdf ?? null;
  useEffect(() => setSelected(null), [tool, pdf]);

  /** An edit of the annotations or placed signatures, after an undo step; null changes nothing. */
  const undoable = useCallback(
    (change: (doc: TabSnapshot) => Partial<TabSnapshot> | null) =>
      updateActive((doc) => {
        const fields = change(doc);
        return fields === null ? {} : withUndoStep(doc, fields);
      }),
    [updateActive],
  );
  /** An edit of one of the document's lists; null leaves it, and the history, alone. */
  const listBy = useCallback(
    <K extends 'annotations' | 'placedSigs'>(key: K, edit: (list: TabSnapshot[K]) => TabSnapshot[K] | null) =>
      undoable((doc) => {
        const next = edit(doc[key]);
        return next === null ? null : ({ [key]: next } as Partial<TabSnapshot>);
      }),
    [undoable],
  );
  const annotationsBy = useCallback((edit: (list: readonly Annotation[]) => Annotation[] | null) => listBy('annotations', edit), [listBy]);
  const signaturesBy = useCallback((edit: (list: readonly PlacedSignature[]) => PlacedSignature[] | null) => listBy('placedSigs', edit), [listBy]);

  const removeSelected = useCallback(
    (id: string) => {
      annotationsBy((list) => deleteAnnotation(list, id));
      signaturesBy((list) => (list.some((s) => s.id === id) ? list.filter((s) => s.id !== id) : null));
      setSelected((s) => (s === id ? null : s));
    },
    [annotationsBy, signaturesBy],
  );

  const editsFor = useCallback(
    (page: number): PageToolEdits => ({
      add: (fields) => {
        const made = normaliseAnnotation({ ...fields, id: crypto.randomUUID(), page });
        if (made !== null) annotationsBy((list) => addAnnotation(list, made));
      },
      move: (id, dx, dy) => annotationsBy((list) => moveAnnotation(list, id, dx, dy)),
      resize: (id, factor, anchor) => annotationsBy((list) => resizeAnnotation(list, id, factor, anchor)),
      editText: (id, text) => annotationsBy((list) => editAnnotationText(list, id, text)),
      remove: removeSelected,
      moveSignature: (id: string, rect: Rect) =>
        signaturesBy((list) => (list.some((s) => s.id === id) ? list.map((s) => (s.id === id ? { ...s, rect } : s)) : null)),
      removeSignature: removeSelected,
      select: setSelected,
      addMeasurement: (m) => updateActive((doc) => ({ measurements: [...doc.measurements, { ...m, id: crypto.randomUUID(), page }] })),
      removeMeasurement: (id) => updateActive((doc) => ({ measurements: doc.measurements.filter((m) => m.id !== id) })),
      calibrate: (c: Calibration) => {
        updateActive(() => ({ calibration: c }));
        latest.current.onOptions({ displayUnit: c.unit });
      },
    }),
    [annotationsBy, signaturesBy, removeSelected, updateActive],
  );

  // Delete or Backspace removes the selected annotation, unless a text field has the keyboard.
  useEffect(() => {
    if (selected === null || tool !== 'cursor') return;
    const onKey = (event: KeyboardEvent) => {
      if ((event.key !== 'Delete' && event.key !== 'Backspace') || focusInField()) return;
      event.preventDefault();
      removeSelected(selected);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [selected, tool, removeSelected]);

  const annotations = useMemo(() => byPage(active?.annotations ?? NONE), [active?.annotations]);
  const signatures = useMemo(() => byPage(active?.placedSigs ?? NONE), [active?.placedSigs]);
  const measurements = useMemo(() => byPage(active?.measurements ?? NONE), [active?.measurements]);
  const regions = useMemo(() => {
    const pages = new Map<number, Rect[]>();
    for (const r of active?.regions ?? NONE) pages.set(r.page, [...(pages.get(r.page) ?? []), r.rect]);
    return pages;
  }, [active?.regions]);
  const calibration = active?.calibration ?? null;

  /** |base| with the tools laid over it. */
  const withTools = useCallback(
    (base: PageLayers): PageLayers =>
      (p) => (
        <>
          {base(p)}
          <PageTools
            doc={p.doc}
            page={p.page}
            zoom={p.zoom}
            tool={tool}
            options={options}
            annotations={annotations.get(p.page - 1) ?? NONE}
            signatures={signatures.get(p.page - 1) ?? NONE}
            measurements={measurements.get(p.page - 1) ?? NONE}
            calibration={calibration}
            regions={regions.get(p.page - 1) ?? NONE}
            selected={selected}
            hasGlyph={hasGlyph}
            edits={editsFor(p.page - 1)}
          />
        </>
      ),
    [tool, options, annotations, signatures, measurements, calibration, regions, selected, hasGlyph, editsFor],
  );

  const measureParts: { scale: ReactNode; clear: ReactNode } | undefined =
    active === null
      ? undefined
      : measureBarParts({
          calibration,
          measurementCount: active.measurements.length,
          onScale: (c) => {
            updateActive(() => ({ calibration: c }));
            if (c !== null) latest.current.onOptions({ displayUnit: c.unit });
          },
          onClear: () => updateActive(() => ({ measurements: [] })),
        });

  return { withTools, measureParts };
}
