// The window's side of the proposal channel: it polls the core for proposals
// and connected clients, draws a proposal's boxes as pending regions, and
// takes accepted proposals through the one Apply & verify.
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import { pickDocumentPath } from '../bridge/core';
import { openPdf } from '../bridge/pdf';
import { listConnectedClients, listProposals, resolveProposal, type Proposal } from '../bridge/proposals';
import type { RedactionSummary } from '../bridge/results';
import type { PendingRegion } from '../find/reasonCodes';
import { historyBeforeEdit } from '../tabs/document';
import type { TabsState } from '../tabs/tabs';
import { acceptable, outcomeOf, proposalRegions, unplaceableCount, verdictOf } from './model';
import { ProposalsDialog } from './ProposalsDialog';

export const PROPOSALS_POLL_MS = 2000;
export const CLIENTS_POLL_MS = 10000;

export interface ProposalsHost {
  tabsRef: MutableRefObject<TabsState>;
  setTabs(state: TabsState): void;
  working: boolean;
  /** Apply & verify over every pending region; null when it made no output. */
  applyPending(): Promise<{ summary: RedactionSummary } | null>;
  openFile(path: string): Promise<unknown>;
}

/** Runs |task| at once and then every |ms|, its failures ignored. */
export function usePolling(task: () => Promise<void>, ms: number): void {
  const latest = useRef(task);
  latest.current = task;
  useEffect(() => {
    const run = () => void latest.current().catch(() => undefined);
    run();
    const timer = setInterval(run, ms);
    return () => clearInterval(timer);
  }, [ms]);
}

async function pageCountOf(bytes: Uint8Array): Promise<number> {
  const pdf = await openPdf(bytes);
  try {
    return pdf.numPages;
  } finally {
    void pdf.destroy();
  }
}

export function useProposals(host: ProposalsHost) {
  const [proposals, setProposals] = useState<Proposal[]>([]);
  const [clients, setClients] = useState<string[]>([]);
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const hostRef = useRef(host);
  hostRef.current = host;
  // How many boxes Show put on the page, per proposal: Accept honours the ones the user deleted.
  const shown = useRef(new Map<string, number>());
  const queued = useRef(new Map<string, Proposal>());
  // Rejected here: a Show still counting pages when Reject ran must not draw them back.
  const rejected = useRef(new Set<string>());

  const reload = useCallback(async () => setProposals(await listProposals()), []);

  // The open document's page count: a box on a page it lacks cannot be placed, so its proposal says so.
  const activeBytes = host.tabsRef.current.active?.pdf.bytes ?? null;
  const [pages, setPages] = useState<{ bytes: Uint8Array; count: number } | null>(null);
  useEffect(() => {
    if (activeBytes === null || !open) return;
    let live = true;
    pageCountOf(activeBytes).then(
      (count) => live && setPages({ bytes: activeBytes, count }),
      (error: unknown) => console.warn('page count not read:', error),
    );
    return () => {
      live = false;
    };
  }, [activeBytes, open]);
  const openPageCount = pages !== null && pages.bytes === activeBytes ? pages.count : null;
  usePolling(reload, PROPOSALS_POLL_MS);
  usePolling(async () => setClients((await listConnectedClients()).map((c) => c.name)), CLIENTS_POLL_MS);

  /** Adds the boxes of |list| to the open document when it is |path|; answers the pending regions. */
  const addToDocument = useCallback(async (path: string, list: readonly Proposal[]): Promise<readonly PendingRegion[] | null> => {
    const before = hostRef.current.tabsRef.current.active;
    if (before === null || before.pdf.path !== path) return null;
    const pageCount = await pageCountOf(before.pdf.bytes);
    const state = hostRef.current.tabsRef.current;
    const doc = state.active;
    if (doc === null || doc.pdf !== before.pdf) return null;
    const added = proposalRegions(
      list.filter((p) => !rejected.current.has(p.id)),
      doc.regions,
      pageCount,
    );
    for (const p of list) {
      const count = added.filter((r) => r.proposalId === p.id).length;
      if (count > 0 || !shown.current.has(p.id)) shown.current.set(p.id, count);
    }
    if (added.length === 0) return doc.regions;
    const regions = [...doc.regions, ...added];
    const next = { ...state, active: { ...doc, regions, hist: historyBeforeEdit(doc) } };
    hostRef.current.tabsRef.current = next;
    hostRef.current.setTabs(next);
    return regions;
  }, []);

  // A proposal shown before its document was open is drawn once the document is.
  const activePath = host.tabsRef.current.active?.pdf.path ?? null;
  useEffect(() => {
    if (activePath === null) return;
    const waiting = [...queued.current.values()].filter((p) => p.pdfPath === activePath);
    if (waiting.length === 0) return;
    for (const p of waiting) queued.current.delete(p.id);
    addToDocument(activePath, waiting).catch((error: unknown) => console.warn('proposal boxes not drawn:', error));
  }, [activePath, addToDocument]);

  const show = useCallback(
    (p: Proposal) => {
      setOpen(false);
      if (hostRef.current.tabsRef.current.active?.pdf.path === p.pdfPath) {
        addToDocument(p.pdfPath, [p]).catch((error: unknown) => console.warn('proposal boxes not drawn:', error));
        return;
      }
      queued.current.set(p.id, p);
      pickDocumentPath(p.pdfPath).then(
        (path) => (path === null ? undefined : hostRef.current.openFile(path)),
        (error: unknown) => console.warn('the Open dialog failed:', error),
      );
    },
    [addToDocument],
  );

  const reject = useCallback(
    async (list: Proposal[]) => {
      setBusy(true);
      const ids = new Set(list.map((p) => p.id));
      for (const id of ids) rejected.current.add(id);
      const state = hostRef.current.tabsRef.current;
      const doc = state.active;
      if (doc !== null && doc.regions.some((r) => r.proposalId !== undefined && ids.has(r.proposalId))) {
        const regions = doc.regions.filter((r) => r.proposalId === undefined || !ids.has(r.proposalId));
        const next = { ...state, active: { ...doc, regions, hist: historyBeforeEdit(doc) } };
        hostRef.current.tabsRef.current = next;
        hostRef.current.setTabs(next);
      }
      for (const p of list) {
        queued.current.delete(p.id);
        shown.current.delete(p.id);
        await resolveProposal(p.id, 'rejected').catch((error: unknown) => console.warn('proposal reject not recorded:', error));
      }
      setBusy(false);
      await reload().catch(() => undefined);
    },
    [reload],
  );

  const accept = useCallback(
    async (list: Proposal[]) => {
      const doc = hostRef.current.tabsRef.current.active;
      if (doc === null || hostRef.current.working) return;
      const pageCount = await pageCountOf(doc.pdf.bytes).catch(() => null);
      const kept = acceptable(list, doc.pdf.path, pageCount);
      if (kept.length === 0 || pageCount === null) return;
      setBusy(true);
      try {
        // A proposal shown here keeps the boxes the user left on the page; one never shown brings its own.
        const regions = await addToDocument(
          doc.pdf.path,
          kept.filter((p) => !shown.current.has(p.id)),
        );
        setOpen(false);
        if (regions === null) return;
        let summary: RedactionSummary | null = null;
        if (kept.some((p) => regions.some((r) => r.proposalId === p.id))) {
          summary = (await hostRef.current.applyPending())?.summary ?? null;
          if (summary === null) return;
        }
        for (const p of kept) {
          const outcome = outcomeOf(p.id, regions, shown.current.get(p.id), unplaceableCount(p, pageCount));
          const decision =
            outcome.status === 'applied' && summary !== null
              ? { output: summary.output_path, verdict: verdictOf(summary), note: outcome.note }
              : { note: outcome.note };
          shown.current.delete(p.id);
          await resolveProposal(p.id, outcome.status, decision).catch((error: unknown) => console.warn('proposal outcome not recorded:', error));
        }
      } finally {
        setBusy(false);
        await reload().catch(() => undefined);
      }
    },
    [addToDocument, reload],
  );

  const openDialog = useCallback(() => setOpen(true), []);
  const dialog = open ? (
    <ProposalsDialog
      proposals={proposals}
      openPath={host.tabsRef.current.active?.pdf.path ?? null}
      openPageCount={openPageCount}
      busy={busy || host.working}
      clientNames={clients}
      onShow={show}
      onAccept={(list) => void accept(list)}
      onReject={(list) => void reject(list)}
      onClose={() => setOpen(false)}
    />
  ) : null;

  return { dialog, open: openDialog, pending: proposals.length };
}
