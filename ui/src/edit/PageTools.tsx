// The page tools over one drawn page: markup, ink, notes, free text, shapes,
// placed signatures and measurements, drawn from the document's records and
// edited by pointer gestures. The overlay only reports what a gesture became,
// in PDF space; the window makes the change, with its undo step.
import type { PDFPageProxy, PageViewport } from 'pdfjs-dist';
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import type { PdfDocument } from '../bridge/pdf';
import type { Rect } from '../find/model';
import { MeasureLayer } from './MeasureLayer';
import type { Calibration, Measurement } from '../tabs/document';
import type { ToolOptions } from './toolOptions';
import { pageExtras } from '../view/pageExtras';
import { DEFAULT_COLOUR, hexOf } from './colours';
import { HIGHLIGHT_COLOUR, FREETEXT_DEFAULT_SIZE, resizeAnnotation, type Annotation, type Point } from './annotations';
import {
  annotationBox,
  arrowBarbs,
  boxOf,
  extendStroke,
  freeTextOrigin,
  grabArea,
  grabbable,
  markupQuads,
  MIN_DRAG_PX,
  NOTE_ICON_PX,
  pdfDelta,
  rectBetween,
  resizeFactor,
  shownLines,
  signatureWidthAfter,
  squigglyPoints,
  type PageSpace,
  type Px,
  type PxBox,
} from './pageTools';
import { signaturePreviewSvg, type PlacedSignature } from './signatures';
import { TextEntryPopover } from './TextEntryPopover';

/** An annotation as a gesture makes it: the window gives it its id and page. */
export type NewAnnotation = Annotation extends infer A ? (A extends Annotation ? Omit<A, 'id' | 'page'> : never) : never;

/** What a gesture on the page asks the window to do. */
export interface PageToolEdits {
  add(annotation: NewAnnotation): void;
  move(id: string, dx: number, dy: number): void;
  resize(id: string, factor: number, anchor: Point): void;
  editText(id: string, text: string): void;
  remove(id: string): void;
  moveSignature(id: string, rect: Rect): void;
  removeSignature(id: string): void;
  select(id: string | null): void;
  addMeasurement(m: Omit<Measurement, 'id' | 'page'>): void;
  removeMeasurement(id: string): void;
  calibrate(c: Calibration): void;
}

export interface PageToolsProps {
  doc: PdfDocument;
  /** 1-based. */
  page: number;
  zoom: number;
  tool: string;
  options: ToolOptions;
  annotations: readonly Annotation[];
  signatures: readonly PlacedSignature[];
  measurements: readonly Measurement[];
  calibration: Calibration | null;
  /** The page's pending regions: a note under one shows no tooltip. */
  regions: readonly Rect[];
  selected: string | null;
  hasGlyph: ((ch: string) => boolean) | null;
  edits: PageToolEdits;
}

type Gesture = { kind: 'markup' | 'shape'; from: Px; to: Px } | { kind: 'ink'; points: Px[] } | Grab;

/** A placed item taken by the pointer; |box| is its box when grabbed: a resize scales from it, not from what it shows meanwhile. */
interface Grab {
  kind: 'move' | 'resize';
  id: string;
  signature: boolean;
  from: Px;
  to: Px;
  box: PxBox;
}

/** What a resize makes: an annotation scaled by |factor| about |anchor|, or a signature's new rectangle. */
type Resized = { kind: 'annotation'; id: string; factor: number; anchor: Point } | { kind: 'signature'; id: string; rect: Rect };

interface Popover {
  at: Px;
  click: Point;
  kind: 'note' | 'freetext';
  editing: { id: string; text: string } | null;
}

const DRAWING_TOOLS = new Set(['highlight', 'ink', 'shape', 'note', 'text', 'measure', 'signature']);

function spaceOf(viewport: PageViewport): PageSpace {
  return {
    toPdf: (p) => viewport.convertToPdfPoint(p.x, p.y) as Point,
    toPx: (p) => {
      const [x, y] = viewport.convertToViewportPoint(p[0], p[1]) as [number, number];
      return { x, y };
    },
  };
}

const rectBox = (space: PageSpace, r: Rect): PxBox => boxOf([space.toPx([r.x, r.y]), space.toPx([r.x + r.width, r.y + r.height])]);

const polyline = (points: readonly Px[]) => points.map((p) => `${p.x},${p.y}`).join(' ');
const place = (b: PxBox) => ({ left: b.left, top: b.top, width: b.width, height: b.height });

/** The page as the overlay draws it: its viewport at the zoom, once pdf.js has it. */
function usePageViewport(doc: PdfDocument, page: number, zoom: number) {
  const [proxy, setProxy] = useState<PDFPageProxy | null>(null);
  useEffect(() => {
    let live = true;
    setProxy(null);
    doc.getPage(page).then(
      (p) => live && setProxy(p),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [doc, page]);
  return useMemo(() => (proxy === null ? null : { proxy, viewport: proxy.getViewport({ scale: zoom }) }), [proxy, zoom]);
}

function DeleteHandle({ at, label, onDelete }: { at: Px; label: string; onDelete: () => void }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      className="absolute flex items-center justify-center rounded-full bg-red-500 leading-none text-white"
      style={{ left: at.x - 7, top: at.y - 7, width: 14, height: 14, fontSize: 11, pointerEvents: 'auto' }}
      onPointerDown={(event) => event.stopPropagation()}
      onClick={(event) => {
        event.stopPropagation();
        onDelete();
      }}
    >
      ×
    </button>
  );
}

const KIND_NAMES: Record<Annotation['kind'], string> = {
  highlight: 'highlight',
  underline: 'underline',
  strikeout: 'strikethrough',
  squiggly: 'squiggly underline',
  shape: 'shape',
  ink: 'drawing',
  note: 'note',
  freetext: 'text box',
};

function anchorOf(a: Annotation): Point {
  switch (a.kind) {
    case 'shape':
      return a.a;
    case 'ink':
      return a.points[0]!;
    case 'note':
    case 'freetext':
      return [a.x, a.y];
    default:
      return [a.quads[0]!.x, a.quads[0]!.y + a.quads[0]!.height];
  }
}

export function PageTools(props: PageToolsProps) {
  const { doc, page, zoom, tool, annotations, signatures, edits } = props;
  const drawn = usePageViewport(doc, page, zoom);
  const overlay = useRef<HTMLDivElement>(null);
  const [gesture, setGesture] = useState<Gesture | null>(null);
  const [popover, setPopover] = useState<Popover | null>(null);
  const [textSizes, setTextSizes] = useState<Record<string, { width: number; height: number }>>({});
  const textRefs = useRef(new Map<string, HTMLDivElement>());

  // A new tool or zoom abandons what was under way.
  useEffect(() => {
    setGesture(null);
    setPopover(null);
  }, [tool, zoom]);

  // Free texts are measured as drawn, so their boxes fit what is on screen.
  // This runs after every render on purpose (a text's size follows its words,
  // font and zoom alike); the setter keeps the old object when nothing moved,
  // so the renders settle.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => {
    const next: Record<string, { width: number; height: number }> = {};
    for (const [id, el] of textRefs.current) next[id] = { width: el.offsetWidth, height: el.offsetHeight };
    setTextSizes((old) => (JSON.stringify(old) === JSON.stringify(next) ? old : next));
  });

  if (drawn === null) return null;
  const { viewport } = drawn;
  const space = spaceOf(viewport);
  const rotation = ((viewport.rotation % 360) + 360) % 360;
  const size = { width: viewport.width, height: viewport.height };
  const colour = props.options.colour;
  const width = props.options.strokeWidth;

  const pointOf = (event: { clientX: number; clientY: number }): Px => {
    const origin = overlay.current!.getBoundingClientRect();
    return { x: event.clientX - origin.left, y: event.clientY - origin.top };
  };
  const boxFor = (a: Annotation) => annotationBox(a, space, textSizes[a.id] ?? null, rotation);

  const startGrab = (event: ReactPointerEvent, id: string, signature: boolean, kind: 'move' | 'resize', box: PxBox) => {
    if (event.button !== 0) return;
    event.stopPropagation();
    event.preventDefault();
    // Captured by the grab area itself: the overlay may take no pointer events of its own.
    (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
    edits.select(id);
    const at = pointOf(event);
    setGesture({ kind, id, signature, from: at, to: at, box });
  };

  // The same answer while the handle is dragged, for the live preview, and on release.
  const resizedTo = (g: Grab, to: Px): Resized | null => {
    const dx = to.x - g.from.x;
    const { box } = g;
    if (g.signature) {
      if (dx === 0 || !signatures.some((s) => s.id === g.id)) return null;
      const w = signatureWidthAfter(box.width, dx);
      const h = box.height * (w / box.width);
      return { kind: 'signature', id: g.id, rect: rectBetween(space.toPdf({ x: box.left, y: box.top }), space.toPdf({ x: box.left + w, y: box.top + h })) };
    }
    if (!annotations.some((a) => a.id === g.id)) return null;
    const factor = resizeFactor(dx, box);
    return factor === 1 ? null : { kind: 'annotation', id: g.id, factor, anchor: space.toPdf({ x: box.left, y: box.top }) };
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || popover !== null) return;
    const at = pointOf(event);
    switch (tool) {
      case 'highlight':
      case 'shape':
        event.preventDefault();
        event.currentTarget.setPointerCapture?.(event.pointerId);
        return setGesture({ kind: tool === 'highlight' ? 'markup' : 'shape', from: at, to: at });
      case 'ink':
        event.preventDefault();
        event.currentTarget.setPointerCapture?.(event.pointerId);
        return setGesture({ kind: 'ink', points: [at] });
      case 'note':
      case 'text':
        event.preventDefault();
        return setPopover({ at, click: space.toPdf(at), kind: tool === 'note' ? 'note' : 'freetext', editing: null });
      case 'cursor':
        return edits.select(null);
      default:
        return;
    }
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (gesture === null) return;
    const at = pointOf(event);
    if (gesture.kind === 'ink') {
      const points = extendStroke(gesture.points, at);
      if (points !== null) setGesture({ kind: 'ink', points });
    } else setGesture({ ...gesture, to: at });
  };

  const onPointerUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (gesture === null) return;
    setGesture(null);
    const at = gesture.kind === 'ink' ? null : pointOf(event);
    switch (gesture.kind) {
      case 'ink':
        if (gesture.points.length >= 2) edits.add({ kind: 'ink', points: gesture.points.map(space.toPdf), color: colour, width });
        return;
      case 'shape': {
        const to = at!;
        if (Math.hypot(to.x - gesture.from.x, to.y - gesture.from.y) < MIN_DRAG_PX) return;
        edits.add({ kind: 'shape', shape: props.options.shapeKind, a: space.toPdf(gesture.from), b: space.toPdf(to), color: colour, width });
        return;
      }
      case 'markup': {
        const drag = rectBetween(space.toPdf(gesture.from), space.toPdf(at!));
        const style = props.options.markupStyle;
        void pageExtras(doc, page, drawn.proxy).then(
          (extras) => {
            const quads = markupQuads(drag, extras.textBoxes);
            if (quads.length > 0) edits.add({ kind: style, quads, color: style === 'highlight' ? HIGHLIGHT_COLOUR : DEFAULT_COLOUR });
          },
          () => {
            const quads = markupQuads(drag, []);
            if (quads.length > 0) edits.add({ kind: style, quads, color: style === 'highlight' ? HIGHLIGHT_COLOUR : DEFAULT_COLOUR });
          },
        );
        return;
      }
      case 'move': {
        const [dx, dy] = pdfDelta(space, gesture.from, at!);
        if (gesture.from.x === at!.x && gesture.from.y === at!.y) return;
        if (!gesture.signature) return edits.move(gesture.id, dx, dy);
        const placed = signatures.find((s) => s.id === gesture.id);
        if (placed !== undefined) edits.moveSignature(placed.id, { ...placed.rect, x: placed.rect.x + dx, y: placed.rect.y + dy });
        return;
      }
      case 'resize': {
        const resized = resizedTo(gesture, at!);
        if (resized?.kind === 'signature') edits.moveSignature(resized.id, resized.rect);
        else if (resized !== null) edits.resize(resized.id, resized.factor, resized.anchor);
        return;
      }
    }
  };

  // The moving item follows the pointer until it is dropped.
  const offsetOf = (id: string): string | undefined =>
    gesture?.kind === 'move' && gesture.id === id ? `translate(${gesture.to.x - gesture.from.x}px, ${gesture.to.y - gesture.from.y}px)` : undefined;

  // A resize shows its result while the handle is dragged.
  const live = gesture?.kind === 'resize' ? resizedTo(gesture, gesture.to) : null;
  const shownAnnotations = live?.kind === 'annotation' ? (resizeAnnotation(annotations, live.id, live.factor, live.anchor) ?? annotations) : annotations;
  const shownSignatures = live?.kind === 'signature' ? signatures.map((s) => (s.id === live.id ? { ...s, rect: live.rect } : s)) : signatures;

  const marks: ReactNode[] = [];
  const items: ReactNode[] = [];
  const handles: ReactNode[] = [];
  const cursor = tool === 'cursor';
  for (const a of shownAnnotations) {
    const stroke = 'color' in a ? hexOf(a.color) : '#000';
    const moving = offsetOf(a.id);
    switch (a.kind) {
      case 'highlight':
      case 'underline':
      case 'strikeout':
      case 'squiggly':
        for (const [i, q] of a.quads.entries()) {
          const b = rectBox(space, q);
          const key = `${a.id}-${i}`;
          if (a.kind === 'highlight') marks.push(<rect key={key} x={b.left} y={b.top} width={b.width} height={b.height} fill={stroke} fillOpacity={0.4} />);
          else if (a.kind === 'squiggly')
            marks.push(
              <polyline
                key={key}
                points={polyline(squigglyPoints(b.left, b.left + b.width, b.top + b.height))}
                fill="none"
                stroke={stroke}
                strokeWidth={1.5}
              />,
            );
          else {
            const y = a.kind === 'underline' ? b.top + b.height - 1 : b.top + b.height / 2;
            marks.push(<line key={key} x1={b.left} x2={b.left + b.width} y1={y} y2={y} stroke={stroke} strokeWidth={1.5} />);
          }
        }
        break;
      case 'shape': {
        const p = space.toPx(a.a);
        const q = space.toPx(a.b);
        const common = { fill: 'none', stroke, strokeWidth: a.width * zoom, style: { transform: moving } };
        const b = boxOf([p, q]);
        if (a.shape === 'rect') marks.push(<rect key={a.id} x={b.left} y={b.top} width={b.width} height={b.height} {...common} />);
        else if (a.shape === 'ellipse')
          marks.push(<ellipse key={a.id} cx={b.left + b.width / 2} cy={b.top + b.height / 2} rx={b.width / 2} ry={b.height / 2} {...common} />);
        else {
          const barbs = a.shape === 'arrow' ? arrowBarbs(p, q, a.width, zoom) : [];
          marks.push(<polyline key={a.id} points={polyline([p, q])} {...common} />);
          for (const [i, barb] of barbs.entries()) marks.push(<polyline key={`${a.id}-b${i}`} points={polyline([q, barb])} {...common} />);
        }
        break;
      }
      case 'ink':
        marks.push(
          <polyline
            key={a.id}
            points={polyline(a.points.map(space.toPx))}
            fill="none"
            stroke={stroke}
            strokeWidth={a.width * zoom}
            strokeLinecap="round"
            strokeLinejoin="round"
            style={{ transform: moving }}
          />,
        );
        break;
      case 'note': {
        const at = space.toPx([a.x, a.y]);
        const hidden = props.regions.some((r) => a.x >= r.x && a.x <= r.x + r.width && a.y >= r.y && a.y <= r.y + r.height);
        items.push(
          <div
            key={a.id}
            data-testid="note-icon"
            className="absolute flex items-center justify-center rounded-sm bg-yellow-300 text-xs font-bold text-neutral-900"
            style={{ left: at.x, top: at.y, width: NOTE_ICON_PX, height: NOTE_ICON_PX, transform: moving }}
            title={hidden ? undefined : a.text}
          >
            !
          </div>,
        );
        break;
      }
      case 'freetext': {
        const at = space.toPx([a.x, a.y]);
        items.push(
          <div
            key={a.id}
            data-testid="free-text"
            ref={(el) => {
              if (el === null) textRefs.current.delete(a.id);
              else textRefs.current.set(a.id, el);
            }}
            className="absolute whitespace-pre leading-tight"
            style={{
              left: at.x,
              top: at.y,
              color: hexOf(a.color),
              fontFamily: "'Liberation Sans', Helvetica, Arial, sans-serif",
              fontSize: a.size * zoom,
              transform: `${moving ?? ''} rotate(${rotation}deg)`,
              transformOrigin: 'top left',
            }}
          >
            {shownLines(a.text, props.hasGlyph ?? (() => true)).join('\n')}
          </div>,
        );
        break;
      }
    }
    const box = boxFor(a);
    if (grabbable(a, tool)) {
      const area = grabArea(box);
      const editable = cursor && (a.kind === 'note' || a.kind === 'freetext');
      handles.push(
        <div
          key={`grab-${a.id}`}
          data-testid="annotation-grab"
          data-kind={a.kind}
          className="absolute cursor-move"
          style={{ ...place(area), pointerEvents: 'auto' }}
          onPointerDown={(event) => startGrab(event, a.id, false, 'move', box)}
          onDoubleClick={
            editable
              ? (event) => {
                  event.stopPropagation();
                  setPopover({ at: { x: box.left, y: box.top + box.height }, click: [0, 0], kind: a.kind as 'note', editing: { id: a.id, text: a.text } });
                }
              : undefined
          }
        />,
      );
    }
    if (cursor) {
      handles.push(
        <DeleteHandle key={`del-${a.id}`} at={space.toPx(anchorOf(a))} label={`Delete ${KIND_NAMES[a.kind]}`} onDelete={() => edits.remove(a.id)} />,
      );
      if (props.selected === a.id) {
        handles.push(
          <div
            key={`sel-${a.id}`}
            data-testid="annotation-selected"
            className="pointer-events-none absolute"
            style={{ left: box.left - 4, top: box.top - 4, width: box.width + 8, height: box.height + 8, outline: '1px dashed #2563eb' }}
          />,
          <div
            key={`size-${a.id}`}
            role="slider"
            aria-label={`Resize ${KIND_NAMES[a.kind]}`}
            aria-valuenow={1}
            className="absolute cursor-nwse-resize border border-white bg-blue-600"
            style={{ left: box.left + box.width - 5, top: box.top + box.height - 5, width: 10, height: 10, pointerEvents: 'auto' }}
            onPointerDown={(event) => startGrab(event, a.id, false, 'resize', box)}
          />,
        );
      }
    }
  }

  const signing = cursor || tool === 'signature';
  for (const s of shownSignatures) {
    const box = rectBox(space, s.rect);
    items.push(
      <div
        key={s.id}
        data-testid="placed-signature"
        className="absolute"
        style={{ ...place(box), transform: offsetOf(s.id), pointerEvents: signing ? 'auto' : 'none', cursor: signing ? 'move' : undefined }}
        onPointerDown={signing ? (event) => startGrab(event, s.id, true, 'move', box) : undefined}
        onClick={(event) => event.stopPropagation()}
        // The picture is made from the placement's own record, escaped where it is built.
        dangerouslySetInnerHTML={{ __html: signaturePreviewSvg(s.signature, { width: box.width, margin: 0, strokeWidth: 1.4 * zoom }) }}
      />,
    );
    if (signing)
      handles.push(
        <DeleteHandle
          key={`del-${s.id}`}
          at={{ x: box.left, y: box.top }}
          label={`Remove placed signature ${s.signature.name}`}
          onDelete={() => edits.removeSignature(s.id)}
        />,
        <div
          key={`size-${s.id}`}
          role="slider"
          aria-label={`Resize placed signature ${s.signature.name}`}
          aria-valuenow={Math.round(box.width)}
          className="absolute cursor-nwse-resize border border-white bg-blue-600"
          style={{ left: box.left + box.width - 5, top: box.top + box.height - 5, width: 10, height: 10, pointerEvents: 'auto' }}
          onPointerDown={(event) => startGrab(event, s.id, true, 'resize', box)}
          onClick={(event) => event.stopPropagation()}
        />,
      );
  }

  // What the gesture under way would make.
  const preview: ReactNode[] = [];
  if (gesture?.kind === 'ink')
    preview.push(<polyline key="ink" points={polyline(gesture.points)} fill="none" stroke={hexOf(colour)} strokeWidth={width * zoom} strokeLinecap="round" />);
  if (gesture?.kind === 'markup') {
    const b = boxOf([gesture.from, gesture.to]);
    const style = props.options.markupStyle;
    if (style === 'highlight') preview.push(<rect key="mk" x={b.left} y={b.top} width={b.width} height={b.height} fill="#ffeb3b" fillOpacity={0.4} />);
    else {
      const y = style === 'strikeout' ? b.top + b.height / 2 : b.top + b.height - 1;
      preview.push(<line key="mk" x1={b.left} x2={b.left + b.width} y1={y} y2={y} stroke="#e52121" strokeWidth={1.5} />);
    }
  }
  if (gesture?.kind === 'shape') {
    const b = boxOf([gesture.from, gesture.to]);
    const common = { fill: 'none', stroke: hexOf(colour), strokeWidth: width * zoom };
    const kind = props.options.shapeKind;
    if (kind === 'rect') preview.push(<rect key="sh" x={b.left} y={b.top} width={b.width} height={b.height} {...common} />);
    else if (kind === 'ellipse')
      preview.push(<ellipse key="sh" cx={b.left + b.width / 2} cy={b.top + b.height / 2} rx={b.width / 2} ry={b.height / 2} {...common} />);
    else {
      preview.push(<polyline key="sh" points={polyline([gesture.from, gesture.to])} {...common} />);
      if (kind === 'arrow')
        for (const [i, barb] of arrowBarbs(gesture.from, gesture.to, width, zoom).entries())
          preview.push(<polyline key={`sh-b${i}`} points={polyline([gesture.to, barb])} {...common} />);
    }
  }

  const submitText = (text: string) => {
    if (popover === null) return;
    setPopover(null);
    if (popover.editing !== null) return edits.editText(popover.editing.id, text);
    if (popover.kind === 'note') return edits.add({ kind: 'note', x: popover.click[0], y: popover.click[1], text });
    const [x, y] = freeTextOrigin(popover.click);
    edits.add({ kind: 'freetext', x, y, text, size: FREETEXT_DEFAULT_SIZE, color: { r: 0, g: 0, b: 0 } });
  };

  return (
    <div
      ref={overlay}
      data-testid="page-tools"
      className="absolute left-0 top-0"
      style={{ ...size, pointerEvents: DRAWING_TOOLS.has(tool) && tool !== 'signature' ? 'auto' : 'none', touchAction: 'none' }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => setGesture(null)}
    >
      <svg className="pointer-events-none absolute left-0 top-0" width={size.width} height={size.height} aria-hidden="true">
        {marks}
        {preview}
      </svg>
      {items}
      <MeasureLayer
        space={space}
        size={size}
        zoom={zoom}
        tool={tool}
        options={props.options}
        measurements={props.measurements}
        calibration={props.calibration}
        onAdd={edits.addMeasurement}
        onRemove={edits.removeMeasurement}
        onCalibrate={edits.calibrate}
      />
      {handles}
      {popover !== null && (
        <TextEntryPopover
          cx={Math.min(popover.at.x, Math.max(0, size.width - 200))}
          cy={popover.at.y}
          placeholder={popover.kind === 'note' ? 'Note\u2026' : 'Text\u2026'}
          initial={popover.editing?.text}
          submitLabel={popover.editing === null ? 'Add' : 'Save'}
          hasGlyph={popover.kind === 'freetext' ? (props.hasGlyph ?? undefined) : undefined}
          onSubmit={submitText}
          onCancel={() => setPopover(null)}
        />
      )}
    </div>
  );
}
