// A folder run works through its plan one file at a time. A file whose terms
// cannot all be seen or removed safely is left untouched and listed with its
// reason; every other file goes through the same verified removal pipeline as
// a single document, never replacing anything. The record is rebuilt and
// handed to the core, which seals and publishes it, before each output is
// published (listing it) and after every file: whenever the run stops, the
// record in the output folder lists every output published there.
import { baseName } from '../bridge/paths';
import type { RedactionSummary } from '../bridge/results';
import { ENCRYPTED_FOLDER_RUN } from '../delivery/apply';
import { errorText, runRemoval, type RemovalDeps } from '../delivery/runRemoval';
import { isPasswordProtected, type AnalysisDeps, type NameListInput, type NameListPlan } from './deps';
import {
  DISPOSITIONS,
  isNeedsYou,
  type BatchManifest,
  type Disposition,
  type ManifestRow,
  type OutputVerdict,
  type ReasonCode,
  type RunStatus,
} from './manifest';
import { outputVerdictOf, withoutTrailingSeparators, type FileOutput, type PlanEntry } from './plan';

export type { FileOutput, OutputVerdict };

export interface FileOutcome {
  index: number;
  source: { path: string; name: string; bytes?: number; sha256?: string; pages?: number };
  disposition: Disposition;
  reason?: { code: ReasonCode; count?: number };
  output?: FileOutput;
  /** 0-based pages that explain the disposition. */
  pages?: number[];
  operatorMessage?: string;
  /**
   * The output folder was full: this file's output was not published (nor
   * any report of it), and every later file would fail the same way, so the
   * run stops here. Not part of the record.
   */
  folderFull?: true;
}

export interface FolderRunState {
  status: RunStatus;
  sourceDir: string;
  outputDir: string;
  startedAt: string;
  finishedAt?: string;
  pinnedDate: string;
  files: FileOutcome[];
  terms: { count: number; caseSensitive: boolean; wholeWord: boolean; substitutions: number };
  /** Set when a failure to write ended the run, not the user's stop. */
  endedByFailure?: true;
  /** The source whose output a full folder kept from being published, when that ended the run. */
  unpublished?: string;
  /** What the record in the output folder lists once the run has ended (null: no record was written). */
  recordHolds?: RecordHolds | null;
}

/** What a written record lists: its outputs, its cancelled files, and whether it records the run's end. */
export interface RecordHolds {
  outputs: number;
  cancelled: number;
  final: boolean;
}

export function recordHolds(m: BatchManifest): RecordHolds {
  return {
    outputs: m.files.filter((f) => f.output !== null).length,
    cancelled: m.files.filter((f) => f.disposition === 'cancelled').length,
    final: m.run.finished_at !== null,
  };
}

/**
 * The record could not be written: the run ends there, before anything
 * more is published, so that no output lies in the folder unrecorded.
 */
export class RecordNotWritten extends Error {}

/** A write failed because the output folder (or the disk under it) is full: every later file would fail the same way. */
export function isFolderFull(error: unknown): boolean {
  return /No space left on device|Disk quota exceeded/.test(errorText(error));
}

export interface RunTerms {
  terms: readonly string[];
  /** Term → label; empty in the plain-box mode. */
  replacements: Readonly<Record<string, string>>;
  caseSensitive: boolean;
  wholeWord: boolean;
}

export interface RunInfo {
  id: string;
  template: string;
  resumes: string | null;
}

export interface RunInput {
  sourceDir: string;
  outputDir: string;
  pinnedDate: string;
  entries: readonly PlanEntry[];
  terms: RunTerms;
  run: RunInfo;
  encryptOutput: boolean;
}

export interface FolderRunDeps extends AnalysisDeps {
  /** No embedded file beyond the program's own sealed report and seal, each proven. */
  attachmentsClean(bytes: Uint8Array): Promise<boolean>;
  unencodableTexts(texts: readonly string[]): Promise<string[]> | string[];
  planNameList(input: NameListInput): NameListPlan;
  removal: RemovalDeps;
  writeManifest(content: BatchManifest): Promise<void>;
  now(): Date;
}

export interface RunHooks {
  onFile(outcome: FileOutcome, state: FolderRunState): void;
  isCancelled(): boolean;
}

type Reason = NonNullable<FileOutcome['reason']>;

export function failureReason(error: unknown, code: ReasonCode): { code: ReasonCode } {
  const text = errorText(error);
  if (text.includes('a file already exists at the destination')) return { code: 'destination_exists' };
  if (text.includes('a sidecar from an earlier export already exists')) return { code: 'sidecar_exists' };
  return { code };
}

/** An output whose own report does not say Safe to Send: written, but the user must judge it. */
export function outputNeedsReview(f: FileOutcome): boolean {
  return f.output !== undefined && f.output.verdict !== 'safe_to_send';
}

/** Nothing was written for the file, or its output is not Safe to Send. */
export function fileNeedsYou(f: FileOutcome): boolean {
  return isNeedsYou(f.disposition) || outputNeedsReview(f);
}

/** Complete only when every file is settled and every output is Safe to Send, as the screen says. */
export function runStatusOf(files: readonly FileOutcome[], stopped: boolean): RunStatus {
  if (stopped) return 'cancelled';
  if (files.length === 0 || files.some(fileNeedsYou)) return 'incomplete';
  return 'complete';
}

function pagesOf(list: readonly number[]): Pick<FileOutcome, 'pages' | 'reason'> & { count: number } {
  return { pages: [...list], count: list.length };
}

/** The embedded files a sealed output of this program carries: its report and its seal. */
const OWN_ATTACHMENTS = 2;

const SURFACES = [
  ['annotations', 'terms_in_annotations', '{} comment(s) or link(s)'],
  ['formFields', 'terms_in_form_fields', '{} form field(s)'],
  ['metadata', 'terms_in_metadata', '{} document propert(ies)'],
  ['outline', 'terms_in_outline', '{} bookmark(s)'],
] as const;

function firstTen(list: readonly string[]): string {
  return list.slice(0, 10).join(', ');
}

export async function carryOverFile(index: number, entry: PlanEntry, deps: AnalysisDeps): Promise<FileOutcome> {
  const base: FileOutcome = { index, source: { path: entry.source, name: entry.sourceName }, disposition: 'failed' };
  const resume = entry.resume;
  if (resume === undefined) return { ...base, reason: { code: 'read_failed' } };
  try {
    const source = await deps.readFileBytes(entry.source);
    const output = await deps.readFileBytes(resume.output.path);
    if ((await deps.sha256Hex(source)) !== resume.sourceSha256 || (await deps.sha256Hex(output)) !== resume.output.sha256)
      return {
        ...base,
        reason: { code: 'destination_exists' },
        operatorMessage: `${entry.sourceName} or ${resume.output.name} changed after the run started; the existing output was not replaced.`,
      };
  } catch (error) {
    return { ...base, reason: { code: 'read_failed' }, operatorMessage: errorText(error) };
  }
  const carried: FileOutcome = {
    index,
    source: { path: entry.source, name: entry.sourceName, sha256: resume.sourceSha256, bytes: resume.sourceBytes },
    disposition: 'already_produced',
    output: { ...resume.output, sidecars_missing: resume.sidecarsMissing },
  };
  if (resume.sourcePages !== null) carried.source.pages = resume.sourcePages;
  return carried;
}

function outputOf(summary: RedactionSummary, entry: PlanEntry, regions: number, applied: number): FileOutput {
  return {
    path: summary.output_path,
    name: entry.outputName,
    sha256: summary.published_sha256,
    sealed: summary.sealed,
    all_passed: summary.all_passed,
    audit_schema: summary.audit_schema ?? '',
    audit_log_path: summary.audit_log_path,
    seal_public_key: summary.signature_public_key ?? null,
    warnings_count: summary.warnings.length,
    occurrences_removed: regions,
    labels_applied: applied,
    verdict: outputVerdictOf(summary.audit_v2_view),
  };
}

export async function produceFile(
  index: number,
  entry: PlanEntry,
  terms: RunTerms,
  runReason: Reason | null,
  deps: FolderRunDeps,
  drawBox: boolean,
  beforePublish: (produced: FileOutcome) => Promise<void> = async () => {},
): Promise<FileOutcome> {
  const outcome: FileOutcome = { index, source: { path: entry.source, name: entry.sourceName }, disposition: 'failed' };
  const done = (disposition: Disposition, reason?: Reason, extra: Partial<FileOutcome> = {}): FileOutcome => {
    const o: FileOutcome = { ...outcome, ...extra, disposition };
    if (reason !== undefined) o.reason = reason;
    return o;
  };
  let bytes: Uint8Array;
  try {
    bytes = await deps.readFileBytes(entry.source);
    outcome.source.bytes = bytes.length;
    outcome.source.sha256 = await deps.sha256Hex(bytes);
  } catch (error) {
    return done('failed', { code: 'read_failed' }, { operatorMessage: errorText(error) });
  }
  const options = { caseSensitive: terms.caseSensitive, wholeWord: terms.wholeWord };
  let analysis;
  try {
    analysis = await deps.analyse(bytes, terms.terms, options);
  } catch (error) {
    if (isPasswordProtected(error)) return done('skipped_encrypted', { code: 'password_protected' });
    return done('failed', { code: 'analyse_failed' }, { operatorMessage: errorText(error) });
  }
  outcome.source.pages = analysis.pages;
  for (const [list, code] of [
    [analysis.unreadablePages, 'pages_unreadable'],
    [analysis.pagesWithoutText, 'pages_without_text'],
    [analysis.pagesWithImages, 'pages_with_images'],
  ] as const)
    if (list.length > 0) {
      const { pages, count } = pagesOf(list);
      return done('not_searchable', { code, count }, { pages });
    }
  const s = analysis.surfaces;
  // The program's own sealed output carries its report and seal as embedded
  // files: proven to be only those, they hide nothing a term search misses.
  if (s.attachments > 0 && !(s.annotationAttachments === 0 && s.attachments <= OWN_ATTACHMENTS && (await deps.attachmentsClean(bytes))))
    return done('not_searchable', { code: 'attachments_present', count: s.attachments });
  // A surface the analysis could not read to the end counts as holding a term.
  const countOf = (key: (typeof SURFACES)[number][0]) => Math.max(s[key], s.unread?.includes(key) ? 1 : 0);
  const present = SURFACES.filter(([key]) => countOf(key) > 0);
  const first = present[0];
  if (first !== undefined)
    return done(
      'unresolved',
      { code: first[1], count: countOf(first[0]) },
      {
        operatorMessage: `Supplied terms appear outside the page text: ${present.map(([key, , text]) => text.replace('{}', String(countOf(key)))).join(', ')}. Nothing was written.`,
      },
    );
  if (analysis.matches.length === 0) {
    let found: string[];
    try {
      found = await deps.findRemainingStrings(bytes, terms.terms);
    } catch (error) {
      return done('failed', { code: 'source_check_threw' }, { operatorMessage: errorText(error) });
    }
    if (found.length > 0)
      return done(
        'unresolved',
        { code: 'terms_unlocated', count: found.length },
        { operatorMessage: `${found.length} supplied term(s) are in the text but could not be located on a page: ${firstTen(found)}` },
      );
    return done('no_occurrences');
  }
  if (runReason !== null) return done('unresolved', runReason);
  const matchPages = [...new Set(analysis.matches.map((m) => m.page))].sort((a, b) => a - b);
  const plan = deps.planNameList({
    terms: terms.terms,
    replacements: new Map(Object.entries(terms.replacements)),
    matches: analysis.matches,
    caseSensitive: terms.caseSensitive,
  });
  if (plan.blockers.length > 0)
    return done('unresolved', { code: 'plan_blockers', count: plan.blockers.length }, { operatorMessage: plan.blockers.join('\n'), pages: matchPages });
  let refusedCode: ReasonCode | null = null;
  let recorded: FileOutput | null = null;
  const stamps = plan.stamps.length;
  try {
    const result = await runRemoval(
      {
        input: bytes,
        out: entry.output,
        sourceName: entry.sourceName,
        regionInputs: plan.regions,
        stamps: plan.stamps,
        drawBox,
        anchorTsaUrl: null,
        preserveMetadata: false,
        removeLabels: false,
        encryptPassword: null,
        onStatus: () => {},
        verifySurvivors: (pending) => deps.findRemainingStrings(pending, terms.terms),
        survivorFailure: (survivors) => {
          refusedCode = 'survivors_remaining';
          outcome.reason = { code: 'survivors_remaining', count: survivors.length };
          return `${survivors.length} of ${terms.terms.length} supplied term(s) are STILL present after removal: ${firstTen(survivors)}`;
        },
        verifyThrewFailure: (error) => {
          refusedCode = 'survivor_check_threw';
          return `could not verify the supplied terms were removed (${errorText(error)})`;
        },
        ...(stamps > 0
          ? {
              stampTallyFailure: (tally) => {
                if (tally.applied >= stamps) return null;
                refusedCode = 'labels_short';
                outcome.reason = { code: 'labels_short', count: stamps - tally.applied };
                return `only ${tally.applied} of ${stamps} substitute label(s) could be drawn`;
              },
            }
          : {}),
        beforeCommit: async ({ summary, sha256, tally }) => {
          recorded = outputOf({ ...summary, published_sha256: sha256 }, entry, plan.regions.length, tally.applied);
          await beforePublish({ ...outcome, disposition: 'produced', output: recorded });
        },
      },
      deps.removal,
    );
    if (!result.ok) {
      const code: ReasonCode = refusedCode ?? 'survivor_check_threw';
      const reason = outcome.reason?.code === code ? outcome.reason : { code };
      return done('failed', reason, { operatorMessage: result.reason });
    }
    // The row the record listed before the output was published stays its
    // row: a record only ever adds rows.
    return done('produced', undefined, {
      output: recorded ?? outputOf(result.summary, entry, plan.regions.length, result.tally.applied),
    });
  } catch (error) {
    if (error instanceof RecordNotWritten) throw error;
    const text = errorText(error);
    const fallback: ReasonCode = text.includes('publish') || text.includes('write output') ? 'commit_failed' : 'prepare_failed';
    // The core publishes an output only with its reports, and removes what
    // it wrote when the folder cannot take them all: nothing of it is there.
    if (isFolderFull(error)) return done('failed', { code: 'commit_failed' }, { operatorMessage: text, folderFull: true });
    return done('failed', failureReason(error, fallback), { operatorMessage: text });
  }
}

export interface ManifestRunInfo extends RunInfo {
  filesPlanned: number;
}

/**
 * The state of a run that a write failure ended: the files not reached are
 * recorded as cancelled, as a stop records them, so that the record can
 * still be written and the run continued into the same folder.
 */
export function endedByFailure(state: FolderRunState, entries: readonly PlanEntry[], now: Date): FolderRunState {
  const reached = new Set(state.files.map((f) => f.index));
  const files = [...state.files];
  entries.forEach((e, index) => {
    if (!reached.has(index)) files.push({ index, source: { path: e.source, name: e.sourceName }, disposition: 'cancelled', reason: { code: 'cancelled' } });
  });
  return { ...state, files, status: 'cancelled', finishedAt: now.toISOString(), endedByFailure: true };
}

export function buildManifest(state: FolderRunState, run: ManifestRunInfo): BatchManifest {
  const totals = { files: state.files.length } as BatchManifest['totals'];
  for (const d of DISPOSITIONS) totals[d] = 0;
  totals.needs_you = 0;
  const files: ManifestRow[] = state.files.map((f) => {
    totals[f.disposition] += 1;
    if (isNeedsYou(f.disposition)) totals.needs_you += 1;
    const o = f.output;
    return {
      index: f.index,
      source: { name: f.source.name, sha256: f.source.sha256 ?? null, bytes: f.source.bytes ?? null, pages: f.source.pages ?? null },
      disposition: f.disposition,
      reason: f.reason === undefined ? null : { code: f.reason.code, count: f.reason.count ?? null },
      output:
        o === undefined
          ? null
          : {
              name: o.name,
              sha256: o.sha256,
              sealed: o.sealed,
              all_passed: o.all_passed,
              audit_schema: o.audit_schema,
              audit_log: baseName(o.audit_log_path),
              seal_public_key: o.seal_public_key,
              warnings_count: o.warnings_count,
              occurrences_removed: o.occurrences_removed,
              labels_applied: o.labels_applied,
              sidecars_missing: o.sidecars_missing ?? false,
              verdict: o.verdict,
            },
      bates: null,
    };
  });
  return {
    schema: 'veskar.batch/v2',
    run: {
      id: run.id,
      started_at: state.startedAt,
      finished_at: state.status === 'in_progress' ? null : (state.finishedAt ?? null),
      status: state.status,
      app_version: '',
      engine_commit: '',
      decision_channel: 'human-desktop',
      one_time_key: false,
      files_planned: run.filesPlanned,
      resumes: run.resumes,
    },
    source_dir: baseName(withoutTrailingSeparators(state.sourceDir)),
    output_dir: baseName(withoutTrailingSeparators(state.outputDir)),
    terms: {
      count: state.terms.count,
      case_sensitive: state.terms.caseSensitive,
      whole_word: state.terms.wholeWord,
      substitutions: state.terms.substitutions,
      mac: null,
    },
    naming: { template: run.template, pinned_date: state.pinnedDate },
    files,
    totals,
  };
}

/** The removal deps of a folder run: nothing in the output folder is ever replaced. */
export function refusingRemoval(deps: RemovalDeps): RemovalDeps {
  return { ...deps, commitDelivery: (id, gates) => deps.commitDelivery(id, gates, { refuseIfExists: true }) };
}

export async function runFolder(input: RunInput, deps: FolderRunDeps, hooks: RunHooks): Promise<FolderRunState> {
  if (input.encryptOutput) throw new Error(ENCRYPTED_FOLDER_RUN);
  const labels = Object.values(input.terms.replacements)
    .map((l) => l.trim())
    .filter((l) => l !== '');
  const state: FolderRunState = {
    status: 'in_progress',
    sourceDir: input.sourceDir,
    outputDir: input.outputDir,
    startedAt: deps.now().toISOString(),
    pinnedDate: input.pinnedDate,
    files: [],
    terms: {
      count: input.terms.terms.length,
      caseSensitive: input.terms.caseSensitive,
      wholeWord: input.terms.wholeWord,
      substitutions: labels.length,
    },
  };
  let runReason: Reason | null = null;
  if (labels.length > 0) {
    const bad = await deps.unencodableTexts(labels);
    if (bad.length > 0) runReason = { code: 'labels_unencodable', count: bad.length };
  }
  const removal = { ...deps, removal: refusingRemoval(deps.removal) };
  // Labels mean stamps and no box; without labels the removed text gets a plain black box.
  const drawBox = Object.keys(input.terms.replacements).length === 0;
  const info: ManifestRunInfo = { ...input.run, filesPlanned: input.entries.length };
  const writeRecord = async (files: FileOutcome[]) => {
    try {
      await deps.writeManifest(buildManifest({ ...state, files }, info));
    } catch (error) {
      throw new RecordNotWritten(errorText(error));
    }
  };
  const write = () => writeRecord(state.files);
  await write();
  let stopped = false;
  for (const [index, entry] of input.entries.entries()) {
    if (!stopped && hooks.isCancelled()) stopped = true;
    let outcome: FileOutcome;
    if (stopped) {
      outcome = {
        index,
        source: { path: entry.source, name: entry.sourceName },
        disposition: 'cancelled',
        reason: { code: 'cancelled' },
      };
    } else if (entry.resume !== undefined) outcome = await carryOverFile(index, entry, deps);
    else outcome = await produceFile(index, entry, input.terms, runReason, removal, drawBox, (produced) => writeRecord([...state.files, produced]));
    state.files = [...state.files, outcome];
    if (outcome.folderFull === true) {
      // A full folder ends the run as a stop does, said as its cause: the
      // files not reached are recorded as cancelled.
      Object.assign(state, endedByFailure(state, input.entries, deps.now()), { unpublished: outcome.source.name });
      hooks.onFile(outcome, { ...state });
      break;
    }
    hooks.onFile(outcome, { ...state });
    if (!stopped) await write();
  }
  if (state.endedByFailure !== true) {
    state.status = runStatusOf(state.files, stopped);
    state.finishedAt = deps.now().toISOString();
  }
  await write();
  return { ...state };
}
