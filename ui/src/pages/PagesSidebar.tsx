// A thumbnail per page with the page operations; pages are checked here for
// extraction, PNG export and full-page redaction. Only the rows in view
// exist and only their thumbnails render, two at a time across the window.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { PdfDocument } from '../bridge/pdf';
import { parsePageRanges } from './ranges';
import { invertPages, rowHeight, rowsInView, rowTops, Slots, THUMB_WIDTH, ThumbCache, thumbHeight, type Thumb } from './sidebar';

export interface PagesSidebarProps {
  pageCount: number;
  /** 0-based checked pages. */
  selected: number[];
  busy: boolean;
  onToggleSelect: (page: number, shift: boolean) => void;
  onSetSelection: (pages: number[]) => void;
  onRotate: (page: number, delta: -90 | 90) => void;
  onDelete: (page: number) => void;
  onMove: (from: number, to: number) => void;
  onInsertAfter: (page: number) => void;
  onMerge: () => void;
  onExtract: () => void;
  /** Redacts every checked page whole; the button stays off without it. */
  onRedactFullPages?: () => void;
  doc: PdfDocument | null;
  /** 1-based. */
  currentPage: number;
  onGoToPage: (page: number) => void;
}

/** The two rendering slots every thumbnail of the window waits for. */
export const thumbnailSlots = new Slots(2);

async function renderThumbnail(doc: PdfDocument, page: number, signal: AbortSignal): Promise<Thumb> {
  const release = await thumbnailSlots.acquire(signal);
  try {
    const pdfPage = await doc.getPage(page + 1);
    const base = pdfPage.getViewport({ scale: 1 });
    const viewport = pdfPage.getViewport({ scale: (THUMB_WIDTH * (window.devicePixelRatio || 1)) / base.width });
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.floor(viewport.width));
    canvas.height = Math.max(1, Math.floor(viewport.height));
    const context = canvas.getContext('2d');
    if (context === null) throw new Error('could not create a canvas context');
    const task = pdfPage.render({ canvasContext: context, viewport });
    const stop = () => task.cancel();
    signal.addEventListener('abort', stop, { once: true });
    try {
      await task.promise;
    } finally {
      signal.removeEventListener('abort', stop);
    }
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
    if (blob === null || signal.aborted) throw new Error('no thumbnail');
    return { url: URL.createObjectURL(blob), width: base.width, height: base.height };
  } finally {
    release();
  }
}

const small = 'h-6 w-6 rounded text-sm hover:bg-neutral-200 disabled:opacity-40';

export function PagesSidebar(props: PagesSidebarProps) {
  const { pageCount, selected, busy, doc } = props;
  const cache = useMemo(() => new ThumbCache(), []);
  const [thumbs, setThumbs] = useState<Map<number, Thumb>>(new Map());
  const [sizes, setSizes] = useState<Map<number, { width: number; height: number }>>(new Map());
  const [view, setView] = useState({ top: 0, height: 600 });
  const [range, setRange] = useState('');
  const list = useRef<HTMLDivElement>(null);

  // A new document: every thumbnail of the old one goes.
  useEffect(() => {
    setThumbs(new Map());
    setSizes(new Map());
    return () => cache.clear();
  }, [doc, cache]);

  const heights = useMemo(() => Array.from({ length: pageCount }, (_, p) => rowHeight(thumbHeight(sizes.get(p)))), [pageCount, sizes]);
  const { tops, total } = useMemo(() => rowTops(heights), [heights]);
  const inView = rowsInView(tops, heights, view.top, view.height);

  useEffect(() => {
    const el = list.current;
    if (el === null) return;
    const measure = () => setView({ top: el.scrollTop, height: el.clientHeight || 600 });
    measure();
    el.addEventListener('scroll', measure, { passive: true });
    return () => el.removeEventListener('scroll', measure);
  }, []);

  // Thumbnails for the rows in view: cached ones at once, the others in turn.
  const first = inView?.first ?? 0;
  const last = inView?.last ?? -1;
  useEffect(() => {
    if (doc === null) return;
    const stop = new AbortController();
    for (let page = first; page <= last; page++) {
      const cached = cache.get(page);
      if (cached !== undefined) {
        setThumbs((m) => (m.get(page) === cached ? m : new Map(m).set(page, cached)));
        continue;
      }
      renderThumbnail(doc, page, stop.signal).then(
        (thumb) => {
          if (stop.signal.aborted) return URL.revokeObjectURL(thumb.url);
          cache.set(page, thumb);
          setThumbs((m) => new Map(m).set(page, thumb));
          setSizes((m) => (m.has(page) ? m : new Map(m).set(page, { width: thumb.width, height: thumb.height })));
        },
        // A failed or cancelled render leaves the placeholder.
        () => {},
      );
    }
    return () => stop.abort();
  }, [doc, first, last, cache]);

  // The current page's row comes into view unless the user is working in the
  // sidebar: once per new current page, not each time a row learns its height,
  // or scrolling the list would keep snapping back to the page being read.
  const broughtIntoView = useRef<number | null>(null);
  useEffect(() => {
    const el = list.current;
    const row = props.currentPage - 1;
    if (broughtIntoView.current === props.currentPage) return;
    if (el === null || row < 0 || row >= tops.length || el.contains(document.activeElement)) return;
    broughtIntoView.current = props.currentPage;
    const top = tops[row]!;
    const bottom = top + heights[row]!;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (bottom > el.scrollTop + el.clientHeight) el.scrollTop = bottom - el.clientHeight;
  }, [props.currentPage, tops, heights]);

  const parsed = range.trim() === '' ? null : parsePageRanges(range, pageCount);
  const selectRange = () => {
    if (busy || parsed === null || parsed.error !== null) return;
    props.onSetSelection(parsed.pages.map((p) => p - 1));
  };
  const onRangeKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      selectRange();
    }
  };
  const checked = new Set(selected);
  const n = selected.length;

  const rows = [];
  for (let page = first; page <= last; page++) {
    const thumb = thumbs.get(page);
    const number = page + 1;
    const current = number === props.currentPage;
    rows.push(
      <div
        key={page}
        className={`absolute left-2 right-2 flex gap-2 rounded p-2 ${current ? 'bg-blue-50 ring-1 ring-blue-400' : ''}`}
        style={{ top: tops[page], height: heights[page] }}
      >
        <input
          type="checkbox"
          aria-label={`Select page ${number}`}
          checked={checked.has(page)}
          onChange={() => {}}
          onClick={(event) => props.onToggleSelect(page, event.shiftKey)}
        />
        <div className="flex flex-col items-center">
          <button
            type="button"
            aria-label={`Go to page ${number}`}
            aria-current={current ? 'page' : undefined}
            onClick={() => props.onGoToPage(number)}
            style={{ width: THUMB_WIDTH, height: thumbHeight(sizes.get(page)) }}
            className="border border-neutral-300 bg-white"
          >
            {thumb !== undefined ? (
              <img src={thumb.url} alt="" className="h-full w-full object-contain" />
            ) : (
              <span data-testid={`page-thumb-placeholder-${number}`} className="block h-full w-full bg-neutral-100" />
            )}
          </button>
          <span className="text-xs text-neutral-600">{number}</span>
        </div>
        <div className="flex flex-col gap-0.5">
          <button type="button" className={small} title="Rotate left" aria-label="Rotate left" disabled={busy} onClick={() => props.onRotate(page, -90)}>
            {'\u21ba'}
          </button>
          <button type="button" className={small} title="Rotate right" aria-label="Rotate right" disabled={busy} onClick={() => props.onRotate(page, 90)}>
            {'\u21bb'}
          </button>
          <button
            type="button"
            className={small}
            title="Move up"
            aria-label="Move up"
            disabled={busy || page === 0}
            onClick={() => props.onMove(page, page - 1)}
          >
            {'\u2191'}
          </button>
          <button
            type="button"
            className={small}
            title="Move down"
            aria-label="Move down"
            disabled={busy || page === pageCount - 1}
            onClick={() => props.onMove(page, page + 1)}
          >
            {'\u2193'}
          </button>
          <button
            type="button"
            className={small}
            title="Insert blank page after"
            aria-label="Insert blank page after"
            disabled={busy}
            onClick={() => props.onInsertAfter(page)}
          >
            +
          </button>
          <button
            type="button"
            className={small}
            title="Delete page"
            aria-label="Delete page"
            disabled={busy || pageCount <= 1}
            onClick={() => props.onDelete(page)}
          >
            {'\u2715'}
          </button>
        </div>
      </div>,
    );
  }

  const button = 'rounded border border-neutral-300 px-2 py-0.5 text-xs hover:bg-neutral-100 disabled:opacity-50';
  return (
    // Narrowed beside other panels, it keeps the width of a row: a thumbnail with its buttons.
    <aside aria-label="Pages" className="flex w-64 min-w-52! shrink-0 flex-col border-r border-neutral-300 bg-neutral-50">
      <div className="flex flex-wrap gap-1 border-b border-neutral-300 p-2">
        <button type="button" className={button} disabled={busy} onClick={props.onMerge}>
          Merge PDF{'\u2026'}
        </button>
        <button type="button" className={button} disabled={busy || n === 0} onClick={props.onExtract}>
          Extract ({n})
        </button>
        <button
          type="button"
          className={button}
          title="Redact the entire content of every checked page (verified, same as a manual redaction)"
          disabled={busy || n === 0 || props.onRedactFullPages === undefined}
          onClick={props.onRedactFullPages}
        >
          Redact full {n > 1 ? 'pages' : 'page'} ({n})
        </button>
      </div>
      <div className="border-b border-neutral-300 p-2 text-xs">
        <div className="flex gap-1">
          <input
            aria-label="Select page range"
            placeholder="e.g. 12-450, 500"
            className="min-w-0 flex-1 rounded border border-neutral-300 px-1"
            value={range}
            onChange={(event) => setRange(event.currentTarget.value)}
            onKeyDown={onRangeKey}
          />
          <button type="button" className={button} disabled={busy || parsed === null || parsed.error !== null} onClick={selectRange}>
            Select
          </button>
        </div>
        {parsed !== null &&
          (parsed.error !== null ? (
            <p className="mt-1 text-red-700">{parsed.error}</p>
          ) : (
            <p className="mt-1 text-neutral-600">
              Will select {parsed.pages.length} {parsed.pages.length === 1 ? 'page' : 'pages'}
            </p>
          ))}
        <div className="mt-1 flex gap-1">
          <button type="button" className={button} onClick={() => props.onSetSelection(Array.from({ length: pageCount }, (_, p) => p))}>
            All
          </button>
          <button type="button" className={button} onClick={() => props.onSetSelection(invertPages(selected, pageCount))}>
            Invert
          </button>
        </div>
      </div>
      <div ref={list} className="relative min-h-0 flex-1 overflow-y-auto">
        <div style={{ height: total }}>{rows}</div>
      </div>
    </aside>
  );
}
