// The window's Apply & verify and Verify: the flows bound to the open tab, the
// result panel above the document and the Verify dialog.
import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject, type ReactNode } from 'react';
import { readFileBytes } from '../bridge/core';
import { baseName } from '../bridge/paths';
import { openPdf } from '../bridge/pdf';
import { showMessageDialog } from '../dialogs/messages';
import { editFonts } from '../edit/fonts';
import { confirmImagesOverTextInWindow } from '../edit/imageCheck';
import { drawAnnotationsIntoPages, leftOutNote } from '../edit/drawnAnnotations';
import { burnSignatures } from '../edit/signaturePdf';
import { pickOutputPath } from '../find/outputPath';
import { toRegionInputs, type PendingRegion, type RegionInput } from '../find/reasonCodes';
import { findRemovedText } from '../find/removedText';
import { writesOwnAnnotations } from '../edit/burn';
import { endDeliveredWork } from '../review/session';
import { deliveredHistory, type TabSnapshot } from '../tabs/document';
import { documentOfTab, type TabsState } from '../tabs/tabs';
import { createApplyFlow, defaultApplyServices, type ApplySettings, type DeliveryRecord, type Published, type ShownResult } from './apply';
import { ResultPanel, type SurvivorHandler } from './ResultPanel';
import { errorText } from './runRemoval';
import { scannedTargets } from './scanned';
import { checkAgainstSource, chooseProtectedReport, offersReportChoice, saveCertificate, verifyDocument, verifyServices, type VerifyState } from './verify';
import { VerifyDialog } from './VerifyDialog';
import { searchableNote, SearchableNoteView } from '../ocr/note';
import { PasswordDialog } from '../start/PasswordDialog';

export interface DeliveryHost {
  tabsRef: MutableRefObject<TabsState>;
  activeId: number | null;
  /** Changes the document of tab |id|, whether it is in front or parked. */
  updateTab(id: number, change: (doc: TabSnapshot) => Partial<TabSnapshot>): void;
  setWorking(on: boolean): void;
  setStatus(text: string | null): void;
  onPublished(): void;
  readSettings(): ApplySettings;
  outputNameTemplate: string;
  /** 1-based. */
  goToPage(page: number): void;
  /** Sets Find's query, opens it and shows the page (0-based); absent while the window has no Find. */
  fillFind?: (query: string, page: number) => void;
  /** Verify's answer for a production record (a ".json"): the folder run's flow, handed in by the window. */
  useManifestVerify: ManifestVerifyHook;
  /** Typed form values waiting to be applied are applied first (asked); false: no output now. */
  settleTypedValues?: () => Promise<boolean>;
}

/** Verifies a production record with the window busy meanwhile, and the dialog that shows its answer. */
export type ManifestVerifyHook = (setBusy: (on: boolean) => void) => { verifyManifestPath(path: string): Promise<void>; dialog: ReactNode };

const alert = (text: string) => showMessageDialog(text);

/** A file pdf.js cannot open without a password. */
async function needsPassword(bytes: Uint8Array): Promise<boolean> {
  try {
    const doc = await openPdf(bytes);
    void doc.destroy();
    return false;
  } catch (error) {
    return (error as { name?: unknown } | null)?.name === 'PasswordException';
  }
}

const carriedBy = (carried: readonly RegionInput[], r: PendingRegion) =>
  carried.some((c) => c.page === r.page && c.x === r.rect.x && c.y === r.rect.y && c.width === r.rect.width && c.height === r.rect.height);

export async function pageViewBoxes(bytes: Uint8Array, pages: readonly number[]) {
  const pdf = await openPdf(bytes);
  try {
    const boxes = [];
    for (const index of pages) {
      const page = await pdf.getPage(index + 1);
      boxes.push({ index, viewBox: [...page.view] as [number, number, number, number] });
    }
    return boxes;
  } finally {
    await pdf.destroy();
  }
}

export function useDelivery(host: DeliveryHost) {
  // Each result stays with the tab its delivery was made in, parked and brought back with it.
  const [results, setResults] = useState<ReadonlyMap<number, ShownResult>>(new Map());
  // A result belongs to the bytes it describes: with the tab showing others (Undo back to the
  // original), it is not shown.
  const kept = host.activeId === null ? null : (results.get(host.activeId) ?? null);
  const shownBytes = host.tabsRef.current.active?.pdf.bytes;
  const result = kept !== null && (kept.forBytes === undefined || kept.forBytes === shownBytes) ? kept : null;
  const [verify, setVerify] = useState<VerifyState | null>(null);
  const [verifying, setVerifying] = useState(false);
  // Apply & verify running: its own button says so, apart from other work.
  const [applying, setApplying] = useState(false);
  const lastDelivery = useRef<DeliveryRecord | null>(null);
  // The result shown when an output is published: the tab keeps its summary,
  // which says whether the bytes it now holds are a verified redaction.
  const lastShown = useRef<ShownResult | null>(null);
  const busy = useRef(false);
  const hostRef = useRef(host);
  hostRef.current = host;

  // "Redact this occurrence too" reads the input of the delivery in front only.
  useEffect(() => {
    lastDelivery.current = null;
  }, [host.activeId]);

  // The tab a flow works on: the one in front when it read its document. While
  // the flow is busy every read comes from that tab and its delivery lands
  // there, whatever tab is in front when it ends.
  const workTab = useRef<number | null>(null);

  const flow = useMemo(() => {
    const h = () => hostRef.current;
    const active = () => (busy.current ? documentOfTab(h().tabsRef.current, workTab.current) : h().tabsRef.current.active);
    const setResult = (shown: ShownResult | null) => {
      const id = workTab.current;
      if (id === null) return;
      setResults((all) => {
        if (shown === null && !all.has(id)) return all;
        const next = new Map(all);
        if (shown === null) next.delete(id);
        else next.set(id, shown);
        return next;
      });
    };
    return createApplyFlow(
      {
        document: () => {
          if (!busy.current) workTab.current = h().tabsRef.current.activeId;
          return active()?.pdf ?? null;
        },
        pendingRegions: () => active()?.regions ?? [],
        annotations: () => {
          const doc = active();
          return { list: doc?.annotations ?? [], written: doc !== null && writesOwnAnnotations(doc) };
        },
        placedSignatures: () => active()?.placedSigs ?? [],
        recognisedPages: () =>
          Object.entries(active()?.ocrWordsByPage ?? {})
            .filter(([, words]) => words.length > 0)
            .map(([page]) => Number(page)),
        selectedPages: () => active()?.selected ?? [],
        busy: () => busy.current,
        setBusy: (on) => {
          busy.current = on;
          h().setWorking(on);
          setApplying(on);
        },
        setResult: (shown) => {
          // Until an output is published, a result describes the document it was made from.
          const stamped = shown !== null && shown.forBytes === undefined ? { ...shown, forBytes: active()?.pdf.bytes } : shown;
          lastShown.current = stamped;
          setResult(stamped);
        },
        setLastDelivery: (record) => {
          lastDelivery.current = record;
        },
        publish: ({ path, bytes, carried }: Published) => {
          const id = workTab.current;
          if (id === null) return;
          const source = documentOfTab(h().tabsRef.current, id);
          // What was delivered is in the output: the source's session no longer offers it back.
          if (source !== null)
            void endDeliveredWork(source, {
              boxes: carried.map((c) => ({ page: c.page, rect: { x: c.x, y: c.y, width: c.width, height: c.height } })),
              annotationIds: source.annotations.map((a) => a.id),
              signatureIds: source.placedSigs.map((p) => p.id),
            });
          // The result describes these bytes: undoing back to the source hides it.
          if (lastShown.current !== null) setResult((lastShown.current = { ...lastShown.current, forBytes: bytes }));
          h().updateTab(id, (doc) => ({
            pdf: { path, bytes },
            regions: doc.regions.filter((r) => !carriedBy(carried, r)),
            // The output holds the own annotations as page content, none as annotations.
            annotations: [],
            hadAnnotations: false,
            placedSigs: [],
            ocrWordsByPage: {},
            hist: deliveredHistory(doc, { path, bytes }),
            result: lastShown.current?.failed === false ? lastShown.current.summary : null,
          }));
          if (h().tabsRef.current.activeId === id) h().onPublished();
        },
        status: (text) => h().setStatus(text),
        settleTypedValues: () => h().settleTypedValues?.() ?? Promise.resolve(true),
      },
      () => h().readSettings(),
      defaultApplyServices({
        pickOutputPath: (source) => pickOutputPath(source, h().outputNameTemplate),
        // The redacted output starts from the document with the own annotations drawn into its
        // pages (but for what a region covers, which the result names) and the placed signatures burned in.
        burn: async (bytes, annotations, signatures, regions) => {
          let input = bytes;
          let leftOut: string | null = null;
          if (annotations !== null) {
            const wantsFont = annotations.some((a) => a.kind === 'freetext' || (a.kind === 'note' && a.text !== ''));
            const drawn = await drawAnnotationsIntoPages(bytes, annotations, regions, wantsFont ? await editFonts.freetext() : null);
            input = drawn.bytes;
            leftOut = leftOutNote(drawn.leftOut);
          }
          return { bytes: await burnSignatures(input, signatures, editFonts), leftOut };
        },
        confirmImagesOverText: () => {
          const doc = active();
          return doc === null ? Promise.resolve(false) : confirmImagesOverTextInWindow(doc.pdf.bytes, doc.placedSigs);
        },
        pageViewBoxes,
        alert,
      }),
      toRegionInputs,
      scannedTargets,
    );
  }, []);

  const manifest = host.useManifestVerify(setVerifying);
  // The password of a protected file, asked through the window's own dialog; one question at a time.
  const [asking, setAsking] = useState<{ fileName: string; wrong: boolean; busy: boolean; answer: (password: string | null) => void } | null>(null);
  const passwords = useMemo(
    () => ({
      needsPassword,
      askPassword: (fileName: string, wrong: boolean) => new Promise<string | null>((answer) => setAsking({ fileName, wrong, busy: false, answer })),
      closePassword: () => setAsking(null),
    }),
    [],
  );
  const services = useMemo(() => verifyServices(alert, manifest.verifyManifestPath, passwords), [manifest.verifyManifestPath, passwords]);

  const startVerify = useCallback(() => {
    if (verifying) return;
    void verifyDocument(services, setVerifying).then((state) => {
      if (state !== null) setVerify(state);
    });
  }, [services, verifying]);

  const activeId = host.activeId;
  const dismiss = useCallback(() => {
    if (activeId !== null)
      setResults((all) => {
        const next = new Map(all);
        next.delete(activeId);
        return next;
      });
    lastDelivery.current = null;
  }, [activeId]);

  const saveResultCertificate = useCallback(
    async (path: string) => {
      let bytes: Uint8Array;
      try {
        bytes = await readFileBytes(path);
      } catch (error) {
        await alert(`${baseName(path)} could not be read: ${errorText(error)}`);
        return;
      }
      await saveCertificate(services, bytes, path);
    },
    [services],
  );

  const survivor = (shown: ShownResult): SurvivorHandler => {
    const handler: SurvivorHandler = { showPage: (page) => hostRef.current.goToPage(page) };
    const record = lastDelivery.current;
    const fill = host.fillFind;
    if (record !== null && record.summary === shown.summary && fill !== undefined)
      handler.redactAgain = (regionIndex, pages) =>
        findRemovedText(
          regionIndex,
          pages.map((p) => p - 1),
          {
            isShown: () => lastDelivery.current === record,
            input: record.input,
            regions: record.regions,
            fill,
          },
        );
    return handler;
  };

  const note = result === null || result.failed ? null : searchableNote(result.layer, result.summary.ocr_layer_tally);
  const panel =
    result === null ? null : (
      <ResultPanel
        searchable={note === null ? undefined : <SearchableNoteView note={note} />}
        key={result.summary.output_sha256 + String(result.failed)}
        result={result}
        onDismiss={dismiss}
        onSaveCertificate={() => void saveResultCertificate(result.summary.output_path)}
        survivor={survivor(result)}
      />
    );

  const pdfDialog =
    verify === null ? null : (
      <VerifyDialog
        name={verify.name}
        result={verify.result}
        anchor={verify.anchor}
        signature={verify.signature}
        protectedState={verify.protected}
        busy={verifying}
        onClose={() => setVerify(null)}
        onCheckSource={() =>
          void checkAgainstSource(services, verify, setVerifying).then((next) => {
            if (next !== null) setVerify(next);
          })
        }
        onSaveCertificate={() => void saveCertificate(services, verify.pdf, verify.path ?? verify.name)}
        onChooseReport={
          offersReportChoice(verify)
            ? () =>
                void chooseProtectedReport(services, verify, setVerifying).then((next) => {
                  if (next !== null) setVerify(next);
                })
            : undefined
        }
      />
    );

  const passwordDialog =
    asking === null ? null : (
      <PasswordDialog
        filename={asking.fileName}
        wrong={asking.wrong}
        busy={asking.busy}
        purpose="to verify it against the report saved beside it"
        onSubmit={(password) => {
          setAsking({ ...asking, busy: true, wrong: false });
          asking.answer(password);
        }}
        onCancel={() => {
          setAsking(null);
          asking.answer(null);
        }}
      />
    );

  const dialog = (
    <>
      {pdfDialog}
      {manifest.dialog}
      {passwordDialog}
    </>
  );

  return {
    verifyManifest: (path: string) => {
      if (!verifying) void manifest.verifyManifestPath(path);
    },
    applyPending: () => void flow.applyPending(),
    redactFullPages: () => void flow.redactFullPages(),
    flow,
    verify: startVerify,
    verifying,
    /** Apply & verify (or a whole-page redaction) is running. */
    applying,
    resultShown: result !== null,
    /** The result shown above the document, for the window's status line. */
    result,
    panel,
    dialog,
  };
}
