// The window's header tool bar: opening, the tools, find, undo and redo,
// saving, "More", and for the open document its name, page box and zoom.
// It keeps to one row down to the narrower usual windows: the file name (also on
// its tab and in the status bar) goes first as the window narrows, then Undo,
// Redo and Save move into "More". Only a window narrower still wraps it.
import { useEffect, useState } from 'react';
import { PageBox } from '../view/PageBox';
import { TOOLS, type ToolId } from './commands';
import { MoreMenu, type MenuEntry } from './menus';
import { Segmented } from './pickers';
import { shortcutLabel } from '../dialogs/platformWords';

export interface HeaderDocument {
  fileName: string;
  path: string;
  currentPage: number;
  pageCount: number;
  previewZoom: number;
  tool: ToolId;
  working: boolean;
  findOpen: boolean;
  canUndo: boolean;
  canRedo: boolean;
  onTool: (tool: ToolId) => void;
  onFind: () => void;
  onUndo: () => void;
  onRedo: () => void;
  onSave: () => void;
  onGo: (page: number) => void;
  onZoomIn: () => void;
  onZoomOut: () => void;
  onActualSize: () => void;
}

export interface HeaderProps {
  opening: boolean;
  /** What a long open is doing, shown in place of "Opening…". */
  openingStatus?: string | null;
  onOpen: () => void;
  more: () => MenuEntry[];
  doc: HeaderDocument | null;
}

const button = 'rounded px-2 py-1 text-sm hover:bg-neutral-200 disabled:opacity-50';

/** Below this width Undo, Redo and Save are items of "More" rather than buttons of their own. */
export const NARROW_HEADER = '(max-width: 1150px)';

function useMediaQuery(query: string): boolean {
  const matchMedia = typeof window !== 'undefined' ? window.matchMedia : undefined;
  const [matches, setMatches] = useState(() => matchMedia?.call(window, query).matches ?? false);
  useEffect(() => {
    if (matchMedia === undefined) return;
    const list = matchMedia.call(window, query);
    const change = () => setMatches(list.matches);
    change();
    list.addEventListener('change', change);
    return () => list.removeEventListener('change', change);
  }, [matchMedia, query]);
  return matches;
}

function overflowEntries(doc: HeaderDocument): MenuEntry[] {
  return [
    { label: 'Undo', onChoose: doc.onUndo, disabled: !doc.canUndo || doc.working, title: `Undo (${shortcutLabel('Z')})` },
    { label: 'Redo', onChoose: doc.onRedo, disabled: !doc.canRedo || doc.working, title: `Redo (${shortcutLabel('Z', true)} / Ctrl+Y)` },
    { label: doc.working ? 'Working\u2026' : 'Save', onChoose: doc.onSave, disabled: doc.working },
  ];
}

export function Header({ opening, openingStatus = null, onOpen, more, doc }: HeaderProps) {
  const narrow = useMediaQuery(NARROW_HEADER);
  const wide = 'max-[1150px]:hidden';
  const entries = () => (narrow && doc !== null ? [...overflowEntries(doc), ...more()] : more());
  return (
    <header className="flex shrink-0 flex-wrap items-center gap-x-1.5 gap-y-1 border-b border-neutral-300 bg-white px-3 py-1.5 *:shrink-0">
      <span className="mr-2 font-semibold">Veskar</span>
      <button type="button" className={button} title="Open a PDF or .eml email" disabled={opening} onClick={onOpen}>
        {opening ? (openingStatus ?? 'Opening\u2026') : 'Open'}
      </button>
      {doc !== null && (
        <>
          <Segmented label="Tool" options={TOOLS} value={doc.tool} onChange={doc.onTool} />
          <button
            type="button"
            className={`${button} ${doc.findOpen ? 'bg-neutral-200' : ''}`}
            title={`Find / Replace (${shortcutLabel('F')})`}
            aria-pressed={doc.findOpen}
            onClick={doc.onFind}
          >
            Find
          </button>
          <button
            type="button"
            className={`${button} ${wide}`}
            title={`Undo (${shortcutLabel('Z')})`}
            disabled={!doc.canUndo || doc.working}
            onClick={doc.onUndo}
          >
            Undo
          </button>
          <button
            type="button"
            className={`${button} ${wide}`}
            title={`Redo (${shortcutLabel('Z', true)} / Ctrl+Y)`}
            disabled={!doc.canRedo || doc.working}
            onClick={doc.onRedo}
          >
            Redo
          </button>
          <button type="button" className={`${button} ${wide}`} disabled={doc.working} onClick={doc.onSave}>
            {doc.working ? 'Working\u2026' : 'Save'}
          </button>
        </>
      )}
      <MoreMenu entries={entries} />
      {doc !== null && (
        <div className="ml-auto flex shrink-0 items-center gap-2">
          <span className="hidden max-w-48 truncate text-sm min-[1280px]:inline" title={doc.path}>
            {doc.fileName}
          </span>
          <PageBox currentPage={doc.currentPage} pageCount={doc.pageCount} onGo={doc.onGo} />
          <button type="button" className={button} aria-label="Zoom out" title="Zoom out" onClick={doc.onZoomOut}>
            {'\u2212'}
          </button>
          <button
            type="button"
            className={`${button} w-14 tabular-nums`}
            aria-label="Actual size (100%)"
            title={`Actual size (${shortcutLabel('0')})`}
            onClick={doc.onActualSize}
          >
            {Math.round(doc.previewZoom * 100)}%
          </button>
          <button type="button" className={button} aria-label="Zoom in" title="Zoom in" onClick={doc.onZoomIn}>
            +
          </button>
        </div>
      )}
    </header>
  );
}
