// The core's certificate signing: importing the user's identity once (the
// core remembers it across runs until it is removed), and signing a copy of
// a document with it.
import { invoke } from './invoke';

export interface ImportedCertificate {
  subject_common_name: string | null;
  key_algorithm: string;
  warnings: string[];
}

export interface SignOutcome {
  output_path: string;
  signer_common_name: string;
  key_algorithm: string;
  timestamped: boolean;
  warnings: string[];
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

function record(answer: unknown): Record<string, unknown> {
  if (answer === null || typeof answer !== 'object') throw new Error('the core answered something other than a record');
  return answer as Record<string, unknown>;
}

/**
 * Hands the chain and the private key to the core, which keeps the key in
 * the keychain. The nested record takes the core's own keys for it.
 */
export async function importSigningCertificate(certificateChainPem: string, privateKeyPkcs8Pem: string): Promise<ImportedCertificate> {
  return identity(await invoke('import_signing_certificate', { input: { certificateChainPem, privateKeyPkcs8Pem } }));
}

function identity(answer: unknown): ImportedCertificate {
  const a = record(answer);
  return {
    subject_common_name: typeof a.subject_common_name === 'string' ? a.subject_common_name : null,
    key_algorithm: String(a.key_algorithm ?? ''),
    warnings: texts(a.warnings),
  };
}

/** The identity an earlier run imported, as its import answered it; null when none is kept. */
export async function signingIdentity(): Promise<ImportedCertificate | null> {
  const answer = await invoke('signing_identity');
  return answer === null ? null : identity(answer);
}

/** Forgets the identity: its key leaves the keychain, its certificates the private folder. */
export async function removeSigningIdentity(): Promise<void> {
  await invoke('remove_signing_identity');
}

export async function signPdf(pdf: Uint8Array, outputPath: string, timestampUrl: string | null): Promise<SignOutcome> {
  const a = record(await invoke('sign_pdf', { pdf, outputPath, timestampUrl }));
  return {
    output_path: String(a.output_path ?? outputPath),
    signer_common_name: String(a.signer_common_name ?? ''),
    key_algorithm: String(a.key_algorithm ?? ''),
    timestamped: a.timestamped === true,
    warnings: texts(a.warnings),
  };
}
