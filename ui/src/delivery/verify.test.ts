// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { AuditVerification } from '../bridge/results';
import {
  certificateName,
  checkAgainstSource,
  offersCertificate,
  REMOVED_DETAIL,
  saveCertificate,
  verifyDocument,
  verifyHeadline,
  type VerifyServices,
} from './verify';

const noReport: AuditVerification = { found_report: false, seal_valid: false, all_passed: false };
const legacy: AuditVerification = { found_report: true, seal_valid: true, all_passed: true, audit_v2_recognized: false };
const v2: AuditVerification = {
  found_report: true,
  seal_valid: true,
  all_passed: true,
  audit_v2_recognized: true,
  audit_v2_seal_valid: true,
  audit_v2_view: { state: 'safe_to_send', blocking: false, summary: 'Nothing hidden.', sha256: 'ab' },
};

describe('the Verify headline', () => {
  it.each<[string, AuditVerification, string, string, string | undefined]>([
    ['no report', noReport, 'warn', 'No Veskar audit report found in this PDF', undefined],
    ['an unsupported seal with a report', { ...legacy, unsupported_seal_version: '9' }, 'bad', "Cannot verify \u2014 sealed with version 9, which this app can't check", 'This file carries'],
    ['an unsupported seal without a report', { ...noReport, unsupported_seal_version: '9' }, 'warn', "Sealed with version 9 \u2014 this app can't check it", 'Update Veskar'],
    ['a v2 seal removed', { ...v2, audit_v2_seal_valid: false, seal_removed: true }, 'bad', 'Seal REMOVED \u2014 file re-saved or changed after sealing', REMOVED_DETAIL],
    ['a v2 seal invalid', { ...v2, audit_v2_seal_valid: false }, 'bad', 'Seal INVALID \u2014 report altered or unsigned', undefined],
    ['a v2 seal valid', v2, 'ok', 'Safe to Send', undefined],
    ['a v2 seal valid, absent fields written as null', { ...v2, unsupported_seal_version: null, report_schema: null }, 'ok', 'Safe to Send', undefined],
    ['a v2 blocking view', { ...v2, audit_v2_view: { ...v2.audit_v2_view!, state: 'needs_review', blocking: true } }, 'bad', 'Needs Review \u2014 problems found', undefined],
    ['a v2 report without a view falls back to its verdict', { ...v2, audit_v2_view: null, user_verdict: 'needs_review' }, 'warn', 'Needs Review', undefined],
    ['an older report, valid seal', legacy, 'ok', 'Seal intact & verified', undefined],
    ['an older report sealed before the gate', { ...legacy, legacy_unbound_verdict: true }, 'warn', 'Seal intact \u2014 but sealed by an older build (caution)', 'This file was sealed'],
    ['an older report that did not pass', { ...legacy, all_passed: false }, 'bad', 'Seal intact \u2014 but redaction did NOT fully pass', undefined],
    ['an older report with an invalid seal', { ...legacy, seal_valid: false }, 'bad', 'Seal INVALID \u2014 report altered or unsigned', undefined],
  ])('%s', (_name, result, tone, title, detail) => {
    const head = verifyHeadline(result);
    expect([head.tone, head.title]).toEqual([tone, title]);
    if (detail === undefined) expect(head.detail).toBeUndefined();
    else expect(head.detail?.startsWith(detail)).toBe(true);
  });

  it('offers a certificate only for a checkable report: older format, or current with a release check', () => {
    expect(
      [noReport, legacy, v2, { ...v2, audit_v2_release_check: {} }, { ...legacy, unsupported_seal_version: '3' }, { ...legacy, unsupported_seal_version: null }].map(
        offersCertificate,
      ),
    ).toEqual([false, true, false, true, false, true]);
    expect(certificateName('Report.PDF')).toBe('Report.certificate.pdf');
  });
});

function services(fields: Partial<VerifyServices>, alerts: string[], calls: string[]): VerifyServices {
  const record = <T,>(name: string, value: T) => async (...args: unknown[]) => {
    calls.push(`${name} ${args.filter((a) => typeof a === 'string').join(' ')}`.trim());
    return value;
  };
  return {
    pickVerifyPath: record('pickVerify', '/in/a.pdf'),
    pickPdfPath: record('pickPdf', '/in/source.pdf'),
    pickSavePath: record('pickSave', '/out/a.certificate.pdf'),
    readFileBytes: record('read', new Uint8Array([1])),
    pathExists: record('exists', false),
    verifyAudit: record('audit', legacy),
    verifyAnchor: record('anchor', { anchor_valid: true, claims_anchored: true }),
    verifySignature: record('signature', { found_signature: false }),
    exportCertificate: record('export', undefined),
    verifyManifestPath: record('manifest', undefined),
    alert: async (text) => alerts.push(text),
    ...fields,
  };
}

describe('the Verify flows', () => {
  it('hands a JSON path of any case to the manifest flow', async () => {
    const calls: string[] = [];
    const s = services({ pickVerifyPath: async () => '/in/m.JSON', verifyManifestPath: async (p) => void calls.push(`manifest ${p}`) }, [], calls);
    expect(await verifyDocument(s, () => undefined)).toBeNull();
    expect(calls).toEqual(['manifest /in/m.JSON']);
  });

  it('treats a missing or unreadable anchor as none and keeps a signature failure inside the dialog', async () => {
    const calls: string[] = [];
    const busy: boolean[] = [];
    const unreadable = services(
      {
        pathExists: async () => true,
        verifyAnchor: () => Promise.reject(new Error('not JSON')),
        verifySignature: () => Promise.reject(new Error('truncated /ByteRange')),
      },
      [],
      calls,
    );
    const state = await verifyDocument(unreadable, (on) => busy.push(on));
    expect(state).toMatchObject({ name: 'a.pdf', anchor: null, signature: { kind: 'error', reason: 'truncated /ByteRange' } });
    expect(busy).toEqual([true, false]);
    expect(calls).toContain('read /in/a.pdf.anchor.json');
  });

  it.each<[string, Partial<VerifyServices>, (s: VerifyServices) => Promise<unknown>, string]>([
    ['verification', { verifyAudit: () => Promise.reject(new Error('no pdf')) }, (s) => verifyDocument(s, () => undefined), 'Verify failed: no pdf'],
    [
      'a source check',
      { readFileBytes: () => Promise.reject(new Error('gone')) },
      (s) => checkAgainstSource(s, { pdf: new Uint8Array(), name: 'a.pdf', result: legacy, anchor: null, signature: { kind: 'error', reason: '' } }, () => undefined),
      'Source check failed: gone',
    ],
    ['a certificate', { exportCertificate: () => Promise.reject(new Error('refused')) }, (s) => saveCertificate(s, new Uint8Array(), 'a.pdf'), 'Could not save certificate: refused'],
  ])('alerts a failed %s with its prefix', async (_name, fields, run, text) => {
    const alerts: string[] = [];
    await run(services(fields, alerts, []));
    expect(alerts).toEqual([text]);
  });

  it('replaces the dialog\u2019s result by the source comparison and saves the certificate under its default name', async () => {
    const calls: string[] = [];
    const s = services({ verifyAudit: async (_pdf, source) => ({ ...legacy, input_matches_source: source !== null }) }, [], calls);
    const before = { pdf: new Uint8Array([1]), name: 'a.pdf', result: legacy, anchor: null, signature: { kind: 'error' as const, reason: '' } };
    expect((await checkAgainstSource(s, before, () => undefined))?.result.input_matches_source).toBe(true);
    await saveCertificate(s, before.pdf, 'a.pdf');
    expect(calls).toEqual(['pickPdf', 'read /in/source.pdf', 'pickSave a.certificate.pdf', 'export /out/a.certificate.pdf']);
  });
});
