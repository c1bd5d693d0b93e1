// What lies over a drawn page: pdf.js's layer of selectable text, and the
// overlay with search hits, pending redaction boxes, links and the Redact
// tool's drag. Everything the page reports upwards is in PDF user space; the
// layers work in CSS pixels through the page's viewport at the zoom.
import { TextLayer, type PDFPageProxy, type PageViewport } from 'pdfjs-dist';
import { Component, useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import { openUrl } from '../bridge/shell';
import type { PdfDocument } from '../bridge/pdf';
import type { Rect } from '../model/shapes';
import { deleteHandle, redactionRects, takesBody } from './marking';
import { resolvePage } from './outline';
import { pageExtras, type LinkArea, type PageExtras } from './pageExtras';

export interface PageLayersProps {
  doc: PdfDocument;
  /** 1-based. */
  page: number;
  zoom: number;
  /** A zoom step shown by scaling only: no text is hidden or measured meanwhile. */
  previewing: boolean;
  tool: string;
  /** The page's pending regions, in their order on the page. */
  regions: readonly Rect[];
  /** The position among them of the region chosen in the list of marked regions, drawn so it stands out. */
  selectedRegion?: number | null;
  hits: readonly Rect[];
  activeHit: Rect | null;
  /** Boxes a name list or replace is about to remove, shown while the user decides. */
  planned?: readonly Rect[];
  onRedactRegion: (rects: Rect[]) => void;
  onDeleteRegion: (index: number) => void;
  onGoToPage: (page: number) => void;
}

interface CssBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

function toCss(viewport: PageViewport, r: Rect): CssBox {
  const [x1, y1, x2, y2] = viewport.convertToViewportRectangle([r.x, r.y, r.x + r.width, r.y + r.height]) as number[];
  return { left: Math.min(x1!, x2!), top: Math.min(y1!, y2!), width: Math.abs(x2! - x1!), height: Math.abs(y2! - y1!) };
}

function toPdf(viewport: PageViewport, a: { x: number; y: number }, b: { x: number; y: number }): Rect {
  const [px1, py1] = viewport.convertToPdfPoint(a.x, a.y) as number[];
  const [px2, py2] = viewport.convertToPdfPoint(b.x, b.y) as number[];
  return { x: Math.min(px1!, px2!), y: Math.min(py1!, py2!), width: Math.abs(px2! - px1!), height: Math.abs(py2! - py1!) };
}

function intersects(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

const cssRect = (b: CssBox): Rect => ({ x: b.left, y: b.top, width: b.width, height: b.height });
const place = (b: CssBox) => ({ left: b.left, top: b.top, width: b.width, height: b.height });

// Text taken out of spans under pending boxes, to put back when the box goes.
const keptText = new WeakMap<HTMLElement, string>();

/**
 * Empties every span of the layer whose text a pending region would take
 * (|bodies|: each span's body in PDF space, as the layer made its spans),
 * so its text can be neither read, selected nor copied; spans emptied
 * before are restored first. Where the bodies do not match the spans, a
 * span is emptied wherever a region meets it on the screen (|boxes|).
 */
function hideUnderBoxes(
  layer: HTMLElement,
  spans: readonly HTMLElement[],
  bodies: readonly (Rect | null)[] | null,
  regions: readonly Rect[],
  boxes: readonly CssBox[],
) {
  for (const span of layer.querySelectorAll<HTMLElement>('span:not(.markedContent)')) {
    const text = keptText.get(span);
    if (text === undefined) continue;
    span.textContent = text;
    keptText.delete(span);
    span.style.visibility = '';
    span.style.userSelect = '';
  }
  if (regions.length === 0) return;
  let covered: HTMLElement[];
  if (bodies !== null && bodies.length === spans.length) {
    covered = spans.filter((_, i) => {
      const body = bodies[i];
      return body != null && regions.some((r) => takesBody(r, body));
    });
  } else {
    const origin = layer.getBoundingClientRect();
    covered = spans.filter((span) => {
      const r = span.getBoundingClientRect();
      const box: Rect = { x: r.left - origin.left, y: r.top - origin.top, width: r.width, height: r.height };
      return boxes.some((b) => intersects(box, cssRect(b)));
    });
  }
  for (const span of covered) {
    keptText.set(span, span.textContent ?? '');
    span.textContent = '';
    span.style.visibility = 'hidden';
    span.style.userSelect = 'none';
  }
}

function PageText({
  page,
  zoom,
  pageNumber,
  regions,
  covered,
  bodies,
  previewing,
}: {
  page: PDFPageProxy;
  zoom: number;
  pageNumber: number;
  /** The pending regions in PDF space, and on the screen. */
  regions: readonly Rect[];
  covered: readonly CssBox[];
  bodies: readonly (Rect | null)[] | null;
  previewing: boolean;
}) {
  const layer = useRef<HTMLDivElement>(null);
  const spans = useRef<readonly HTMLElement[]>([]);
  const [rendered, setRendered] = useState(0);
  useEffect(() => {
    const container = layer.current;
    if (container === null) return;
    let cancelled = false;
    container.replaceChildren();
    container.style.setProperty('--scale-factor', String(zoom));
    container.style.visibility = 'hidden';
    let text: TextLayer;
    try {
      text = new TextLayer({
        textContentSource: page.streamTextContent({ includeMarkedContent: true, disableNormalization: true }),
        container,
        viewport: page.getViewport({ scale: zoom }),
      });
    } catch {
      // A layer that cannot be built leaves the page without selectable text.
      container.replaceChildren();
      return;
    }
    text.render().then(
      () => {
        if (cancelled) return;
        spans.current = text.textDivs;
        container.style.visibility = '';
        setRendered((n) => n + 1);
      },
      () => {
        if (!cancelled) container.replaceChildren();
      },
    );
    return () => {
      cancelled = true;
      text.cancel();
    };
  }, [page, zoom]);
  useLayoutEffect(() => {
    if (rendered === 0 || previewing || layer.current === null) return;
    hideUnderBoxes(layer.current, spans.current, bodies, regions, covered);
  }, [rendered, regions, covered, bodies, previewing]);
  return <div ref={layer} className="textLayer" data-page={pageNumber} data-testid="pdf-page-text-layer" />;
}

// The pointer's shape over the page for each tool; the cursor tool leaves the page to the text layer.
const POINTER: Record<string, string> = {
  redact: 'crosshair',
  highlight: 'crosshair',
  ink: 'crosshair',
  shape: 'crosshair',
  measure: 'crosshair',
  note: 'copy',
  text: 'text',
};

interface Drag {
  from: { x: number; y: number };
  to: { x: number; y: number };
}

function LinkAreaButton({ link, box, onGo }: { link: LinkArea; box: CssBox; onGo: (link: LinkArea) => void }) {
  const title = link.url ?? 'Go to linked page';
  return (
    <button
      type="button"
      className="absolute cursor-pointer bg-transparent"
      style={{ ...place(box), pointerEvents: 'auto' }}
      title={title}
      aria-label={title}
      onClick={() => onGo(link)}
    />
  );
}

/** A page whose layers fail keeps its picture; the rest of the window goes on. */
class LayerBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  override render() {
    return this.state.failed ? null : this.props.children;
  }
}

export function PageLayers(props: PageLayersProps) {
  return (
    <LayerBoundary>
      <Layers {...props} />
    </LayerBoundary>
  );
}

function Layers(props: PageLayersProps) {
  const { doc, page: pageNumber, zoom, previewing, tool, regions, hits, activeHit, planned, selectedRegion } = props;
  const [page, setPage] = useState<PDFPageProxy | null>(null);
  const [extras, setExtras] = useState<PageExtras | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const overlay = useRef<HTMLDivElement>(null);
  const callbacks = useRef(props);
  callbacks.current = props;

  useEffect(() => {
    let live = true;
    setPage(null);
    setExtras(null);
    void (async () => {
      try {
        const loaded = await doc.getPage(pageNumber);
        if (!live) return;
        setPage(loaded);
        const read = await pageExtras(doc, pageNumber, loaded);
        if (live) setExtras(read);
      } catch {
        // A page that cannot be read has no text or links; its picture says why.
      }
    })();
    return () => {
      live = false;
    };
  }, [doc, pageNumber]);

  // A new tool or zoom abandons a drag in progress.
  useEffect(() => setDrag(null), [tool, zoom]);

  const viewport = useMemo(() => page?.getViewport({ scale: zoom }) ?? null, [page, zoom]);
  const regionBoxes = useMemo(() => (viewport === null ? [] : regions.map((r) => toCss(viewport, r))), [viewport, regions]);
  const plannedBoxes = useMemo(() => (viewport === null || planned === undefined ? [] : planned.map((r) => toCss(viewport, r))), [viewport, planned]);

  if (page === null || viewport === null) return null;

  const size = { width: viewport.width, height: viewport.height };
  const point = (event: ReactPointerEvent) => {
    const origin = overlay.current!.getBoundingClientRect();
    return { x: event.clientX - origin.left, y: event.clientY - origin.top };
  };
  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (tool !== 'redact' || event.button !== 0) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const at = point(event);
    setDrag({ from: at, to: at });
  };
  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (drag === null) return;
    const to = point(event);
    setDrag((d) => (d === null ? d : { ...d, to }));
  };
  const onPointerUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (drag === null) return;
    setDrag(null);
    const rects = redactionRects(toPdf(viewport, drag.from, point(event)), extras?.textBoxes ?? []);
    if (rects.length > 0) callbacks.current.onRedactRegion(rects);
  };

  const goTo = (link: LinkArea) => {
    if (link.url !== null) {
      openUrl(link.url).catch(() => {});
      return;
    }
    void resolvePage(doc, link.dest).then((index) => {
      if (index !== null) callbacks.current.onGoToPage(index + 1);
    });
  };

  const sameRect = (a: Rect, b: Rect) => Math.abs(a.x - b.x) <= 0.01 && Math.abs(a.y - b.y) <= 0.01 && Math.abs(a.width - b.width) <= 0.01;
  const preview = drag === null ? null : toPdf(viewport, drag.from, drag.to);
  // What the drag will make, where that is more than the rectangle drawn.
  const snapped =
    preview === null
      ? []
      : redactionRects(preview, extras?.textBoxes ?? []).filter((r) => !(sameRect(r, preview) && Math.abs(r.height - preview.height) <= 0.01));
  const handles = tool === 'cursor' || tool === 'redact';
  const links = tool === 'cursor' ? (extras?.links ?? []).filter((link) => !regions.some((r) => intersects(link.rect, r))) : [];

  return (
    <>
      <PageText
        page={page}
        zoom={zoom}
        pageNumber={pageNumber}
        regions={regions}
        covered={regionBoxes}
        bodies={extras?.textBodies ?? null}
        previewing={previewing}
      />
      <div
        ref={overlay}
        data-testid="pdf-page-overlay"
        className="absolute left-0 top-0"
        style={{ ...size, pointerEvents: tool === 'cursor' ? 'none' : 'auto', cursor: POINTER[tool], touchAction: 'none' }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={() => setDrag(null)}
      >
        {hits.map((hit, i) => {
          const active = activeHit !== null && sameRect(hit, activeHit);
          return (
            <div
              key={`hit-${i}`}
              data-testid={active ? 'search-hit-active' : 'search-hit'}
              className="pointer-events-none absolute"
              style={{
                ...place(toCss(viewport, hit)),
                background: active ? 'rgba(255, 150, 0, 0.5)' : 'rgba(255, 213, 51, 0.4)',
                outline: active ? '2px solid rgb(255, 150, 0)' : undefined,
              }}
            />
          );
        })}
        {plannedBoxes.map((box, i) => (
          <div
            key={`planned-${i}`}
            data-testid="planned-region"
            className="pointer-events-none absolute"
            style={{ ...place(box), background: 'rgba(239, 68, 68, 0.35)', outline: '2px solid #ef4444' }}
          />
        ))}
        {regionBoxes.map((box, i) => (
          <div
            key={`region-${i}`}
            data-testid="pending-region"
            data-selected={selectedRegion === i ? 'true' : undefined}
            className="pointer-events-none absolute"
            style={{
              ...place(box),
              background: 'rgba(0, 0, 0, 0.7)',
              outline: selectedRegion === i ? '3px solid #3b82f6' : '1px solid #ef4444',
              outlineOffset: selectedRegion === i ? 2 : undefined,
            }}
          />
        ))}
        {links.map((link, i) => (
          <LinkAreaButton key={`link-${i}`} link={link} box={toCss(viewport, link.rect)} onGo={goTo} />
        ))}
        {handles &&
          regionBoxes.map((box, i) => {
            const { radius, cx, cy } = deleteHandle(box, zoom, size);
            return (
              <button
                key={`handle-${i}`}
                type="button"
                data-testid="redaction-delete-handle"
                aria-label={`Remove redaction ${i + 1} on page ${pageNumber}`}
                title="Remove this redaction"
                className="absolute flex items-center justify-center rounded-full bg-red-500 text-white leading-none"
                style={{ left: cx - radius, top: cy - radius, width: 2 * radius, height: 2 * radius, fontSize: 1.5 * radius, pointerEvents: 'auto' }}
                onPointerDown={(event) => event.stopPropagation()}
                onClick={() => callbacks.current.onDeleteRegion(i)}
              >
                ×
              </button>
            );
          })}
        {preview !== null && (
          <>
            <div
              data-testid="redact-preview-rect"
              className="pointer-events-none absolute"
              style={{ ...place(toCss(viewport, preview)), background: 'rgba(239, 68, 68, 0.2)', outline: '1px dashed #ef4444' }}
            />
            {snapped.map((r, i) => (
              <div key={`snap-${i}`} className="pointer-events-none absolute" style={{ ...place(toCss(viewport, r)), background: 'rgba(239, 68, 68, 0.45)' }} />
            ))}
          </>
        )}
      </div>
    </>
  );
}
