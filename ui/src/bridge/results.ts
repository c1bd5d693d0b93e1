// The shapes of the core's answers about outputs and what they prove, as the
// core writes them (snake_case where the core's report formats use it). Every
// field the interface reads is listed; the core may send more.

export type GateKind = 'scanned_reocr' | 'pii_survivors' | 'text_survivors' | 'stamp_tally' | 'ocr_layer_bound';

/** One gate the interface ran on exactly the pending bytes, reported with their digest. */
export interface GateOutcome {
  gate: GateKind;
  passed: true;
  bytes_sha256: string;
  targets?: number;
}

export interface ResultNote {
  text: string;
  /** 1-based page numbers. */
  pages?: number[];
  /** Indices of the removed texts a note is about. */
  regions?: number[];
}

/** The core's verdict on one file; only the fields the interface reads are named. */
export interface CheckResultView {
  state: string;
  blocking?: boolean;
  summary?: string;
  sha256?: string;
  pagesTotal?: number;
  sizeBytes?: number;
  producer?: string | null;
  checkedAt?: string;
  veskarVersion?: string;
  checked?: ResultNote[];
  notChecked?: ResultNote[];
  problems?: ResultNote[];
  review?: ResultNote[];
  information?: ResultNote[];
  decisions?: ResultNote[];
  reasons?: ResultNote[];
  decidedBy?: ResultNote[];
  detectionProfile?: ResultNote[];
  [field: string]: unknown;
}

export interface AuditEntry {
  /** 0-based. */
  page: number;
  reason_code?: string;
  verification: { result: 'pass' | 'fail'; detail?: string };
}

export interface RedactionSummary {
  output_path: string;
  audit_log_path: string;
  audit_html_path: string;
  input_sha256: string;
  output_sha256: string;
  published_sha256: string;
  signature_public_key?: string | null;
  sealed: boolean;
  all_passed: boolean;
  metadata_scrubbed: boolean;
  metadata_preserved_by_request: boolean;
  warnings: string[];
  disclosures: string[];
  audit: AuditEntry[];
  audit_schema?: string;
  audit_v2_view: CheckResultView | null;
  label_tally?: { applied: number; unencodable: number; overflow: number };
  ocr_layer_tally?: { drawn: number; unencodable: number };
}

/** What the report saved beside a password-protected output says (it carries no seal). */
export interface ProtectedReport {
  /** The digest of the output as its password opens it; null in reports made before it was recorded. */
  recorded_decrypted_sha256: string | null;
  /** The content's digest before encryption, as reported. */
  content_sha256: string;
  input_sha256: string;
  source_filename: string | null;
  output_filename: string;
  all_passed: boolean;
  created_at: string;
  veskar_version: string;
  qpdf_version: string | null;
  region_count: number;
  page_count: number;
  warnings: string[];
}

/** The answer of verify_protected_output. */
export interface ProtectedVerification {
  /** The file as it is. */
  file_sha256: string;
  /** The file as its password opens it here. */
  decrypted_sha256: string;
  qpdf_version: string | null;
  report: ProtectedReport | null;
  report_error: string | null;
  /** The report read is this program's record of another kind of output: it belongs to a different file. */
  report_of_other_file?: boolean;
  /** Null when no recorded digest was compared. */
  matches: boolean | null;
}

export interface AuditVerification {
  found_report: boolean;
  /** Null or absent: the seal's version is one this app checks. */
  unsupported_seal_version?: string | null;
  audit_v2_recognized?: boolean;
  audit_v2_seal_valid?: boolean;
  /** Null when the version-2 report validated. */
  audit_v2_validation_error?: string | null;
  audit_v2_overall?: string | null;
  audit_v2_view?: CheckResultView | null;
  audit_v2_release_check?: unknown;
  user_verdict?: string;
  blocking?: boolean;
  seal_removed?: boolean;
  seal_era_label?: string | null;
  seal_valid: boolean;
  all_passed: boolean;
  legacy_unbound_verdict?: boolean;
  reliance_not_safe?: string | null;
  report_schema?: string | null;
  metadata_scrubbed?: boolean;
  metadata_preserved_by_request?: boolean;
  decision_channel?: string | null;
  region_count?: number;
  page_count?: number;
  input_matches_source?: boolean | null;
  warnings?: string[];
  report_warnings?: string[];
  input_sha256?: string;
  output_sha256?: string;
  signature_public_key?: string | null;
  created_at?: string;
  veskar_version?: string;
  engine_version?: string;
}

export interface AnchorVerification {
  anchor_valid: boolean;
  claims_anchored: boolean;
  tsa_url?: string | null;
  tst_gen_time?: string | null;
  chain_validated_to_pinned_root?: boolean;
  warnings?: string[];
}

export interface SignatureReport {
  found_signature: boolean;
  content_verified?: boolean;
  signer_common_name?: string | null;
  certificate_expired?: boolean;
  algorithm_weak?: boolean;
  has_timestamp?: boolean;
  warnings?: string[];
}
