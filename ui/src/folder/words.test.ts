// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { csvEscape, productionLogCsv, productionLogPath, productionLogRows } from './log';
import {
  UNREADABLE_VERIFICATION,
  manifestBanner,
  manifestRows,
  manifestTotalsLine,
  reasonText,
  type BatchManifest,
  type ManifestVerification,
} from './manifest';
import { bannerLine, displayedRunStatus, groupFiles, openLabel, resumeLabel, runStatusTitle, runTotals, summaryLine } from './results';
import { buildManifest, type FileOutcome, type FolderRunState, type OutputVerdict } from './run';

const produced = (index: number, fields: Partial<FileOutcome> = {}): FileOutcome => ({
  index,
  source: { path: `/in/f${index}.pdf`, name: `f${index}.pdf`, sha256: `s${index}`, bytes: 100, pages: 2 },
  disposition: 'produced',
  output: {
    path: `/out/f${index}.r.pdf`,
    name: `f${index}.r.pdf`,
    sha256: `o${index}`,
    sealed: true,
    all_passed: true,
    audit_schema: 'veskar.audit/v2',
    audit_log_path: `/out/f${index}.r.pdf.audit.json`,
    seal_public_key: 'key',
    warnings_count: 0,
    occurrences_removed: 2,
    labels_applied: 0,
    verdict: 'safe_to_send',
  },
  ...fields,
});
const judged = (index: number, verdict: OutputVerdict, disposition: 'produced' | 'already_produced' = 'produced'): FileOutcome =>
  produced(index, { disposition, output: { ...produced(index).output!, verdict } });
const needing = (index: number, disposition: FileOutcome['disposition'] = 'failed'): FileOutcome => ({
  index,
  source: { path: `/in/n${index}.pdf`, name: `n${index}.pdf` },
  disposition,
  reason: { code: disposition === 'cancelled' ? 'cancelled' : 'read_failed' },
});
const state = (status: FolderRunState['status'], files: FileOutcome[]): FolderRunState => ({
  status,
  sourceDir: '/in',
  outputDir: '/out',
  startedAt: '2026-12-16T09:00:00.000Z',
  finishedAt: '2026-12-16T09:05:00.000Z',
  pinnedDate: '2026-12-16',
  files,
  terms: { count: 2, caseSensitive: false, wholeWord: true, substitutions: 0 },
});

describe('results screen words', () => {
  const noOcc: FileOutcome = { index: 9, source: { path: '/in/z.pdf', name: 'z.pdf' }, disposition: 'no_occurrences' };
  it.each([
    [
      'complete, sealed, with record',
      state('complete', [produced(0), produced(1)]),
      true,
      'Complete production',
      'Every input is produced, already produced, or had no occurrences. Each output is sealed on its own, and the signed record lists all 2 files.',
    ],
    [
      'complete, unsealed, with record',
      state('complete', [produced(0, { output: { ...produced(0).output!, sealed: false } })]),
      true,
      'Complete production',
      'Every input is produced, already produced, or had no occurrences. The signed record lists all 1 files.',
    ],
    [
      'complete, sealed, no record',
      state('complete', [produced(0)]),
      false,
      'Complete production',
      'Every input is produced, already produced, or had no occurrences. Each output is sealed on its own.',
    ],
    [
      'cancelled',
      state('cancelled', [produced(0), needing(1, 'cancelled'), needing(2, 'cancelled')]),
      true,
      'Stopped \u2014 2 file(s) need you',
      'You stopped the run after 1 of 3 files. The 2 it had not reached are recorded as cancelled; continue into this folder and finished files are carried, not redone.',
    ],
    [
      'incomplete, one needs you, others done',
      state('incomplete', [produced(0), noOcc, needing(1)]),
      true,
      'Incomplete production \u2014 1 file(s) need you',
      'Nothing was written for the file below. The other 2 are done \u2014 1 produced and sealed, 1 with no occurrences \u2014 and the signed record lists every file, including this one.',
    ],
    [
      'incomplete, 2 files below, no record',
      state('incomplete', [produced(0), needing(1), needing(2)]),
      false,
      'Incomplete production \u2014 2 file(s) need you',
      'Nothing was written for the 2 files below. The other 1 is done \u2014 1 produced and sealed.',
    ],
    [
      'incomplete, every file needs you, with record',
      state('incomplete', [needing(1), needing(2)]),
      true,
      'Incomplete production \u2014 2 file(s) need you',
      'Nothing was written for the 2 files below. The signed record lists every file, including these.',
    ],
    [
      'complete with a needs-you file shows as incomplete',
      state('complete', [needing(1)]),
      false,
      'Incomplete production \u2014 1 file(s) need you',
      'Nothing was written for the file below.',
    ],
    // An output's own verdict decides whether it is done: one that is not
    // Safe to Send was written, and needs the user, never "Complete".
    [
      'complete, but every output needs review',
      state('complete', [judged(0, 'unsafe'), judged(1, 'needs_review', 'already_produced')]),
      true,
      'Incomplete production \u2014 2 file(s) need you',
      '2 outputs were written, but their own report does not say Safe to Send (1 Needs Review, 1 unsafe) \u2014 review them before sending. The signed record lists every file, including these.',
    ],
    [
      'complete, one unsafe output among safe ones',
      state('complete', [produced(0), judged(1, 'unsafe'), noOcc]),
      false,
      'Incomplete production \u2014 1 file(s) need you',
      '1 output was written, but its own report does not say Safe to Send (1 unsafe) \u2014 review it before sending. The other 2 are done \u2014 1 produced and sealed, 1 with no occurrences.',
    ],
    [
      'incomplete, one unwritten and one needing review',
      state('incomplete', [needing(1), judged(2, 'needs_review'), produced(3)]),
      true,
      'Incomplete production \u2014 2 file(s) need you',
      'Nothing was written for the file below. 1 output was written, but its own report does not say Safe to Send (1 Needs Review) \u2014 review it before sending. The other 1 is done \u2014 1 produced and sealed \u2014 and the signed record lists every file, including these.',
    ],
    [
      'a run a write failure ended, its end recorded',
      { ...state('cancelled', [produced(0), needing(1, 'cancelled')]), endedByFailure: true as const, recordHolds: { outputs: 1, cancelled: 1, final: true } },
      true,
      'Stopped \u2014 1 file(s) need you',
      'The run ended after 1 of 2 files because the output folder could not be written. The record in the output folder lists the 1 output written before that and the 1 file(s) it had not reached as cancelled; once the folder can be written again (free some space), continue the run: the outputs the record lists are carried, not redone.',
    ],
    [
      'a run a write failure ended, its end not recorded',
      {
        ...state('cancelled', [produced(0), produced(1), needing(2, 'cancelled')]),
        endedByFailure: true as const,
        recordHolds: { outputs: 2, cancelled: 0, final: false },
      },
      true,
      'Stopped \u2014 1 file(s) need you',
      'The run ended after 2 of 3 files because the output folder could not be written. The record in the output folder could not be brought up to date: it lists the 2 outputs written before that, and the run as unfinished; once the folder can be written again (free some space), continue the run: the outputs the record lists are carried, not redone.',
    ],
    [
      'a run a write failure ended before any record',
      { ...state('cancelled', [needing(0, 'cancelled')]), endedByFailure: true as const, recordHolds: null },
      false,
      'Stopped \u2014 1 file(s) need you',
      'The run ended after 0 of 1 files because the output folder could not be written. No record of this run could be written there, and no output of it was published.',
    ],
  ])('%s', (_name, s, record, title, line) => {
    expect(runStatusTitle(displayedRunStatus(s), runTotals(s.files).needYou)).toBe(title);
    expect(summaryLine(s, record)).toBe(line);
    expect(bannerLine(s, s.files.length, false, false, record)).toBe(line);
  });

  it('says what a running run is doing', () => {
    const s = state('in_progress', [produced(0)]);
    expect(runStatusTitle('in_progress', 0)).toBe('Redacting\u2026');
    expect(bannerLine(s, 4, true, false, false)).toMatch(/^1 of 4 files done\. Outputs are written one at a time/);
    expect(bannerLine(s, 4, true, true, false)).toMatch(/^Stopping after the current file\. 1 of 4 files done;/);
  });

  it('groups needs-you files first and offers the right resume', () => {
    const files = [
      produced(0),
      produced(1, { output: { ...produced(1).output!, warnings_count: 2 } }),
      needing(2),
      ...[3, 4, 5].map((i) => needing(i, 'cancelled')),
    ];
    expect(groupFiles(files).map(([k, list]) => [k, list.length])).toEqual([
      ['needsYou', 4],
      ['producedWithWarnings', 1],
      ['produced', 1],
    ]);
    expect(resumeLabel(state('cancelled', files))).toBe('Continue the run (4 files)');
    expect(resumeLabel(state('incomplete', [needing(1)]))).toBe('Re-run the file with nothing written');
    expect(resumeLabel(state('incomplete', [needing(1), needing(2)]))).toBe('Re-run the 2 files with nothing written');
    expect(resumeLabel(state('complete', [produced(0)]))).toBeNull();
    // An output needing review is the user's to judge, not to make again.
    expect(groupFiles([produced(0), judged(1, 'unsafe')]).map(([k, list]) => [k, list.length])).toEqual([
      ['needsYou', 1],
      ['produced', 1],
    ]);
    expect(resumeLabel(state('complete', [produced(0), judged(1, 'unsafe')]))).toBeNull();
    expect(resumeLabel(state('incomplete', [needing(0), judged(1, 'needs_review')]))).toBe('Re-run the file with nothing written');
    expect(runTotals([produced(0), judged(1, 'unsafe'), judged(2, 'needs_review', 'already_produced'), needing(3)])).toMatchObject({
      produced: 2,
      alreadyProduced: 1,
      verdicts: { safe_to_send: 1, needs_review: 1, unsafe: 1 },
      unwritten: 1,
      needYou: 3,
    });
    expect(openLabel(produced(0, { pages: [2] }))).toBe('Open output at page 3');
    expect(openLabel(produced(0))).toBe('Open output');
    expect(openLabel({ ...needing(1), pages: [0] })).toBe('Open at page 1');
    expect(openLabel(needing(1))).toBe('Open');
  });

  it.each([
    [{ code: 'pages_without_text', count: 2 }, '2 page(s) have no text layer \u2014 a scan or an image; a term search cannot see them'],
    [{ code: 'password_protected' }, 'password-protected; open it in Veskar to supply the password'],
    [{ code: 'terms_in_outline', count: null }, 'supplied terms appear in 0 bookmark(s), outside the page text \u2014 review the file'],
    [{ code: 'something_new', count: 1 }, 'something_new'],
  ])('reasonText(%j)', (reason, text) => expect(reasonText(reason)).toBe(text));
});

describe('production log', () => {
  it.each([
    ['=cmd.pdf', "'=cmd.pdf"],
    ['a,b.pdf', '"a,b.pdf"'],
    ['-1', "'-1"],
    ['+x', "'+x"],
    ['@x', "'@x"],
    ['\tx', "'\tx"],
    ['say "hi"', '"say ""hi"""'],
    ['line\nbreak', '"line\nbreak"'],
    ['=a,b', `"'=a,b"`],
    ['plain', 'plain'],
  ])('csvEscape(%j)', (cell, escaped) => expect(csvEscape(cell)).toBe(escaped));

  it('writes the columns in order, flags as words, bates empty, every row ending CR LF', () => {
    const s = state('incomplete', [needing(1), produced(0, { source: { path: '/in/=cmd.pdf', name: '=cmd.pdf', sha256: 's', bytes: 5, pages: 1 } })]);
    const csv = productionLogCsv(productionLogRows(s, 'run-9'));
    const bytes = new TextEncoder().encode(csv);
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    const lines = csv.slice(1).split('\r\n');
    expect(lines.at(-1)).toBe('');
    expect(lines[0]).toBe(
      'index,source_name,source_sha256,source_bytes,source_pages,disposition,reason_code,reason_count,output_name,output_sha256,sealed,all_passed,seal_public_key,warnings_count,occurrences_removed,labels_applied,bates_start,bates_end,run_id,run_status,pinned_date,started_at,finished_at',
    );
    expect(lines[1]).toBe(
      "0,'=cmd.pdf,s,5,1,produced,,,f0.r.pdf,o0,true,true,key,0,2,0,,,run-9,incomplete,2026-12-16,2026-12-16T09:00:00.000Z,2026-12-16T09:05:00.000Z",
    );
    expect(lines[2]).toBe('1,n1.pdf,,,,failed,read_failed,,,,,,,,,,,,run-9,incomplete,2026-12-16,2026-12-16T09:00:00.000Z,2026-12-16T09:05:00.000Z');
    expect(productionLogPath('/out/')).toBe('/out/production-log.csv');
    expect(productionLogPath('C:\\out\\')).toBe('C:\\out\\production-log.csv');
  });
});

describe('manifest verification words', () => {
  // |verdicts|: the two outputs' own verdicts (undefined as in records made before outputs kept one).
  const manifest = (
    status: BatchManifest['run']['status'],
    verdicts: [OutputVerdict | undefined, OutputVerdict | undefined] = ['safe_to_send', 'safe_to_send'],
  ): BatchManifest =>
    ({
      run: { status },
      totals: { files: 3, produced: 1, already_produced: 1, no_occurrences: 0, needs_you: 1 },
      files: [
        {
          index: 0,
          source: { name: 'a.pdf' },
          disposition: 'produced',
          reason: null,
          output: { name: 'a.r.pdf', sidecars_missing: false, verdict: verdicts[0] },
        },
        {
          index: 1,
          source: { name: 'b.pdf' },
          disposition: 'already_produced',
          reason: null,
          output: { name: 'b.r.pdf', sidecars_missing: true, verdict: verdicts[1] },
        },
        { index: 2, source: { name: 'c.pdf' }, disposition: 'failed', reason: { code: 'read_failed', count: null }, output: null },
      ],
    }) as unknown as BatchManifest;
  const valid = (status: BatchManifest['run']['status'], fields: Partial<ManifestVerification> = {}): ManifestVerification => ({
    ...UNREADABLE_VERIFICATION,
    verdict: 'valid',
    reason: null,
    fingerprint: 'aa:bb',
    one_time_key: false,
    sealed_by_this_install: true,
    manifest: manifest(status),
    outputs: [],
    ...fields,
  });

  it.each([
    [
      'complete, one missing, this install',
      valid('complete', { outputs_missing: 1 }),
      'review',
      'Signed production manifest \u2014 complete production, but 1 output(s) missing and 0 changed beside it',
      "Seal aa:bb \u00b7 this install's key",
    ],
    [
      'complete, one-time key',
      valid('complete', { one_time_key: true, sealed_by_this_install: null }),
      'review',
      'Signed production manifest \u2014 complete production, one-time key',
      'Seal aa:bb \u00b7 sealed with a one-time key \u2014 integrity only, not who sealed it',
    ],
    [
      'complete, another key',
      valid('complete', { sealed_by_this_install: false }),
      'safe',
      'Signed production manifest \u2014 complete production',
      "Seal aa:bb \u00b7 not this install's key",
    ],
    ['incomplete', valid('incomplete'), 'blocking', 'Signed production manifest \u2014 incomplete production', "Seal aa:bb \u00b7 this install's key"],
    // The headline never says more than the weakest output's own verdict.
    [
      'complete as an older record says, one output unsafe',
      valid('complete', { manifest: manifest('complete', ['safe_to_send', 'unsafe']) }),
      'blocking',
      'Signed production manifest \u2014 incomplete production',
      "Seal aa:bb \u00b7 this install's key",
    ],
    [
      'complete, one output needs review and one missing',
      valid('complete', { outputs_missing: 1, manifest: manifest('complete', ['needs_review', 'safe_to_send']) }),
      'blocking',
      'Signed production manifest \u2014 incomplete production',
      "Seal aa:bb \u00b7 this install's key",
    ],
    [
      'complete, a record made before outputs kept a verdict',
      valid('complete', { manifest: manifest('complete', [undefined, 'safe_to_send']) }),
      'review',
      'Signed production manifest \u2014 complete production, but 1 output(s) carry no recorded verdict',
      "Seal aa:bb \u00b7 this install's key",
    ],
    ['cancelled', valid('cancelled'), 'error', 'Signed production manifest \u2014 the run was stopped', "Seal aa:bb \u00b7 this install's key"],
    ['in progress', valid('in_progress'), 'review', 'Signed production manifest \u2014 the run did not finish', "Seal aa:bb \u00b7 this install's key"],
    ['unsupported', { ...UNREADABLE_VERIFICATION, verdict: 'unsupported', reason: 'v9' }, 'cannot', 'Not a production manifest this version can read', 'v9'],
    ['not sealed', { ...UNREADABLE_VERIFICATION, verdict: 'not_sealed', reason: null }, 'error', 'Not a signed production manifest', ''],
    ['unreadable', UNREADABLE_VERIFICATION, 'cannot', 'The manifest could not be checked', 'The file could not be read.'],
    [
      'broken seal',
      { ...UNREADABLE_VERIFICATION, verdict: 'invalid', reason: 'ECDSA leg failed' },
      'error',
      'Seal broken \u2014 this manifest was changed after it was signed',
      'ECDSA leg failed',
    ],
  ] as const)('%s', (_name, v, look, title, line) => {
    expect(manifestBanner(v)).toEqual({ look, title, line });
  });

  // The record as it may be stored: version 1 as published (no verdict
  // member), version 1 with the verdict the builds that kept it there wrote,
  // and version 2 (always the member, null when never recorded).
  it.each([
    ['version 1 as published', 'veskar.batch/v1', 'absent', 'review', 'complete production, but 1 output(s) carry no recorded verdict', false],
    ['version 1 with the stray verdict', 'veskar.batch/v1', 'unsafe', 'blocking', 'incomplete production', true],
    ['version 2', 'veskar.batch/v2', 'unsafe', 'blocking', 'incomplete production', true],
    ['version 2 with a null verdict', 'veskar.batch/v2', null, 'review', 'complete production, but 1 output(s) carry no recorded verdict', false],
  ] as const)('a record stored as %s reads the same', (_name, schema, verdict, look, title, needsYou) => {
    const m = { ...manifest('complete'), schema };
    m.files = m.files.map((row, i) => {
      if (i !== 1 || row.output === null) return row;
      const { verdict: _kept, ...output } = row.output;
      return { ...row, output: verdict === 'absent' ? output : { ...output, verdict } };
    });
    const v = valid('complete', { manifest: m });
    expect(manifestBanner(v)).toMatchObject({ look, title: `Signed production manifest \u2014 ${title}` });
    expect(manifestRows(v).find((r) => r.row.source.name === 'b.pdf')!.needsYou).toBe(needsYou);
  });

  it('lists needs-you rows first and matches output checks by index', () => {
    const v = valid('incomplete', {
      outputs: [
        { index: 1, present: true, sha256_matches: false },
        { index: 0, present: true, sha256_matches: true },
      ],
    });
    expect(manifestTotalsLine(v.manifest!)).toBe('3 file(s) \u00b7 2 produced \u00b7 0 with no occurrences \u00b7 1 need you');
    expect(manifestRows(v).map((r) => [r.row.source.name, r.needsYou, r.outputLine])).toEqual([
      ['c.pdf', true, null],
      ['a.pdf', false, { text: 'a.r.pdf \u2014 Output present \u00b7 hash matches', amber: false }],
      ['b.pdf', false, { text: 'b.r.pdf \u2014 Output present \u00b7 HASH DIFFERS \u00b7 reports missing', amber: true }],
    ]);
    expect(manifestRows({ ...v, outputs: [] })[1]!.outputLine).toEqual({ text: 'a.r.pdf \u2014 Output not found beside the manifest', amber: true });
    expect(manifestRows({ ...v, verdict: 'invalid' })).toEqual([]);
  });

  it('an output that is not Safe to Send needs the user: listed first and counted', () => {
    const v = valid('incomplete', { manifest: manifest('incomplete', ['safe_to_send', 'needs_review']) });
    expect(manifestTotalsLine(v.manifest!)).toBe('3 file(s) \u00b7 1 produced \u00b7 0 with no occurrences \u00b7 2 need you');
    expect(manifestRows(v).map((r) => [r.row.source.name, r.needsYou])).toEqual([
      ['b.pdf', true],
      ['c.pdf', true],
      ['a.pdf', false],
    ]);
  });
});

describe('one count of the files that need you', () => {
  const noOcc = (index: number): FileOutcome => ({ index, source: { path: `/in/n${index}.pdf`, name: `n${index}.pdf` }, disposition: 'no_occurrences' });
  it.each<[string, FileOutcome[]]>([
    ['unwritten files and outputs to review', [produced(0), judged(1, 'needs_review'), judged(2, 'unsafe'), needing(3), needing(4, 'unresolved'), noOcc(5)]],
    ['a carried output to review', [judged(0, 'needs_review', 'already_produced'), produced(1), needing(2), noOcc(3)]],
    ['stopped', [produced(0), judged(1, 'unsafe'), needing(2, 'cancelled'), needing(3, 'cancelled')]],
  ])('%s: banner, record line and button agree', (_name, files) => {
    const s = state(files.some((f) => f.disposition === 'cancelled') ? 'cancelled' : 'incomplete', files);
    const needYou = runTotals(files).needYou;
    expect(runStatusTitle(displayedRunStatus(s), needYou)).toMatch(new RegExp(`\u2014 ${needYou} file\\(s\\) need you$`));
    const line = manifestTotalsLine(buildManifest(s, { id: 'r', template: '{name}', resumes: null, filesPlanned: files.length }));
    const [all, done, none, need] = [...line.matchAll(/(\d+)/g)].map((m) => Number(m[1]));
    expect(need).toBe(needYou);
    // Each file counted once.
    expect(done! + none! + need!).toBe(all);
    expect(all).toBe(files.length);
    // The button names what it re-runs, never another count of "need you".
    expect(resumeLabel(s)).not.toMatch(/need you/);
  });
});
