// The window's root: the composition of its parts. The documents (tabs,
// opening, zoom, undo), the features' hooks, the window's ends (pending work
// when a tab, the window or the program closes) and its commands (menus and
// keys) each live in a hook of their own; this component holds the window's
// state they share and draws the header, the tool bar, the page area with its
// side panels, the status bar and the dialogs.
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { menuSync } from '../bridge/menu';
import { baseName } from '../bridge/paths';
import type { PdfDocument } from '../bridge/pdf';
import { openHelpPage } from '../bridge/shell';
import { showMessageDialog } from '../dialogs/messages';
import { ErrorBox } from '../dialogs/Modal';
import { SettingsDialog } from '../settings/SettingsDialog';
import { ConnectAiPane } from '../proposals/ConnectAiPane';
import { anchorProof, outputNameTemplate, preserveMetadata, searchableOutput } from '../settings/stores';
import type { CheckResultView } from '../bridge/check';
import { CheckScreen } from '../check/CheckScreen';
import { BackgroundCheckStrip } from '../check/strip';
import { EmailNotice } from '../email/EmailNotice';
import { withCheckResult } from '../open/tabsFor';
import { useDelivery } from '../delivery/useDelivery';
import { usePageWork } from '../save/usePageWork';
import { useProposals } from '../proposals/useProposals';
import { useComments } from '../comments/useComments';
import { AboutDialog } from '../about/AboutDialog';
import { NoticesDialog } from '../about/NoticesDialog';
import { UpdateBar } from '../about/UpdateBar';
import { useUpdates } from '../about/useUpdates';
import { StartScreen } from '../start/StartScreen';
import { useFolderRun } from '../folder/useFolderRun';
import { useManifestVerify } from '../folder/ManifestVerifyDialog';
import { windowPlanRun, windowRunDeps, windowWriteManifest } from '../folder/wiring';
import { OutputNameField } from '../find/OutputNameField';
import { useMarking } from '../find/useMarking';
import type { FindState } from '../find/useFind';
import { useNames } from '../names/useNames';
import { useDetect } from '../detect/useDetect';
import { ocrIndexOf, useScan } from '../ocr/useScan';
import { ownAnnotationRefs } from '../edit/annotationPdf';
import { usePageTools } from '../edit/usePageTools';
import { saveReviewSession } from '../review/session';
import { useReviewAutosave } from '../review/useReviewAutosave';
import type { Rect } from '../tabs/document';
import { TabBar } from '../tabs/TabBar';
import { neighbourTab, newTab, noTabs, tabLabels, withTabChange, type TabsState } from '../tabs/tabs';
import { DocumentView, type DocumentViewHandle } from '../view/DocumentView';
import { clampPage } from '../view/layout';
import type { OutlineNode } from '../view/outline';
import { OutlineSidebar } from '../view/OutlineSidebar';
import { StatusBar } from '../view/StatusBar';
import { clampZoom } from '../view/zoom';
import type { ToolId } from './commands';
import { Header } from './Header';
import { NoticeLine } from './NoticeLine';
import { asText, LiveStatusLine, resultTitle, useAnnounced, useLiveStatus } from './liveStatus';
import { ContextMenu } from './menus';
import { ToolBar } from './ToolBar';
import { initialToolOptions, type ToolOptions } from '../edit/toolOptions';
import { useDocumentTools } from './useDocumentTools';
import { moreEntries, noPanels, type Panels } from './moreMenu';
import { useCommands } from './useCommands';
import { useDocuments, useHistoryStep, useTabsState } from './useDocuments';
import { useSelection } from './useSelection';
import { useSignaturePlacement } from './useSignaturePlacement';
import { useWindowExit } from './useWindowExit';
import { settled, useZoom } from './useZoom';
import { errorText } from '../dialogs/errorText';

/** The settings the window holds in its own state, re-read when Settings closes. */

// The row of the page and its side panels (see where it is drawn).
const sidePanelRow =
  'flex min-h-0 flex-1 overflow-x-auto overflow-y-hidden [&>aside]:min-w-24 [&>aside]:shrink [&>aside]:overflow-y-auto [&>aside]:wrap-anywhere';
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

function focusInField(): boolean {
  const el = document.activeElement;
  return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement;
}

export interface AppProps {
  /** The tabs the window starts with; tests start with documents that already hold pending work. */
  initialTabs?: TabsState;
}

export function App({ initialTabs = noTabs }: AppProps = {}) {
  // ----- window state -----
  const tabsHold = useTabsState(initialTabs);
  const { tabs, setTabs, tabsRef, updateActive } = tabsHold;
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
  const [outline, setOutline] = useState<OutlineNode[] | null | 'loading'>(null);
  const [sizesKnown, setSizesKnown] = useState(0);
  const [note, setNote] = useState<string | null>(null);
  const [contextAt, setContextAt] = useState<{ x: number; y: number } | null>(null);
  const [settings, setSettings] = useState<WindowSettings>(readWindowSettings);
  const view = useRef<DocumentViewHandle>(null);
  const liveStatus = useLiveStatus();
  const active = tabs.active;
  const goToPage = useCallback((n: number) => view.current?.goToPage(n), []);
  const togglePanel = useCallback((panel: keyof Panels) => setPanels((p) => ({ ...p, [panel]: !p[panel] })), []);

  // ----- documents: tabs, opening, zoom, undo -----
  const zoom = useZoom(view, active?.previewScale, updateActive);
  const documents = useDocuments({
    tabs: tabsHold,
    working,
    workingRef,
    takeZoom: zoom.takeZoom,
    onShow: useCallback(() => {
      setTool('cursor');
      setToolOptions((o) => ({ ...o, measureMode: 'distance' }));
      setNote(null);
      setContextAt(null);
    }, []),
    showError: (title, text) => setFailure({ title, text }),
    onRestoreWarning: (warning) => {
      setNote(warning);
      liveStatus.announce(warning);
    },
  });
  const { opening, opener, opened, pickAndOpen, selectTab, closeTab, showDocument } = documents;
  useReviewAutosave(active, (hash, pdf) => updateActive((doc) => (doc.pdf === pdf ? { sourceHash: hash } : {})));
  const history = useHistoryStep(tabsHold);
  const stepActiveHistory = history.step;

  // ----- features -----
  // Apply & verify is wired below the page work that offers it.
  const applyRef = useRef<() => void>(() => {});
  const redactPagesRef = useRef<() => void>(() => {});
  // Typed form values are applied (asked) before any output; the forms tools below answer it.
  const settleRef = useRef<() => Promise<boolean>>(() => Promise.resolve(true));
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
    settleTypedValues: () => settleRef.current(),
  });
  const tools = useDocumentTools({
    copyWindow: pageWork.copyWindow,
    bytes: tabs.active?.pdf.bytes ?? null,
    working,
    pageCount: loaded.doc === null ? null : loaded.pageCount,
    formOpen: panels.form,
    signingOpen: panels.signing,
    activeId: tabs.activeId,
    typed: tabs.active?.formValues ?? {},
    flatten: tabs.active?.flatten ?? false,
  });
  settleRef.current = tools.settleTypedValues;
  const dialogOpen = settingsOpen || aboutOpen !== null || failure !== null || pageWork.dialogOpen || tools.dialogOpen;
  const busy = documents.busy;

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
    settleTypedValues: () => settleRef.current(),
    goToPage: (n) => view.current?.goToPage(n),
    fillFind: (query, page) => {
      const find = findRef.current;
      if (find === null) return;
      find.setQuery(query);
      find.openFind();
      view.current?.goToPage(page + 1);
    },
    useManifestVerify,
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

  // The page to show once the opened file is in front, and only in its own tab.
  const pageAfterOpen = useRef<{ path: string; page: number } | null>(null);
  const folder = useFolderRun({
    tabsRef,
    openBatchTab: (batch) => {
      const leftDoc = tabsRef.current.active;
      const made = newTab(settled(tabsRef.current, zoom.takeZoom()));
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
      const wanted = page === undefined ? null : { path, page };
      pageAfterOpen.current = wanted;
      void opener.openFile(path).then((outcome) => {
        if ((outcome === 'failed' || outcome === 'cancelled') && pageAfterOpen.current === wanted) pageAfterOpen.current = null;
      });
    },
    verifyManifest: (path) => delivery.verifyManifest(path),
    planRun: windowPlanRun(() => settings.outputNameTemplate),
    runDeps: windowRunDeps,
    writeBatchManifest: windowWriteManifest,
  });
  useEffect(() => {
    const wanted = pageAfterOpen.current;
    if (wanted === null || loaded.doc === null || loaded.pageCount === 0 || tabsRef.current.active?.pdf.path !== wanted.path) return;
    pageAfterOpen.current = null;
    view.current?.goToPage(Math.min(wanted.page + 1, loaded.pageCount));
  }, [loaded.doc, loaded.pageCount, tabsRef]);

  const ocrWords = active?.ocrWordsByPage;
  const ocrIndex = useMemo(() => ocrIndexOf(ocrWords), [ocrWords]);
  const scan = useScan({ active, updateActive, working, defaultCode: toolOptions.defaultCode, toRedact: () => setTool('redact') });
  const detect = useDetect({ bytes: active?.pdf.bytes ?? null, working, flow: delivery.flow, ocrIndex });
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
    applying: delivery.applying,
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
  const { withTools } = pageTools;
  const pageLayers = useMemo(() => withTools(marking.pageLayers), [withTools, marking.pageLayers]);
  const signaturePlacement = useSignaturePlacement({
    signTool: tool === 'signature',
    documentOpen: active !== null,
    doc: loaded.doc,
    busy,
    widthPt: toolOptions.signatureWidth,
    onWidthPt: (signatureWidth) => setToolOptions((o) => ({ ...o, signatureWidth })),
    updateActive,
  });

  const comments = useComments({
    bytes: active?.pdf.bytes ?? null,
    path: active?.pdf.path ?? null,
    panelOpen: panels.comments,
    showPanel: useCallback(() => setPanels((p) => ({ ...p, comments: true })), []),
    goToPage,
  });
  const selection = useSelection(view, setNote);

  // ----- the window's ends, menus and keys -----
  const { quit, restart } = useWindowExit({ tabs, tabsRef, runsRunning: folder.anyRunning, mayLeaveRuns: folder.mayLeave, save: pageWork.save });
  const updates = useUpdates(liveStatus.announce);

  const documentOpen = active !== null;
  useEffect(() => {
    void menuSync({
      documentOpen,
      tool,
      panels: { thumbnails: panels.thumbnails, outline: panels.outline, form: panels.form, comments: panels.comments },
    });
  }, [documentOpen, tool, panels.thumbnails, panels.outline, panels.form, panels.comments]);

  const { runMenu, apple } = useCommands({
    handlers: {
      pageWork: pageWork.run,
      open: pickAndOpen,
      save: () => void pageWork.save(),
      verify: pickVerify,
      selectAll: selection.selectAll,
      tool: setTool,
      panel: togglePanel,
      zoomStep: (step) => zoom.stepper.step(step),
      actualSize: zoom.actualSize,
      fit: zoom.fit,
      settings: () => setSettingsOpen(true),
      proposals: proposals.open,
      about: () => setAboutOpen('about'),
      help: (page) => void openHelpPage(page).catch((error: unknown) => showMessageDialog(`Could not open the help page: ${errorText(error)}`)),
      quit,
      tab: (step) => {
        const next = neighbourTab(tabsRef.current, step);
        if (next !== null) selectTab(next);
      },
      page: (to) => {
        const pageCount = loaded.pageCount;
        const current = active?.currentPage ?? 1;
        goToPage(clampPage({ first: 1, last: pageCount, previous: current - 1, next: current + 1 }[to], pageCount));
      },
      find: marking.runFind,
      detectPii: () => void detect.start(),
      escape: () => (contextAt !== null ? setContextAt(null) : marking.runFind('close')),
      history: (step) => {
        if (busy || dialogOpen) return;
        void stepActiveHistory(step);
      },
    },
    context: () => ({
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
    }),
    contextMenuOpen: contextAt !== null,
    findOpen: marking.find.open,
  });

  useAnnounced(scan.status, asText, liveStatus.announce);
  useAnnounced(marking.status, asText, liveStatus.announce);
  useAnnounced(documents.openingStatus, asText, liveStatus.announce);
  useAnnounced(delivery.result, (shown) => resultTitle(shown.summary), liveStatus.announce);
  useAnnounced(active?.emlNotice, asText, liveStatus.announce);

  // ----- rendering -----
  const selectionEntries = () => selection.entries(names.replaceSelectionEntry);
  const more = () =>
    moreEntries({
      verifying: delivery.verifying,
      verify: pickVerify,
      documentOpen: active !== null,
      panels,
      togglePanel,
      selection: selectionEntries,
      runMenu,
      openBates: tools.openBates,
    });

  const onContextMenu = (event: ReactMouseEvent) => {
    if (active === null) return;
    event.preventDefault();
    selection.keepForContextMenu();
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
        openingStatus={documents.openingStatus}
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
                working: working || history.stepping,
                findOpen: marking.find.open,
                canUndo: active.hist.past.length > 0,
                canRedo: active.hist.future.length > 0,
                onTool: setTool,
                onFind: () => runMenu('find'),
                onUndo: () => runMenu('undo'),
                onRedo: () => runMenu('redo'),
                onSave: () => void pageWork.save(),
                onGo: goToPage,
                onZoomIn: () => zoom.stepper.step(1),
                onZoomOut: () => zoom.stepper.step(-1),
                onActualSize: zoom.actualSize,
              }
        }
      />
      <TabBar tabs={labels} onSelect={selectTab} onClose={(id) => closeTab(id)} onOpen={pickAndOpen} disabled={working} openDisabled={busy} />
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
            flowsStatus: scan.progress ?? detect.progress,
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
      {/* The page keeps at least half the window's width: side panels, however
          many are open, narrow each other rather than push it away, down to a
          width at which a word still fits on a line; their text wraps, and
          scrolls within its panel. Only a window too narrow for even that
          scrolls sideways, with a scroll bar, rather than cut a panel off. */}
      <div className={sidePanelRow}>
        {active !== null && panels.thumbnails && pageWork.sidebar(loaded.doc, goToPage)}
        {active !== null && panels.outline && <OutlineSidebar outline={outline} currentPage={active.currentPage} onJump={(index) => goToPage(index + 1)} />}
        <div data-testid="page-column" className="min-w-[50%] flex-1" onContextMenu={onContextMenu} onClick={signaturePlacement.placeArmed}>
          {active !== null ? (
            <DocumentView
              key={tabs.activeId}
              ref={view}
              bytes={active.pdf.bytes}
              zoom={active.scale}
              previewZoom={active.previewScale}
              currentPage={active.currentPage}
              restored={documents.restored}
              onDocument={(doc, pageCount) => {
                setLoaded({ doc, pageCount });
                if (doc === null) setSizesKnown(0);
              }}
              onOutline={setOutline}
              canvasHides={active.hadAnnotations || active.annotations.length > 0 ? ownAnnotationRefs : undefined}
              onSizesKnown={setSizesKnown}
              onCurrentPage={(page) => updateActive(() => ({ currentPage: page }), tabs.activeId)}
              onFitWidth={(z) => zoom.applyZoom(clampZoom(z), tabs.activeId)}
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
            <StartScreen onOpen={pickAndOpen} opening={opening} onVerify={pickVerify} onBatch={folder.startFolderRun} />
          )}
        </div>
        {active !== null && marking.regionsPanel}
        {tools.formPanel}
        {tools.signingPanel}
        {active !== null && comments.panel}
        {signaturePlacement.panel}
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
      <ContextMenu
        at={contextAt}
        entries={selectionEntries().map((e) => (e.label === 'Select all text' ? { ...e, label: 'Select all' } : e))}
        onClose={() => setContextAt(null)}
      />
      {settingsOpen && (
        <SettingsDialog
          onClose={() => {
            setSettingsOpen(false);
            setSettings(readWindowSettings());
          }}
          connectAi={<ConnectAiPane />}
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
