// Name lists and replace in the window: the Redact bar's "Redact name list…",
// the find bar's replace row and "Replace selected text…", bound to the active
// tab and to the one removal pipeline of the delivery flow.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { MenuEntry } from '../model/menu';
import type { ApplyFlow } from '../delivery/apply';
import { showMessageDialog } from '../dialogs/messages';
import { ocrIndexOf } from '../ocr/useScan';
import type { FindState } from '../find/useFind';
import { pendingBlock, type PendingBlock } from '../save/pending';
import type { TabsState } from '../tabs/tabs';
import { NameListDialog } from './NameListDialog';
import { ReplaceRow } from './ReplaceRow';
import { ReplaceSelectionDialog } from './ReplaceSelectionDialog';
import { applyNameList, replaceAll, replaceSelection, searchNameList, type NamesServices } from './run';
import { NO_SELECTION, selectionInfo, type SelectionInfo } from './selection';
import { windowNamesServices } from './window';

export interface NamesHost {
  tabsRef: { current: TabsState };
  flow: Pick<ApplyFlow, 'removeAndStamp' | 'refuseEncryptedRemoval' | 'layerPagesFor'>;
  find: FindState;
  working: boolean;
  setWorking(on: boolean): void;
  showPending(block: PendingBlock): void;
  showPlanned: NamesServices['showPlanned'];
  outputNameTemplate: string;
}

export function useNames(host: NamesHost) {
  const latest = useRef(host);
  latest.current = host;
  const [nameList, setNameList] = useState(false);
  const [selected, setSelected] = useState<SelectionInfo | null>(null);
  const [replacement, setReplacement] = useState('');
  const [busy, setBusy] = useState(false);

  const services = useMemo(() => {
    const active = () => latest.current.tabsRef.current.active;
    return windowNamesServices({
      flow: {
        removeAndStamp: (request) => latest.current.flow.removeAndStamp(request),
        refuseEncryptedRemoval: () => latest.current.flow.refuseEncryptedRemoval(),
        layerPagesFor: (regions) => latest.current.flow.layerPagesFor(regions),
      },
      document: () => active()?.pdf ?? null,
      // The words a scan recognised, exactly as Find searches them.
      ocrIndex: () => {
        const index = ocrIndexOf(active()?.ocrWordsByPage);
        return index.size > 0 ? index : undefined;
      },
      placedSignatures: () => active()?.placedSigs ?? [],
      pendingRegions: () => active()?.regions.length ?? 0,
      showPending: () => {
        const block = pendingBlock(active()?.regions.length ?? 0, 'save');
        if (block !== null) latest.current.showPending(block);
      },
      outputNameTemplate: () => latest.current.outputNameTemplate,
      showPlanned: (regions) => latest.current.showPlanned(regions),
    });
  }, []);

  // Runs one flow at a time, with the window marked busy while it lasts.
  const running = useRef(false);
  const exclusive = useCallback(async <T,>(work: () => Promise<T>): Promise<T | null> => {
    if (running.current || latest.current.working) return null;
    running.current = true;
    setBusy(true);
    latest.current.setWorking(true);
    try {
      return await work();
    } finally {
      running.current = false;
      setBusy(false);
      latest.current.setWorking(false);
    }
  }, []);

  // A click clears the page's selection before a menu item sees it; the
  // selection as it was when the pointer went down is kept for the item.
  const lastSelection = useRef<SelectionInfo | null>(null);
  useEffect(() => {
    // A right-click's own menu event may come after the web view collapsed
    // the selection: what the button press saw is not thrown away then.
    const keep = (event: Event) => {
      const info = selectionInfo();
      if (info !== null || event.type !== 'contextmenu') lastSelection.current = info;
    };
    document.addEventListener('pointerdown', keep, true);
    document.addEventListener('contextmenu', keep, true);
    return () => {
      document.removeEventListener('pointerdown', keep, true);
      document.removeEventListener('contextmenu', keep, true);
    };
  }, []);

  const openReplaceSelection = useCallback(() => {
    const info = selectionInfo() ?? lastSelection.current;
    if (info === null) void showMessageDialog(NO_SELECTION);
    else setSelected(info);
  }, []);

  // Another tab: a dialog about the previous document goes.
  const activeId = host.tabsRef.current.activeId;
  useEffect(() => {
    setNameList(false);
    setSelected(null);
  }, [activeId]);

  const { find } = host;
  const textCount = find.matches.filter((m) => m.source === 'text').length;
  const replaceRow: ReactNode = find.open ? (
    <ReplaceRow
      value={replacement}
      onChange={setReplacement}
      count={textCount}
      busy={busy}
      blocked={host.working}
      onReplaceAll={() => void exclusive(() => replaceAll(services, find, replacement))}
    />
  ) : null;

  const dialogs: ReactNode = (
    <>
      {nameList && (
        <NameListDialog
          busy={busy}
          onCancel={() => setNameList(false)}
          onSearch={(terms, options) => searchNameList(services, terms, options)}
          onApply={(matches, terms, options) =>
            void exclusive(() => applyNameList(services, matches, terms, options)).then((outcome) => {
              if (outcome === 'done') setNameList(false);
            })
          }
        />
      )}
      {selected !== null && (
        <ReplaceSelectionDialog
          selectedText={selected.text}
          busy={busy}
          onCancel={() => setSelected(null)}
          onReplace={(text) => {
            const info = selected;
            setSelected(null);
            void exclusive(() => replaceSelection(services, info, text));
          }}
        />
      )}
    </>
  );

  return {
    toolbarButton: (
      <button
        type="button"
        className="rounded border border-neutral-300 px-2 py-0.5 hover:bg-neutral-100 disabled:opacity-50"
        title="Remove every born-digital occurrence of a supplied list of names, then verify"
        disabled={host.working}
        onClick={() => setNameList(true)}
      >
        Redact name list…
      </button>
    ),
    replaceRow,
    dialogs,
    dialogOpen: nameList || selected !== null,
    replaceSelectionEntry: (hasText: boolean): MenuEntry => ({
      label: 'Replace selected text…',
      onChoose: openReplaceSelection,
      disabled: !hasText,
      title: 'Remove the selected word/line through the verified redaction engine, then stamp a replacement in Helvetica',
    }),
  };
}
