import { describe, expect, it } from 'vitest';
import { FakeFolder } from './fakes';
import type { SealedManifest } from './manifest';
import { FOLDER_NAME_TERM, NO_SOURCES, SAME_FOLDER, manifestErrorAdvice, planFolderRun, planRun, type PlanInput, type PlanServices } from './plan';
import { runFolder } from './run';

const NOW = new Date(2026, 11, 16, 9, 30);
const TERMS = ['Alice Smith', 'Project Kestrel'];
const OPTIONS = { caseSensitive: false, wholeWord: true };

function input(fields: Partial<PlanInput>): PlanInput {
  return {
    sourceDir: '/in',
    outputDir: '/out',
    sources: ['/in/a.pdf'],
    template: '{name}.redacted',
    now: NOW,
    previous: null,
    earlier: [],
    ...fields,
  };
}

/** A finished earlier run into /out of /in/a.pdf and /in/b.pdf, sealed with MAC "mac-1". */
async function earlierProduction(world: FakeFolder, template = '{name}.redacted'): Promise<SealedManifest> {
  world.put('/in/a.pdf', { text: 'Alice Smith met us' });
  world.put('/in/b.pdf', { text: 'on Project Kestrel' });
  const plan = await planFolderRun(input({ sources: ['/in/a.pdf', '/in/b.pdf'], template }), world.pathExists, world.deps());
  await runFolder(
    {
      sourceDir: '/in',
      outputDir: '/out',
      pinnedDate: plan.pinnedDate,
      entries: plan.entries,
      terms: { terms: TERMS, replacements: {}, ...OPTIONS },
      run: { id: 'run-1', template, resumes: null },
      encryptOutput: false,
    },
    world.deps(),
    { onFile: () => {}, isCancelled: () => false },
  );
  const manifest = world.manifests.at(-1)!;
  return { manifest: { ...manifest, terms: { ...manifest.terms, mac: 'mac-1' } }, fingerprint: 'ab:cd', key_id: 'k' };
}

interface Case {
  name: string;
  fields?: Partial<PlanInput>;
  setup?: (world: FakeFolder, earlier: SealedManifest) => void | Promise<void>;
  withEarlier?: boolean;
  blockers: (string | RegExp)[];
  carried?: string[];
  /** The carried outputs' own verdicts, in order (all Safe to Send when absent). */
  verdicts?: string[];
}

const withTerms = (terms: string[], mac: string | null = 'mac-1'): Partial<PlanInput> => ({ terms, termOptions: OPTIONS, termsMac: mac });

const cases: Case[] = [
  {
    name: 'two sources sharing an output name ignoring case',
    fields: { sources: ['/in/A.pdf', '/in/a.pdf'], template: '{name}' },
    blockers: ['2 files would share one output name (A.pdf, a.pdf) \u2014 change the naming template.'],
  },
  { name: 'the same folder twice', fields: { outputDir: '/in/' }, blockers: [SAME_FOLDER] },
  { name: 'an empty folder', fields: { sources: [] }, blockers: [NO_SOURCES] },
  {
    name: 'file names holding a term, more than five',
    fields: { sources: ['1', '2', '3', '4', '5', '6'].map((n) => `/in/alice smith ${n}.pdf`), ...withTerms(TERMS) },
    blockers: [
      '6 file name(s) contain a term being removed (alice smith 1.pdf, alice smith 2.pdf, alice smith 3.pdf, alice smith 4.pdf, alice smith 5.pdf, \u2026) \u2014 the name would travel into the output folder and the record. Rename the file(s) first.',
    ],
  },
  { name: 'a source folder named after a term', fields: { sourceDir: '/cases/Kestrel/', ...withTerms(['kestrel']) }, blockers: [FOLDER_NAME_TERM] },
  {
    name: 'a stray audit report beside a new output',
    setup: (w) => w.put('/out/a.redacted.pdf.audit.html', new Uint8Array()),
    blockers: ['a.redacted.pdf.audit.html already exists in the output folder \u2014 a batch never replaces a file.'],
  },
  {
    name: 'an existing output with no manifest',
    setup: (w) => w.put('/out/a.redacted.pdf', { text: '' }),
    blockers: ['a.redacted.pdf already exists in the output folder and no verified production manifest records it \u2014 a batch never replaces a file.'],
  },
  {
    name: 'recorded outputs that still verify are carried',
    withEarlier: true,
    fields: { sources: ['/in/a.pdf', '/in/b.pdf'], ...withTerms(TERMS) },
    blockers: [],
    carried: ['a.redacted.pdf', 'b.redacted.pdf'],
  },
  {
    name: 'a source edited since',
    withEarlier: true,
    fields: { sources: ['/in/a.pdf'] },
    setup: (w) => w.put('/in/a.pdf', { text: 'Alice Smith met us twice' }),
    blockers: ['a.pdf changed since a.redacted.pdf was produced \u2014 a batch never replaces a file.'],
  },
  {
    name: 'an output edited since',
    withEarlier: true,
    fields: { sources: ['/in/a.pdf'] },
    setup: (w) => w.put('/out/a.redacted.pdf', { text: 'edited' }),
    blockers: ['a.redacted.pdf is not the file the production record lists \u2014 it changed after it was produced; a batch never replaces a file.'],
  },
  // Carrying over proves the seal and the binding to this source; the
  // output's own verdict travels with it and never blocks the run.
  {
    name: 'recorded outputs whose own verdict is not Safe to Send are carried with it',
    withEarlier: true,
    fields: { sources: ['/in/a.pdf', '/in/b.pdf'], ...withTerms(TERMS) },
    setup: async (w, e) => {
      for (const [i, verdict] of [
        [0, 'unsafe'],
        [1, 'needs_review'],
      ] as const) {
        const row = e.manifest.files[i]!;
        const path = `/out/${row.output!.name}`;
        w.put(path, { text: 'met us', madeFrom: row.source.sha256!, verdict });
        row.output!.sha256 = await w.deps().sha256Hex(w.files.get(path)!);
      }
    },
    blockers: [],
    carried: ['a.redacted.pdf', 'b.redacted.pdf'],
    verdicts: ['unsafe', 'needs_review'],
  },
  // An earlier record is read in every shape it may be stored in: version 1
  // as published, version 1 with the verdicts the builds that kept them there
  // wrote, and version 2 with a verdict never recorded.
  ...(
    [
      ['version 1 as published', 'veskar.batch/v1', 'absent'],
      ['version 1 with the stray verdict', 'veskar.batch/v1', 'needs_review'],
      ['version 2 with a null verdict', 'veskar.batch/v2', null],
    ] as const
  ).map(([shape, schema, verdict]): Case => ({
    name: `recorded outputs of an earlier record, ${shape}, are carried`,
    withEarlier: true,
    fields: { sources: ['/in/a.pdf', '/in/b.pdf'], ...withTerms(TERMS) },
    setup: (_w, e) => {
      e.manifest.schema = schema;
      for (const row of e.manifest.files) {
        if (verdict === 'absent') delete row.output!.verdict;
        else row.output!.verdict = verdict;
      }
    },
    blockers: [],
    carried: ['a.redacted.pdf', 'b.redacted.pdf'],
  })),
  {
    name: 'an output whose seal no longer verifies says so',
    withEarlier: true,
    fields: { sources: ['/in/a.pdf'] },
    setup: async (w, e) => {
      const row = e.manifest.files[0]!;
      w.put('/out/a.redacted.pdf', { text: ' met us', madeFrom: row.source.sha256!, sealed: false });
      row.output!.sha256 = await w.deps().sha256Hex(w.files.get('/out/a.redacted.pdf')!);
    },
    blockers: ['a.redacted.pdf exists but its seal does not verify \u2014 it was changed after sealing; a batch never replaces a file.'],
  },
  {
    name: 'an output made from another source says so',
    withEarlier: true,
    fields: { sources: ['/in/a.pdf'] },
    setup: async (w, e) => {
      const row = e.manifest.files[0]!;
      w.put('/out/a.redacted.pdf', { text: ' met us', madeFrom: 'some other source' });
      row.output!.sha256 = await w.deps().sha256Hex(w.files.get('/out/a.redacted.pdf')!);
    },
    blockers: ['a.redacted.pdf exists but does not verify against its source \u2014 a batch never replaces a file.'],
  },
  {
    name: 'one more term',
    withEarlier: true,
    fields: { sources: ['/in/a.pdf'], ...withTerms([...TERMS, 'Bob']) },
    blockers: [/^a\.redacted\.pdf was produced by a run with a different term list or search options/],
  },
  {
    name: 'no seal key, so no MAC',
    withEarlier: true,
    fields: { sources: ['/in/a.pdf'], ...withTerms(TERMS, null) },
    blockers: [/^a\.redacted\.pdf was produced by a run with a different term list/],
  },
  {
    name: 'an output that still holds a term',
    withEarlier: true,
    fields: { sources: ['/in/a.pdf'], ...withTerms(TERMS) },
    setup: async (w, e) => {
      const row = e.manifest.files[0]!;
      w.put('/out/a.redacted.pdf', { text: 'Alice Smith', madeFrom: row.source.sha256! });
      row.output!.sha256 = await w.deps().sha256Hex(w.files.get('/out/a.redacted.pdf')!);
    },
    blockers: ['a.redacted.pdf exists but does not verify against the current terms \u2014 a batch never replaces a file.'],
  },
  {
    name: 'a changed template finds the earlier output by its source hash',
    withEarlier: true,
    fields: { sources: ['/in/a.pdf', '/in/b.pdf'], template: '{name}-{date}', ...withTerms(TERMS) },
    blockers: [],
    carried: ['a.redacted.pdf', 'b.redacted.pdf'],
  },
];

describe('planFolderRun', () => {
  it.each(cases)('$name', async (c) => {
    const world = new FakeFolder();
    world.put('/in/a.pdf', { text: 'Alice Smith met us' });
    let fields: Partial<PlanInput> = c.fields ?? {};
    let earlier: SealedManifest | null = null;
    if (c.withEarlier === true) {
      earlier = await earlierProduction(world);
      fields = { ...fields, previous: earlier };
    }
    await c.setup?.(world, earlier!);
    const before = new Map(world.files);
    const plan = await planFolderRun(input(fields), world.pathExists, world.deps());
    expect(plan.blockers).toHaveLength(c.blockers.length);
    c.blockers.forEach((b, i) => expect(plan.blockers[i]).toMatch(b));
    const carried = plan.entries.filter((e) => e.resume !== undefined);
    expect(carried.map((e) => e.outputName)).toEqual(c.carried ?? []);
    expect(carried.map((e) => e.resume!.output.verdict)).toEqual(c.verdicts ?? carried.map(() => 'safe_to_send'));
    expect(plan.pinnedDate).toBe('2026-12-16');
    // Planning writes nothing.
    expect(world.files).toEqual(before);
  });

  it('collects every blocker in one pass, in order', async () => {
    const world = new FakeFolder();
    world.put('/out/kestrel.redacted.pdf.anchor.json', new Uint8Array());
    const plan = await planFolderRun(
      input({ outputDir: '/in', sources: ['/in/kestrel.pdf', '/in/KESTREL.pdf'], ...withTerms(['kestrel']) }),
      world.pathExists,
      world.deps(),
    );
    expect(plan.blockers.map((b) => b.slice(0, 20))).toEqual([SAME_FOLDER.slice(0, 20), '2 files would share ', '2 file name(s) conta']);
  });

  it('carries the recorded output with its hashes and sidecars', async () => {
    const world = new FakeFolder();
    const earlier = await earlierProduction(world);
    world.files.delete('/out/b.redacted.pdf.audit.html');
    const plan = await planFolderRun(input({ sources: ['/in/a.pdf', '/in/b.pdf'], previous: earlier, ...withTerms(TERMS) }), world.pathExists, world.deps());
    const [a, b] = plan.entries.map((e) => e.resume!);
    expect(a).toMatchObject({ sourceSha256: earlier.manifest.files[0]!.source.sha256, sidecarsMissing: false });
    expect(a!.output).toMatchObject({
      path: '/out/a.redacted.pdf',
      sha256: earlier.manifest.files[0]!.output!.sha256,
      audit_log_path: '/out/a.redacted.pdf.audit.json',
      all_passed: true,
    });
    expect(b!.sidecarsMissing).toBe(true);
  });
});

describe('planRun and manifestErrorAdvice', () => {
  const services = (world: FakeFolder, read: PlanServices['readBatchManifest']): PlanServices => ({
    readBatchManifest: read,
    probeOutputFolder: async () => {},
    batchTermsMac: async () => {
      throw new Error('no keys');
    },
    pathExists: world.pathExists,
    template: () => '{name}.redacted',
    now: () => NOW,
    deps: world.deps(),
  });

  it.each([
    [
      'production-manifest.json in the output folder does not verify; a batch never replaces it.',
      'production-manifest.json in the output folder does not verify; a batch never replaces it. Veskar never replaces or deletes production-manifest.json, so choose a new, empty output folder, or move production-manifest.json out of this one (move the earlier outputs too if this run\u2019s outputs should be kept apart from them).'.replace(
        '\u2019',
        "'",
      ),
    ],
    ['  disk on fire. ', 'The output folder could not be checked for an earlier production (disk on fire). Choose the folder again, or choose another.'],
    ['', 'The output folder could not be checked for an earlier production (unknown error). Choose the folder again, or choose another.'],
  ])('an unreadable manifest (%j) is the single blocker', async (message, advice) => {
    expect(manifestErrorAdvice(message)).toBe(advice);
    const world = new FakeFolder();
    const { plan, previous } = await planRun(
      services(world, async () => {
        throw new Error(message);
      }),
      '/in',
      ['/in/a.pdf'],
      '/out',
    );
    expect(plan).toEqual({ entries: [], blockers: [advice], pinnedDate: '' });
    expect(previous).toBeNull();
  });

  it.each([
    [
      'the output folder cannot be written: Read-only file system',
      'The output folder cannot be written (Read-only file system). Choose another folder, or make this one writable.',
    ],
    [
      'probe refused: that folder was not chosen in a folder dialog',
      'The output folder could not be tested for writing (probe refused: that folder was not chosen in a folder dialog). Choose the folder again, or choose another.',
    ],
  ])('an output folder the probe cannot write (%j) blocks the plan', async (message, advice) => {
    const world = new FakeFolder();
    world.put('/in/a.pdf', { text: 'Alice Smith met us' });
    const s = { ...services(world, async () => null), probeOutputFolder: async () => Promise.reject(new Error(message)) };
    const { plan } = await planRun(s, '/in', ['/in/a.pdf'], '/out', { terms: TERMS, replacements: {}, ...OPTIONS });
    expect(plan.blockers).toEqual([advice]);
    expect(world.files.size).toBe(1);
  });

  it('a failing MAC counts as none, so a recorded output blocks as a different term list', async () => {
    const world = new FakeFolder();
    const earlier = await earlierProduction(world);
    const { plan, previous } = await planRun(
      services(world, async () => ({ latest: earlier, earlier: [] })),
      '/in',
      ['/in/a.pdf'],
      '/out',
      { terms: TERMS, replacements: {}, ...OPTIONS },
    );
    expect(previous).toBe(earlier);
    expect(plan.blockers[0]).toMatch(/different term list/);
  });
});
