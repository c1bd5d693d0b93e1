// Planning a folder run: each source's output name and path, and every reason
// the run may not start, collected in one pass. Nothing in the output folder
// is ever replaced, so anything already there must be provably the same
// production (recorded in a sealed manifest, still verifying against its
// source and the current terms) to be carried over. Planning writes nothing.
import { baseName } from '../bridge/paths';
import type { AuditVerification, CheckResultView } from '../bridge/results';
import { checkLook } from '../check/look';
import { outputFileName } from '../find/outputName';
import { errorText } from '../delivery/runRemoval';
import type { DocumentAnalysis, PlanDeps, TermOptions } from './deps';
import type { ManifestOutput, OutputVerdict, SealedManifest } from './manifest';

/** What a file's redaction wrote, as the run records it. */
export interface FileOutput {
  path: string;
  name: string;
  sha256: string;
  sealed: boolean;
  all_passed: boolean;
  audit_schema: string;
  audit_log_path: string;
  seal_public_key: string | null;
  warnings_count: number;
  occurrences_removed: number;
  labels_applied: number;
  sidecars_missing?: boolean;
  /** Shown on the screen and recorded in the production record. */
  verdict: OutputVerdict;
}

export interface ResumeRecord {
  sourceSha256: string;
  sourceBytes: number;
  sourcePages: number | null;
  sidecarsMissing: boolean;
  output: Omit<FileOutput, 'sidecars_missing'>;
}

export interface PlanEntry {
  source: string;
  sourceName: string;
  output: string;
  outputName: string;
  resume?: ResumeRecord;
}

export interface FolderPlan {
  entries: PlanEntry[];
  blockers: string[];
  pinnedDate: string;
}

export interface TermCheck extends Partial<TermOptions> {
  terms: readonly string[];
  mac: string | null;
}

export interface PlanInput {
  sourceDir: string;
  outputDir: string;
  sources: readonly string[];
  template: string;
  now: Date;
  terms?: readonly string[];
  termOptions?: TermOptions;
  termsMac?: string | null;
  previous: SealedManifest | null;
  earlier: readonly SealedManifest[];
}

export type PathExists = (path: string) => Promise<boolean>;

export const SAME_FOLDER = 'The output folder must be different from the source folder.';
export const NO_SOURCES = 'The source folder has no PDF files directly in it.';
export const FOLDER_NAME_TERM = 'A folder name contains a term being removed \u2014 the name would travel into the record. Rename the folder first.';

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

export function localDate(now: Date): string {
  return `${pad(now.getFullYear(), 4)}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

export function withoutTrailingSeparators(path: string): string {
  return path.replace(/[\\/]+$/, '');
}

/** The folder's own separator ("\" only for a folder written with "\" and no "/"). */
export function joinInFolder(folder: string, name: string): string {
  const sep = folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
  return folder.endsWith(sep) ? `${folder}${name}` : `${folder}${sep}${name}`;
}

function folderPart(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(0, cut + 1);
}

function blankFree(terms: readonly string[]): string[] {
  return terms.map((t) => t.trim().toLowerCase()).filter((t) => t !== '');
}

export function namesContainingTerms(entries: readonly PlanEntry[], terms: readonly string[]): string[] {
  const wanted = blankFree(terms);
  if (wanted.length === 0) return [];
  return entries
    .filter((e) => {
      const names = [e.sourceName.toLowerCase(), e.outputName.toLowerCase()];
      return wanted.some((t) => names.some((n) => n.includes(t)));
    })
    .map((e) => e.sourceName);
}

const MANIFEST_PREFIX = 'production-manifest.json in the output folder';

export function manifestErrorAdvice(message: string): string {
  const text = message.trim().replace(/\.$/, '');
  if (text.startsWith(MANIFEST_PREFIX))
    return `${text}. Veskar never replaces or deletes production-manifest.json, so choose a new, empty output folder, or move production-manifest.json out of this one (move the earlier outputs too if this run's outputs should be kept apart from them).`;
  return `The output folder could not be checked for an earlier production (${text === '' ? 'unknown error' : text}). Choose the folder again, or choose another.`;
}

/**
 * Why an existing output cannot be carried over as this production's, or
 * null when it can: its seal verifies and its report binds it to this
 * source. Its own verdict is no reason: an output that needs review is
 * carried with that verdict, for the user to judge.
 */
export function notProducedReason(name: string, v: AuditVerification): string | null {
  const never = '\u2014 a batch never replaces a file.';
  if (v.audit_v2_recognized !== true) return `${name} exists but carries no sealed audit report this version can check ${never}`;
  if (v.audit_v2_seal_valid !== true) return `${name} exists but its seal does not verify \u2014 it was changed after sealing; a batch never replaces a file.`;
  const invalid = v.audit_v2_validation_error ?? null;
  if (invalid !== null) return `${name} exists but its audit report does not validate (${invalid}) ${never}`;
  if (v.input_matches_source !== true) return `${name} exists but does not verify against its source ${never}`;
  return null;
}

/** The output's own verdict as its report states it (anything unproven is at least review). */
export function outputVerdictOf(view: Pick<CheckResultView, 'state' | 'blocking'> | null | undefined): OutputVerdict {
  if (view === null || view === undefined) return 'needs_review';
  const look = checkLook(view);
  return look === 'safe' ? 'safe_to_send' : look === 'blocking' ? 'unsafe' : 'needs_review';
}

export const WRITE_PROBE_PREFIX = 'the output folder cannot be written: ';

/** The blocker for an output folder that the probe could not write. */
export function writeProbeAdvice(message: string): string {
  const text = message.trim().replace(/\.$/, '');
  if (text.startsWith(WRITE_PROBE_PREFIX))
    return `The output folder cannot be written (${text.slice(WRITE_PROBE_PREFIX.length)}). Choose another folder, or make this one writable.`;
  return `The output folder could not be tested for writing (${text === '' ? 'unknown error' : text}). Choose the folder again, or choose another.`;
}

/**
 * A page of the output without text counts only when the redaction took its
 * text: the same page of the source had readable text and no large image.
 */
export async function textlessPagesResolved(
  output: DocumentAnalysis,
  sourceBytes: Uint8Array,
  terms: readonly string[],
  options: TermOptions,
  analyse: PlanDeps['analyse'],
): Promise<boolean> {
  if (output.pagesWithoutText.length === 0) return true;
  if (output.textlessPagesWithImages === undefined || output.textlessPagesWithImages.length > 0) return false;
  const source = await analyse(sourceBytes, terms, options);
  if (source.pages !== output.pages) return false;
  const bad = new Set([...source.unreadablePages, ...source.pagesWithoutText, ...source.pagesWithImages]);
  return output.pagesWithoutText.every((p) => !bad.has(p));
}

function differentTerms(name: string): string {
  return `${name} was produced by a run with a different term list or search options \u2014 a batch never replaces a file. Use a new output folder.`;
}

function outputTrusted(a: DocumentAnalysis): boolean {
  const s = a.surfaces;
  return (
    a.matches.length === 0 &&
    a.unreadablePages.length === 0 &&
    a.pagesWithImages.length === 0 &&
    s.annotationAttachments === 0 &&
    s.annotations === 0 &&
    s.formFields === 0 &&
    s.metadata === 0 &&
    s.outline === 0 &&
    (s.unread?.length ?? 0) === 0
  );
}

/** A text is a blocker; a record makes the entry carried over. */
export async function checkExistingOutput(
  entry: PlanEntry,
  manifests: readonly SealedManifest[],
  check: TermCheck | null,
  deps: PlanDeps | null,
  pathExists: PathExists,
): Promise<string | ResumeRecord> {
  let found: { manifest: SealedManifest; row: SealedManifest['manifest']['files'][number] } | null = null;
  for (const manifest of manifests) {
    const row = manifest.manifest.files.find((r) => r.output?.name === entry.outputName);
    if (row !== undefined) {
      found = { manifest, row };
      break;
    }
  }
  const noRecord = `${entry.outputName} already exists in the output folder and no verified production manifest records it \u2014 a batch never replaces a file.`;
  if (found === null || deps === null || found.row.output === null || found.row.source.sha256 === null) return noRecord;
  const { manifest, row } = found;
  const recorded: ManifestOutput = found.row.output;
  const never = '\u2014 a batch never replaces a file.';
  const couldNotCheck = (error: unknown) => `${entry.outputName} could not be checked (${errorText(error)}) ${never}`;
  try {
    let source: Uint8Array;
    let output: Uint8Array;
    try {
      source = await deps.readFileBytes(entry.source);
    } catch (error) {
      return `${entry.sourceName} could not be read to check ${entry.outputName} (${errorText(error)}) ${never}`;
    }
    try {
      output = await deps.readFileBytes(entry.output);
    } catch (error) {
      return couldNotCheck(error);
    }
    if ((await deps.sha256Hex(source)) !== row.source.sha256) return `${entry.sourceName} changed since ${entry.outputName} was produced ${never}`;
    if ((await deps.sha256Hex(output)) !== recorded.sha256)
      return `${entry.outputName} is not the file the production record lists \u2014 it changed after it was produced; a batch never replaces a file.`;
    const verified = await deps.verifyOutput(output, source);
    const reason = notProducedReason(entry.outputName, verified);
    if (reason !== null) return reason;
    if (check !== null) {
      const t = manifest.manifest.terms;
      if (
        t.count !== check.terms.length ||
        (check.caseSensitive !== undefined && t.case_sensitive !== check.caseSensitive) ||
        (check.wholeWord !== undefined && t.whole_word !== check.wholeWord) ||
        check.mac === null ||
        t.mac !== check.mac
      )
        return differentTerms(entry.outputName);
      const terms = check.terms.map((x) => x.trim()).filter((x) => x !== '');
      const options: TermOptions = {
        caseSensitive: check.caseSensitive ?? t.case_sensitive,
        wholeWord: check.wholeWord ?? t.whole_word,
      };
      const currentTerms = `${entry.outputName} exists but does not verify against the current terms \u2014 a batch never replaces a file.`;
      if ((await deps.findRemainingStrings(output, terms)).length > 0) return currentTerms;
      const analysis = await deps.analyse(output, terms, options);
      if (!outputTrusted(analysis)) return currentTerms;
      if (!(await textlessPagesResolved(analysis, source, terms, options, deps.analyse))) return currentTerms;
      if (!(await deps.attachmentsClean(output))) return currentTerms;
    }
    const json = await pathExists(`${entry.output}.audit.json`);
    const html = await pathExists(`${entry.output}.audit.html`);
    return {
      sourceSha256: row.source.sha256,
      sourceBytes: source.length,
      sourcePages: row.source.pages,
      sidecarsMissing: !(json && html),
      output: {
        path: entry.output,
        name: recorded.name,
        sha256: recorded.sha256,
        sealed: verified.audit_v2_seal_valid === true,
        all_passed: verified.audit_v2_overall === 'pass',
        audit_schema: recorded.audit_schema,
        audit_log_path: `${folderPart(entry.output)}${recorded.audit_log}`,
        seal_public_key: recorded.seal_public_key,
        warnings_count: recorded.warnings_count,
        occurrences_removed: recorded.occurrences_removed,
        labels_applied: recorded.labels_applied,
        verdict: outputVerdictOf(
          verified.audit_v2_view ?? (verified.user_verdict === undefined ? null : { state: verified.user_verdict, blocking: verified.blocking }),
        ),
      },
    };
  } catch (error) {
    return couldNotCheck(error);
  }
}

/**
 * A finished output is found again by its source's hash when the naming
 * template or the date changed since the run that made it.
 */
export async function repairEarlierOutputs(
  entries: PlanEntry[],
  manifests: readonly SealedManifest[],
  outputDir: string,
  deps: PlanDeps,
  pathExists: PathExists,
): Promise<void> {
  const taken = new Set(entries.map((e) => e.outputName.toLowerCase()));
  const candidates: { sourceName: string; sha256: string; outputName: string }[] = [];
  for (const m of manifests)
    for (const row of m.manifest.files) {
      const ok = row.disposition === 'produced' || row.disposition === 'already_produced';
      if (row.output === null || !ok || row.source.sha256 === null || taken.has(row.output.name.toLowerCase())) continue;
      candidates.push({ sourceName: row.source.name, sha256: row.source.sha256, outputName: row.output.name });
    }
  if (candidates.length === 0) return;
  const hashed: { entry: PlanEntry; sha256: string }[] = [];
  for (const entry of entries) {
    if (await pathExists(entry.output)) continue;
    try {
      hashed.push({ entry, sha256: await deps.sha256Hex(await deps.readFileBytes(entry.source)) });
    } catch {
      // An unreadable source is produced (and fails) as usual.
    }
  }
  const repaired = new Set<PlanEntry>();
  for (const sameName of [true, false])
    for (const { entry, sha256 } of hashed) {
      if (repaired.has(entry)) continue;
      const match = candidates.find((c) => c.sha256 === sha256 && !taken.has(c.outputName.toLowerCase()) && (!sameName || c.sourceName === entry.sourceName));
      if (match === undefined) continue;
      const path = joinInFolder(outputDir, match.outputName);
      if (!(await pathExists(path))) continue;
      entry.outputName = match.outputName;
      entry.output = path;
      taken.add(match.outputName.toLowerCase());
      repaired.add(entry);
    }
}

export async function planFolderRun(input: PlanInput, pathExists: PathExists, deps: PlanDeps | null): Promise<FolderPlan> {
  const blockers: string[] = [];
  const pinnedDate = localDate(input.now);
  if (withoutTrailingSeparators(input.sourceDir) === withoutTrailingSeparators(input.outputDir)) blockers.push(SAME_FOLDER);
  if (input.sources.length === 0) blockers.push(NO_SOURCES);
  const entries: PlanEntry[] = input.sources.map((source) => {
    const sourceName = baseName(source);
    const outputName = outputFileName(input.template, { sourceName, date: input.now }).filename;
    return { source, sourceName, outputName, output: joinInFolder(input.outputDir, outputName) };
  });
  const manifests = input.previous === null ? [] : [input.previous, ...input.earlier];
  if (manifests.length > 0 && deps !== null) await repairEarlierOutputs(entries, manifests, input.outputDir, deps, pathExists);

  const groups = new Map<string, PlanEntry[]>();
  for (const e of entries) {
    const key = e.output.toLowerCase();
    groups.set(key, [...(groups.get(key) ?? []), e]);
  }
  for (const group of groups.values())
    if (group.length > 1)
      blockers.push(`${group.length} files would share one output name (${group.map((e) => e.sourceName).join(', ')}) \u2014 change the naming template.`);

  const terms = input.terms ?? [];
  const named = namesContainingTerms(entries, terms);
  if (named.length > 0)
    blockers.push(
      `${named.length} file name(s) contain a term being removed (${named.slice(0, 5).join(', ')}${named.length > 5 ? ', \u2026' : ''}) \u2014 the name would travel into the output folder and the record. Rename the file(s) first.`,
    );
  const folderNames = [input.sourceDir, input.outputDir].map((d) => baseName(withoutTrailingSeparators(d)).toLowerCase());
  if (blankFree(terms).some((t) => folderNames.some((n) => n.includes(t)))) blockers.push(FOLDER_NAME_TERM);

  const check: TermCheck | null = input.terms === undefined ? null : { terms: input.terms, ...input.termOptions, mac: input.termsMac ?? null };
  for (const entry of entries) {
    if (await pathExists(entry.output)) {
      const answer = await checkExistingOutput(entry, manifests, check, deps, pathExists);
      if (typeof answer === 'string') blockers.push(answer);
      else entry.resume = answer;
      continue;
    }
    for (const suffix of ['.audit.json', '.audit.html', '.anchor.json'])
      if (await pathExists(`${entry.output}${suffix}`))
        blockers.push(`${baseName(entry.output)}${suffix} already exists in the output folder \u2014 a batch never replaces a file.`);
  }
  return { entries, blockers, pinnedDate };
}

export interface FolderRunValues {
  terms: string[];
  caseSensitive: boolean;
  wholeWord: boolean;
  /** Term → label; empty in the plain-box mode. */
  replacements: Record<string, string>;
}

export interface PlanServices {
  readBatchManifest(outputDir: string): Promise<{ latest: SealedManifest; earlier: SealedManifest[] } | null>;
  /** Creates and removes a probe file in the output folder; rejects with the core's reason. */
  probeOutputFolder(outputDir: string): Promise<void>;
  batchTermsMac(terms: readonly string[], labels: Record<string, string>, caseSensitive: boolean, wholeWord: boolean): Promise<string | null>;
  pathExists: PathExists;
  template(): string;
  now(): Date;
  deps: PlanDeps;
}

export interface PlannedRun {
  plan: FolderPlan;
  previous: SealedManifest | null;
}

export async function planRun(
  s: PlanServices,
  sourceDir: string,
  sources: readonly string[],
  outputDir: string,
  values?: FolderRunValues,
): Promise<PlannedRun> {
  let history: { latest: SealedManifest; earlier: SealedManifest[] } | null;
  try {
    history = await s.readBatchManifest(outputDir);
  } catch (error) {
    return { plan: { entries: [], blockers: [manifestErrorAdvice(errorText(error))], pinnedDate: '' }, previous: null };
  }
  let mac: string | null = null;
  if (values !== undefined) {
    try {
      mac = await s.batchTermsMac(values.terms, values.replacements, values.caseSensitive, values.wholeWord);
    } catch {
      mac = null;
    }
  }
  const input: PlanInput = {
    sourceDir,
    outputDir,
    sources,
    template: s.template(),
    now: s.now(),
    previous: history?.latest ?? null,
    earlier: history?.earlier ?? [],
  };
  if (values !== undefined) {
    input.terms = values.terms;
    input.termOptions = { caseSensitive: values.caseSensitive, wholeWord: values.wholeWord };
    input.termsMac = mac;
  }
  const plan = await planFolderRun(input, s.pathExists, s.deps);
  // A folder that cannot be written would fail every file, after the first
  // had been redacted; it is refused before anything runs.
  try {
    await s.probeOutputFolder(outputDir);
  } catch (error) {
    plan.blockers.push(writeProbeAdvice(errorText(error)));
  }
  return { plan, previous: history?.latest ?? null };
}
