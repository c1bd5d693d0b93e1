// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { WrongPasswordError } from '../bridge/core';
import type { AuditVerification, ProtectedVerification } from '../bridge/results';
import {
  certificateName,
  checkAgainstSource,
  chooseProtectedReport,
  CHOOSE_REPORT,
  offersCertificate,
  offersReportChoice,
  REMOVED_DETAIL,
  saveCertificate,
  verifyDocument,
  verifyHeadline,
  type ProtectedState,
  type VerifyServices,
} from './verify';
import { protectedChecked, protectedReport } from './fixtures';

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
    [
      'an unsupported seal with a report',
      { ...legacy, unsupported_seal_version: '9' },
      'bad',
      "Cannot verify \u2014 sealed with version 9, which this app can't check",
      'This file carries',
    ],
    [
      'an unsupported seal without a report',
      { ...noReport, unsupported_seal_version: '9' },
      'warn',
      "Sealed with version 9 \u2014 this app can't check it",
      'Update Veskar',
    ],
    [
      'a v2 seal removed',
      { ...v2, audit_v2_seal_valid: false, seal_removed: true },
      'bad',
      'Seal REMOVED \u2014 file re-saved or changed after sealing',
      REMOVED_DETAIL,
    ],
    ['a v2 seal invalid', { ...v2, audit_v2_seal_valid: false }, 'bad', 'Seal INVALID \u2014 report altered or unsigned', undefined],
    ['a v2 seal valid', v2, 'ok', 'Safe to Send', undefined],
    ['a v2 seal valid, absent fields written as null', { ...v2, unsupported_seal_version: null, report_schema: null }, 'ok', 'Safe to Send', undefined],
    [
      'a v2 blocking view',
      { ...v2, audit_v2_view: { ...v2.audit_v2_view!, state: 'needs_review', blocking: true } },
      'bad',
      'Needs Review \u2014 problems found',
      undefined,
    ],
    ['a v2 report without a view falls back to its verdict', { ...v2, audit_v2_view: null, user_verdict: 'needs_review' }, 'warn', 'Needs Review', undefined],
    ['an older report, valid seal', legacy, 'ok', 'Seal intact & verified', undefined],
    [
      'an older report sealed before the gate',
      { ...legacy, legacy_unbound_verdict: true },
      'warn',
      'Seal intact \u2014 but sealed by an older build (caution)',
      'This file was sealed',
    ],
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
      [
        noReport,
        legacy,
        v2,
        { ...v2, audit_v2_release_check: {} },
        { ...legacy, unsupported_seal_version: '3' },
        { ...legacy, unsupported_seal_version: null },
      ].map(offersCertificate),
    ).toEqual([false, true, false, true, false, true]);
    expect(certificateName('Report.PDF')).toBe('Report.certificate.pdf');
    // Beside its output, not in the program's working folder.
    expect(certificateName('/home/ana/out/Report.redacted.pdf')).toBe('/home/ana/out/Report.redacted.certificate.pdf');
  });
});

describe('the Verify headline of a password-protected file', () => {
  const checked = protectedChecked;
  const report = protectedReport;
  it.each<[string, ProtectedState, string, string, string]>([
    ['no password given', { kind: 'locked' }, 'warn', 'Password-protected \u2014 not verified', 'Verify needs'],
    [
      'no report beside it',
      checked({ report: null, matches: null }),
      'warn',
      'Password-protected \u2014 no report found beside it',
      'Veskar saves the record of a password-protected output next to it, as \u201cout.pdf.audit.json\u201d',
    ],
    [
      'a report that cannot be read',
      checked({ report: null, matches: null, report_error: 'the report beside it cannot be read: x' }),
      'warn',
      'Password-protected \u2014 the report beside it cannot be read',
      'the report beside it cannot be read: x',
    ],
    [
      'a report made before the digest was recorded',
      checked({ report: { ...report, recorded_decrypted_sha256: null }, matches: null }),
      'warn',
      'Password-protected \u2014 its report records no digest this app can check',
      'The report beside it was made before',
    ],
    // An unsealed report proves no more than that the content is what it describes.
    [
      'content matching its report',
      checked({}),
      'warn',
      'Password-protected \u2014 content matches the report beside it',
      'The SHA-256 of this file as its password opens it equals',
    ],
    [
      'content matching a report that did not pass',
      checked({ report: { ...report, all_passed: false } }),
      'bad',
      'Password-protected \u2014 content matches its report, but the redaction did NOT fully pass',
      'The SHA-256',
    ],
    [
      'content that differs',
      checked({ matches: false }),
      'bad',
      'Password-protected \u2014 content does NOT match the report beside it',
      'The SHA-256 of this file as its password opens it differs',
    ],
    [
      'a sealed output\u2019s report beside it',
      checked({
        report: null,
        matches: null,
        report_of_other_file: true,
        report_error: 'the report beside it belongs to a different file: it is the report of an output that carries its own seal',
      }),
      'warn',
      'Password-protected \u2014 the report beside it belongs to a different file',
      `The report beside it belongs to a different file: it is the report of an output that carries its own seal. Nothing was verified. ${CHOOSE_REPORT}`,
    ],
    [
      'a report the person chose that matches',
      { ...checked({}), chosenReport: '/kept/r.json' },
      'warn',
      'Password-protected \u2014 content matches the report you chose',
      'The SHA-256 of this file as its password opens it equals',
    ],
    [
      'a report the person chose that differs',
      { ...checked({ matches: false }), chosenReport: '/kept/r.json' },
      'bad',
      'Password-protected \u2014 content does NOT match the report you chose',
      'The SHA-256',
    ],
    [
      'a digest made by another qpdf',
      checked({ matches: false, qpdf_version: 'qpdf version 12.0.0' }),
      'warn',
      'Password-protected \u2014 cannot be checked with this qpdf',
      'The report\u2019s digest was made with qpdf version 11.3.0; this computer opens the file with qpdf version 12.0.0',
    ],
  ])('%s', (_name, p, tone, title, detail) => {
    const head = verifyHeadline(noReport, p, 'out.pdf');
    expect([head.tone, head.title]).toEqual([tone, title]);
    expect(head.detail?.startsWith(detail)).toBe(true);
  });
});

function services(fields: Partial<VerifyServices>, alerts: string[], calls: string[]): VerifyServices {
  const record =
    <T>(name: string, value: T) =>
    async (...args: unknown[]) => {
      calls.push(`${name} ${args.filter((a) => typeof a === 'string').join(' ')}`.trim());
      return value;
    };
  return {
    pickVerifyPath: record('pickVerify', '/in/a.pdf'),
    pickPdfPath: record('pickPdf', '/in/source.pdf'),
    pickSavePath: record('pickSave', '/out/a.certificate.pdf'),
    pickReportPath: record('pickReport', '/kept/letter.pdf.audit.json'),
    readFileBytes: record('read', new Uint8Array([1])),
    pathExists: record('exists', false),
    verifyAudit: record('audit', legacy),
    verifyAnchor: record('anchor', { anchor_valid: true, claims_anchored: true }),
    verifySignature: record('signature', { found_signature: false }),
    exportCertificate: record('export', undefined),
    verifyManifestPath: record('manifest', undefined),
    verifyProtectedOutput: () => Promise.reject(new Error('not protected')),
    needsPassword: async () => false,
    askPassword: async () => null,
    closePassword: () => calls.push('closePassword'),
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

  it('asks a protected file\u2019s password until it opens the file, then checks it against the report beside it', async () => {
    const calls: string[] = [];
    const asked: [string, boolean][] = [];
    const answers = ['guess', 'right'];
    const answer = { matches: true } as ProtectedVerification;
    const s = services(
      {
        verifyAudit: async () => noReport,
        needsPassword: async () => true,
        askPassword: async (name, wrong) => {
          asked.push([name, wrong]);
          return answers.shift() ?? null;
        },
        verifyProtectedOutput: async (_pdf, path, password) => {
          calls.push(`protected ${path}`);
          if (password !== 'right') throw new WrongPasswordError();
          return answer;
        },
      },
      [],
      calls,
    );
    const state = await verifyDocument(s, () => undefined);
    expect(asked).toEqual([
      ['a.pdf', false],
      ['a.pdf', true],
    ]);
    expect(state?.protected).toEqual({ kind: 'checked', answer });
    expect(calls.filter((c) => c.startsWith('protected') || c === 'closePassword' || c.startsWith('read'))).toEqual([
      'read /in/a.pdf',
      'protected /in/a.pdf',
      'protected /in/a.pdf',
      'closePassword',
    ]);
  });

  it('checks a renamed protected file against the report the person chooses, asking its password again', async () => {
    const calls: string[] = [];
    const { answer } = protectedChecked({});
    const reportPaths: (string | undefined)[] = [];
    const s = services(
      {
        askPassword: async (name) => {
          calls.push(`ask ${name}`);
          return 'right';
        },
        verifyProtectedOutput: async (_pdf, path, _password, reportPath) => {
          calls.push(`protected ${path}`);
          reportPaths.push(reportPath);
          return answer;
        },
      },
      [],
      calls,
    );
    const before = {
      pdf: new Uint8Array([1]),
      name: 'renamed.pdf',
      path: '/in/renamed.pdf',
      result: noReport,
      anchor: null,
      signature: { kind: 'error', reason: '' },
      protected: protectedChecked({ report: null, matches: null }),
    } as const;
    expect(offersReportChoice(before)).toBe(true);
    const busy: boolean[] = [];
    const after = await chooseProtectedReport(s, { ...before }, (on) => busy.push(on));
    expect(calls).toEqual(['pickReport', 'ask renamed.pdf', 'protected /in/renamed.pdf', 'closePassword']);
    expect(reportPaths).toEqual(['/kept/letter.pdf.audit.json']);
    expect(after?.protected).toEqual({ kind: 'checked', answer, chosenReport: '/kept/letter.pdf.audit.json' });
    expect(verifyHeadline(noReport, after!.protected, 'renamed.pdf').title).toBe('Password-protected \u2014 content matches the report you chose');
    expect(offersReportChoice(after!)).toBe(false);
    expect(busy).toEqual([true, false]);

    // A cancelled choice or password changes nothing; a file that matches its own report, or one never protected, offers no choice.
    const cancelled = services({ pickReportPath: async () => null }, [], []);
    expect(await chooseProtectedReport(cancelled, { ...before }, () => undefined)).toBeNull();
    const noPassword = services({ askPassword: async () => null }, [], []);
    expect(await chooseProtectedReport(noPassword, { ...before }, () => undefined)).toBeNull();
    expect(offersReportChoice({ ...before, protected: protectedChecked({}) })).toBe(false);
    expect(offersReportChoice({ ...before, protected: undefined })).toBe(false);
    expect(offersReportChoice({ ...before, protected: { kind: 'locked' } })).toBe(true);
  });

  it.each<[string, Partial<VerifyServices>, ProtectedState | undefined, string[]]>([
    ['a cancelled password leaves the file unverified', { needsPassword: async () => true }, { kind: 'locked' }, []],
    ['a file that opens without a password is never asked for one', { askPassword: () => Promise.reject(new Error('asked')) }, undefined, []],
    [
      'a failure other than the password closes the dialog and is alerted',
      { needsPassword: async () => true, askPassword: async () => 'pw', verifyProtectedOutput: () => Promise.reject(new Error('qpdf failed')) },
      undefined,
      ['Verify failed: qpdf failed'],
    ],
  ])('%s', async (_name, fields, expected, alertsExpected) => {
    const alerts: string[] = [];
    const calls: string[] = [];
    const state = await verifyDocument(services({ verifyAudit: async () => noReport, ...fields }, alerts, calls), () => undefined);
    expect(alerts).toEqual(alertsExpected);
    expect(state?.protected).toEqual(expected);
    if (alertsExpected.length > 0) expect(calls).toContain('closePassword');
  });

  it.each<[string, Partial<VerifyServices>, (s: VerifyServices) => Promise<unknown>, string]>([
    ['verification', { verifyAudit: () => Promise.reject(new Error('no pdf')) }, (s) => verifyDocument(s, () => undefined), 'Verify failed: no pdf'],
    [
      'a source check',
      { readFileBytes: () => Promise.reject(new Error('gone')) },
      (s) =>
        checkAgainstSource(
          s,
          { pdf: new Uint8Array(), name: 'a.pdf', result: legacy, anchor: null, signature: { kind: 'error', reason: '' } },
          () => undefined,
        ),
      'Source check failed: gone',
    ],
    [
      'a certificate',
      { exportCertificate: () => Promise.reject(new Error('refused')) },
      (s) => saveCertificate(s, new Uint8Array(), 'a.pdf'),
      'Could not save certificate: refused',
    ],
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
