// The window's folder runs: the setup dialog, the run in its own tab, the
// results screen's actions and the folder run's one message dialog.
import { useCallback, useMemo, useRef, useState, type MutableRefObject, type ReactNode } from 'react';
import { listPdfsUnder, openOutputFolder, pickSaveDir, pickSavePath, pickSourceDir, writeFileBytes } from '../bridge/core';
import { verifyBatchManifest } from '../bridge/folder';
import { baseName } from '../bridge/paths';
import { Modal } from '../dialogs/Modal';
import { showMessageDialog } from '../dialogs/messages';
import { errorText } from '../delivery/runRemoval';
import type { BatchTab, TabsState } from '../tabs/tabs';
import { BatchScreen, type BatchRecord } from './BatchScreen';
import { FolderSetupDialog } from './FolderSetupDialog';
import { productionLogCsv, productionLogPath, productionLogRows } from './log';
import type { PlannedRun, FolderRunValues, FolderPlan } from './plan';
import type { SealedManifest } from './manifest';
import { buildManifest, endedByFailure, recordHolds, runFolder, type FolderRunDeps, type FolderRunState, type RecordHolds } from './run';

export const RUN_STILL_RUNNING = 'A folder run is still running. Stop it after the current file and close?';

interface FolderSetup {
  sourceDir: string;
  sources: string[];
  outputDir: string | null;
  blockers: string[];
  busy: boolean;
  /** The chosen output folder is being planned without the terms. */
  checking: boolean;
}

/** Whose plan is running: the setup dialog's Start, or a folder tab's resume button. */
type PlanOwner = 'setup' | number;

interface FolderMessage {
  title: string;
  message: string;
}

export interface BatchRun {
  state: FolderRunState;
  total: number;
  running: boolean;
  runId: string;
  setup: { sourceDir: string; sources: string[]; outputDir: string };
  values: FolderRunValues;
  record: BatchRecord | null;
  error: string | null;
}

export interface FolderHost {
  tabsRef: MutableRefObject<TabsState>;
  /** Opens a new, empty tab holding |batch| and makes it active; answers its id. */
  openBatchTab(batch: BatchTab): number;
  /** Changes the tab's entry when it still exists. */
  updateBatchTab(id: number, change: Partial<BatchTab>): void;
  closeTab(id: number, force: boolean): void;
  /** False when "Encrypt output" is on; the refusal has then been shown. */
  mayRunUnencrypted(): Promise<boolean>;
  encryptOutput(): boolean;
  template(): string;
  openFile(path: string, page?: number): void;
  verifyManifest(path: string): void;
  planRun(sourceDir: string, sources: readonly string[], outputDir: string, values?: FolderRunValues): Promise<PlannedRun>;
  runDeps(writeManifest: FolderRunDeps['writeManifest']): Omit<FolderRunDeps, 'writeManifest'>;
  writeBatchManifest(outputDir: string, content: unknown, terms: readonly string[], labels: Record<string, string>): Promise<string>;
}

export function useFolderRun(host: FolderHost) {
  const [setup, setSetup] = useState<FolderSetup | null>(null);
  const [message, setMessage] = useState<FolderMessage | null>(null);
  const [runs, setRuns] = useState<ReadonlyMap<number, BatchRun>>(new Map());
  const runsRef = useRef(runs);
  // One plan at a time, for every tab and the setup dialog. Kept in state too,
  // so a button that has to wait for another plan says so instead of
  // looking ready and doing nothing.
  const planning = useRef<PlanOwner | null>(null);
  const [planner, setPlanner] = useState<PlanOwner | null>(null);
  const planBy = useCallback((owner: PlanOwner | null) => {
    planning.current = owner;
    setPlanner(owner);
  }, []);
  const executing = useRef(new Set<number>());
  const stops = useRef(new Map<number, boolean>());
  const hostRef = useRef(host);
  hostRef.current = host;

  const changeRun = useCallback((id: number, change: (run: BatchRun) => BatchRun | null) => {
    const before = runsRef.current.get(id);
    const next = new Map(runsRef.current);
    const after = before === undefined ? null : change(before);
    if (after === null) next.delete(id);
    else next.set(id, after);
    runsRef.current = next;
    setRuns(next);
  }, []);
  const putRun = useCallback((id: number, run: BatchRun) => {
    const next = new Map(runsRef.current);
    next.set(id, run);
    runsRef.current = next;
    setRuns(next);
  }, []);

  // Leaving waits for every stopped run to write its record and close.
  const waiters = useRef<(() => void)[]>([]);
  const settleWaiters = useCallback(() => {
    if ([...runsRef.current.values()].some((r) => r.running)) return;
    const waiting = waiters.current;
    waiters.current = [];
    for (const done of waiting) done();
  }, []);

  /** True when the window may go on closing: no run runs, or the user agreed to stop them and they have stopped. */
  const mayLeave = useCallback(async (): Promise<boolean> => {
    const running = [...runsRef.current.entries()].filter(([, r]) => r.running).map(([id]) => id);
    if (running.length === 0) return true;
    const answer = await showMessageDialog(RUN_STILL_RUNNING, {
      title: 'Veskar',
      kind: 'warning',
      buttons: { ok: 'Stop and Close', cancel: 'Cancel' },
    });
    if (answer !== 'Ok' && answer !== 'Yes' && answer !== 'Stop and Close') return false;
    const stopped = new Promise<void>((resolve) => waiters.current.push(resolve));
    for (const id of running) {
      stops.current.set(id, true);
      hostRef.current.updateBatchTab(id, { closeRequested: true });
    }
    settleWaiters();
    await stopped;
    return true;
  }, [settleWaiters]);

  const startFolderRun = useCallback(async () => {
    const h = hostRef.current;
    if (!(await h.mayRunUnencrypted())) return;
    const dir = await pickSourceDir().catch(() => null);
    if (dir === null) return;
    let sources: string[];
    try {
      sources = await listPdfsUnder(dir);
    } catch (error) {
      setMessage({ title: 'Could not open the folder', message: `Could not list the folder: ${errorText(error)}` });
      return;
    }
    setSetup({ sourceDir: dir, sources, outputDir: null, blockers: [], busy: false, checking: false });
  }, []);

  const chooseOutputFolder = useCallback(async () => {
    const current = setup;
    if (current === null || current.busy || current.checking) return;
    const dir = await pickSaveDir().catch(() => null);
    if (dir === null) return;
    // The chosen folder shows at once, with Start held until its plan answers.
    const mine = (s: FolderSetup | null): s is FolderSetup => s !== null && s.sourceDir === current.sourceDir;
    setSetup((s) => (mine(s) ? { ...s, outputDir: dir, blockers: [], checking: true } : s));
    let blockers: string[];
    try {
      blockers = (await hostRef.current.planRun(current.sourceDir, current.sources, dir)).plan.blockers;
    } catch (error) {
      blockers = [`Could not plan the run: ${errorText(error)}`];
    }
    setSetup((s) => (mine(s) ? { ...s, outputDir: dir, blockers, checking: false } : s));
  }, [setup]);

  const executeRun = useCallback(
    async (tabId: number, where: BatchRun['setup'], values: FolderRunValues, plan: FolderPlan, previous: SealedManifest | null) => {
      const h = hostRef.current;
      const runId = crypto.randomUUID();
      executing.current.add(tabId);
      stops.current.set(tabId, false);
      const template = h.template();
      const initial: FolderRunState = {
        status: 'in_progress',
        sourceDir: where.sourceDir,
        outputDir: where.outputDir,
        startedAt: new Date().toISOString(),
        pinnedDate: plan.pinnedDate,
        files: [],
        terms: { count: values.terms.length, caseSensitive: values.caseSensitive, wholeWord: values.wholeWord, substitutions: 0 },
      };
      const before = runsRef.current.get(tabId);
      putRun(tabId, {
        state: initial,
        total: plan.entries.length,
        running: true,
        runId,
        setup: where,
        values,
        record: before?.record ?? null,
        error: before?.error ?? null,
      });
      h.updateBatchTab(tabId, { running: true, closeRequested: false, cancel: () => stops.current.set(tabId, true) });
      let manifestPath: string | null = null;
      let failed = false;
      // The record written last is named on the screen the moment the run
      // ends; its check only adds the key beside it. Had the strip appeared
      // after the check, the buttons below it would move under the pointer.
      const written = (r: BatchRun): BatchRecord | null => (manifestPath === null ? r.record : { name: baseName(manifestPath), path: manifestPath });
      // What the record in the folder lists: the content the core last wrote.
      let holds: RecordHolds | null = null;
      const writeManifest: FolderRunDeps['writeManifest'] = async (content) => {
        manifestPath = await h.writeBatchManifest(where.outputDir, content, values.terms, values.replacements);
        holds = recordHolds(content);
      };
      try {
        const final = await runFolder(
          {
            sourceDir: where.sourceDir,
            outputDir: where.outputDir,
            pinnedDate: plan.pinnedDate,
            entries: plan.entries,
            terms: values,
            run: { id: runId, template, resumes: previous?.manifest.run.id ?? null },
            encryptOutput: h.encryptOutput(),
          },
          { ...h.runDeps(writeManifest), writeManifest },
          {
            onFile: (_outcome, state) => changeRun(tabId, (r) => (r.runId === runId ? { ...r, state } : r)),
            isCancelled: () => stops.current.get(tabId) === true,
          },
        );
        // A run a full folder ended says what the record written last holds, as after any write failure.
        const shown: FolderRunState = final.endedByFailure === true ? { ...final, recordHolds: holds } : final;
        changeRun(tabId, (r) => (r.runId === runId ? { ...r, state: shown, running: false, error: null, record: written(r) } : r));
      } catch (error) {
        failed = true;
        // The run ends as a stop would: the files not reached are recorded,
        // the record is written when the folder still takes it, and the
        // screen offers its usual buttons under the error.
        const ended = endedByFailure(runsRef.current.get(tabId)?.state ?? initial, plan.entries, new Date());
        try {
          await writeManifest(buildManifest(ended, { id: runId, template, resumes: previous?.manifest.run.id ?? null, filesPlanned: plan.entries.length }));
        } catch {
          // The error below already says why nothing more could be written;
          // the screen says what the record written last holds.
        }
        const shown: FolderRunState = { ...ended, recordHolds: holds };
        changeRun(tabId, (r) =>
          r.runId === runId ? { ...r, state: shown, running: false, error: `The folder run could not continue: ${errorText(error)}`, record: written(r) } : r,
        );
      }
      executing.current.delete(tabId);
      h.updateBatchTab(tabId, { running: false });
      const stopped = stops.current.get(tabId) === true;
      const closeRequested = h.tabsRef.current.batches.get(tabId)?.closeRequested === true;
      if (stopped && !failed && closeRequested) {
        changeRun(tabId, () => null);
        h.closeTab(tabId, true);
        settleWaiters();
        return;
      }
      const path: string | null = manifestPath;
      if (path !== null) {
        const record: BatchRecord = { name: baseName(path), path };
        try {
          const v = await verifyBatchManifest(path);
          if (v.verdict === 'valid') {
            if (v.fingerprint !== null) record.fingerprint = v.fingerprint;
            record.sealedByThisInstall = v.sealed_by_this_install;
            record.oneTimeKey = v.one_time_key;
          }
        } catch {
          // The record is still named; its key stays unknown.
        }
        changeRun(tabId, (r) => (r.runId === runId ? { ...r, record } : r));
      }
      settleWaiters();
    },
    [changeRun, putRun, settleWaiters],
  );

  const startRun = useCallback(
    async (values: FolderRunValues) => {
      const current = setup;
      if (current === null || current.outputDir === null || current.busy || current.checking || planning.current !== null) return;
      if (!(await hostRef.current.mayRunUnencrypted())) return;
      planBy('setup');
      setSetup({ ...current, busy: true });
      let planned: PlannedRun;
      try {
        planned = await hostRef.current.planRun(current.sourceDir, current.sources, current.outputDir, values);
      } catch (error) {
        planBy(null);
        setSetup({ ...current, busy: false, blockers: [`Could not plan the run: ${errorText(error)}`] });
        return;
      }
      planBy(null);
      if (planned.plan.blockers.length > 0) {
        setSetup({ ...current, busy: false, blockers: planned.plan.blockers });
        return;
      }
      setSetup(null);
      const where = { sourceDir: current.sourceDir, sources: current.sources, outputDir: current.outputDir };
      const id = hostRef.current.openBatchTab({ sourceDir: where.sourceDir, running: true, closeRequested: false });
      void executeRun(id, where, values, planned.plan, planned.previous);
    },
    [setup, executeRun, planBy],
  );

  const continueRun = useCallback(
    async (tabId: number) => {
      const run = runsRef.current.get(tabId);
      if (run === undefined || run.running || planning.current !== null || executing.current.has(tabId)) return;
      if (!(await hostRef.current.mayRunUnencrypted())) return;
      planBy(tabId);
      let planned: PlannedRun;
      try {
        planned = await hostRef.current.planRun(run.setup.sourceDir, run.setup.sources, run.setup.outputDir, run.values);
      } catch (error) {
        planned = { plan: { entries: [], blockers: [`Could not plan the run: ${errorText(error)}`], pinnedDate: '' }, previous: null };
      }
      planBy(null);
      if (planned.plan.blockers.length > 0) {
        changeRun(tabId, (r) => ({ ...r, error: `The run could not be continued: ${planned.plan.blockers.join(' ')}` }));
        return;
      }
      void executeRun(tabId, run.setup, run.values, planned.plan, planned.previous);
    },
    [changeRun, executeRun, planBy],
  );

  const exportProductionLog = useCallback(async (tabId: number) => {
    const run = runsRef.current.get(tabId);
    if (run === undefined || run.running) return;
    try {
      const path = await pickSavePath(productionLogPath(run.setup.outputDir), { name: 'CSV', extensions: ['csv'] });
      if (path === null) return;
      const text = productionLogCsv(productionLogRows(run.state, run.runId));
      await writeFileBytes(path, new TextEncoder().encode(text));
    } catch (error) {
      setMessage({ title: 'Could not export the production log', message: errorText(error) });
    }
  }, []);

  const showOutputFolder = useCallback(async (dir: string) => {
    try {
      await openOutputFolder(dir);
    } catch (error) {
      setMessage({ title: 'Could not open the output folder', message: errorText(error) });
    }
  }, []);

  /** The results screen of a folder tab, or null for any other tab. */
  const screenFor = (tabId: number | null): ReactNode => {
    if (tabId === null) return null;
    const run = runs.get(tabId);
    if (run === undefined) return null;
    const tab = host.tabsRef.current.batches.get(tabId);
    const record = run.record;
    return (
      <BatchScreen
        key={`${tabId}:${run.runId}`}
        state={run.state}
        total={run.total}
        running={run.running}
        stopping={tab?.closeRequested === true || (run.running && stops.current.get(tabId) === true)}
        error={run.error}
        record={record}
        onCancel={() => {
          stops.current.set(tabId, true);
          changeRun(tabId, (r) => ({ ...r }));
        }}
        onOpenFile={(path, page) => hostRef.current.openFile(path, page)}
        onStartAnother={() => void startFolderRun()}
        {...(record === null ? {} : { onVerifyRecord: () => hostRef.current.verifyManifest(record.path) })}
        planWait={planner === null ? null : planner === tabId ? 'planning' : 'waiting'}
        onResume={() => void continueRun(tabId)}
        onOpenOutputFolder={() => void showOutputFolder(run.setup.outputDir)}
        onExportLog={() => void exportProductionLog(tabId)}
      />
    );
  };

  const dialogs = (
    <>
      {setup !== null && (
        <FolderSetupDialog
          sourceDir={setup.sourceDir}
          sourceCount={setup.sources.length}
          outputDir={setup.outputDir}
          blockers={setup.blockers}
          busy={setup.busy}
          checking={setup.checking}
          waiting={planner !== null && planner !== 'setup'}
          onPickOutput={() => void chooseOutputFolder()}
          onCancel={() => {
            if (!setup.busy && planning.current === null) setSetup(null);
          }}
          onStart={(values) => void startRun(values)}
        />
      )}
      {message !== null && (
        <Modal labelledBy="folder-message-title" onClose={() => setMessage(null)} closeOnOverlayClick>
          <h2 id="folder-message-title" className="text-lg font-semibold">
            {message.title}
          </h2>
          <p className="mt-2 whitespace-pre-line text-sm">{message.message}</p>
          <div className="mt-4 flex justify-end">
            <button type="button" className="rounded bg-neutral-900 px-4 py-1.5 text-white" onClick={() => setMessage(null)}>
              OK
            </button>
          </div>
        </Modal>
      )}
    </>
  );

  const anyRunning = useMemo(() => [...runs.values()].some((r) => r.running), [runs]);
  return { startFolderRun: () => void startFolderRun(), screenFor, dialogs, open: setup !== null || message !== null, anyRunning, mayLeave };
}
