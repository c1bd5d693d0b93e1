// Path helpers used across the interface, and the one save routine: every
// save goes through the save dialog, which is what approves the path for
// writing in the core.
import { pickSavePath, writeFileBytes } from './core';

function lastSeparator(path: string): number {
  return Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
}

/**
 * The path without its last extension. A dot right after the separator (a
 * hidden file such as ".profile") or no dot at all leaves the path as it is.
 */
export function stripExtension(path: string): string {
  const dot = path.lastIndexOf('.');
  return dot >= lastSeparator(path) + 2 ? path.slice(0, dot) : path;
}

/** The last component; "" for a path that ends in a separator. */
export function baseName(path: string): string {
  return path.slice(lastSeparator(path) + 1);
}

export interface SavedCopy {
  path: string;
  strippedEvidence: boolean;
}

export async function saveAsCopy(bytes: Uint8Array, sourcePath: string, suffix = '.edited.pdf'): Promise<SavedCopy | null> {
  const path = await pickSavePath(stripExtension(sourcePath) + suffix, { name: 'PDF', extensions: ['pdf'] });
  if (path === null) return null;
  const answer = await writeFileBytes(path, bytes);
  return { path, strippedEvidence: answer.stripped_veskar_evidence };
}
