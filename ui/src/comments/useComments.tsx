// Other applications' comments in the window: read whenever the open document
// changes, announced by a banner until dismissed for that document, listed in
// the Comments panel, and a chosen one briefly highlighted on its page.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import type { PdfDocument } from '../bridge/pdf';
import { CommentHighlight } from './CommentHighlight';
import { CommentsBanner, CommentsPanel } from './CommentsPanel';
import { readComments, type Comment } from './readComments';

export const HIGHLIGHT_MS = 1600;

export interface CommentsHost {
  /** The open document's bytes, or null. */
  bytes: Uint8Array | null;
  path: string | null;
  panelOpen: boolean;
  showPanel(): void;
  /** 1-based. */
  goToPage(page: number): void;
}

type Read = { bytes: Uint8Array; comments: Comment[] | null; failed: boolean };

export function useComments(host: CommentsHost) {
  const [read, setRead] = useState<Read | null>(null);
  const [dismissed, setDismissed] = useState<string | null>(null);
  const [chosen, setChosen] = useState<Comment | null>(null);
  const [flash, setFlash] = useState<Comment | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const { bytes, path } = host;

  useEffect(() => {
    setChosen(null);
    setFlash(null);
    if (bytes === null) return setRead(null);
    let live = true;
    setRead({ bytes, comments: null, failed: false });
    readComments(bytes).then(
      (comments) => live && setRead({ bytes, comments, failed: false }),
      (error: unknown) => {
        console.warn('comments could not be read:', error);
        if (live) setRead({ bytes, comments: [], failed: true });
      },
    );
    return () => {
      live = false;
    };
  }, [bytes]);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const jump = useCallback(
    (c: Comment) => {
      setChosen(c);
      host.goToPage(c.page + 1);
      if (timer.current !== null) clearTimeout(timer.current);
      setFlash(c.rect === null ? null : c);
      if (c.rect !== null) timer.current = setTimeout(() => setFlash(null), HIGHLIGHT_MS);
    },
    [host],
  );

  const current = read !== null && read.bytes === bytes ? read : null;
  const count = current?.comments?.length ?? 0;
  const banner =
    bytes !== null && count > 0 && dismissed !== path && !host.panelOpen ? (
      <CommentsBanner count={count} onShow={host.showPanel} onDismiss={() => setDismissed(path)} />
    ) : null;
  const panel = host.panelOpen ? (
    <CommentsPanel comments={current?.comments ?? null} failed={current?.failed ?? false} chosen={chosen?.key ?? null} onJump={jump} />
  ) : null;
  const layer = (p: { doc: PdfDocument; page: number; zoom: number }): ReactNode =>
    flash !== null && flash.rect !== null && flash.page === p.page - 1 ? (
      <CommentHighlight key={flash.key} doc={p.doc} page={p.page} zoom={p.zoom} rect={flash.rect} />
    ) : null;
  return { banner, panel, layer };
}
