import { describe, expect, it } from 'vitest';
import { FakeFolder, type FakePdf } from './fakes';
import { planFolderRun } from './plan';
import { sha256Hex } from '../delivery/gates';
import { manifestTotalsLine, rowNeedsYou } from './manifest';
import { displayedRunStatus, failureLine, runStatusTitle, runTotals } from './results';
import { buildManifest, endedByFailure, failureReason, recordHolds, runFolder, type FileOutcome, type FolderRunState, type RunTerms } from './run';

const TERMS = ['Alice Smith', 'Project Kestrel'];
const plain: RunTerms = { terms: TERMS, replacements: {}, caseSensitive: false, wholeWord: true };

async function run(
  world: FakeFolder,
  names: string[],
  options: { terms?: RunTerms; stopAfter?: number; id?: string; resumes?: string | null; outputDir?: string } = {},
) {
  const outputDir = options.outputDir ?? '/home/me/cases/out';
  const sources = names.map((n) => `/home/me/cases/in/${n}`);
  const plan = await planFolderRun(
    {
      sourceDir: '/home/me/cases/in',
      outputDir,
      sources,
      template: '{name}.redacted',
      now: new Date(2026, 11, 16),
      terms: (options.terms ?? plain).terms,
      termOptions: { caseSensitive: false, wholeWord: true },
      termsMac: 'mac-1',
      previous:
        world.manifests.length > 0
          ? { manifest: { ...world.manifests.at(-1)!, terms: { ...world.manifests.at(-1)!.terms, mac: 'mac-1' } }, fingerprint: 'f', key_id: 'k' }
          : null,
      earlier: [],
    },
    world.pathExists,
    world.deps(),
  );
  expect(plan.blockers).toEqual([]);
  const seen: FileOutcome[] = [];
  const writesAtFile: number[] = [];
  const state = await runFolder(
    {
      sourceDir: '/home/me/cases/in/',
      outputDir,
      pinnedDate: plan.pinnedDate,
      entries: plan.entries,
      terms: options.terms ?? plain,
      run: { id: options.id ?? 'run-1', template: '{name}.redacted', resumes: options.resumes ?? null },
      encryptOutput: false,
    },
    world.deps(),
    {
      onFile: (o) => {
        seen.push(o);
        writesAtFile.push(world.manifests.length);
      },
      isCancelled: () => options.stopAfter !== undefined && seen.length >= options.stopAfter,
    },
  );
  return { state, seen, writesAtFile, plan };
}

const IN = '/home/me/cases/in/';

describe('runFolder dispositions', () => {
  const cases: [string, FakePdf, Partial<FileOutcome>][] = [
    ['page text', { text: 'Alice Smith met us' }, { disposition: 'produced' }],
    ['nothing to remove', { text: 'nothing here' }, { disposition: 'no_occurrences' }],
    [
      'a bookmark only',
      { text: 'x', outline: 'Alice Smith', metadata: 'Project Kestrel' },
      {
        disposition: 'unresolved',
        reason: { code: 'terms_in_metadata', count: 1 },
        operatorMessage: 'Supplied terms appear outside the page text: 1 document propert(ies), 1 bookmark(s). Nothing was written.',
      },
    ],
    ['only a bookmark', { text: 'x', outline: 'Alice Smith' }, { disposition: 'unresolved', reason: { code: 'terms_in_outline', count: 1 } }],
    ['a form field', { fields: 'Alice Smith' }, { disposition: 'unresolved', reason: { code: 'terms_in_form_fields', count: 1 } }],
    ['a comment', { annotations: 'Project Kestrel' }, { disposition: 'unresolved', reason: { code: 'terms_in_annotations', count: 1 } }],
    [
      'an image-only page beside pages with the term',
      { text: 'Alice Smith', pages: 3, withoutText: [2] },
      { disposition: 'not_searchable', reason: { code: 'pages_without_text', count: 1 }, pages: [2] },
    ],
    ['a large image beside text', { text: 'Alice Smith', withImages: [0] }, { disposition: 'not_searchable', reason: { code: 'pages_with_images', count: 1 } }],
    ['an unreadable page', { unreadable: [0, 1], pages: 2 }, { disposition: 'not_searchable', reason: { code: 'pages_unreadable', count: 2 } }],
    ['an attachment', { text: 'Alice Smith', attachments: 1 }, { disposition: 'not_searchable', reason: { code: 'attachments_present', count: 1 } }],
    // The program's own sealed output carries its report and seal, proven to be only those.
    ['the program\u2019s own sealed output', { text: 'Alice Smith', attachments: 2, ownAttachments: true }, { disposition: 'produced' }],
    ['the program\u2019s own sealed output without the terms', { text: 'plain', attachments: 2, ownAttachments: true }, { disposition: 'no_occurrences' }],
    [
      'a file attached beside the program\u2019s own two',
      { text: 'Alice Smith', attachments: 3, ownAttachments: true },
      { disposition: 'not_searchable', reason: { code: 'attachments_present', count: 3 } },
    ],
    [
      'a term no page locates',
      { text: 'plain', unplaceable: 'Project Kestrel' },
      {
        disposition: 'unresolved',
        reason: { code: 'terms_unlocated', count: 1 },
        operatorMessage: '1 supplied term(s) are in the text but could not be located on a page: Project Kestrel',
      },
    ],
    ['a user password', { password: true }, { disposition: 'skipped_encrypted', reason: { code: 'password_protected' } }],
  ];

  it.each(cases)('%s', async (_name, file, expected) => {
    const world = new FakeFolder();
    world.put(`${IN}f.pdf`, file);
    const { state } = await run(world, ['f.pdf']);
    expect(state.files[0]).toMatchObject(expected);
    const written = world.files.has('/home/me/cases/out/f.redacted.pdf');
    expect(written).toBe(expected.disposition === 'produced');
    expect(state.status).toBe(expected.disposition === 'produced' || expected.disposition === 'no_occurrences' ? 'complete' : 'incomplete');
  });

  it('an undrawable label leaves every file with matches unresolved, the others without occurrences', async () => {
    const world = new FakeFolder();
    world.put(`${IN}a.pdf`, { text: 'Alice Smith' });
    world.put(`${IN}b.pdf`, { text: 'nothing' });
    const { state } = await run(world, ['a.pdf', 'b.pdf'], { terms: { ...plain, replacements: { 'Alice Smith': 'Пётр', 'Project Kestrel': 'P' } } });
    expect(state.files.map((f) => [f.disposition, f.reason?.code])).toEqual([
      ['unresolved', 'labels_unencodable'],
      ['no_occurrences', undefined],
    ]);
    expect(state.terms.substitutions).toBe(2);
  });

  it('asks for black boxes only without labels, and always refuses to replace', async () => {
    const world = new FakeFolder();
    world.put(`${IN}a.pdf`, { text: 'Alice Smith' });
    world.put(`${IN}b.pdf`, { text: 'Project Kestrel' });
    await run(world, ['a.pdf']);
    await run(world, ['b.pdf'], {
      terms: { ...plain, replacements: { 'Alice Smith': 'Person A', 'Project Kestrel': 'Project X' } },
      outputDir: '/home/me/cases/out2',
    });
    expect(world.drawBoxes).toEqual([true, false]);
    expect(world.commits.every((c) => c.refuseIfExists)).toBe(true);
    const labelled = new TextDecoder().decode(world.files.get('/home/me/cases/out2/b.redacted.pdf'));
    expect(labelled).toContain('Project X');
  });

  it('a destination that appears after planning fails that file and the run goes on', async () => {
    const world = new FakeFolder();
    world.put(`${IN}a.pdf`, { text: 'Alice Smith' });
    world.put(`${IN}b.pdf`, { text: 'Alice Smith' });
    world.beforeCommit = (path) => {
      if (path.endsWith('a.redacted.pdf')) world.put(path, { text: 'someone else' });
    };
    const { state } = await run(world, ['a.pdf', 'b.pdf']);
    expect(state.files.map((f) => [f.disposition, f.reason?.code])).toEqual([
      ['failed', 'destination_exists'],
      ['produced', undefined],
    ]);
  });
});

describe('stopping, continuing and the record', () => {
  const ten = Array.from({ length: 10 }, (_, i) => `f${i}.pdf`);
  const world10 = () => {
    const world = new FakeFolder();
    for (const n of ten) world.put(`${IN}${n}`, { text: `Alice Smith in ${n}` });
    return world;
  };

  it('a stop during the third of ten: three finished, seven cancelled, the record after the third and at the end', async () => {
    const world = world10();
    const { state, writesAtFile } = await run(world, ten, { stopAfter: 3 });
    expect(state.status).toBe('cancelled');
    expect(state.files.map((f) => f.disposition)).toEqual([...Array(3).fill('produced'), ...Array(7).fill('cancelled')]);
    // One write before the first file, one before each output is published and one after each of the
    // three, none for the cancelled, one at the end.
    expect(writesAtFile).toEqual([2, 4, 6, 7, 7, 7, 7, 7, 7, 7]);
    expect(world.manifests).toHaveLength(8);
    // The record written before an output is published already lists it, as it will be published.
    expect(world.manifests[1]!.files.map((f) => [f.source.name, f.disposition, f.output?.sha256])).toEqual([
      ['f0.pdf', 'produced', world.manifests[2]!.files[0]!.output!.sha256],
    ]);
    expect(world.manifests.at(-1)!.run.status).toBe('cancelled');
    expect(world.manifests.at(-1)!.totals).toMatchObject({ files: 10, produced: 3, cancelled: 7, needs_you: 7 });
  });

  it('continuing carries finished outputs unchanged and names the earlier run', async () => {
    const world = world10();
    await run(world, ten, { stopAfter: 3 });
    const before = [0, 1, 2].map((i) => world.files.get(`/home/me/cases/out/f${i}.redacted.pdf`));
    const { state } = await run(world, ten, { id: 'run-2', resumes: 'run-1' });
    expect(state.status).toBe('complete');
    expect(state.files.map((f) => f.disposition)).toEqual([...Array(3).fill('already_produced'), ...Array(7).fill('produced')]);
    expect([0, 1, 2].map((i) => world.files.get(`/home/me/cases/out/f${i}.redacted.pdf`))).toEqual(before);
    expect(world.manifests.at(-1)!.run).toMatchObject({ id: 'run-2', resumes: 'run-1' });
  });

  it('an output that is not Safe to Send is produced with its verdict, and continuing carries it, never refuses', async () => {
    const world = world10();
    world.put(`${IN}f1.pdf`, { text: 'Alice Smith in a manual with links', outputVerdict: 'unsafe' });
    const first = await run(world, ten, { stopAfter: 2 });
    expect(first.state.files.slice(0, 2).map((f) => [f.disposition, f.output?.verdict])).toEqual([
      ['produced', 'safe_to_send'],
      ['produced', 'unsafe'],
    ]);
    // run() requires a plan without blockers: the unsafe output is carried.
    const second = await run(world, ten, { id: 'run-2', resumes: 'run-1' });
    expect(second.plan.entries[1]!.resume?.output.verdict).toBe('unsafe');
    expect(second.state.files[1]).toMatchObject({ disposition: 'already_produced', output: { verdict: 'unsafe' } });
    expect(second.state.files.map((f) => f.disposition)).toEqual([...Array(2).fill('already_produced'), ...Array(8).fill('produced')]);
    // Every file is settled, but one output is not Safe to Send: the record says incomplete, as the screen does.
    expect(second.state.status).toBe('incomplete');
    expect(world.manifests.at(-1)!.run.status).toBe('incomplete');
    expect(world.manifests.at(-1)!.files[1]!.output).toMatchObject({ verdict: 'unsafe' });
  });

  it('a write failure that ended the run records the files not reached as cancelled, as a stop does', async () => {
    const world = world10();
    const { state, plan } = await run(world, ten, { stopAfter: 2 });
    const partial: FolderRunState = { ...state, status: 'in_progress', files: state.files.slice(0, 2) };
    delete partial.finishedAt;
    const ended = endedByFailure(partial, plan.entries, new Date(Date.UTC(2026, 11, 16, 10)));
    expect(ended).toMatchObject({ status: 'cancelled', endedByFailure: true, finishedAt: '2026-12-16T10:00:00.000Z' });
    expect(ended.files).toEqual(state.files);
    expect(buildManifest(ended, { id: 'run-1', template: '{name}.redacted', resumes: null, filesPlanned: 10 }).totals).toMatchObject({
      produced: 2,
      cancelled: 8,
    });
  });

  // A folder that fills: the run ends at the first write the folder refuses, and the record written
  // last (the screen's end-of-run record when the folder still takes it) lists exactly the outputs on
  // disk, each with its reports; the screen counts what that record counts.
  it.each<[string, (kind: 'record' | 'output', n: number) => boolean, string[], string | null]>([
    // Records: 1 before the run, then per file one before publishing and one after.
    ['the record after the second output', (kind, n) => kind === 'record' && n >= 5, ['f0', 'f1'], null],
    ['the record before the third output', (kind, n) => kind === 'record' && n === 6, ['f0', 'f1'], null],
    // The core publishes an output only with its reports: the third is not published, the run stops there.
    ['the third output itself', (kind, n) => kind === 'output' && n === 3, ['f0', 'f1'], 'f2.pdf'],
    ['the first record', (kind) => kind === 'record', [], null],
  ])('a folder full at %s: the record lists every output published', async (_name, full, published, unpublished) => {
    const world = world10();
    world.full = full;
    const deps = world.deps();
    const plan = await planFolderRun(
      { sourceDir: IN, outputDir: '/o', sources: ten.map((n) => `${IN}${n}`), template: '{name}', now: new Date(), previous: null, earlier: [] },
      world.pathExists,
      deps,
    );
    let last: FolderRunState | null = null;
    const input = {
      sourceDir: IN,
      outputDir: '/o',
      pinnedDate: plan.pinnedDate,
      entries: plan.entries,
      terms: plain,
      run: { id: 'r', template: '{name}', resumes: null },
      encryptOutput: false,
    };
    const ran = runFolder(input, deps, { onFile: (_o, state) => (last = state), isCancelled: () => false });
    let shown: FolderRunState;
    if (unpublished === null) {
      await expect(ran).rejects.toThrow(/No space left on device/);
      // As the screen ends it: the record of the ended run, when the folder takes it.
      shown = endedByFailure(
        last ?? { ...input, status: 'in_progress', startedAt: '', files: [], terms: { count: 2, caseSensitive: false, wholeWord: true, substitutions: 0 } },
        plan.entries,
        new Date(),
      );
      await deps.writeManifest(buildManifest(shown, { id: 'r', template: '{name}', resumes: null, filesPlanned: 10 })).catch(() => undefined);
    } else {
      shown = await ran;
      expect(shown).toMatchObject({ status: 'cancelled', endedByFailure: true, unpublished });
      expect(shown.files.map((f) => f.disposition)).toEqual(['produced', 'produced', 'failed', ...Array(7).fill('cancelled')]);
      expect(shown.files[2]).toMatchObject({ reason: { code: 'commit_failed' }, operatorMessage: expect.stringMatching(/No space left on device/) });
      // Nothing is tried after the folder filled.
      expect(world.commits).toHaveLength(3);
      // The record written last is the run the screen shows, its unpublished row settled without an output.
      expect(world.manifests.at(-1)).toEqual(buildManifest(shown, { id: 'r', template: '{name}', resumes: null, filesPlanned: 10 }));
      expect(failureLine(3, 10, recordHolds(world.manifests.at(-1)!), unpublished)).toContain(
        'because the output folder is full: the output of f2.pdf was not published',
      );
    }
    const onDisk = [...world.files.keys()].filter((p) => p.startsWith('/o/') && p.endsWith('.pdf')).map((p) => p.slice(3, -4));
    expect(onDisk).toEqual(published);
    for (const name of onDisk) for (const report of ['.audit.json', '.audit.html']) expect(world.files.has(`/o/${name}.pdf${report}`)).toBe(true);
    const record = world.manifests.at(-1);
    const listed = (record?.files ?? []).filter((f) => f.output !== null);
    expect(listed.map((f) => f.output!.name.replace(/\.pdf$/, ''))).toEqual(published);
    for (const f of listed) expect(f.output!.sha256).toBe(await sha256Hex(world.files.get(`/o/${f.output!.name}`)!));
  });

  // What the screen says of a finished run is what Verify of its record says: the same files need you.
  it.each<[string, (world: FakeFolder) => void, number | undefined]>([
    ['a stop after three', () => {}, 3],
    ['a folder full at the fourth output', (w) => (w.full = (kind, n) => kind === 'output' && n === 4), undefined],
    [
      'outputs to review and a file not searchable',
      (w) => (w.put(`${IN}f1.pdf`, { text: 'Alice Smith', outputVerdict: 'needs_review' }), w.put(`${IN}f4.pdf`, { text: 'Alice Smith', withImages: [0] })),
      undefined,
    ],
  ])('the screen counts what the record counts: %s', async (_name, arrange, stopAfter) => {
    const world = world10();
    arrange(world);
    const { state } = await run(world, ten, stopAfter === undefined ? {} : { stopAfter });
    const record = world.manifests.at(-1)!;
    expect(record).toEqual(buildManifest(state, { id: 'run-1', template: '{name}.redacted', resumes: null, filesPlanned: 10 }));
    const needYou = runTotals(state.files).needYou;
    expect(needYou).toBeGreaterThan(0);
    expect(record.files.filter(rowNeedsYou)).toHaveLength(needYou);
    expect(manifestTotalsLine(record)).toMatch(new RegExp(`· ${needYou} need you$`));
    expect(runStatusTitle(displayedRunStatus(state), needYou)).toContain(`${needYou} file(s) need you`);
  });

  it('a failing record write ends the run; published files stay', async () => {
    const world = world10();
    let calls = 0;
    const deps = world.deps();
    const write = deps.writeManifest;
    deps.writeManifest = async (c) => {
      if (++calls === 3) throw new Error('disk full');
      await write(c);
    };
    const plan = await planFolderRun(
      { sourceDir: IN, outputDir: '/o', sources: ten.map((n) => `${IN}${n}`), template: '{name}', now: new Date(), previous: null, earlier: [] },
      world.pathExists,
      deps,
    );
    await expect(
      runFolder(
        {
          sourceDir: IN,
          outputDir: '/o',
          pinnedDate: plan.pinnedDate,
          entries: plan.entries,
          terms: plain,
          run: { id: 'r', template: '{name}', resumes: null },
          encryptOutput: false,
        },
        deps,
        { onFile: () => {}, isCancelled: () => false },
      ),
    ).rejects.toThrow('disk full');
    // The third write is the record after the first output: it stays, and nothing more is published.
    expect(world.files.has('/o/f0.pdf')).toBe(true);
    expect(world.files.has('/o/f1.pdf')).toBe(false);
  });

  it('refuses to start with "Encrypt output" on', async () => {
    const world = new FakeFolder();
    await expect(
      runFolder(
        { sourceDir: IN, outputDir: '/o', pinnedDate: 'd', entries: [], terms: plain, run: { id: 'r', template: '', resumes: null }, encryptOutput: true },
        world.deps(),
        { onFile: () => {}, isCancelled: () => false },
      ),
    ).rejects.toThrow(/Redact a folder can't produce password-protected files yet/);
    expect(world.manifests).toEqual([]);
  });
});

describe('buildManifest', () => {
  it('writes every field, folders by name only', () => {
    const state: FolderRunState = {
      status: 'incomplete',
      sourceDir: '/home/me/Case 12/in/',
      outputDir: 'C:\\prod\\out\\',
      startedAt: '2026-12-16T09:00:00.000Z',
      finishedAt: '2026-12-16T09:05:00.000Z',
      pinnedDate: '2026-12-16',
      terms: { count: 2, caseSensitive: true, wholeWord: false, substitutions: 1 },
      files: [
        {
          index: 0,
          source: { path: '/home/me/Case 12/in/a.pdf', name: 'a.pdf', bytes: 10, sha256: 'a1', pages: 2 },
          disposition: 'produced',
          output: {
            path: 'C:\\prod\\out\\a.r.pdf',
            name: 'a.r.pdf',
            sha256: 'o1',
            sealed: true,
            all_passed: true,
            audit_schema: 'veskar.audit/v2',
            audit_log_path: 'C:\\prod\\out\\a.r.pdf.audit.json',
            seal_public_key: 'k',
            warnings_count: 1,
            occurrences_removed: 3,
            labels_applied: 3,
            verdict: 'safe_to_send',
          },
        },
        { index: 1, source: { path: '/home/me/Case 12/in/b.pdf', name: 'b.pdf' }, disposition: 'failed', reason: { code: 'read_failed' } },
      ],
    };
    const m = buildManifest(state, { id: 'r1', template: '{name}.r', resumes: null, filesPlanned: 2 });
    expect(m).toEqual({
      schema: 'veskar.batch/v2',
      run: {
        id: 'r1',
        started_at: '2026-12-16T09:00:00.000Z',
        finished_at: '2026-12-16T09:05:00.000Z',
        status: 'incomplete',
        app_version: '',
        engine_commit: '',
        decision_channel: 'human-desktop',
        one_time_key: false,
        files_planned: 2,
        resumes: null,
      },
      source_dir: 'in',
      output_dir: 'out',
      terms: { count: 2, case_sensitive: true, whole_word: false, substitutions: 1, mac: null },
      naming: { template: '{name}.r', pinned_date: '2026-12-16' },
      files: [
        {
          index: 0,
          source: { name: 'a.pdf', sha256: 'a1', bytes: 10, pages: 2 },
          disposition: 'produced',
          reason: null,
          output: {
            name: 'a.r.pdf',
            sha256: 'o1',
            sealed: true,
            all_passed: true,
            audit_schema: 'veskar.audit/v2',
            audit_log: 'a.r.pdf.audit.json',
            seal_public_key: 'k',
            warnings_count: 1,
            occurrences_removed: 3,
            labels_applied: 3,
            sidecars_missing: false,
            verdict: 'safe_to_send',
          },
          bates: null,
        },
        {
          index: 1,
          source: { name: 'b.pdf', sha256: null, bytes: null, pages: null },
          disposition: 'failed',
          reason: { code: 'read_failed', count: null },
          output: null,
          bates: null,
        },
      ],
      totals: {
        files: 2,
        produced: 1,
        already_produced: 0,
        no_occurrences: 0,
        not_searchable: 0,
        unresolved: 0,
        skipped_encrypted: 0,
        failed: 1,
        cancelled: 0,
        needs_you: 1,
      },
    });
    const text = JSON.stringify(m);
    expect(text).not.toContain('/home/me');
    expect(text).not.toContain('C:');
    expect(buildManifest({ ...state, status: 'in_progress' }, { id: 'r1', template: '', resumes: null, filesPlanned: 2 }).run.finished_at).toBeNull();
  });

  it('the record of a real run never holds either folder\u2019s full path', async () => {
    const world = new FakeFolder();
    world.put(`${IN}a.pdf`, { text: 'Alice Smith' });
    await run(world, ['a.pdf']);
    for (const m of world.manifests) expect(JSON.stringify(m)).not.toContain('/home/me');
  });

  it.each([
    ['commit refused: a file already exists at the destination', 'destination_exists'],
    ['a sidecar from an earlier export already exists beside it', 'sidecar_exists'],
    ['engine said no', 'prepare_failed'],
  ])('failureReason(%j)', (text, code) => {
    expect(failureReason(new Error(text), 'prepare_failed')).toEqual({ code });
  });
});
