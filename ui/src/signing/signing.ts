// Signing a copy of the open document with the user's own certificate: the
// same burned bytes and the same guards as every other output, the output
// name beside the source, and the core's errors shown without its internal
// keychain marker.
import { initialToolOptions } from '../edit/toolOptions';
import { pickSavePath } from '../bridge/core';
import { removeSigningIdentity, signingIdentity, signPdf, type ImportedCertificate, type SignOutcome } from '../bridge/signing';
import { KEYCHAIN_MARKER, withoutKeychainMarker } from '../delivery/apply';
import { confirmImagesOverTextInWindow } from '../edit/imageCheck';
import type { CopyWindow } from '../save/actions';
import { burnedBytes } from '../edit/burn';
import { pendingBlock } from '../save/pending';
import type { TabSnapshot } from '../tabs/document';
import { errorText } from '../dialogs/errorText';

/** The text in an error of the core that means the keychain refused access. */
export const KEYSTORE_MARKER = KEYCHAIN_MARKER;

export function isKeystoreDenied(error: unknown): boolean {
  return errorText(error).includes(KEYSTORE_MARKER);
}

/** The text with every "{marker}: " and then every remaining marker removed. */
export const stripKeystoreMarker = withoutKeychainMarker;

/** The default name of the signed copy: a final ".pdf" (any case) gives way to ".signed.pdf". */
export function signedOutputPath(sourcePath: string): string {
  return sourcePath.replace(/\.pdf$/i, '') + '.signed.pdf';
}

export function signingFailure(error: unknown): string {
  return `Signing failed: ${isKeystoreDenied(error) ? stripKeystoreMarker(errorText(error)) : errorText(error)}`;
}

/** The same public RFC 3161 service the redaction's timestamp proof starts with. */
export const DEFAULT_TIMESTAMP_URL = initialToolOptions.timestampServer;

export type SignWindow = Pick<CopyWindow, 'doc' | 'setBusy' | 'showPending' | 'fail'> & {
  /** The image-over-text question; false stops. */
  imagesOverText(doc: TabSnapshot): Promise<boolean>;
};

export const windowImagesOverText = (doc: TabSnapshot) => confirmImagesOverTextInWindow(doc.pdf.bytes, doc.placedSigs);

/** The outcome, or null when nothing was signed. */
export async function signDocument(w: SignWindow, timestampUrl: string | null): Promise<SignOutcome | null> {
  const doc = w.doc();
  if (doc === null) return null;
  const block = pendingBlock(doc.regions.length, 'sign');
  if (block !== null) {
    w.showPending(block);
    return null;
  }
  try {
    if (!(await w.imagesOverText(doc))) return null;
    const path = await pickSavePath(signedOutputPath(doc.pdf.path), { name: 'PDF', extensions: ['pdf'] });
    if (path === null) return null;
    w.setBusy(true);
    return await signPdf(await burnedBytes(doc), path, timestampUrl);
  } catch (error) {
    w.fail(signingFailure(error));
    return null;
  } finally {
    w.setBusy(false);
  }
}

/**
 * The identity the panel signs with: not yet asked, none kept, the one an
 * earlier import kept, or one kept whose key could not be read (a locked or
 * refusing keychain): the person may sign again later, replace it or remove it.
 */
export type IdentityState = { kind: 'unknown' } | { kind: 'none' } | { kind: 'kept'; identity: ImportedCertificate } | { kind: 'unreadable'; reason: string };

export async function readIdentity(read: typeof signingIdentity = signingIdentity): Promise<IdentityState> {
  try {
    const identity = await read();
    return identity === null ? { kind: 'none' } : { kind: 'kept', identity };
  } catch (error) {
    return { kind: 'unreadable', reason: `Your signing identity could not be read: ${stripKeystoreMarker(errorText(error))}` };
  }
}

export const REMOVE_IDENTITY_QUESTION =
  'Remove your signing identity from this computer? Its private key is deleted from your keyring and its certificates from Veskar\u2019s private folder. Files you already signed stay signed. To sign again you import the certificate and key again.';

export interface RemoveServices {
  confirm(question: string): Promise<boolean>;
  remove: typeof removeSigningIdentity;
}

/** The state after the person asked to remove the identity: unchanged when they said no. */
export async function removeIdentity(s: RemoveServices, before: IdentityState): Promise<IdentityState> {
  if (!(await s.confirm(REMOVE_IDENTITY_QUESTION))) return before;
  await s.remove();
  return { kind: 'none' };
}
