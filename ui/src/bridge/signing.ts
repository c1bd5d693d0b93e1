// The core's certificate signing: importing the user's identity once, and
// signing a copy of a document with it.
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
  const a = record(await invoke('import_signing_certificate', { input: { certificateChainPem, privateKeyPkcs8Pem } }));
  return {
    subject_common_name: typeof a.subject_common_name === 'string' ? a.subject_common_name : null,
    key_algorithm: String(a.key_algorithm ?? ''),
    warnings: texts(a.warnings),
  };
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
