// The window's one screen-reader status line. Features do not own live regions
// of their own: they hand their texts to this line, which holds the latest one,
// so a listener hears each event once and in the order it happened.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { RedactionSummary } from '../bridge/results';
import { checkLook, LOOK_TITLES } from '../check/look';

/** The verdict a screen reader hears for a result shown after a delivery. */
export function resultTitle(summary: Pick<RedactionSummary, 'all_passed' | 'audit_v2_view'>): string {
  const view = summary.audit_v2_view;
  if (view != null) return LOOK_TITLES[checkLook({ state: view.state, blocking: view.blocking })];
  return summary.all_passed ? 'Redaction verified' : 'Redaction verification failed';
}

export interface Announcement {
  text: string;
  /** Counts announcements, so that the same text twice is still heard twice. */
  serial: number;
}

export interface LiveStatus {
  current: Announcement;
  announce(text: string): void;
}

export function useLiveStatus(): LiveStatus {
  const [current, setCurrent] = useState<Announcement>({ text: '', serial: 0 });
  const announce = useCallback((text: string) => setCurrent((a) => ({ text, serial: a.serial + 1 })), []);
  return { current, announce };
}

/**
 * Announces |source| each time it becomes a new non-null value; the same
 * value again (a re-render, a text that did not change) says nothing more.
 */
export function useAnnounced<T>(source: T | null | undefined, textOf: (value: T) => string | null, announce: (text: string) => void) {
  const said = useRef<T | null | undefined>(undefined);
  const latest = useRef(textOf);
  latest.current = textOf;
  useEffect(() => {
    if (source === said.current) return;
    said.current = source;
    if (source === null || source === undefined) return;
    const text = latest.current(source);
    if (text !== null && text !== '') announce(text);
  }, [source, announce]);
}

export const asText = (text: string) => text;

export function LiveStatusLine({ status }: { status: LiveStatus }) {
  // A fresh node per announcement: screen readers read additions, so a repeated
  // text is heard again while the text itself stays exactly the feature's.
  return (
    <div role="status" aria-live="polite" aria-atomic="true" className="sr-only">
      {status.current.text !== '' && <span key={status.current.serial}>{status.current.text}</span>}
    </div>
  );
}
