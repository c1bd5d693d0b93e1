// The list of marked regions, beside the page rather than above it, so opening
// it never takes the page's height: each region with its page, its source,
// what it covers and its code, a button that shows it on the page and one that
// removes it.
import { useEffect, useRef, useState } from 'react';
import { CodeSelect } from './CodeSelect';
import { coveredTexts, type PagedDocument } from './coveredText';
import type { ExemptionCode, PendingRegion } from './reasonCodes';

export const REGIONS_PANEL_ID = 'regions-panel';

function sourceBadge(region: PendingRegion): { text: string; title?: string } {
  if (region.source !== 'ocr') return { text: 'Manual' };
  if (!region.corrected) return { text: 'OCR' };
  return { text: 'OCR · corrected', title: `You corrected this text. OCR read "${region.machineText ?? ''}".` };
}

/** Each region's 1-based position among the regions of its page: how the page and the list name it. */
export function positionsOnPage(regions: readonly PendingRegion[]): number[] {
  const seen = new Map<number, number>();
  return regions.map((region) => {
    const position = (seen.get(region.page) ?? 0) + 1;
    seen.set(region.page, position);
    return position;
  });
}

// What a region covers depends only on where it lies (and, on a scan, on what was recognised there).
const coverKey = (r: PendingRegion) => `${r.page}:${r.rect.x}:${r.rect.y}:${r.rect.width}:${r.rect.height}:${r.source === 'ocr' ? (r.text ?? '') : ''}`;

/**
 * What each region covers; undefined while it is being read. Only boxes not read before in
 * this document are read, so a changed code or a removed region leaves the others as they are.
 */
export function useCoveredTexts(doc: PagedDocument | null, regions: readonly PendingRegion[], reading: boolean): (string | undefined)[] {
  const [known, setKnown] = useState<{ doc: PagedDocument | null; texts: ReadonlyMap<string, string> }>({ doc: null, texts: new Map() });
  const texts = known.doc === doc ? known.texts : undefined;
  useEffect(() => {
    if (!reading || doc === null) return;
    const missing = regions.filter((region) => texts?.has(coverKey(region)) !== true);
    if (missing.length === 0) return;
    let live = true;
    coveredTexts(doc, missing).then(
      (read) => {
        if (!live) return;
        setKnown((was) => {
          const next = new Map(was.doc === doc ? was.texts : []);
          missing.forEach((region, i) => next.set(coverKey(region), read[i]!));
          return { doc, texts: next };
        });
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [doc, regions, reading, texts]);
  return regions.map((region) => texts?.get(coverKey(region)));
}

export interface RegionsPanelProps {
  regions: readonly PendingRegion[];
  codes: readonly ExemptionCode[];
  /** What each region covers; undefined while it is being read. */
  texts: readonly (string | undefined)[];
  selected: number | null;
  onShow: (index: number) => void;
  onCode: (index: number, code: string | null) => void;
  onRemove: (index: number) => void;
  /** Closes the list: its close button, or Escape inside it. */
  onClose: () => void;
}

const small = 'rounded border border-neutral-300 px-1.5 leading-5 hover:bg-neutral-100';

export function RegionsPanel({ regions, codes, texts, selected, onShow, onCode, onRemove, onClose }: RegionsPanelProps) {
  const positions = positionsOnPage(regions);
  // A removal takes its button away: the keyboard's focus goes on to the region now in its place.
  const list = useRef<HTMLUListElement>(null);
  const removedAt = useRef<number | null>(null);
  useEffect(() => {
    const at = removedAt.current;
    if (at === null) return;
    removedAt.current = null;
    const shows = list.current?.querySelectorAll<HTMLButtonElement>('button[data-region-show]');
    if (shows !== undefined && shows.length > 0) shows[Math.min(at, shows.length - 1)]!.focus();
  }, [regions.length]);
  return (
    <aside
      id={REGIONS_PANEL_ID}
      aria-labelledby="regions-panel-title"
      tabIndex={-1}
      onKeyDown={(event) => {
        if (event.key !== 'Escape') return;
        // The list's own Escape: the window's (which closes Find) does not hear it too.
        event.stopPropagation();
        onClose();
      }}
      className="flex w-64 shrink-0 flex-col border-l border-neutral-300 bg-white text-sm"
    >
      <div className="flex items-center justify-between border-b border-neutral-200 px-3 py-1.5">
        <h2 id="regions-panel-title" className="font-semibold">
          Marked regions ({regions.length})
        </h2>
        <button type="button" className={small} aria-label="Close the list of marked regions" onClick={onClose}>
          ×
        </button>
      </div>
      <p className="px-3 py-1.5 text-xs text-neutral-600">
        Codes are editable until you click Apply &amp; verify — after that the assigned code is sealed into the audit report and can't be changed without
        redoing the redaction.
      </p>
      <ul ref={list} className="min-h-0 flex-1 overflow-auto px-2 pb-2">
        {regions.map((region, index) => {
          const page = region.page + 1;
          const name = `the region on page ${page}, ${positions[index]}`;
          const badge = sourceBadge(region);
          const text = texts[index];
          return (
            <li
              key={index}
              aria-current={selected === index ? 'true' : undefined}
              className={`mb-1 flex flex-col gap-1 rounded border px-2 py-1.5 ${selected === index ? 'border-blue-500 bg-blue-50' : 'border-neutral-200'}`}
            >
              <div className="flex items-center gap-2">
                <button
                  type="button"
                  className="font-medium underline-offset-2 hover:underline"
                  aria-label={`Show ${name}`}
                  data-region-show
                  onClick={() => onShow(index)}
                >
                  Page {page}
                </button>
                <span className="rounded bg-neutral-200 px-1 text-xs" title={badge.title}>
                  {badge.text}
                </span>
                <button
                  type="button"
                  className={`${small} ml-auto`}
                  aria-label={`Remove ${name}`}
                  title="Remove this redaction"
                  onClick={() => {
                    removedAt.current = index;
                    onRemove(index);
                  }}
                >
                  Remove
                </button>
              </div>
              <p className="truncate text-xs" title={text || undefined} data-testid="region-covers">
                {text === undefined ? (
                  <span className="text-neutral-500">Reading…</span>
                ) : text === '' ? (
                  <span className="text-neutral-500">No readable text under this box</span>
                ) : (
                  <>“{text}”</>
                )}
              </p>
              <CodeSelect
                label={`Exemption code for ${name}`}
                codes={codes}
                value={region.userCode ?? null}
                onChange={(code) => onCode(index, code)}
                className="w-full rounded border border-neutral-300 bg-white px-1 py-0.5 text-sm"
              />
            </li>
          );
        })}
      </ul>
    </aside>
  );
}
