// One wrapper per command that proves what a file carries: its sealed audit
// report, a timestamp anchor beside it, a digital signature, and the
// one-page certificate the core writes about it.
import { isWrongPasswordAnswer, WrongPasswordError } from './core';
import { invoke } from './invoke';
import type { AnchorVerification, AuditVerification, ProtectedVerification, SignatureReport } from './results';

function answerObject<T>(answer: unknown, what: string): T {
  if (typeof answer !== 'object' || answer === null) throw new Error(`the core answered something other than ${what}`);
  return answer as T;
}

export async function verifyAudit(pdf: Uint8Array, sourceInput: Uint8Array | null): Promise<AuditVerification> {
  return answerObject(await invoke('verify_audit', { pdf, sourceInput }), 'an audit verification');
}

export async function verifyAnchor(pdf: Uint8Array, anchorJson: Uint8Array): Promise<AnchorVerification> {
  return answerObject(await invoke('verify_anchor', { pdf, anchorJson }), 'an anchor verification');
}

export async function verifySignature(pdf: Uint8Array): Promise<SignatureReport> {
  return answerObject(await invoke('verify_signature', { pdf }), 'a signature report');
}

export async function exportCertificate(pdf: Uint8Array, outputPath: string): Promise<void> {
  await invoke('export_certificate', { pdf, outputPath });
}

/**
 * A password-protected output (|pdf|, read from |path|, which the open
 * dialog chose) opened with |password| and compared with the report the core
 * finds saved beside |path|, or with |reportPath| when the person chose one
 * in the open dialog; a password that does not open it rejects with
 * WrongPasswordError.
 */
export async function verifyProtectedOutput(pdf: Uint8Array, path: string, password: string, reportPath?: string): Promise<ProtectedVerification> {
  try {
    const args = reportPath === undefined ? { pdf, path, password } : { pdf, path, password, reportPath };
    return answerObject(await invoke('verify_protected_output', args), 'a protected-output verification');
  } catch (error) {
    if (isWrongPasswordAnswer(error)) throw new WrongPasswordError();
    throw error;
  }
}
