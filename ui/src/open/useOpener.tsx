// The window's side of opening: the real services behind the routine, the
// password dialog it asks through, the background Checks it starts, and the
// start-up wiring of documents handed over by the system.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { decryptPdf, pickDocumentPath, pickPdfPath, readFileBytes, takePendingOpenPaths } from '../bridge/core';
import { openPdf } from '../bridge/pdf';
import { onOpenDocument } from '../bridge/shell';
import { checkPdfOnce } from '../check/checkOnce';
import type { BackgroundCheck } from '../check/strip';
import { parseEmail } from '../email/message';
import { emailToPdf } from '../email/toPdf';
import { alwaysOpenInEdit } from '../settings/stores';
import { PasswordDialog } from '../start/PasswordDialog';
import { createOpener, type Opener, type OpenerWindow, type PdfProbe } from './opener';
import type { ReviewHooks } from './reviewHooks';

async function probePdf(bytes: Uint8Array): Promise<PdfProbe> {
  const doc = await openPdf(bytes);
  try {
    const { info } = await doc.getMetadata();
    return { encrypted: (info as { EncryptFilterName?: unknown }).EncryptFilterName != null };
  } finally {
    void doc.destroy();
  }
}

interface Asking {
  fileName: string;
  wrong: boolean;
  busy: boolean;
  answer: (password: string | null) => void;
}

export interface OpenerHost extends Omit<OpenerWindow, 'setBackground'> {
  review: ReviewHooks;
}

export interface OpenerView {
  opener: Opener;
  /** The password dialog while an open asks for one. */
  dialog: ReactNode;
  background: ReadonlyMap<string, BackgroundCheck>;
  dismissBackground(path: string): void;
  /** The document's tab closed: its background Check is forgotten. */
  dropBackground(path: string): void;
}

export function useOpener(host: OpenerHost): OpenerView {
  const [asking, setAsking] = useState<Asking | null>(null);
  const [background, setBackground] = useState<ReadonlyMap<string, BackgroundCheck>>(new Map());
  const answering = useRef<((password: string | null) => void) | null>(null);
  const hostRef = useRef(host);
  hostRef.current = host;

  const changeBackground = useCallback(
    (path: string, change: (entry: BackgroundCheck | undefined) => BackgroundCheck | undefined) =>
      setBackground((all) => {
        const before = all.get(path);
        const after = change(before);
        if (after === before) return all;
        const next = new Map(all);
        if (after === undefined) next.delete(path);
        else next.set(path, after);
        return next;
      }),
    [],
  );

  const opener = useMemo(
    () =>
      createOpener(
        {
          readFileBytes,
          pickDocumentPath: () => pickDocumentPath(),
          pickPdfPath,
          probePdf,
          decryptPdf,
          askPassword: (fileName, wrong) =>
            new Promise((answer) => {
              // One dialog at a time: an open still waiting on an earlier one hears Cancel, never silence.
              const earlier = answering.current;
              answering.current = answer;
              if (earlier !== null && earlier !== answer) earlier(null);
              setAsking({ fileName, wrong, busy: false, answer });
            }),
          closePassword: () => {
            answering.current = null;
            setAsking(null);
          },
          parseEmail,
          emailToPdf: (message, onProgress) => emailToPdf(message, undefined, onProgress),
          checkPdfOnce: (path) => checkPdfOnce(path),
          alwaysOpenInEdit: () => alwaysOpenInEdit.read(),
          readOwnAnnotations: (bytes) => hostRef.current.review.readOwnAnnotations(bytes),
          offerSessionRestore: (bytes, path) => hostRef.current.review.offerSessionRestore(bytes, path),
        },
        {
          tabs: () => hostRef.current.tabs(),
          show: (state, restored) => hostRef.current.show(state, restored),
          setOpening: (on) => hostRef.current.setOpening(on),
          working: () => hostRef.current.working(),
          openingStatus: (text) => hostRef.current.openingStatus?.(text),
          showError: (title, text) => hostRef.current.showError(title, text),
          setBackground: changeBackground,
        },
      ),
    [changeBackground],
  );

  // Documents the system hands over: every later one as it comes, and those
  // that arrived before the page was ready, in the order given.
  useEffect(() => {
    let live = true;
    let stop: (() => Promise<unknown>) | undefined;
    onOpenDocument((path) => void opener.queueOpen(path))
      .then((unlisten) => {
        if (!live) return void unlisten();
        stop = unlisten;
        return takePendingOpenPaths().then((paths) => {
          if (live) for (const path of paths) void opener.queueOpen(path);
        });
      })
      .catch((error: unknown) => console.warn('open-document wiring failed', error));
    return () => {
      live = false;
      void stop?.();
    };
  }, [opener]);

  const dialog =
    asking === null ? null : (
      <PasswordDialog
        filename={asking.fileName}
        wrong={asking.wrong}
        busy={asking.busy}
        onSubmit={(password) => {
          setAsking({ ...asking, busy: true, wrong: false });
          asking.answer(password);
        }}
        onCancel={() => {
          answering.current = null;
          setAsking(null);
          asking.answer(null);
        }}
      />
    );

  const dismissBackground = useCallback((path: string) => changeBackground(path, (entry) => entry && { ...entry, dismissed: true }), [changeBackground]);
  const dropBackground = useCallback((path: string) => changeBackground(path, () => undefined), [changeBackground]);
  return { opener, dialog, background, dismissBackground, dropBackground };
}
