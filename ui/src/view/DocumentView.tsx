// The active document as one scrolling column. Only the pages within one
// screen of the viewport are drawn; the column's height stands in for the
// rest, so thousands of pages cost nothing until they come near.
import { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type Ref } from 'react';
import type { Rect } from '../model/shapes';
import { openPdf, type PdfDocument } from '../bridge/pdf';
import {
  centredScrollTop,
  clampPage,
  knownOrFirst,
  matchScrollOffset,
  layoutPages,
  mostVisiblePage,
  visibleRange,
  type PageRange,
  type PageSize,
  type PageSlot,
} from './layout';
import { readOutline, type OutlineNode } from './outline';
import { PageCanvas } from './PageCanvas';
import { fitZoom, PAGE_MARGIN, type FitMode } from './zoom';

export interface DocumentViewHandle {
  goToPage(n: number): void;
  /**
   * Brings a match into view: its box (PDF user space on page |n|) when given, else its page
   * centred. A box already wholly in view stays where it is; otherwise it is centred.
   */
  showMatch(n: number, box?: Rect): void;
  /** The zoom that fits the current page, or null when nothing could be measured. */
  fitZoom(mode: FitMode): number | null;
  /** Selects the text of everything drawn; answers the drawn range and the page count. */
  selectAllInView(): { range: PageRange; pageCount: number } | null;
}

export interface DocumentViewProps {
  bytes: Uint8Array;
  zoom: number;
  previewZoom: number;
  currentPage: number;
  /** A parked tab coming back: its zoom is kept and the width is not fitted again. */
  restored: boolean;
  onDocument: (doc: PdfDocument | null, pageCount: number) => void;
  /** The bookmarks once read ('loading' from the moment new bytes arrive). */
  onOutline: (outline: OutlineNode[] | null | 'loading') => void;
  onCurrentPage: (page: number) => void;
  /** How many pages' sizes are known, after each one is read. */
  onSizesKnown?: (known: number) => void;
  onFitWidth: (zoom: number) => void;
  /**
   * The pdf.js ids of annotations the canvas leaves out, because a layer
   * above draws them from their records (so each is drawn once, and a deleted
   * one disappears at once). A failure hides nothing; without it (a
   * document that holds none of them) the first paint does not wait.
   */
  canvasHides?: (bytes: Uint8Array) => Promise<readonly string[]>;
  /** What lies over each drawn page (its text, marks and tools). */
  pageLayers?: (page: { doc: PdfDocument; page: number; zoom: number; previewing: boolean }) => ReactNode;
  ref?: Ref<DocumentViewHandle>;
}

interface Scroll {
  top: number;
  height: number;
  width: number;
}

// A width change the fit follows: a sidebar or a resized window, never a
// scroll bar coming and going, which the new fit itself can cause.
const FOLLOW_WIDTH_PX = 40;

// The documents fitted to the width in this window, by their bytes: a tab
// brought back keeps its zoom only when it was shown (and fitted) before.
const fittedBytes = new WeakSet<Uint8Array>();

function pixelRatio(): number {
  const ratio = typeof window === 'undefined' ? 1 : window.devicePixelRatio;
  return Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
}

export function DocumentView(props: DocumentViewProps) {
  const { bytes, zoom, previewZoom, restored, onDocument, onOutline, onCurrentPage, onSizesKnown, onFitWidth } = props;
  const area = useRef<HTMLDivElement>(null);
  const column = useRef<HTMLDivElement>(null);
  const [doc, setDoc] = useState<PdfDocument | null>(null);
  const [pageCount, setPageCount] = useState(0);
  const [sizes, setSizes] = useState<PageSize[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [scroll, setScroll] = useState<Scroll>({ top: 0, height: 0, width: 0 });
  // A restored tab keeps its zoom, unless its document was never fitted (it opened behind).
  const fittedFor = useRef<Uint8Array | null>(restored && fittedBytes.has(bytes) ? bytes : null);
  const widthFitted = useRef<{ zoom: number; width: number } | null>(null);
  // The scroll offset as last seen by a scroll event: by the time a new
  // layout is committed, the browser may already have clamped the live one.
  const lastTop = useRef(0);
  // A page asked for whose scroll may still be under way: a new layout
  // meanwhile (a zoom applied) goes to it again rather than keeping the
  // half-way position. The reader's own scrolling forgets it.
  const goingTo = useRef<number | null>(null);
  const initialPage = useRef(restored ? props.currentPage : 1);
  const callbacks = useRef({ onDocument, onOutline, onCurrentPage, onSizesKnown, onFitWidth, canvasHides: props.canvasHides });
  callbacks.current = { onDocument, onOutline, onCurrentPage, onSizesKnown, onFitWidth, canvasHides: props.canvasHides };
  const ratio = pixelRatio();

  // New bytes: forget the old document, load the new one; a load overtaken
  // by newer bytes destroys what it loaded.
  useEffect(() => {
    let current = true;
    let loaded: PdfDocument | null = null;
    setDoc(null);
    setPageCount(0);
    setSizes([]);
    setError(null);
    callbacks.current.onDocument(null, 0);
    callbacks.current.onOutline('loading');
    void (async () => {
      // Read beside pdf.js's own parse, which runs in its worker.
      const hidden = callbacks.current.canvasHides?.(bytes).catch(() => []) ?? Promise.resolve([]);
      try {
        loaded = await openPdf(bytes);
      } catch (e) {
        if (current) {
          setError(e instanceof Error ? e.message : String(e));
          callbacks.current.onOutline(null);
        }
        return;
      }
      const ids = await hidden;
      if (!current) {
        void loaded.destroy();
        return;
      }
      for (const id of ids) loaded.annotationStorage.setValue(id, { noView: true });
      const n = loaded.numPages;
      setDoc(loaded);
      setPageCount(n);
      callbacks.current.onDocument(loaded, n);
      void readOutline(loaded).then((outline) => {
        if (current) callbacks.current.onOutline(outline);
      });
      // Page sizes in order; the layout follows in batches of one frame.
      const known: PageSize[] = [];
      let frame: number | null = null;
      const publish = () => {
        frame = null;
        if (!current) return;
        setSizes([...known]);
        callbacks.current.onSizesKnown?.(known.length);
      };
      for (let i = 1; i <= n && current; i++) {
        try {
          const page = await loaded.getPage(i);
          const { width, height } = page.getViewport({ scale: 1 });
          known.push({ width, height });
        } catch {
          break;
        }
        if (i === 1) publish();
        else if (frame === null) frame = requestAnimationFrame(publish);
      }
      if (frame !== null) cancelAnimationFrame(frame);
      publish();
    })();
    return () => {
      current = false;
      if (loaded !== null) void loaded.destroy();
    };
  }, [bytes]);

  const layout = useMemo(() => layoutPages(knownOrFirst(sizes, pageCount), zoom, ratio), [sizes, pageCount, zoom, ratio]);
  const slotOf = useCallback((page: number): PageSlot | undefined => layout.slots[page - 1], [layout]);

  const track = useCallback(() => {
    const el = area.current;
    if (el === null) return;
    const next = { top: el.scrollTop, height: el.clientHeight, width: el.clientWidth };
    setScroll((prev) => (prev.top === next.top && prev.height === next.height && prev.width === next.width ? prev : next));
  }, []);

  useEffect(() => {
    const el = area.current;
    if (el === null) return;
    let frame: number | null = null;
    const onScroll = () => {
      lastTop.current = el.scrollTop;
      if (frame === null)
        frame = requestAnimationFrame(() => {
          frame = null;
          track();
        });
    };
    const forget = () => {
      goingTo.current = null;
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    el.addEventListener('wheel', forget, { passive: true });
    el.addEventListener('pointerdown', forget);
    el.addEventListener('touchstart', forget, { passive: true });
    el.addEventListener('keydown', forget);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => track());
    observer?.observe(el);
    track();
    return () => {
      el.removeEventListener('scroll', onScroll);
      el.removeEventListener('wheel', forget);
      el.removeEventListener('pointerdown', forget);
      el.removeEventListener('touchstart', forget);
      el.removeEventListener('keydown', forget);
      observer?.disconnect();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [track]);

  // The page that fills most of the view is the current one.
  useEffect(() => {
    if (layout.slots.length === 0 || scroll.height <= 0) return;
    const page = mostVisiblePage(layout.slots, Math.max(0, scroll.top - PAGE_MARGIN), scroll.height);
    // On the way to a page asked for, the pages the smooth scroll passes are not
    // where the reader is going: the page box keeps the target until it arrives.
    if (goingTo.current !== null) {
      if (page !== goingTo.current) return;
      goingTo.current = null;
    }
    callbacks.current.onCurrentPage(page);
  }, [layout, scroll]);

  const scrollToPage = useCallback(
    (page: number, behavior: ScrollBehavior) => {
      const el = area.current;
      const slot = slotOf(page);
      if (el === null || slot === undefined) return;
      if (typeof el.scrollTo === 'function') el.scrollTo({ top: slot.top + PAGE_MARGIN, behavior });
      else el.scrollTop = slot.top + PAGE_MARGIN;
    },
    [slotOf],
  );

  const measureFit = useCallback(
    (mode: FitMode): number | null => {
      const el = area.current;
      const slot = slotOf(props.currentPage);
      if (el === null || slot === undefined) return null;
      const canvas = el.querySelector<HTMLCanvasElement>(`canvas[data-page="${slot.page}"]`);
      const rect = canvas?.getBoundingClientRect();
      const drawn = rect !== undefined && rect.width > 0 && rect.height > 0;
      return fitZoom(mode, {
        applied: zoom,
        canvasWidth: drawn ? rect.width : slot.width,
        canvasHeight: drawn ? rect.height : slot.height,
        areaWidth: el.clientWidth,
        areaHeight: el.clientHeight,
      });
    },
    [slotOf, props.currentPage, zoom],
  );

  // Once page 1's size is known and the area has a width, new bytes fit the width once; a
  // restored tab keeps its zoom and goes back to the page it was on. While the zoom is still
  // the one the fit chose, the fit follows the area's width (a sidebar opening, the window
  // narrowing); a zoom the person chose stays.
  useLayoutEffect(() => {
    if (sizes.length === 0) return;
    const first = fittedFor.current !== bytes;
    const fit = widthFitted.current;
    if (first || (fit !== null && fit.zoom === zoom && Math.abs(fit.width - scroll.width) > FOLLOW_WIDTH_PX)) {
      const fitted = measureFit('width');
      if (fitted !== null) {
        fittedFor.current = bytes;
        fittedBytes.add(bytes);
        widthFitted.current = { zoom: fitted, width: scroll.width };
        if (fitted !== zoom) callbacks.current.onFitWidth(fitted);
      }
    }
    if (initialPage.current > 1 && sizes.length >= 1) {
      scrollToPage(clampPage(initialPage.current, pageCount), 'instant');
      initialPage.current = 1;
    }
  }, [sizes, bytes, measureFit, zoom, scrollToPage, pageCount, scroll.width]);

  // A new zoom keeps the page at the top of the view where it was, at the same
  // share of its height, instead of leaving the reader wherever the old
  // scroll offset now falls.
  const before = useRef({ zoom, layout });
  useLayoutEffect(() => {
    const el = area.current;
    const old = before.current;
    before.current = { zoom, layout };
    if (el === null || old.zoom === zoom) return;
    if (goingTo.current !== null) return scrollToPage(goingTo.current, 'instant');
    const top = Math.max(0, lastTop.current - PAGE_MARGIN);
    const at = visibleRange(old.layout.slots, top, 0, 0);
    const was = at === null ? undefined : old.layout.slots[at.first - 1];
    const now = at === null ? undefined : layout.slots[at.first - 1];
    if (was === undefined || now === undefined || was.height <= 0) return;
    // Above the page's top edge (the margin or a gap) the offset is kept as it is.
    const offset = lastTop.current - (was.top + PAGE_MARGIN);
    el.scrollTop = now.top + PAGE_MARGIN + (offset > 0 ? (offset / was.height) * now.height : offset);
  }, [zoom, layout, scrollToPage]);

  const range = visibleRange(layout.slots, Math.max(0, scroll.top - PAGE_MARGIN), scroll.height, scroll.height);

  useImperativeHandle(
    props.ref,
    () => ({
      goToPage(n) {
        const page = clampPage(n, pageCount);
        goingTo.current = page;
        callbacks.current.onCurrentPage(page);
        scrollToPage(page, 'smooth');
      },
      showMatch(n, box) {
        const el = area.current;
        const page = clampPage(n, pageCount);
        const slot = slotOf(page);
        const size = sizes[page - 1] ?? sizes[0];
        if (el === null || slot === undefined) return;
        let top: number | null;
        let left: number | null = null;
        if (box === undefined || size === undefined || !(size.height > 0)) {
          top = centredScrollTop(slot.top + PAGE_MARGIN, el.clientHeight, slot.height);
        } else {
          const scale = slot.height / size.height;
          const boxTop = slot.top + PAGE_MARGIN + (size.height - (box.y + box.height)) * scale;
          top = matchScrollOffset(boxTop, box.height * scale, el.scrollTop, el.clientHeight);
          // The column centres pages narrower than the area; a wider zoom scrolls sideways too.
          const pageLeft = Math.max(0, (el.scrollWidth - slot.width) / 2);
          left = matchScrollOffset(pageLeft + box.x * scale, box.width * scale, el.scrollLeft, el.clientWidth);
        }
        if (top === null && left === null) return;
        const to: ScrollToOptions = { behavior: 'smooth' };
        if (top !== null) to.top = top;
        if (left !== null) to.left = left;
        if (typeof el.scrollTo === 'function') el.scrollTo(to);
        else {
          if (top !== null) el.scrollTop = top;
          if (left !== null) el.scrollLeft = left;
        }
      },
      fitZoom: measureFit,
      selectAllInView() {
        const el = column.current;
        if (el === null || range === null) return null;
        const selection = window.getSelection();
        selection?.selectAllChildren(el);
        return { range, pageCount };
      },
    }),
    [pageCount, scrollToPage, measureFit, range, slotOf, sizes],
  );

  const previewing = previewZoom !== zoom;
  const widest = useMemo(() => layout.slots.reduce((w, slot) => Math.max(w, slot.width), 0), [layout]);
  const pages: PageSlot[] = range === null || doc === null ? [] : layout.slots.slice(range.first - 1, range.last);

  return (
    <div ref={area} className="relative h-full overflow-auto bg-neutral-300" data-testid="page-area" tabIndex={-1}>
      {error !== null ? (
        <p role="alert" className="p-6 text-red-700">
          Failed to open PDF: {error}
        </p>
      ) : doc === null ? (
        <p className="p-6 text-neutral-600">Loading{'\u2026'}</p>
      ) : (
        <div ref={column} className="relative" style={{ height: layout.totalHeight + 2 * PAGE_MARGIN, width: `max(100%, ${widest + 2 * PAGE_MARGIN}px)` }}>
          {pages.map((slot) => (
            <div
              key={slot.page}
              className="absolute shadow"
              data-page-box={slot.page}
              style={{
                top: slot.top + PAGE_MARGIN,
                width: slot.width,
                height: slot.height,
                left: `calc(50% - ${slot.width / 2}px)`,
                transform: previewing ? `scale(${previewZoom / zoom})` : undefined,
                transformOrigin: 'top center',
                pointerEvents: previewing ? 'none' : undefined,
              }}
            >
              <PageCanvas doc={doc} slot={slot} zoom={zoom} ratio={ratio} />
              {props.pageLayers?.({ doc, page: slot.page, zoom, previewing })}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
