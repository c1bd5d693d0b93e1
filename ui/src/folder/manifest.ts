// The production record of a folder run as the core seals and reads it, and
// how its verification and its rows are worded. The core does all proving;
// this module only decides what the answer looks like.
import type { BannerLook } from '../check/look';
import type { BatchManifest, Disposition, ReasonCode, ManifestRow, ManifestVerification, OutputVerdict } from '../bridge/folder';

// The record's shapes are the core's; the folder run words them.
export {
  DISPOSITIONS,
  type Disposition,
  type RunStatus,
  type ReasonCode,
  type ManifestOutput,
  type ManifestRow,
  type ManifestTotals,
  type BatchManifest,
  type SealedManifest,
  type ManifestHistory,
  type OutputCheck,
  type ManifestVerification,
  type OutputVerdict,
} from '../bridge/folder';

export const VERDICT_LABELS: Record<OutputVerdict, string> = {
  safe_to_send: 'Safe to Send',
  needs_review: 'Needs Review',
  unsafe: 'Unsafe \u2014 problems found',
};

/** Shown for an output of a record made before outputs kept their verdict. */
export const VERDICT_NOT_RECORDED = 'Verdict not recorded';

export const UNREADABLE_VERIFICATION: ManifestVerification = {
  verdict: 'unreadable',
  reason: 'The file could not be read.',
  fingerprint: null,
  key_id: null,
  one_time_key: null,
  sealed_by_this_install: null,
  outputs_missing: 0,
  outputs_differ: 0,
  manifest: null,
  outputs: [],
};

/** Every disposition but these three is listed for the user to deal with. */
export function isNeedsYou(disposition: Disposition): boolean {
  return disposition !== 'produced' && disposition !== 'already_produced' && disposition !== 'no_occurrences';
}

export const DISPOSITION_LABELS: Record<Disposition, string> = {
  produced: 'Produced',
  already_produced: 'Already produced',
  no_occurrences: 'No occurrences',
  not_searchable: 'Not searchable',
  unresolved: 'Needs review',
  skipped_encrypted: 'Password-protected',
  failed: 'Failed',
  cancelled: 'Cancelled',
};

const REASON_TEXTS: Record<ReasonCode, string> = {
  pages_unreadable: '{} page(s) could not be read for text',
  pages_without_text: '{} page(s) have no text layer \u2014 a scan or an image; a term search cannot see them',
  password_protected: 'password-protected; open it in Veskar to supply the password',
  plan_blockers: '{} substitution(s) could not be applied consistently',
  labels_unencodable: '{} substitute label(s) cannot be drawn in the stamping font',
  survivors_remaining: '{} supplied term(s) still present after removal \u2014 nothing was written',
  terms_unlocated: '{} supplied term(s) are in the text but could not be located for removal \u2014 review the file',
  source_check_threw: 'the file could not be checked for the supplied terms',
  survivor_check_threw: 'the removal could not be verified \u2014 nothing was written',
  labels_short: '{} substitute label(s) could not be drawn \u2014 nothing was written',
  read_failed: 'the file could not be read',
  analyse_failed: 'the file could not be opened as a PDF',
  prepare_failed: 'the redaction engine refused the file',
  commit_failed: 'the output could not be published',
  destination_exists: 'a file already exists at the output path and a batch never replaces one',
  sidecar_exists: 'a report from an earlier export already sits beside the output path',
  cancelled: 'the run was stopped before this file',
  pages_with_images: '{} page(s) carry a large image beside their text \u2014 a scan with a stamp, say; a term search cannot see text inside an image',
  attachments_present: '{} embedded file(s) \u2014 attachments are not searched',
  terms_in_annotations: 'supplied terms appear in {} comment(s) or link(s), outside the page text \u2014 review the file',
  terms_in_form_fields: 'supplied terms appear in {} form field(s), outside the page text \u2014 review the file',
  terms_in_metadata: 'supplied terms appear in {} document propert(ies), outside the page text \u2014 review the file',
  terms_in_outline: 'supplied terms appear in {} bookmark(s), outside the page text \u2014 review the file',
};

/** A code this version does not know is shown as it is rather than hidden. */
export function reasonText(reason: { code: string; count?: number | null } | null | undefined): string {
  if (reason == null) return '';
  const text = (REASON_TEXTS as Record<string, string | undefined>)[reason.code];
  return text === undefined ? reason.code : text.replace('{}', String(reason.count ?? 0));
}

export function manifestSealLine(v: ManifestVerification): string {
  const parts: string[] = [];
  if (v.fingerprint) parts.push(`Seal ${v.fingerprint}`);
  if (v.one_time_key === true) parts.push('sealed with a one-time key \u2014 integrity only, not who sealed it');
  else if (v.sealed_by_this_install === true) parts.push("this install's key");
  else if (v.sealed_by_this_install === false) parts.push("not this install's key");
  return parts.join(' \u00b7 ');
}

export interface ManifestBanner {
  look: BannerLook;
  title: string;
  line: string;
}

/** A row's output whose own verdict is recorded and is not Safe to Send. */
function outputNotSafe(row: ManifestRow): boolean {
  const verdict = row.output?.verdict;
  return verdict != null && verdict !== 'safe_to_send';
}

/** The row needs the user: nothing was written for it, or its output is not Safe to Send. */
export function rowNeedsYou(row: ManifestRow): boolean {
  return isNeedsYou(row.disposition) || outputNotSafe(row);
}

export function manifestBanner(v: ManifestVerification): ManifestBanner {
  if (v.verdict === 'valid' && v.manifest !== null) {
    const line = manifestSealLine(v);
    const head = 'Signed production manifest \u2014 ';
    const files = v.manifest.files;
    // Never more than the weakest output: records sealed before the run's
    // status followed the outputs' verdicts call such a run complete.
    const status = v.manifest.run.status === 'complete' && files.some(outputNotSafe) ? 'incomplete' : v.manifest.run.status;
    const unjudged = files.filter((f) => f.output != null && f.output.verdict == null).length;
    switch (status) {
      case 'complete':
        if (v.outputs_missing > 0 || v.outputs_differ > 0)
          return {
            look: 'review',
            title: `${head}complete production, but ${v.outputs_missing} output(s) missing and ${v.outputs_differ} changed beside it`,
            line,
          };
        if (unjudged > 0) return { look: 'review', title: `${head}complete production, but ${unjudged} output(s) carry no recorded verdict`, line };
        if (v.one_time_key === true) return { look: 'review', title: `${head}complete production, one-time key`, line };
        return { look: 'safe', title: `${head}complete production`, line };
      case 'incomplete':
        return { look: 'blocking', title: `${head}incomplete production`, line };
      case 'cancelled':
        return { look: 'error', title: `${head}the run was stopped`, line };
      default:
        return { look: 'review', title: `${head}the run did not finish`, line };
    }
  }
  const line = v.reason ?? '';
  switch (v.verdict) {
    case 'unsupported':
      return { look: 'cannot', title: 'Not a production manifest this version can read', line };
    case 'not_sealed':
      return { look: 'error', title: 'Not a signed production manifest', line };
    case 'unreadable':
      return { look: 'cannot', title: 'The manifest could not be checked', line };
    default:
      return { look: 'error', title: 'Seal broken \u2014 this manifest was changed after it was signed', line };
  }
}

/**
 * The record's totals, each file counted once: an output that is not Safe to
 * Send needs the user, as on the run's screen, and is not counted as done.
 */
export function manifestTotalsLine(m: Pick<BatchManifest, 'totals' | 'files'>): string {
  const t = m.totals;
  const needYou = m.files.filter(rowNeedsYou).length;
  const done = m.files.filter((f) => !rowNeedsYou(f) && f.output !== null).length;
  return `${t.files} file(s) \u00b7 ${done} produced \u00b7 ${t.no_occurrences} with no occurrences \u00b7 ${needYou} need you`;
}

export interface ManifestRowView {
  row: ManifestRow;
  needsYou: boolean;
  /** Null for a row without output. */
  outputLine: { text: string; amber: boolean } | null;
}

/** Needs-you rows first, then the others, each in manifest order; output checks matched by index. */
export function manifestRows(v: ManifestVerification): ManifestRowView[] {
  if (v.verdict !== 'valid' || v.manifest === null) return [];
  const checks = new Map(v.outputs.map((o) => [o.index, o]));
  const views = v.manifest.files.map((row): ManifestRowView => {
    let outputLine: ManifestRowView['outputLine'] = null;
    if (row.output !== null) {
      const check = checks.get(row.index);
      let state: string;
      let amber = true;
      if (check === undefined || !check.present) state = 'Output not found beside the manifest';
      else if (check.sha256_matches) {
        state = 'Output present \u00b7 hash matches';
        amber = false;
      } else state = 'Output present \u00b7 HASH DIFFERS';
      const missing = row.output.sidecars_missing ? ' \u00b7 reports missing' : '';
      outputLine = { text: `${row.output.name} \u2014 ${state}${missing}`, amber };
    }
    return { row, needsYou: rowNeedsYou(row), outputLine };
  });
  return [...views.filter((r) => r.needsYou), ...views.filter((r) => !r.needsYou)];
}
