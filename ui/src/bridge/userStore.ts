// The core's per-user store: the visible-signature library and review
// sessions, both kept as text. One wrapper per command.
import { invoke } from './invoke';

function text(answer: unknown): string {
  if (answer === null || answer === undefined) return '';
  if (typeof answer !== 'string') throw new Error('the core answered something other than text');
  return answer;
}

/** The stored library's text; "" when there is none. */
export async function readSignaturesText(): Promise<string> {
  return text(await invoke('read_signatures'));
}

export async function writeSignaturesText(contents: string): Promise<void> {
  await invoke('write_signatures', { contents });
}

/** The session stored under a document's SHA-256; "" when there is none. */
export async function readReviewSessionText(key: string): Promise<string> {
  return text(await invoke('read_review_session', { key }));
}

/** Empty contents remove the stored session. */
export async function writeReviewSessionText(key: string, contents: string): Promise<void> {
  await invoke('write_review_session', { key, contents });
}

export async function listReviewSessionTexts(): Promise<string[]> {
  const answer = await invoke('list_review_sessions');
  if (!Array.isArray(answer) || !answer.every((t) => typeof t === 'string')) throw new Error('the core answered something other than a list of texts');
  return answer;
}
