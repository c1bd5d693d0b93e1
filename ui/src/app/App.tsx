// The window's root: tabs of documents, the document view with its header and
// status bar, the native menu's commands and the keyboard, and the decision
// what happens to pending work when a tab, the window or the program closes.
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { setUnsavedState } from '../bridge/core';
import { menuSync } from '../bridge/menu';
import { baseName } from '../bridge/paths';
import type { PdfDocument } from '../bridge/pdf';
import { destroyWindow, exitProcess, onCloseRequested, onMenu, onQuitRequested, openHelpPage } from '../bridge/shell';
import type { Unlisten } from '../bridge/invoke';
import { askDiscardAll, confirmCloseWithSave, confirmInShell, showMessageDialog } from '../dialogs/messages';
import { ErrorBox } from '../dialogs/Modal';
import { SettingsDialog } from '../settings/SettingsDialog';
import { anchorProof, outputNameTemplate, preserveMetadata, searchableOutput } from '../settings/stores';
import type { CheckResultView } from '../bridge/check';
import { CheckScreen } from '../check/CheckScreen';
import { BackgroundCheckStrip } from '../check/strip';
import { EmailNotice } from '../email/EmailNotice';
import { withCheckResult, withDocumentChange } from '../open/tabsFor';
import { useOpener } from '../open/useOpener';
import { useDelivery } from '../delivery/useDelivery';
import { usePageWork } from '../save/usePageWork';
import { useProposals } from '../proposals/useProposals';
import { useComments } from '../comments/useComments';
import { AboutDialog } from '../about/AboutDialog';
import { NoticesDialog } from '../about/NoticesDialog';
import { UpdateBar } from '../about/UpdateBar';
import { useUpdates } from '../about/useUpdates';
import { restartProgram } from '../bridge/updates';
import { StartScreen } from '../start/StartScreen';
import { useFolderRun } from '../folder/useFolderRun';
import { windowPlanRun, windowRunDeps, windowWriteManifest } from '../folder/wiring';
import { OutputNameField } from '../find/OutputNameField';
import { useMarking } from '../find/useMarking';
import type { FindState } from '../find/useFind';
import { useNames } from '../names/useNames';
import { useDetect } from '../detect/useDetect';
import { ocrIndexOf, useScan } from '../ocr/useScan';
import { hasOwnAnnotations, ownAnnotationRefs, readOwnAnnotations } from '../edit/annotationPdf';
import { pageClickPoint } from '../edit/placeOnPage';
import { SignaturePanel } from '../edit/SignaturePanel';
import { placeSignature } from '../edit/signatures';
import { useSignatureLibrary } from '../edit/useSignatureLibrary';
import { usePageTools } from '../edit/usePageTools';
import { stepHistory, withUndoStep, type HistoryStep } from '../review/history';
import { offerSessionRestore, saveReviewSession, withRestoredWork } from '../review/session';
import { useReviewAutosave } from '../review/useReviewAutosave';
import type { Rect, TabSnapshot } from '../tabs/document';
import { mayLeave, unsavedFlag } from '../tabs/leave';
import { TabBar } from '../tabs/TabBar';
import {
  anyPending,
  closeStep,
  discardQuestion,
  markCloseRequested,
  neighbourTab,
  newTab,
  noTabs,
  pendingCount,
  removeTab,
  switchTab,
  tabLabels,
  withActiveChange,
  withTabChange,
  type TabsState,
} from '../tabs/tabs';
import { DocumentView, type DocumentViewHandle } from '../view/DocumentView';
import { clampPage } from '../view/layout';
import type { OutlineNode } from '../view/outline';
import { OutlineSidebar } from '../view/OutlineSidebar';
import { StatusBar } from '../view/StatusBar';
import { clampZoom, zoomStepper, type FitMode, type ZoomStepper } from '../view/zoom';
import { isApplePlatform, keyAction, menuAction, type Action, type CommandContext, type PanelId, type ToolId } from './commands';
import { Header } from './Header';
import { NoticeLine } from './NoticeLine';
import { shortcutLabel } from '../dialogs/platformWords';
import { asText, LiveStatusLine, resultTitle, useAnnounced, useLiveStatus } from './liveStatus';
import { ContextMenu, type MenuEntry } from './menus';
import { ToolBar } from './ToolBar';
import { initialToolOptions, type ToolOptions } from './toolOptions';
import { useDocumentTools } from './useDocumentTools';

/** The settings the window holds in its own state, re-read when Settings closes. */
export interface WindowSettings {
  outputNameTemplate: string;
  anchorProof: boolean;
  preserveMetadata: boolean;
}

function readWindowSettings(): WindowSettings {
  return {
    outputNameTemplate: outputNameTemplate.read(),
    anchorProof: anchorProof.read(),
    preserveMetadata: preserveMetadata.read(),
  };
}

interface Failure {
  title: string;
  text: string;
}

type Panels = Record<PanelId | 'signing', boolean>;
const noPanels: Panels = { thumbnails: false, outline: false, form: false, comments: false, signing: false };

export const SELECTION_NOTE_MS = 5000;

function focusInField(): boolean {
  const el = document.activeElement;
  return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement;
}

function selectionHasText(): boolean {
  return (window.getSelection()?.toString() ?? '').trim() !== '';
}

/** Listens to a shell event for the component's lifetime; a bridge that cannot listen is logged once. */
function useShellEvent<T>(subscribe: (handler: (payload: T) => void) => Promise<Unlisten>, handler: (payload: T) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let stop: Unlisten | undefined;
    let live = true;
    subscribe((payload) => latest.current(payload)).then(
      (unlisten) => {
        if (live) stop = unlisten;
        else void unlisten();
      },
      (error: unknown) => console.warn('a window event is not reachable:', error),
    );
    return () => {
      live = false;
      void stop?.();
    };
  }, [subscribe]);
}

// The shell's payload-less events, in the shape the hook listens with.
const closeRequested = (handler: (payload: null) => void) => onCloseRequested(() => handler(null));
const quitRequested = (handler: (payload: null) => void) => onQuitRequested(() => handler(null));

export interface AppProps {
  /** The tabs the window starts with; tests start with documents that already hold pending work. */
  initialTabs?: TabsState;
}

export function App({ initialTabs = noTabs }: AppProps = {}) {
  const [tabs, setTabs] = useState<TabsState>(initialTabs);
  const [restored, setRestored] = useState(false);
  const [opening, setOpening] = useState(false);
  const [openingStatus, setOpeningStatus] = useState<string | null>(null);
  const [working, setWorkingState] = useState(false);
  // Read by answers that arrive between renders (a background Check ending mid-Apply).
  const workingRef = useRef(false);
  const setWorking = useCallback((on: boolean) => {
    workingRef.current = on;
    setWorkingState(on);
  }, []);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState<'about' | 'notices' | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [tool, setTool] = useState<ToolId>('cursor');
  const [toolOptions, setToolOptions] = useState<ToolOptions>(initialToolOptions);
  const [panels, setPanels] = useState<Panels>(noPanels);
  const [loaded, setLoaded] = useState<{ doc: PdfDocument | null; pageCount: number }>({ doc: null, pageCount: 0 });
  const [outline, setOutline] = useState<OutlineNode[] | null>(null);
  const [sizesKnown, setSizesKnown] = useState(0);
  const [note, setNote] = useState<string | null>(null);
  const [contextAt, setContextAt] = useState<{ x: number; y: number } | null>(null);
  const [settings, setSettings] = useState<WindowSettings>(readWindowSettings);
  const view = useRef<DocumentViewHandle>(null);
  const liveStatus = useLiveStatus();
  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;
  const leaving = useRef(false);

  const active = tabs.active;
  // Apply & verify is wired below the page work that offers it.
  const applyRef = useRef<() => void>(() => {});
  const redactPagesRef = useRef<() => void>(() => {});
  const pageWork = usePageWork({
    tabsRef,
    setTabs,
    working,
    setWorking,
    pageCount: loaded.pageCount,
    passwordProtect: toolOptions.passwordProtect,
    setTool,
    fail: (text) => setFailure({ title: 'Veskar', text }),
    onApply: () => applyRef.current(),
    onRedactFullPages: () => redactPagesRef.current(),
  });
  const tools = useDocumentTools({
    copyWindow: pageWork.copyWindow,
    bytes: tabs.active?.pdf.bytes ?? null,
    working,
    pageCount: loaded.pageCount,
    formOpen: panels.form,
    signingOpen: panels.signing,
  });
  const dialogOpen = settingsOpen || aboutOpen !== null || failure !== null || pageWork.dialogOpen || tools.dialogOpen;
  const busy = opening || working;

  const updateActive = useCallback((change: (doc: TabSnapshot) => Partial<TabSnapshot>, forTab?: number | null) => {
    setTabs((s) => withActiveChange(s, change, forTab));
  }, []);

  // ----- review session and undo -----
  useReviewAutosave(active, (hash, pdf) =>
    updateActive((doc) => (doc.pdf === pdf ? { sourceHash: hash } : {})),
  );
  const stepping = useRef(false);
  const stepActiveHistory = useCallback(
    async (step: HistoryStep) => {
      const doc = tabsRef.current.active;
      if (doc === null || stepping.current) return;
      stepping.current = true;
      try {
        const next = await stepHistory(doc, step, hasOwnAnnotations);
        if (next !== null) updateActive((now) => (now === doc ? next : {}));
      } finally {
        stepping.current = false;
      }
    },
    [updateActive],
  );
  const signatures = useSignatureLibrary();
  const [armedSignature, setArmedSignature] = useState<string | null>(null);

  // The core holds back exit requests while anything is unsaved.
  const tellUnsaved = useMemo(() => unsavedFlag((unsaved) => void setUnsavedState(unsaved)), []);
  const pending = pendingCount(tabs);
  // A running folder run counts as unsaved: quitting mid-file would leave an output without its record row.
  const [runsRunning, setRunsRunning] = useState(false);
  useEffect(
    () => tellUnsaved(anyPending({ active: pending.active, parked: pending.parked }) || runsRunning),
    [tellUnsaved, pending.active, pending.parked, runsRunning],
  );

  const documentOpen = active !== null;
  useEffect(() => {
    void menuSync({
      documentOpen,
      tool,
      panels: { thumbnails: panels.thumbnails, outline: panels.outline, form: panels.form, comments: panels.comments },
    });
  }, [documentOpen, tool, panels.thumbnails, panels.outline, panels.form, panels.comments]);

  // A zoom step still waiting belongs to the document it was made on: it is
  // applied to that document before another tab takes its place.
  const stepperRef = useRef<ZoomStepper | null>(null);
  const settled = useCallback((s: TabsState, z: number | null): TabsState => {
    if (z === null || s.active === null) return s;
    return { ...s, active: { ...s.active, scale: z, previewScale: z } };
  }, []);
  const takeZoom = () => stepperRef.current?.takePending() ?? null;

  // ----- opening and tabs -----
  const showDocument = useCallback((next: TabsState | ((s: TabsState) => TabsState), wasRestored: boolean) => {
    setTabs(next);
    setRestored(wasRestored);
    setTool('cursor');
    setToolOptions((o) => ({ ...o, measureMode: 'distance' }));
    setNote(null);
    setContextAt(null);
  }, []);

  // An open looks at the tabs with any waiting zoom step already applied, so
  // the document it parks keeps that step.
  const opened = useOpener({
    tabs: () => {
      const z = takeZoom();
      if (z !== null) setTabs((tabsRef.current = settled(tabsRef.current, z)));
      return tabsRef.current;
    },
    show: (next, wasRestored) => {
      tabsRef.current = next;
      showDocument(next, wasRestored);
    },
    setOpening,
    working: () => workingRef.current,
    openingStatus: setOpeningStatus,
    showError: (title, text) => setFailure({ title, text }),
    review: {
      readOwnAnnotations,
      // The saved review of exactly these bytes comes back into the tab the open made.
      // The tabs the opener reads next must hold it at once: a Check tab opened right
      // after the restore would otherwise be made from the tabs without it, and drop it.
      offerSessionRestore: async (bytes, path) => {
        const offer = await offerSessionRestore({ path, bytes });
        setTabs((tabsRef.current = withDocumentChange(tabsRef.current, path, (doc) => withRestoredWork(doc, offer))));
        if (offer.warning !== null) {
          setNote(offer.warning);
          liveStatus.announce(offer.warning);
        }
      },
    },
  });
  const { opener, dropBackground } = opened;

  const pickAndOpen = useCallback(() => {
    if (opening) return;
    void opener.openViaPicker();
  }, [opening, opener]);

  // Find as the result panel fills it with what a box of the last delivery removed.
  const findRef = useRef<FindState | null>(null);
  const delivery = useDelivery({
    tabsRef,
    activeId: tabs.activeId,
    updateTab: (id, change) => setTabs((s) => (tabsRef.current = withTabChange(s, id, change))),
    setWorking,
    setStatus: setNote,
    onPublished: () => setTool('cursor'),
    readSettings: () => ({
      drawBox: toolOptions.look === 'black',
      anchorTsaUrl: settings.anchorProof ? toolOptions.timestampServer : null,
      preserveMetadata: settings.preserveMetadata,
      removeLabels: toolOptions.removeBookmarks,
      encrypt: toolOptions.passwordProtect,
      password: toolOptions.exportPassword,
      searchable: searchableOutput.read(),
    }),
    outputNameTemplate: settings.outputNameTemplate,
    goToPage: (n) => view.current?.goToPage(n),
    fillFind: (query, page) => {
      const find = findRef.current;
      if (find === null) return;
      find.setQuery(query);
      find.openFind();
      view.current?.goToPage(page + 1);
    },
  });
  const pickVerify = delivery.verify;
  const proposals = useProposals({
    tabsRef,
    setTabs,
    working,
    applyPending: delivery.flow.applyPending,
    openFile: opener.openFile,
  });
  applyRef.current = delivery.applyPending;
  redactPagesRef.current = delivery.redactFullPages;

  const selectTab = useCallback(
    (id: number) => {
      if (busy || id === tabsRef.current.activeId) return;
      const leftDoc = tabsRef.current.active;
      const switched = switchTab(settled(tabsRef.current, takeZoom()), id, { busy });
      if (switched === null) return;
      if (leftDoc !== null) void saveReviewSession(leftDoc, undefined, leftDoc.sourceHash);
      showDocument(switched.state, switched.restored !== null);
    },
    [busy, showDocument, settled],
  );

  const closeTab = useCallback(
    (id: number, force = false) => {
      const state = tabsRef.current;
      const step = closeStep(state, id, busy, force);
      if (step.kind === 'ignore') return;
      if (step.kind === 'stop-run') {
        step.batch.cancel?.();
        setTabs(markCloseRequested(state, id));
        return;
      }
      const remove = (path: string | null) => {
        const now = tabsRef.current;
        if (!now.order.includes(id)) return;
        if (path !== null) dropBackground(path);
        if (id !== now.activeId) return setTabs((tabsRef.current = removeTab(now, id).state));
        const closed = removeTab(settled(now, takeZoom()), id);
        tabsRef.current = closed.state;
        showDocument(closed.state, closed.restored !== null);
      };
      if (step.kind === 'ask') void confirmInShell(discardQuestion(step.fileName)).then((yes) => yes && remove(step.path));
      else remove(step.path);
    },
    [busy, showDocument, settled, dropBackground],
  );

  // ----- folder runs -----
  const mayLeaveRuns = useRef<() => Promise<boolean>>(async () => true);
  const pageAfterOpen = useRef<number | null>(null);
  const folder = useFolderRun({
    tabsRef,
    openBatchTab: (batch) => {
      const leftDoc = tabsRef.current.active;
      const made = newTab(settled(tabsRef.current, takeZoom()));
      const next = { ...made.state, batches: new Map(made.state.batches).set(made.id, batch) };
      if (leftDoc !== null) void saveReviewSession(leftDoc, undefined, leftDoc.sourceHash);
      tabsRef.current = next;
      showDocument(next, false);
      return made.id;
    },
    updateBatchTab: (id, change) =>
      setTabs((s) => {
        const batch = s.batches.get(id);
        if (batch === undefined) return s;
        const next = { ...s, batches: new Map(s.batches).set(id, { ...batch, ...change }) };
        tabsRef.current = next;
        return next;
      }),
    closeTab: (id, force) => closeTab(id, force),
    mayRunUnencrypted: () => delivery.flow.refuseEncryptedFolderRun(),
    encryptOutput: () => toolOptions.passwordProtect,
    template: () => settings.outputNameTemplate,
    openFile: (path, page) => {
      pageAfterOpen.current = page ?? null;
      void opener.openFile(path);
    },
    verifyManifest: (path) => delivery.verifyManifest(path),
    planRun: windowPlanRun(() => settings.outputNameTemplate),
    runDeps: windowRunDeps,
    writeBatchManifest: windowWriteManifest,
  });
  mayLeaveRuns.current = folder.mayLeave;
  useEffect(() => setRunsRunning(folder.anyRunning), [folder.anyRunning]);
  useEffect(() => {
    const page = pageAfterOpen.current;
    if (page === null || loaded.doc === null || loaded.pageCount === 0) return;
    pageAfterOpen.current = null;
    view.current?.goToPage(Math.min(page + 1, loaded.pageCount));
  }, [loaded.doc, loaded.pageCount]);

  // ----- leaving -----
  const mayLeaveNow = useCallback(
    () =>
      mayLeave(pendingCount(tabsRef.current), {
        askDiscardAll,
        confirmCloseWithSave: () => confirmCloseWithSave(pageWork.save),
      }),
    [pageWork.save],
  );
  const leave = useCallback(
    async (end: () => Promise<void>) => {
      if (leaving.current) return;
      leaving.current = true;
      try {
        if ((await mayLeaveRuns.current()) && (await mayLeaveNow())) await end();
      } catch (error) {
        console.warn('the window could not close:', error);
      } finally {
        leaving.current = false;
      }
    },
    [mayLeaveNow],
  );
  const quit = useCallback(() => void leave(() => exitProcess(0)), [leave]);
  // A restart after an update asks about pending work as quitting does.
  const restart = useCallback(() => void leave(restartProgram), [leave]);
  const updates = useUpdates(liveStatus.announce);
  useShellEvent(closeRequested, () => void leave(destroyWindow));
  useShellEvent(quitRequested, quit);

  // ----- zoom and navigation -----
  const previewRef = useRef(active?.previewScale ?? 1.2);
  previewRef.current = active?.previewScale ?? 1.2;
  const applyZoom = useCallback(
    (z: number, forTab?: number | null) => updateActive(() => ({ scale: z, previewScale: z }), forTab),
    [updateActive],
  );
  const stepper = useMemo(
    () =>
      zoomStepper(
        () => previewRef.current,
        (z) => updateActive(() => ({ previewScale: z })),
        (z) => applyZoom(z),
      ),
    [updateActive, applyZoom],
  );
  stepperRef.current = stepper;
  useEffect(() => () => stepper.cancel(), [stepper]);
  const fit = useCallback(
    (mode: FitMode) => {
      const z = view.current?.fitZoom(mode);
      if (z !== null && z !== undefined) {
        stepper.cancel();
        applyZoom(z);
      }
    },
    [applyZoom, stepper],
  );
  const actualSize = useCallback(() => {
    stepper.cancel();
    applyZoom(1);
  }, [applyZoom, stepper]);

  const goToPage = useCallback((n: number) => view.current?.goToPage(n), []);

  const ocrWords = active?.ocrWordsByPage;
  const ocrIndex = useMemo(() => ocrIndexOf(ocrWords), [ocrWords]);
  const scan = useScan({ active, updateActive, working, defaultCode: toolOptions.defaultCode, toRedact: () => setTool('redact') });
  const detect = useDetect({ bytes: active?.pdf.bytes ?? null, working, flow: delivery.flow });
  const marking = useMarking({
    ocrIndex,
    active,
    activeId: tabs.activeId,
    updateActive,
    tool,
    toCursor: useCallback(() => setTool('cursor'), []),
    defaultCode: toolOptions.defaultCode,
    onDefaultCode: useCallback((code: string | null) => setToolOptions((o) => ({ ...o, defaultCode: code })), []),
    onApply: delivery.applyPending,
    working,
    showMatch: useCallback((n: number, box?: Rect) => view.current?.showMatch(n, box), []),
    goToPage,
    doc: loaded.doc,
  });
  findRef.current = marking.find;
  const names = useNames({
    tabsRef,
    flow: delivery.flow,
    find: marking.find,
    working,
    setWorking,
    showPending: pageWork.showPending,
    showPlanned: marking.showPlanned,
    outputNameTemplate: settings.outputNameTemplate,
  });

  const pageTools = usePageTools({
    active,
    updateActive,
    tool,
    options: toolOptions,
    onOptions: useCallback((change: Partial<ToolOptions>) => setToolOptions((o) => ({ ...o, ...change })), []),
  });
  const pageLayers = useMemo(() => pageTools.withTools(marking.pageLayers), [pageTools.withTools, marking.pageLayers]);

  const comments = useComments({
    bytes: active?.pdf.bytes ?? null,
    path: active?.pdf.path ?? null,
    panelOpen: panels.comments,
    showPanel: useCallback(() => setPanels((p) => ({ ...p, comments: true })), []),
    goToPage,
  });

  const noteTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const selectAll = useCallback(() => {
    const done = view.current?.selectAllInView();
    if (!done) return;
    const { range, pageCount } = done;
    if (range.first === 1 && range.last === pageCount) return;
    setNote(`Selected text on pages ${range.first}\u2013${range.last} of ${pageCount} (the pages currently in view)`);
    if (noteTimer.current !== null) clearTimeout(noteTimer.current);
    noteTimer.current = setTimeout(() => setNote(null), SELECTION_NOTE_MS);
  }, []);
  useEffect(() => () => {
    if (noteTimer.current !== null) clearTimeout(noteTimer.current);
  }, []);

  const copy = useCallback(() => {
    if (selectionHasText()) document.execCommand('copy');
  }, []);

  const togglePanel = useCallback((panel: keyof Panels) => setPanels((p) => ({ ...p, [panel]: !p[panel] })), []);

  const save = pageWork.save;

  // ----- commands -----
  const run = useCallback(
    (action: Action) => {
      const pageCount = loaded.pageCount;
      const current = active?.currentPage ?? 1;
      if (pageWork.run(action)) return;
      switch (action.kind) {
        case 'open':
          return pickAndOpen();
        case 'save':
          return void save();
        case 'verify':
          return pickVerify();
        case 'select_all':
          return selectAll();
        case 'tool':
          return setTool(action.tool);
        case 'panel':
          return togglePanel(action.panel);
        case 'sign_pades':
          return togglePanel('signing');
        case 'zoom':
          if (action.op === 'in' || action.op === 'out') return stepper.step(action.op === 'in' ? 1 : -1);
          if (action.op === 'actual') return actualSize();
          return fit(action.op === 'fit' ? 'page' : 'width');
        case 'settings':
          return setSettingsOpen(true);
        case 'proposals':
          return proposals.open();
        case 'about':
          return setAboutOpen('about');
        case 'help':
        case 'help_security':
          return void openHelpPage(action.kind === 'help' ? 'help' : 'security').catch((error: unknown) =>
            showMessageDialog(`Could not open the help page: ${error instanceof Error ? error.message : String(error)}`),
          );
        case 'quit':
          return quit();
        case 'tab': {
          const next = neighbourTab(tabsRef.current, action.step);
          if (next !== null) selectTab(next);
          return;
        }
        case 'page': {
          const to = { first: 1, last: pageCount, previous: current - 1, next: current + 1 }[action.to];
          return goToPage(clampPage(to, pageCount));
        }
        case 'find':
        case 'find_next':
        case 'find_prev':
          return marking.runFind(action.kind);
        case 'detect_pii':
          return void detect.start();
        case 'escape':
          return contextAt !== null ? setContextAt(null) : marking.runFind('close');
        case 'undo':
        case 'redo':
          if (busy || dialogOpen) return;
          return void stepActiveHistory(action.kind);
        default:
          // The features behind the other commands add themselves here.
          return;
      }
    },
    [loaded.pageCount, active, pageWork, pickAndOpen, save, pickVerify, proposals.open, selectAll, togglePanel, stepper, actualSize, fit, quit, selectTab, goToPage, marking, contextAt, busy, dialogOpen, stepActiveHistory, detect],
  );

  const context = (): CommandContext => ({
    hasDocument: active !== null,
    opening,
    working,
    dialogOpen: dialogOpen || names.dialogOpen,
    verifying: delivery.verifying,
    detectingPii: detect.detecting,
    focusInField: focusInField(),
    pageCount: loaded.pageCount,
    pageSizeKnown: active !== null && sizesKnown >= active.currentPage,
    hasMatches: marking.find.matches.length > 0,
    tabCount: tabs.order.length,
  });
  const contextRef = useRef(context);
  contextRef.current = context;
  const runRef = useRef(run);
  runRef.current = run;

  // The "More" entries that the menu bar also has run under the menu bar's conditions.
  const runMenu = useCallback((id: string) => {
    const action = menuAction(id, contextRef.current());
    if (action !== null) runRef.current(action);
  }, []);
  useShellEvent(onMenu, runMenu);

  const findOpenRef = useRef(false);
  findOpenRef.current = marking.find.open;
  const apple = useMemo(() => isApplePlatform(navigator.platform ?? '', navigator.userAgent), []);
  const contextOpen = contextAt !== null;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const action = keyAction(event, { ...contextRef.current(), apple, contextMenuOpen: contextOpen, findOpen: findOpenRef.current });
      if (action === null) return;
      event.preventDefault();
      runRef.current(action);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [apple, contextOpen]);

  useAnnounced(scan.status, asText, liveStatus.announce);
  useAnnounced(marking.status, asText, liveStatus.announce);
  useAnnounced(openingStatus, asText, liveStatus.announce);
  useAnnounced(delivery.result, (shown) => resultTitle(shown.summary), liveStatus.announce);
  useAnnounced(active?.emlNotice, asText, liveStatus.announce);

  // ----- rendering -----
  const selectionEntries = (): MenuEntry[] => {
    const hasText = selectionHasText();
    return [
      { label: 'Copy', onChoose: copy, disabled: !hasText, title: `Copy (${shortcutLabel('C')})` },
      names.replaceSelectionEntry(hasText),
      { label: 'Select all text', onChoose: selectAll, title: `Select all text on the pages currently in view (${shortcutLabel('A')}) \u2014 scroll to select more` },
    ];
  };
  const more = (): MenuEntry[] => [
    {
      label: delivery.verifying ? 'Checking\u2026' : 'Check a redacted PDF\u2026',
      onChoose: pickVerify,
      title: 'Open a redacted PDF and check its embedded audit report',
      disabled: delivery.verifying,
    },
    ...(active === null
      ? []
      : [
          { label: 'Page thumbnails', onChoose: () => togglePanel('thumbnails'), checked: panels.thumbnails },
          { label: 'Outline', onChoose: () => togglePanel('outline'), checked: panels.outline },
          { label: 'Form fields', onChoose: () => togglePanel('form'), checked: panels.form },
          { label: 'Comments', onChoose: () => togglePanel('comments'), checked: panels.comments },
          { label: 'Sign document (PAdES)', onChoose: () => togglePanel('signing'), checked: panels.signing },
          ...selectionEntries(),
          { label: 'Print\u2026', onChoose: () => runMenu('print') },
          { label: 'Bates numbering\u2026', onChoose: tools.openBates, title: 'Stamp sequential production numbers onto every page, before sealing' },
          {
            label: 'Export as PNG\u2026',
            onChoose: () => runMenu('export_png'),
            title: 'Export pages as PNG images \u2014 the pages selected in the Pages panel, or the whole document',
          },
        ]),
    { label: 'About Veskar\u2026', onChoose: () => runMenu('about') },
  ];

  // With the Sign tool and a signature armed, a click on a page places it there.
  const placeArmedSignature = (event: ReactMouseEvent) => {
    const signature = signatures.saved.find((s) => s.id === armedSignature);
    if (tool !== 'signature' || signature === undefined || loaded.doc === null || busy) return;
    const width = toolOptions.signatureWidth;
    pageClickPoint(loaded.doc, event.target, event.clientX, event.clientY).then(
      (click) => {
        if (click === null) return;
        const placed = placeSignature(signature, click.page, click.point, width, crypto.randomUUID());
        updateActive((doc) => withUndoStep(doc, { placedSigs: [...doc.placedSigs, placed] }));
      },
      (error: unknown) => console.warn('the signature could not be placed:', error),
    );
  };

  const onContextMenu = (event: ReactMouseEvent) => {
    if (active === null) return;
    event.preventDefault();
    setContextAt({ x: event.clientX, y: event.clientY });
  };

  const labels = tabLabels(tabs);
  const checkOrFolder = tabs.activeId !== null && active === null;
  const activeCheck = tabs.activeId === null ? undefined : tabs.checks.get(tabs.activeId);
  const activeFolder = active === null && tabs.activeId !== null ? folder.screenFor(tabs.activeId) : null;
  const backgroundCheck = active === null || active.result !== null ? undefined : opened.background.get(active.pdf.path);

  return (
    <main className="flex h-screen flex-col bg-neutral-100 text-neutral-900">
      <LiveStatusLine status={liveStatus} />
      <Header
        opening={opening}
        openingStatus={openingStatus}
        onOpen={pickAndOpen}
        more={more}
        doc={
          active === null
            ? null
            : {
                fileName: baseName(active.pdf.path),
                path: active.pdf.path,
                currentPage: active.currentPage,
                pageCount: loaded.pageCount,
                previewZoom: active.previewScale,
                tool,
                working,
                findOpen: marking.find.open,
                canUndo: active.hist.past.length > 0,
                canRedo: active.hist.future.length > 0,
                onTool: setTool,
                onFind: () => runMenu('find'),
                onUndo: () => runMenu('undo'),
                onRedo: () => runMenu('redo'),
                onSave: () => void save(),
                onGo: goToPage,
                onZoomIn: () => stepper.step(1),
                onZoomOut: () => stepper.step(-1),
                onActualSize: actualSize,
              }
        }
      />
      <TabBar tabs={labels} onSelect={selectTab} onClose={(id) => closeTab(id)} onOpen={pickAndOpen} disabled={busy} />
      {active !== null && (
        <ToolBar
          tool={tool}
          options={toolOptions}
          onOptions={(change) => setToolOptions((o) => ({ ...o, ...change }))}
          anchorProof={settings.anchorProof}
          onAnchorProof={(on) => {
            anchorProof.write(on);
            setSettings((s) => ({ ...s, anchorProof: on }));
          }}
          preserveMetadata={settings.preserveMetadata}
          onPreserveMetadata={(on) => {
            preserveMetadata.write(on);
            setSettings((s) => ({ ...s, preserveMetadata: on }));
          }}
          regionCount={active.regions.length}
          measurementCount={active.measurements.length}
          measureParts={pageTools.measureParts}
          redactParts={{
            ...marking.redactParts,
            flows: (
              <>
                {names.toolbarButton}
                {scan.button}
                {detect.button}
              </>
            ),
            name: (
              <OutputNameField
                template={settings.outputNameTemplate}
                onChange={(template) => setSettings((s) => ({ ...s, outputNameTemplate: template }))}
                sourceName={baseName(active.pdf.path)}
              />
            ),
          }}
        />
      )}
      {marking.findBar}
      {active !== null && names.replaceRow}
      {comments.banner}
      {active?.emlNotice != null && <EmailNotice text={active.emlNotice} onDismiss={() => updateActive(() => ({ emlNotice: null }))} />}
      <NoticeLine reserve={active !== null && delivery.result === null}>
        {active !== null && delivery.result === null && backgroundCheck !== undefined && !backgroundCheck.dismissed && (
          <BackgroundCheckStrip
            entry={backgroundCheck}
            onShowDetails={() => opener.openCheckTab(active.pdf.path, backgroundCheck.result)}
            onDismiss={() => opened.dismissBackground(active.pdf.path)}
          />
        )}
        {updates.notice !== null && <UpdateBar updates={updates} onRestart={restart} />}
      </NoticeLine>
      {active !== null && delivery.panel}
      <div className="flex min-h-0 flex-1">
        {active !== null && panels.thumbnails && pageWork.sidebar(loaded.doc, goToPage)}
        {active !== null && panels.outline && (
          <OutlineSidebar outline={outline} currentPage={active.currentPage} onJump={(index) => goToPage(index + 1)} />
        )}
        <div className="min-w-0 flex-1" onContextMenu={onContextMenu} onClick={placeArmedSignature}>
          {active !== null ? (
            <DocumentView
              key={tabs.activeId}
              ref={view}
              bytes={active.pdf.bytes}
              zoom={active.scale}
              previewZoom={active.previewScale}
              currentPage={active.currentPage}
              restored={restored}
              onDocument={(doc, pageCount) => {
                setLoaded({ doc, pageCount });
                if (doc === null) setSizesKnown(0);
              }}
              onOutline={setOutline}
              canvasHides={active.hadAnnotations || active.annotations.length > 0 ? ownAnnotationRefs : undefined}
              onSizesKnown={setSizesKnown}
              onCurrentPage={(page) => updateActive(() => ({ currentPage: page }), tabs.activeId)}
              onFitWidth={(z) => applyZoom(clampZoom(z), tabs.activeId)}
              pageLayers={(p) => (
                <>
                  {pageLayers(p)}
                  {comments.layer(p)}
                </>
              )}
            />
          ) : activeCheck !== undefined && tabs.activeId !== null ? (
            <CheckScreen
              key={tabs.activeId}
              path={activeCheck.path}
              result={activeCheck.result as CheckResultView | null}
              onResult={(result) => setTabs((s) => withCheckResult(s, tabs.activeId!, result))}
              onOpenInEdit={(path) => void opener.openInEditFrom(tabs.activeId!, path)}
              onCheckAnother={() => void opener.checkAnother()}
              isApple={apple}
            />
          ) : checkOrFolder ? (
            activeFolder
          ) : (
            <StartScreen onOpen={pickAndOpen} onVerify={pickVerify} onBatch={folder.startFolderRun} />
          )}
        </div>
        {active !== null && marking.regionsPanel}
        {tools.formPanel}
        {tools.signingPanel}
        {active !== null && comments.panel}
        {active !== null && tool === 'signature' && (
          <aside className="w-72 overflow-auto border-l border-neutral-300 bg-white">
            <SignaturePanel
              saved={signatures.saved}
              onSavedChange={signatures.setSaved}
              armedId={armedSignature}
              onArm={setArmedSignature}
              widthPt={toolOptions.signatureWidth}
              onWidthPt={(signatureWidth) => setToolOptions((o) => ({ ...o, signatureWidth }))}
              remember={signatures.remember}
              onRemember={signatures.setRemember}
              storageError={signatures.error}
            />
          </aside>
        )}
      </div>
      {active !== null && (
        <StatusBar
          fileName={baseName(active.pdf.path)}
          path={active.pdf.path}
          currentPage={active.currentPage}
          pageCount={loaded.pageCount}
          zoomPercent={Math.round(active.previewScale * 100)}
          regions={active.regions.length}
          annotations={active.annotations.length}
          note={note ?? pageWork.notice}
          findStatus={marking.status}
          onShowPending={() => setTool('redact')}
        />
      )}
      <ContextMenu at={contextAt} entries={selectionEntries().map((e) => (e.label === 'Select all text' ? { ...e, label: 'Select all' } : e))} onClose={() => setContextAt(null)} />
      {settingsOpen && (
        <SettingsDialog
          onClose={() => {
            setSettingsOpen(false);
            setSettings(readWindowSettings());
          }}
        />
      )}
      {marking.dialogs}
      {names.dialogs}
      {scan.dialog}
      {detect.dialog}
      {opened.dialog}
      {delivery.dialog}
      {proposals.dialog}
      {aboutOpen === 'about' && (
        <AboutDialog updates={updates} onRestart={restart} onNotices={() => setAboutOpen('notices')} onClose={() => setAboutOpen(null)} />
      )}
      {aboutOpen === 'notices' && <NoticesDialog onClose={() => setAboutOpen(null)} />}
      {folder.dialogs}
      {pageWork.dialogs}
      {tools.batesDialog}
      {failure !== null && <ErrorBox title={failure.title} text={failure.text} onClose={() => setFailure(null)} />}
    </main>
  );
}
