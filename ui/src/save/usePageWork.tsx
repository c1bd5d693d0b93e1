// The window's side of plain copies and page edits: it binds the actions to
// the active tab, holds their dialogs and notices, and answers the commands
// of the menus it serves.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import type { Action, ToolId } from '../model/actions';
import { confirmInShell } from '../dialogs/messages';
import { shortcutLabel } from '../dialogs/platformWords';
import { PasswordDialog } from '../start/PasswordDialog';
import type { PdfDocument } from '../bridge/pdf';
import { insertAfter, mergeFromFile, move, removePage, rotate } from '../pages/edit';
import { PagesSidebar } from '../pages/PagesSidebar';
import { clickPage, keepValid } from '../pages/sidebar';
import { endSessionsOfSavedWork } from '../review/session';
import type { TabSnapshot } from '../tabs/document';
import type { TabsState } from '../tabs/tabs';
import { exportPng, extractDocumentPages, mayOpenPrint, printDocument, saveDocument, type CopyWindow } from './actions';
import type { PendingBlock } from './pending';
import { PendingDialog } from './PendingDialog';
import { PrintDialog, printsVerified } from './PrintDialog';

export const NOTICE_MS = 10_000;

export interface PageWorkProps {
  tabsRef: { current: TabsState };
  setTabs: (change: (s: TabsState) => TabsState) => void;
  working: boolean;
  setWorking: (on: boolean) => void;
  pageCount: number;
  passwordProtect: boolean;
  setTool: (tool: ToolId) => void;
  fail: (text: string) => void;
  /** Apply & verify of the pending regions, and the removal of the checked pages whole. */
  onApply?: () => void;
  onRedactFullPages?: () => void;
  /** Typed form values waiting to be applied are applied first (asked); false: no copy now. */
  settleTypedValues?: () => Promise<boolean>;
}

interface PasswordAsk {
  fileName: string;
  wrong: boolean;
  resolve: (password: string | null) => void;
}

export function usePageWork(props: PageWorkProps) {
  const latest = useRef(props);
  latest.current = props;
  const [pending, setPending] = useState<{ block: PendingBlock; tab: number | null } | null>(null);
  const [printing, setPrinting] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [password, setPassword] = useState<PasswordAsk | null>(null);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const showNotice = useCallback((text: string) => {
    setNotice(text);
    if (noticeTimer.current !== null) clearTimeout(noticeTimer.current);
    noticeTimer.current = setTimeout(() => setNotice(null), NOTICE_MS);
  }, []);
  useEffect(
    () => () => {
      if (noticeTimer.current !== null) clearTimeout(noticeTimer.current);
    },
    [],
  );

  const copyWindow = useCallback((): CopyWindow => {
    const tab = latest.current.tabsRef.current.activeId;
    return {
      doc: () => latest.current.tabsRef.current.active,
      // A change lands only on the tab it was made for, even if the user
      // switched tabs while it was being written.
      // The window's reference to the tabs takes it at once: a flow that goes on after an edit
      // (Save after the typed form values were applied) reads the edited document, not the one before.
      update: (_doc: TabSnapshot, change) => {
        const apply = (s: TabsState) => (s.activeId !== tab || s.active === null ? s : { ...s, active: { ...s.active, ...change(s.active) } });
        latest.current.tabsRef.current = apply(latest.current.tabsRef.current);
        latest.current.setTabs(apply);
      },
      setBusy: (on) => latest.current.setWorking(on),
      showPending: (block) => setPending({ block, tab }),
      notice: showNotice,
      fail: (text) => latest.current.fail(text),
      ask: (text) => confirmInShell(text),
      passwordProtect: () => latest.current.passwordProtect,
      workSaved: (paths) => void endSessionsOfSavedWork(paths),
      settleTypedValues: () => latest.current.settleTypedValues?.() ?? Promise.resolve(true),
    };
  }, [showNotice]);

  // The pending dialog goes when its tab does, or when nothing is pending any more.
  const active = props.tabsRef.current;
  useEffect(() => {
    if (pending !== null && (active.activeId !== pending.tab || (active.active?.regions.length ?? 0) === 0)) setPending(null);
  }, [active, pending]);

  const save = useCallback(() => saveDocument(copyWindow()), [copyWindow]);

  const askPassword = useCallback((fileName: string, wrong: boolean) => new Promise<string | null>((resolve) => setPassword({ fileName, wrong, resolve })), []);

  /** Whether |action| was one of these. */
  const run = useCallback(
    (action: Action): boolean => {
      const w = copyWindow();
      const doc = w.doc();
      const page = (doc?.currentPage ?? 1) - 1;
      switch (action.kind) {
        case 'print':
          if (mayOpenPrint(w)) setPrinting(true);
          return true;
        case 'export_png':
          void exportPng(w, latest.current.pageCount);
          return true;
        case 'extract':
          void extractDocumentPages(w);
          return true;
        case 'rotate':
          void rotate(w, page, action.degrees);
          return true;
        case 'insert_after':
          void insertAfter(w, page);
          return true;
        case 'delete_page':
          void confirmInShell(`Delete page ${page + 1}? This can be undone with ${shortcutLabel('Z')}.`).then((yes) => yes && removePage(w, page));
          return true;
        case 'merge':
          void mergeFromFile(w, askPassword);
          return true;
        default:
          return false;
      }
    },
    [copyWindow, askPassword],
  );

  const doc = props.tabsRef.current.active;
  const dialogs: ReactNode = (
    <>
      {pending !== null && (
        <PendingDialog
          block={pending.block}
          busy={props.working}
          onClose={() => setPending(null)}
          onShowTools={() => {
            setPending(null);
            latest.current.setTool('redact');
          }}
          onApply={
            props.onApply === undefined
              ? undefined
              : () => {
                  setPending(null);
                  latest.current.onApply?.();
                }
          }
        />
      )}
      {printing && doc !== null && (
        <PrintDialog
          pageCount={props.pageCount}
          currentPage={doc.currentPage}
          busy={props.working}
          verified={printsVerified(doc)}
          onPrint={(pages) => {
            const w = copyWindow();
            // Refused by the guard: the pending dialog takes the print dialog's place.
            if ((w.doc()?.regions.length ?? 0) > 0) setPrinting(false);
            return printDocument(w, latest.current.working, pages, latest.current.pageCount);
          }}
          onClose={() => setPrinting(false)}
        />
      )}
      {password !== null && (
        <PasswordDialog
          filename={password.fileName}
          wrong={password.wrong}
          busy={false}
          onSubmit={(text) => {
            setPassword(null);
            password.resolve(text);
          }}
          onCancel={() => {
            setPassword(null);
            password.resolve(null);
          }}
        />
      )}
    </>
  );

  const anchor = useRef<number | null>(null);
  const setSelected = (change: (selected: number[]) => number[]) => {
    const w = copyWindow();
    const current = w.doc();
    if (current !== null) w.update(current, (d) => ({ selected: keepValid(change(d.selected), latest.current.pageCount) }));
  };
  const sidebar = (pdf: PdfDocument | null, goToPage: (page: number) => void): ReactNode => {
    if (doc === null) return null;
    const w = copyWindow();
    const count = props.pageCount;
    return (
      <PagesSidebar
        onRedactFullPages={props.onRedactFullPages}
        pageCount={count}
        selected={doc.selected}
        busy={props.working}
        doc={pdf}
        currentPage={doc.currentPage}
        onGoToPage={goToPage}
        onToggleSelect={(page, shift) =>
          setSelected((selected) => {
            const next = clickPage({ pages: selected, anchor: anchor.current }, page, shift, count);
            anchor.current = next.anchor;
            return next.pages;
          })
        }
        onSetSelection={(pages) => setSelected(() => pages)}
        onRotate={(page, delta) => void rotate(w, page, delta)}
        onDelete={(page) => void removePage(w, page)}
        onMove={(from, to) => void move(w, from, to, count)}
        onInsertAfter={(page) => void insertAfter(w, page)}
        onMerge={() => void mergeFromFile(w, askPassword)}
        onExtract={() => void extractDocumentPages(w)}
      />
    );
  };

  /** The pending-redactions dialog, for flows outside this hook that meet the same guard. */
  const showPending = useCallback((block: PendingBlock) => copyWindow().showPending(block), [copyWindow]);
  return { save, run, dialogs, sidebar, notice, showPending, copyWindow, dialogOpen: pending !== null || printing || password !== null };
}
