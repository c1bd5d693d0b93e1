// What a received file proves: the wording of the Verify dialog's verdict and
// the flows that gather the core's answers for it.
import { pathExists, pickPdfPath, pickReportPath, pickSavePath, pickVerifyPath, readFileBytes, WrongPasswordError } from '../bridge/core';
import { baseName } from '../bridge/paths';
import type { AnchorVerification, AuditVerification, ProtectedVerification, SignatureReport } from '../bridge/results';
import { exportCertificate, verifyAnchor, verifyAudit, verifyProtectedOutput, verifySignature } from '../bridge/verify';
import { checkLook, LOOK_TITLES } from '../check/look';
import { errorText } from './runRemoval';

export type SignatureState = { kind: 'result'; result: SignatureReport } | { kind: 'error'; reason: string };

/**
 * A password-protected file: "locked" when the user gave no password,
 * else what its content proved against the report saved beside it, or
 * against the one the person chose (|chosenReport|, its path).
 */
export type ProtectedState = { kind: 'locked' } | { kind: 'checked'; answer: ProtectedVerification; chosenReport?: string };

export interface VerifyState {
  pdf: Uint8Array;
  name: string;
  /** Where the verified file was read: its certificate is proposed beside it. */
  path?: string;
  result: AuditVerification;
  anchor: AnchorVerification | null;
  signature: SignatureState;
  /** Only for a file that needs a password to open. */
  protected?: ProtectedState;
}

export type Tone = 'ok' | 'warn' | 'bad';

export interface Headline {
  tone: Tone;
  title: string;
  detail?: string;
  /** Set when the headline is the check banner of a current-format report. */
  look?: 'safe' | 'blocking' | 'review' | 'cannot';
  line?: string;
}

export const REMOVED_DETAIL =
  'This file carries a sealed Veskar report, but its seal is gone \u2014 usually because the file was re-saved in another app. It cannot be confirmed unaltered. Ask the sender for the original file.';
const SEAL_REMOVED = 'Seal REMOVED \u2014 file re-saved or changed after sealing';
const SEAL_INVALID = 'Seal INVALID \u2014 report altered or unsigned';

export function isCurrentFormat(r: AuditVerification): boolean {
  return r.found_report && r.unsupported_seal_version == null && r.audit_v2_recognized === true;
}

export function sealBroken(r: AuditVerification): boolean {
  return isCurrentFormat(r) && r.audit_v2_seal_valid === false;
}

export function sealRemoved(r: AuditVerification): boolean {
  return r.found_report && r.seal_removed === true;
}

function brokenSeal(r: AuditVerification): Headline {
  return sealRemoved(r) ? { tone: 'bad', title: SEAL_REMOVED, detail: REMOVED_DETAIL } : { tone: 'bad', title: SEAL_INVALID };
}

/**
 * The seal holds: what the report attests (its verdict, the attestation, the
 * reliance line) is proven only then.
 */
export function sealHolds(r: AuditVerification): boolean {
  if (!hasSupportedReport(r) || sealRemoved(r)) return false;
  return isCurrentFormat(r) ? r.audit_v2_seal_valid === true : r.seal_valid === true;
}

export function reportLook(r: AuditVerification): 'safe' | 'blocking' | 'review' | 'cannot' {
  const view = r.audit_v2_view ?? null;
  return checkLook({ state: view?.state ?? r.user_verdict ?? 'cannot_verify', blocking: view?.blocking ?? r.blocking ?? false });
}

const PROTECTED = 'Password-protected \u2014 ';
/** Said wherever the report read may not be this file's own. */
export const CHOOSE_REPORT = 'If the file was renamed or its report kept elsewhere, choose its report.';

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

const UNSEALED_REPORT = 'The report carries no seal: this shows the content is what that report describes, not that the report itself is unaltered.';

/** The name Veskar gives the report it saves beside a password-protected output. */
export const protectedReportName = (name: string) => `${name}.audit.json`;

/** What a password-protected file proved, never more than its unsealed report allows. */
export function protectedHeadline(p: ProtectedState, name: string): Headline {
  const where = p.kind === 'checked' && p.chosenReport !== undefined ? 'the report you chose' : 'the report beside it';
  if (p.kind === 'locked')
    return {
      tone: 'warn',
      title: `${PROTECTED}not verified`,
      detail: "Verify needs this file's open password to check its content against the report saved beside it. Nothing was verified.",
    };
  const a = p.answer;
  if (a.report === null && a.report_of_other_file === true)
    return {
      tone: 'warn',
      title: `${PROTECTED}${where} belongs to a different file`,
      detail: `${capitalised(a.report_error ?? `${where} belongs to a different file`)}. Nothing was verified. ${CHOOSE_REPORT}`,
    };
  if (a.report === null && a.report_error !== null) return { tone: 'warn', title: `${PROTECTED}${where} cannot be read`, detail: a.report_error };
  if (a.report === null)
    return {
      tone: 'warn',
      title: `${PROTECTED}no report found beside it`,
      detail: `Veskar saves the record of a password-protected output next to it, as \u201c${protectedReportName(name)}\u201d. Without it nothing can be checked. ${CHOOSE_REPORT}`,
    };
  if (a.matches === null)
    return {
      tone: 'warn',
      title: `${PROTECTED}its report records no digest this app can check`,
      detail:
        'The report beside it was made before Veskar recorded the digest of the output as its password opens it. It records only the content\u2019s digest before encryption, which opening the file cannot reproduce. Nothing was verified.',
    };
  if (a.matches)
    return a.report.all_passed
      ? {
          tone: 'warn',
          title: `${PROTECTED}content matches ${where}`,
          detail: `The SHA-256 of this file as its password opens it equals the digest the report recorded. ${UNSEALED_REPORT}`,
        }
      : {
          tone: 'bad',
          title: `${PROTECTED}content matches its report, but the redaction did NOT fully pass`,
          detail: `The SHA-256 of this file as its password opens it equals the digest the report recorded, and the report says not every removal was verified. ${UNSEALED_REPORT}`,
        };
  const made = a.report.qpdf_version;
  if (made !== null && a.qpdf_version !== null && made !== a.qpdf_version)
    return {
      tone: 'warn',
      title: `${PROTECTED}cannot be checked with this qpdf`,
      detail: `The report\u2019s digest was made with ${made}; this computer opens the file with ${a.qpdf_version}, which may write it differently. Nothing was verified.`,
    };
  return {
    tone: 'bad',
    title: `${PROTECTED}content does NOT match ${where}`,
    detail:
      'The SHA-256 of this file as its password opens it differs from the digest the report recorded: the file or the report was changed, or they do not belong together.',
  };
}

export function verifyHeadline(r: AuditVerification, p?: ProtectedState, name = ''): Headline {
  const version = r.unsupported_seal_version;
  if (version != null && r.found_report)
    return {
      tone: 'bad',
      title: `Cannot verify \u2014 sealed with version ${version}, which this app can't check`,
      detail:
        'This file carries a Veskar audit report, but its seal is in a format this app cannot verify, so the document CANNOT be confirmed unaltered. It may be output from a newer Veskar, or an altered file relabelled to look like one \u2014 this app cannot tell them apart. Update Veskar, and until then do not treat this document as verified.',
    };
  if (version != null)
    return {
      tone: 'warn',
      title: `Sealed with version ${version} \u2014 this app can't check it`,
      detail:
        'Update Veskar to verify this document. Nothing was verified here \u2014 this is not a pass or a fail. The version tag itself is unauthenticated.',
    };
  if (sealBroken(r)) return brokenSeal(r);
  if (isCurrentFormat(r)) {
    const look = reportLook(r);
    return {
      tone: look === 'safe' ? 'ok' : look === 'blocking' ? 'bad' : 'warn',
      title: LOOK_TITLES[look],
      look,
      line: r.audit_v2_view?.summary ?? '',
    };
  }
  if (r.found_report && r.seal_valid) {
    if (r.all_passed && r.legacy_unbound_verdict)
      return {
        tone: 'warn',
        title: 'Seal intact \u2014 but sealed by an older build (caution)',
        detail:
          'This file was sealed by a build predating the sign-path gate. A valid seal here proves integrity since sealing, not that the reported verdict describes this content.',
      };
    if (r.all_passed) return { tone: 'ok', title: 'Seal intact & verified' };
    const failed: Headline = { tone: 'bad', title: 'Seal intact \u2014 but redaction did NOT fully pass' };
    if (r.legacy_unbound_verdict)
      failed.detail =
        'This file was also sealed by a build predating the sign-path gate \u2014 the seal proves integrity since sealing only, not that the verdict describes this content.';
    return failed;
  }
  if (r.found_report) return brokenSeal(r);
  if (p !== undefined) return protectedHeadline(p, name);
  return { tone: 'warn', title: 'No Veskar audit report found in this PDF' };
}

/** A report with a seal this app can check. */
export function hasSupportedReport(r: AuditVerification): boolean {
  return r.found_report && r.unsupported_seal_version == null;
}

export function offersCertificate(r: AuditVerification): boolean {
  return hasSupportedReport(r) && (!isCurrentFormat(r) || r.audit_v2_release_check !== undefined);
}

export function shortValue(text: string | null | undefined): string {
  if (text === null || text === undefined) return '';
  return text.length > 20 ? `${text.slice(0, 10)}\u2026${text.slice(-10)}` : text;
}

export function certificateName(name: string): string {
  return `${name.replace(/\.pdf$/i, '')}.certificate.pdf`;
}

export interface VerifyServices {
  pickVerifyPath: typeof pickVerifyPath;
  pickPdfPath: typeof pickPdfPath;
  pickSavePath: typeof pickSavePath;
  pickReportPath: typeof pickReportPath;
  readFileBytes: typeof readFileBytes;
  pathExists: typeof pathExists;
  verifyAudit: typeof verifyAudit;
  verifyAnchor: typeof verifyAnchor;
  verifySignature: typeof verifySignature;
  exportCertificate: typeof exportCertificate;
  verifyProtectedOutput: typeof verifyProtectedOutput;
  verifyManifestPath(path: string): Promise<void>;
  alert(text: string): Promise<unknown>;
  /** True when the file cannot be opened without a password. */
  needsPassword(pdf: Uint8Array): Promise<boolean>;
  /** The window's password dialog (emptied, with the wrong-password line when |wrong|); null when cancelled. */
  askPassword(fileName: string, wrong: boolean): Promise<string | null>;
  closePassword(): void;
}

export type PasswordAsking = Pick<VerifyServices, 'needsPassword' | 'askPassword' | 'closePassword'>;

export const verifyServices = (
  alert: (text: string) => Promise<unknown>,
  verifyManifestPath: (path: string) => Promise<void>,
  passwords: PasswordAsking,
): VerifyServices => ({
  ...passwords,
  verifyProtectedOutput,
  pickVerifyPath,
  pickPdfPath,
  pickSavePath,
  pickReportPath,
  readFileBytes,
  pathExists,
  verifyAudit,
  verifyAnchor,
  verifySignature,
  exportCertificate,
  verifyManifestPath,
  alert,
});

async function readAnchor(s: VerifyServices, path: string, pdf: Uint8Array): Promise<AnchorVerification | null> {
  const sidecar = `${path}.anchor.json`;
  if (!(await s.pathExists(sidecar))) return null;
  try {
    return await s.verifyAnchor(pdf, await s.readFileBytes(sidecar));
  } catch {
    return null;
  }
}

/**
 * A file that needs a password: asked for until it opens the file or the user
 * cancels, then its content is compared with the report saved beside it,
 * which the core reads by the file's own approval (a recipient chose only the
 * PDF in this run).
 */
async function verifyProtected(s: VerifyServices, path: string, pdf: Uint8Array, chosenReport?: string): Promise<ProtectedState> {
  let wrong = false;
  for (;;) {
    const password = await s.askPassword(baseName(path), wrong);
    if (password === null) return { kind: 'locked' };
    try {
      const answer = await s.verifyProtectedOutput(pdf, path, password, chosenReport);
      s.closePassword();
      return chosenReport === undefined ? { kind: 'checked', answer } : { kind: 'checked', answer, chosenReport };
    } catch (error) {
      if (!(error instanceof WrongPasswordError)) {
        s.closePassword();
        throw error;
      }
      wrong = true;
    }
  }
}

/** The whole Verify flow; answers the dialog's state, or null when nothing is to be shown. */
export async function verifyDocument(s: VerifyServices, setBusy: (on: boolean) => void): Promise<VerifyState | null> {
  const path = await s.pickVerifyPath();
  if (path === null) return null;
  if (path.toLowerCase().endsWith('.json')) {
    await s.verifyManifestPath(path);
    return null;
  }
  setBusy(true);
  try {
    const pdf = await s.readFileBytes(path);
    const result = await s.verifyAudit(pdf, null);
    const anchor = await readAnchor(s, path, pdf);
    let signature: SignatureState;
    try {
      signature = { kind: 'result', result: await s.verifySignature(pdf) };
    } catch (error) {
      signature = { kind: 'error', reason: errorText(error) };
    }
    const state: VerifyState = { pdf, name: baseName(path), path, result, anchor, signature };
    if (!result.found_report && (await s.needsPassword(pdf))) state.protected = await verifyProtected(s, path, pdf);
    return state;
  } catch (error) {
    await s.alert(`Verify failed: ${errorText(error)}`);
    return null;
  } finally {
    setBusy(false);
  }
}

/**
 * A protected file checked again against a report the person chooses in the
 * open dialog (a renamed file's, or one kept elsewhere): its password is
 * asked again, since none is kept. Null when nothing changed.
 */
export async function chooseProtectedReport(s: VerifyServices, state: VerifyState, setBusy: (on: boolean) => void): Promise<VerifyState | null> {
  if (state.path === undefined) return null;
  const report = await s.pickReportPath();
  if (report === null) return null;
  setBusy(true);
  try {
    const checked = await verifyProtected(s, state.path, state.pdf, report);
    // A cancelled password leaves the answer already shown.
    return checked.kind === 'locked' ? null : { ...state, protected: checked };
  } catch (error) {
    await s.alert(`Verify failed: ${errorText(error)}`);
    return null;
  } finally {
    setBusy(false);
  }
}

/** The protected file was not shown to match its own report: the person may choose the report. */
export function offersReportChoice(state: { path?: string; protected?: ProtectedState }): boolean {
  const p = state.protected;
  return state.path !== undefined && p !== undefined && (p.kind === 'locked' || p.answer.matches !== true);
}

export async function checkAgainstSource(s: VerifyServices, state: VerifyState, setBusy: (on: boolean) => void): Promise<VerifyState | null> {
  const path = await s.pickPdfPath();
  if (path === null) return null;
  setBusy(true);
  try {
    const source = await s.readFileBytes(path);
    return { ...state, result: await s.verifyAudit(state.pdf, source) };
  } catch (error) {
    await s.alert(`Source check failed: ${errorText(error)}`);
    return null;
  } finally {
    setBusy(false);
  }
}

/** |file| is the certified PDF's path (or bare name): the save dialog proposes the certificate beside it. */
export async function saveCertificate(s: VerifyServices, pdf: Uint8Array, file: string): Promise<void> {
  try {
    const path = await s.pickSavePath(certificateName(file), { name: 'PDF', extensions: ['pdf'] });
    if (path === null) return;
    await s.exportCertificate(pdf, path);
  } catch (error) {
    await s.alert(`Could not save certificate: ${errorText(error)}`);
  }
}
