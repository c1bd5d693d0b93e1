// Updates are checked only when the user asks, from About or from a reminder
// bar shown at most once every two weeks; support messages carry only what the
// user wrote, the version and the webview's user-agent string.
import { httpRequest, type UpdateEvent } from '../bridge/updates';

export const REMINDER_INTERVAL_MS = 336 * 60 * 60 * 1000;
export const REMINDER_DELAY_MS = 4000;
export const REMINDER_KEY = 'veskar.updates.reminderLast';
export const UPDATE_CHANNEL = 'stable';

export const WEB_DOMAIN = 'veskar.app';
export const SUPPORT_ENDPOINT = `https://${WEB_DOMAIN}/api/support`;
export const SUPPORT_PAGE = `https://${WEB_DOMAIN}/support`;
export const CONTACT_ADDRESS = `support@${WEB_DOMAIN}`;
const BETA_PAGE = `https://releases.${WEB_DOMAIN}/beta`;
const HELP_PAGES = {
  windows: `https://${WEB_DOMAIN}/help/install-windows`,
  linux: `https://${WEB_DOMAIN}/help/install-linux`,
  mac: `https://${WEB_DOMAIN}/help/install-macos`,
};

export function reminderDue(now: number, last: string | null): boolean {
  const at = last === null || last.trim() === '' ? NaN : Number(last);
  if (!Number.isFinite(at) || at > now) return true;
  return now - at >= REMINDER_INTERVAL_MS;
}

/** Where to download by hand; a Linux build is sent to the Linux page. */
export function installHelpUrl(channel: string, platform: string): string {
  if (channel === 'beta') return BETA_PAGE;
  if (/win/i.test(platform)) return HELP_PAGES.windows;
  if (/linux|x11|freebsd/i.test(platform)) return HELP_PAGES.linux;
  return HELP_PAGES.mac;
}

/** Turns the updater's events into percentages: none without a length, never above 100. */
export function progressMeter(report: (percent: number | null) => void): (event: UpdateEvent) => void {
  let length = 0;
  let received = 0;
  report(null);
  return (event) => {
    if (event.event === 'Started') {
      length = event.data.contentLength ?? 0;
      return;
    }
    if (event.event !== 'Progress') return;
    received += event.data.chunkLength;
    report(length > 0 ? Math.min(100, Math.round((received / length) * 100)) : null);
  };
}

export interface SupportMessage {
  subject: string;
  message: string;
  version: string;
  os: string;
}

export const SUBJECT_LIMIT = 150;
export const MESSAGE_LIMIT = 4000;

type Send = typeof httpRequest;

/** Posts the message; throws with "server responded {status}" or "no support endpoint". */
export async function sendSupport(input: SupportMessage, send: Send = httpRequest): Promise<void> {
  const body: SupportMessage = { subject: input.subject.trim(), message: input.message.trim(), version: input.version, os: input.os };
  const answer = await send(SUPPORT_ENDPOINT, 'POST', [['Content-Type', 'application/json']], new TextEncoder().encode(JSON.stringify(body)));
  if (answer.status < 200 || answer.status > 299) throw new Error(`server responded ${answer.status}`);
  let reply: unknown;
  try {
    reply = JSON.parse(new TextDecoder().decode(answer.body));
  } catch {
    throw new Error('no support endpoint');
  }
  if (typeof reply !== 'object' || reply === null || (reply as { ok?: unknown }).ok !== true) throw new Error('no support endpoint');
}

export function mailLink(subject: string): string {
  return `mailto:${CONTACT_ADDRESS}?subject=${encodeURIComponent(subject)}`;
}

export function readReminderLast(): string | null {
  try {
    return window.localStorage.getItem(REMINDER_KEY);
  } catch {
    return null;
  }
}

export function writeReminderLast(now: number): void {
  try {
    window.localStorage.setItem(REMINDER_KEY, String(now));
  } catch (error) {
    console.warn('the reminder time could not be stored:', error);
  }
}
