// The window's update notice and the one download at a time that the bar and
// About share. Nothing here runs a check the user did not ask for.
import { useCallback, useEffect, useRef, useState } from 'react';
import { checkForUpdate, downloadAndInstallUpdate, type UpdateOffer } from '../bridge/updates';
import { openUrl } from '../bridge/shell';
import { installHelpUrl, progressMeter, readReminderLast, REMINDER_DELAY_MS, reminderDue, UPDATE_CHANNEL, writeReminderLast } from './updates';

export type Notice =
  | { kind: 'reminder'; checking: boolean; outcome: 'none' | 'uptodate' | 'failed' }
  | { kind: 'update'; offer: UpdateOffer; phase: 'offer' | 'downloading' | 'installed' | 'failed'; percent: number | null };

export const REMINDER_TEXT = 'Veskar does not check for updates automatically. You can check now.';

export function openInstallHelp(): void {
  openUrl(installHelpUrl(UPDATE_CHANNEL, navigator.platform || navigator.userAgent)).catch(() => undefined);
}

/** |announce| hands the reminder's and the bar's check texts to the window's status line. */
export function useUpdates(announce: (text: string) => void) {
  const [notice, setNotice] = useState<Notice | null>(null);
  const announced = useRef(announce);
  announced.current = announce;
  const setAnnouncement = useCallback((text: string) => announced.current(text), []);
  const [downloading, setDownloading] = useState(false);
  const busy = useRef(false);

  useEffect(() => {
    const timer = setTimeout(() => {
      const now = Date.now();
      if (!reminderDue(now, readReminderLast())) return;
      writeReminderLast(now);
      setNotice({ kind: 'reminder', checking: false, outcome: 'none' });
      setAnnouncement(REMINDER_TEXT);
    }, REMINDER_DELAY_MS);
    return () => clearTimeout(timer);
  }, [setAnnouncement]);

  /** Downloads and installs |offer| unless another download runs; false when refused or failed. */
  const install = useCallback(async (offer: UpdateOffer, onPercent: (percent: number | null) => void): Promise<void> => {
    if (busy.current) throw new Error('another update is being downloaded');
    busy.current = true;
    setDownloading(true);
    try {
      await downloadAndInstallUpdate(offer, progressMeter(onPercent));
    } finally {
      busy.current = false;
      setDownloading(false);
    }
  }, []);

  const checkFromBar = useCallback(async () => {
    setNotice({ kind: 'reminder', checking: true, outcome: 'none' });
    let offer: UpdateOffer | null;
    try {
      offer = await checkForUpdate();
    } catch {
      setNotice({ kind: 'reminder', checking: false, outcome: 'failed' });
      setAnnouncement('Couldn’t check for updates.');
      return;
    }
    if (offer !== null && offer.version !== '') {
      setNotice({ kind: 'update', offer, phase: 'offer', percent: null });
      setAnnouncement(`Veskar ${offer.version} is available`);
    } else {
      setNotice({ kind: 'reminder', checking: false, outcome: 'uptodate' });
      setAnnouncement('Veskar is up to date.');
    }
  }, [setAnnouncement]);

  const updateNow = useCallback(
    async (offer: UpdateOffer) => {
      setNotice({ kind: 'update', offer, phase: 'downloading', percent: null });
      try {
        await install(offer, (percent) => setNotice({ kind: 'update', offer, phase: 'downloading', percent }));
        setNotice({ kind: 'update', offer, phase: 'installed', percent: null });
      } catch {
        setNotice({ kind: 'update', offer, phase: 'failed', percent: null });
      }
    },
    [install],
  );

  return { notice, hide: () => setNotice(null), downloading, install, checkFromBar, updateNow };
}

export type Updates = ReturnType<typeof useUpdates>;
