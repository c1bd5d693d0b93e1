// The shell's updater, restart and HTTP client. The updater checks only when
// asked and installs only a release whose signature verifies; the HTTP client
// reaches only the product's web domain.
import { invoke, invokeBytes, listen } from './invoke';

export interface UpdateOffer {
  /** The shell's handle of this offer, for the download. */
  rid: number;
  version: string;
  body: string;
}

export type UpdateEvent = { event: 'Started'; data: { contentLength?: number } } | { event: 'Progress'; data: { chunkLength: number } } | { event: 'Finished' };

/** Null when there is no newer release. */
export async function checkForUpdate(): Promise<UpdateOffer | null> {
  const answer = (await invoke('plugin:updater|check')) as Partial<UpdateOffer> | null;
  if (answer === null || answer === undefined) return null;
  if (typeof answer.rid !== 'number') throw new Error('the updater answered no update handle');
  return { rid: answer.rid, version: String(answer.version ?? ''), body: String(answer.body ?? '') };
}

/** Downloads, verifies and installs the offer; |onEvent| hears its progress. */
export async function downloadAndInstallUpdate(offer: UpdateOffer, onEvent: (event: UpdateEvent) => void): Promise<void> {
  const stop = await listen<UpdateEvent>('update-progress', onEvent);
  try {
    await invoke('plugin:updater|download_and_install', { rid: offer.rid });
  } finally {
    await stop();
  }
}

export async function restartProgram(): Promise<void> {
  await invoke('plugin:process|restart');
}

export interface HttpAnswer {
  status: number;
  body: Uint8Array;
}

/** One request through the shell's client: made, sent, and its body read. */
export async function httpRequest(url: string, method: string, headers: Array<[string, string]>, body: Uint8Array): Promise<HttpAnswer> {
  const rid = await invoke('plugin:http|fetch', { url, method, headers, body });
  const sent = (await invoke('plugin:http|fetch_send', { rid })) as { status?: unknown };
  const bytes = await invokeBytes('plugin:http|fetch_read_body', { rid });
  return { status: Number(sent.status), body: bytes };
}
