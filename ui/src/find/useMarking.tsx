// Finding and marking in the window: the find bar and its search, the page
// layers that draw hits and pending boxes and take the Redact tool's drags,
// the Redact bar's code controls, the list of marked regions beside the page,
// and Apply for the pending regions.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { TabSnapshot } from '../tabs/document';
import type { DocumentViewProps } from '../view/DocumentView';
import { PageLayers } from '../view/PageLayers';
import { FindBar } from './FindBar';
import { findNote, findStatus } from './findState';
import type { PagedDocument } from './coveredText';
import { ManageCodesDialog } from './ManageCodesDialog';
import type { OcrIndex, Rect, SearchMatch } from './model';
import { readExemptionCodes, type ExemptionCode, type PendingRegion } from './reasonCodes';
import { DefaultCodeControl, RegionActions } from './RedactBarParts';
import { positionsOnPage, REGIONS_PANEL_ID, RegionsPanel, useCoveredTexts } from './RegionsPanel';
import { addRegions, clearRegions, deleteRegion, removeRegionAt, setRegionCode } from './regionEdits';
import { useFind, type FindState } from './useFind';

export interface MarkingInputs {
  active: TabSnapshot | null;
  activeId: number | null;
  updateActive: (change: (doc: TabSnapshot) => Partial<TabSnapshot>) => void;
  tool: string;
  toCursor: () => void;
  defaultCode: string | null;
  onDefaultCode: (code: string | null) => void;
  /** Apply & verify of the pending regions (the delivery pipeline). */
  onApply: () => void;
  working: boolean;
  /** Apply & verify is running: its button reads "Applying…". */
  applying?: boolean;
  /** Brings a match into view: its first box on its 1-based page. */
  showMatch: (page: number, box: Rect | undefined) => void;
  goToPage: (page: number) => void;
  /** The recognised words of the document's scan, searched by Find beside the page text. */
  ocrIndex?: OcrIndex;
  /** The open document as the view loaded it: where the list of marked regions reads what each box covers. */
  doc?: PagedDocument | null;
}

export type FindCommand = 'find' | 'find_next' | 'find_prev' | 'close';

export interface Marking {
  find: FindState;
  findBar: ReactNode;
  /** The status line's find text while the bar is open. */
  status: string | null;
  redactParts: { options: ReactNode; actions: ReactNode };
  /** The list of marked regions, beside the page while the Redact tool has it open. */
  regionsPanel: ReactNode;
  dialogs: ReactNode;
  pageLayers: NonNullable<DocumentViewProps['pageLayers']>;
  runFind: (command: FindCommand) => void;
  /** Draws the boxes a flow is about to remove on their pages; null takes them away. */
  showPlanned: (regions: readonly { page: number; rect: Rect }[] | null) => void;
}

// The OCR index stays empty until a scan fills it.
const NO_OCR: OcrIndex = new Map();
const NONE: readonly Rect[] = [];
const NO_REGIONS: readonly PendingRegion[] = [];

function byPage<T>(items: readonly T[], pageOf: (item: T) => number, rects: (item: T) => readonly Rect[]): Map<number, Rect[]> {
  const pages = new Map<number, Rect[]>();
  for (const item of items) {
    const list = pages.get(pageOf(item)) ?? [];
    list.push(...rects(item));
    pages.set(pageOf(item), list);
  }
  return pages;
}

export function useMarking(inputs: MarkingInputs): Marking {
  const { active, activeId, updateActive, tool, working, applying = false } = inputs;
  const find = useFind({ bytes: active?.pdf.bytes ?? null, documentKey: activeId === null ? null : String(activeId), ocrIndex: inputs.ocrIndex ?? NO_OCR });
  const [codes, setCodes] = useState<ExemptionCode[]>(readExemptionCodes);
  const [managing, setManaging] = useState(false);
  const [codesOpen, setCodesOpen] = useState(false);
  // Opened by its button, the list takes the focus; closed from inside, the button takes it back.
  const codesToggle = useRef<HTMLButtonElement>(null);
  const [focusList, setFocusList] = useState(false);

  // The active match's own box is brought into view, not just its page: on a
  // page taller than the view, a centred page can leave the hit off screen.
  const { activeMatch } = find;
  const { showMatch } = inputs;
  useEffect(() => {
    if (activeMatch !== null) showMatch(activeMatch.page + 1, activeMatch.rects[0]);
  }, [activeMatch, showMatch]);

  const regions: readonly PendingRegion[] = active?.regions ?? NO_REGIONS;
  const regionRects = useMemo(
    () =>
      byPage(
        regions,
        (r) => r.page,
        (r) => [r.rect],
      ),
    [regions],
  );
  const panelShown = tool === 'redact' && codesOpen && regions.length > 0;
  const coveredTexts = useCoveredTexts(inputs.doc ?? null, regions, panelShown);
  useEffect(() => {
    if (!focusList || !panelShown) return;
    document.getElementById(REGIONS_PANEL_ID)?.focus();
    setFocusList(false);
  }, [focusList, panelShown]);
  // The region chosen in the list, by its index among the document's regions. A region
  // added or removed, or another tab, leaves nothing chosen rather than another region.
  const [selected, setSelected] = useState<number | null>(null);
  useEffect(() => setSelected(null), [regions.length, activeId]);
  // Outlined on the page only while the list that chose it is shown.
  const selectedOnPage = useMemo(() => {
    const region = selected === null || !panelShown ? undefined : regions[selected];
    return region === undefined ? null : { page: region.page, position: positionsOnPage(regions)[selected!]! - 1 };
  }, [regions, selected, panelShown]);
  const hitRects = useMemo(
    () =>
      byPage(
        find.matches,
        (m: SearchMatch) => m.page,
        (m) => m.rects,
      ),
    [find.matches],
  );
  const [planned, setPlanned] = useState<readonly { page: number; rect: Rect }[]>([]);
  const plannedRects = useMemo(
    () =>
      byPage(
        planned,
        (r) => r.page,
        (r) => [r.rect],
      ),
    [planned],
  );
  const showPlanned = useCallback((regions: readonly { page: number; rect: Rect }[] | null) => setPlanned(regions ?? []), []);

  const runFind = useCallback(
    (command: FindCommand) => {
      if (command === 'find') {
        // Asked again while open, the bar takes the focus back.
        if (find.open) document.querySelector<HTMLInputElement>('input[aria-label="Find in document"]')?.focus();
        else find.openFind();
      } else if (command === 'find_next') find.next();
      else if (command === 'find_prev') find.previous();
      else find.close();
    },
    [find],
  );

  const { onApply } = inputs;
  const { defaultCode, onDefaultCode, goToPage } = inputs;
  const pageLayers = useCallback<Marking['pageLayers']>(
    ({ doc, page, zoom, previewing }) => (
      <PageLayers
        doc={doc}
        page={page}
        zoom={zoom}
        previewing={previewing}
        tool={tool}
        regions={regionRects.get(page - 1) ?? NONE}
        selectedRegion={selectedOnPage !== null && selectedOnPage.page === page - 1 ? selectedOnPage.position : null}
        hits={hitRects.get(page - 1) ?? NONE}
        activeHit={activeMatch !== null && activeMatch.page === page - 1 ? (activeMatch.rects[0] ?? null) : null}
        planned={plannedRects.get(page - 1) ?? NONE}
        onRedactRegion={(rects) => updateActive((d) => addRegions(d, page - 1, rects, defaultCode))}
        onDeleteRegion={(index) => updateActive((d) => deleteRegion(d, page - 1, index) ?? {})}
        onGoToPage={goToPage}
      />
    ),
    [tool, regionRects, selectedOnPage, hitRects, plannedRects, activeMatch, updateActive, defaultCode, goToPage],
  );

  const ocrMatches = find.matches.filter((m) => m.source === 'ocr').length;
  const findBar =
    active !== null && find.open ? (
      <FindBar
        query={find.query}
        onQueryChange={find.setQuery}
        options={find.options}
        onToggleOption={find.toggleOption}
        matchCount={find.matches.length}
        searching={find.searching}
        activeIndex={find.active}
        onPrev={find.previous}
        onNext={find.next}
        error={find.error}
        note={findNote(find.skippedPages.length, find.unplacedMatches, ocrMatches)}
        onClose={find.close}
      />
    ) : null;

  return {
    find,
    findBar,
    status: find.open ? findStatus(find.open, find.query, find.active, find.matches.length, find.searching) : null,
    redactParts: {
      options: <DefaultCodeControl codes={codes} value={defaultCode} onChange={onDefaultCode} onManage={() => setManaging(true)} />,
      actions: (
        <RegionActions
          count={regions.length}
          codesOpen={codesOpen}
          busy={working}
          applying={applying}
          toggleRef={codesToggle}
          onToggleCodes={() => {
            setFocusList(!codesOpen);
            setCodesOpen(!codesOpen);
          }}
          onClear={() => updateActive((d) => clearRegions(d) ?? {})}
          onApply={onApply}
        />
      ),
    },
    regionsPanel: panelShown ? (
      <RegionsPanel
        regions={regions}
        codes={codes}
        texts={coveredTexts}
        selected={selected}
        onShow={(index) => {
          const region = regions[index];
          if (region === undefined) return;
          setSelected(index);
          showMatch(region.page + 1, region.rect);
        }}
        onCode={(index, code) => updateActive((d) => setRegionCode(d, index, code))}
        onRemove={(index) => updateActive((d) => removeRegionAt(d, index) ?? {})}
        onClose={() => {
          const inside = document.activeElement?.closest(`#${REGIONS_PANEL_ID}`) != null;
          setCodesOpen(false);
          if (inside) codesToggle.current?.focus();
        }}
      />
    ) : null,
    dialogs: managing ? <ManageCodesDialog codes={codes} onChange={setCodes} onClose={() => setManaging(false)} /> : null,
    pageLayers,
    runFind,
    showPlanned,
  };
}
