// Small stand-ins for delivery tests: a prepared summary and a recording core.
import type { PreparedDelivery } from '../bridge/delivery';
import type { GateOutcome, ProtectedReport, ProtectedVerification, RedactionSummary } from '../bridge/results';
import type { ProtectedState } from './verify';

export function summaryOf(fields: Partial<RedactionSummary> = {}): RedactionSummary {
  return {
    output_path: '/out/a.redacted.pdf',
    audit_log_path: '/out/a.redacted.pdf.audit.json',
    audit_html_path: '/out/a.redacted.pdf.audit.html',
    input_sha256: 'a'.repeat(64),
    output_sha256: 'b'.repeat(64),
    published_sha256: 'c'.repeat(64),
    signature_public_key: null,
    sealed: true,
    all_passed: true,
    metadata_scrubbed: true,
    metadata_preserved_by_request: false,
    warnings: [],
    disclosures: [],
    audit: [{ page: 0, verification: { result: 'pass' } }],
    audit_v2_view: null,
    label_tally: { applied: 0, unencodable: 0, overflow: 0 },
    ...fields,
  };
}

/** A core that prepares one delivery and records what it was told. */
export function recordingCore(prepared: Partial<PreparedDelivery> = {}) {
  const log: string[] = [];
  const commits: GateOutcome[][] = [];
  const aborts: Array<[string, string]> = [];
  const sentRegions: unknown[] = [];
  const delivery: PreparedDelivery = {
    deliveryId: 'd-1',
    bytes: new Uint8Array([37, 80, 68, 70]),
    summary: summaryOf(),
    ...prepared,
  };
  let commitError: Error | null = null;
  return {
    log,
    commits,
    aborts,
    sentRegions,
    delivery,
    refuseCommit(error: Error) {
      commitError = error;
    },
    redactPdf: async (...args: unknown[]) => {
      log.push(`redact password=${String(args[6])}`);
      sentRegions.push(args[2]);
      return delivery;
    },
    commitDelivery: async (id: string, gates: readonly GateOutcome[]) => {
      log.push(`commit ${id}`);
      if (commitError !== null) throw commitError;
      commits.push([...gates]);
      return summaryOf({ published_sha256: 'f'.repeat(64) });
    },
    abortDelivery: async (id: string, reason: string) => {
      log.push(`abort ${id}`);
      aborts.push([id, reason]);
    },
    sha256Hex: async () => 'e'.repeat(64),
  };
}

/** The report saved beside a password-protected output, recording the digest "d…d". */
export const protectedReport: ProtectedReport = {
  recorded_decrypted_sha256: 'd'.repeat(64),
  content_sha256: 'c'.repeat(64),
  input_sha256: 'a'.repeat(64),
  source_filename: 'in.pdf',
  output_filename: 'out.pdf',
  all_passed: true,
  created_at: '2026-12-17T09:00:00Z',
  veskar_version: '1.0.0',
  qpdf_version: 'qpdf version 11.3.0',
  region_count: 2,
  page_count: 1,
  warnings: [],
};

/** A password-protected output checked against that report: the digests match unless |fields| say otherwise. */
export function protectedChecked(fields: Partial<ProtectedVerification> = {}): Extract<ProtectedState, { kind: 'checked' }> {
  return {
    kind: 'checked',
    answer: {
      file_sha256: 'f'.repeat(64),
      decrypted_sha256: 'd'.repeat(64),
      qpdf_version: 'qpdf version 11.3.0',
      report: protectedReport,
      report_error: null,
      matches: true,
      ...fields,
    },
  };
}
