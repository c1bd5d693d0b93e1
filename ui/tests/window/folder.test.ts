// A folder run with the real core, driven as a user drives it: the setup
// dialog with its folder choosers, the run in its tab, stopped and
// continued over an output whose own report is not Safe to Send, the re-run
// that carries every output, a run with one more term that must not start, a
// read-only output folder refused at planning, the production log read by
// Python's csv module, and a changed output judged by the record and by
// Verify. Judged on disk by pdftotext, qpdf and the record itself.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { ghostscriptDocument, pdftexDocument } from '../producers';
import { ProgramWindow, waitFor, workDir } from './window';

const sha256 = (bytes: Buffer) => createHash('sha256').update(bytes).digest('hex');

// One page of Helvetica lines made by Ghostscript, and |extra| drawing after them; no lines makes a page without text.
function makePdf(path: string, lines: string[], extra = ''): void {
  const ps = `${path}.ps`;
  const body = [...lines.map((line, i) => `72 ${700 - 40 * i} moveto (${line}) show`), extra].join('\n');
  writeFileSync(ps, `%!PS\n/Helvetica findfont 20 scalefont setfont\n${body}\nshowpage\n`);
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${path}`, ps]);
}

// Every file of |dir| with its hash and modification time.
function snapshot(dir: string): Record<string, string> {
  return Object.fromEntries(
    readdirSync(dir).map((name) => {
      const path = join(dir, name);
      return [name, `${sha256(readFileSync(path))} ${statSync(path).mtimeMs}`];
    }),
  );
}

interface RecordRow {
  index: number;
  source: { name: string; sha256: string | null };
  disposition: string;
  output: { name: string; sha256: string; verdict?: string | null } | null;
}

interface RunRecord {
  run: { id: string; status: string; resumes: string | null };
  files: RecordRow[];
  totals: { [disposition: string]: number };
}

// The record's own rows: the JSON the sealed file begins with, before its seal.
function recordRows(path: string): RunRecord {
  const text = readFileSync(path, 'utf8');
  for (let end = text.indexOf('}'); end >= 0; end = text.indexOf('}', end + 1)) {
    try {
      return JSON.parse(text.slice(0, end + 1)) as ReturnType<typeof recordRows>;
    } catch {
      // The record goes on past this brace.
    }
  }
  throw new Error(`no record at the start of ${path}`);
}

// The log as Python's csv module reads it: its header and its rows.
function readLogWithPython(path: string): { header: string[]; rows: Record<string, string>[] } {
  const script = [
    'import csv, json, sys',
    "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:",
    '    reader = csv.DictReader(f)',
    '    rows = list(reader)',
    "print(json.dumps({'header': reader.fieldnames, 'rows': rows}))",
  ].join('\n');
  return JSON.parse(execFileSync('python3', ['-c', script, path], { encoding: 'utf8' })) as ReturnType<typeof readLogWithPython>;
}

let window: ProgramWindow;
let readOnly: string | null = null;
beforeAll(async () => {
  window = await ProgramWindow.open();
});
afterAll(async () => {
  if (readOnly !== null) execFileSync('umount', [readOnly]);
  await window?.close('folder');
});

// A folder that cannot be written: a read-only mount (permissions do not
// stop root), else a folder without write permission; null when neither
// can be made here.
function readOnlyFolder(path: string): string | null {
  mkdirSync(path);
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'ro,size=64k', 'tmpfs', path], { stdio: 'ignore' });
    readOnly = path;
    return path;
  } catch {
    if (process.getuid?.() === 0) return null;
    chmodSync(path, 0o500);
    return path;
  }
}

it('redacts a folder set up in its dialog, stops and continues it over an output needing review, carries it on a re-run, refuses one more term and an unwritable folder, and writes a log Python reads', async () => {
  const session = window.session;
  const click = async (xpath: string) => session.click(await session.find('xpath', xpath));
  const button = (name: string, within = '') => `${within}//button[normalize-space()=${JSON.stringify(name)}]`;
  const dialog = "//div[@role='dialog']";
  const textOf = (selector: string) => `return [...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => e.textContent).join('\\n');`;
  const ended = (what: string) => window.until<string>(what, textOf('[data-testid=batch-totals]'), (t) => t !== '');
  const pageText = () => session.execute<string>('return document.body.innerText;');

  const dir = workDir('folder-');
  const source = join(dir, 'letters');
  const output = join(dir, 'produced');
  mkdirSync(source);
  mkdirSync(output);
  // The memo's first line draws "Smith wrote to us" first and "Alice" left of it: it reads "Alice Smith".
  makePdf(join(source, 'memo.pdf'), ['', 'about Project Kestrel', 'Keep this line'], '125 700 moveto (Smith wrote to us) show 72 700 moveto (Alice) show');
  expect(execFileSync('pdftotext', [join(source, 'memo.pdf'), '-']).toString()).toContain('Alice Smith wrote to us');
  // Ghostscript's Times 12 on 14, as a letter is set.
  ghostscriptDocument(source, ['Project Kestrel budget for the year', 'Second line stays', 'and so does the third'], 'a,b');
  makePdf(join(source, '=cmd.pdf'), ['Nothing to remove here']);
  makePdf(join(source, 'scan.pdf'), []);
  // A pdfTeX manual with a bookmark no page shows: it stays, so its output's own report does not say Safe to Send.
  pdftexDocument(source, ['Alice Smith answers questions', 'See the project site'], 'R-FAQ', 'Reviewer remarks');
  const outputs = ['R-FAQ.redacted.pdf', 'a,b.redacted.pdf', 'memo.redacted.pdf'];
  const terms = 'Alice Smith\uE007Project Kestrel';

  // The setup dialog opened by |opener|: the source folder from its chooser, the output folder from Choose…, the terms typed.
  const setUp = async (opener: string, typed: string, into = output) => {
    window.answerNext(`open ${source}`, `open ${into}`);
    await click(button(opener));
    await window.until<string>('the setup dialog', textOf('[data-testid=batch-source-count]'), (t) => t === '\u00b7 5 PDF(s)');
    await click(button('Choose\u2026', dialog));
    // Shown at once, and planned: until its plan answers Start says so and is held.
    await window.until<string>(
      'the output folder planned in the dialog',
      `const d = document.querySelector('[role=dialog]'); return d === null || d.querySelector('[aria-busy=true]') ? '' : d.textContent;`,
      (t) => t.includes(into),
    );
    await session.type(await session.find('css selector', '#folder-terms'), typed);
  };
  // The screen's counts are the record's: every disposition, and needs-you.
  const countsMatch = (shown: string, record: RunRecord) => {
    const t = record.totals;
    expect(shown).toContain(`${t.files} files`);
    expect(shown).toContain(`${t.produced} produced`);
    expect(shown).toContain(`${t.no_occurrences} no occurrences`);
    expect(shown).toContain(`${t.already_produced} already produced`);
    expect(record.files.every((f) => !['failed', 'unresolved'].includes(f.disposition))).toBe(true);
  };

  // 1. A run set up from the start screen, stopped once the linked file is under way.
  await setUp('Redact a folder \u2192', terms);
  await window.until<string>('the term count', textOf('[data-testid=batch-term-count]'), (t) => t === '2 term(s)');
  await click(button('Start', dialog));
  await window.until<string>('the linked file to be done', textOf('[data-testid=batch-banner]'), (t) => /[2-5] of 5 files done/.test(t));
  await click(button('Stop after this file'));
  const stopped = await ended('the run to stop');
  expect(await session.execute<string>(textOf('#batch-status-title'))).toMatch(/^Stopped \u2014 \d file\(s\) need you$/);
  const manifestPath = join(output, 'production-manifest.json');
  const first = recordRows(manifestPath);
  expect(first.run.status).toBe('cancelled');
  expect(first.files.slice(0, 2).map((f) => [f.source.name, f.disposition])).toEqual([
    ['=cmd.pdf', 'no_occurrences'],
    ['R-FAQ.pdf', 'produced'],
  ]);
  countsMatch(stopped, first);

  // 2. Continued into the same folder: the linked file's output, which its own
  // report does not call Safe to Send, is carried with that verdict; nothing
  // refuses the run, and every file reaches a disposition.
  // The stopped run's record is named as the run ends, so nothing moves the
  // button; pressed once, it says it is planning until the run starts.
  const continueButton = "//button[starts-with(normalize-space(), 'Continue the run (')]";
  const actions = `const b = document.querySelector('[data-testid=batch-actions] button'); return b === null ? '' : b.textContent + (b.disabled ? ' (disabled)' : '');`;
  expect(await session.execute<string>(textOf('[data-testid=batch-record-strip]'))).toContain('production-manifest.json');
  await window.until<string>('Continue to be offered', actions, (t) => /^Continue the run \(\d files?\)$/.test(t));
  await click(continueButton);
  // Taken: "Planning the run… (disabled)", then the running run's Stop (or, fast, the finished run's buttons).
  await window.until<string>('the run to take Continue', actions, (t) => !t.startsWith('Continue the run ('));
  const continued = await window.until<string>(
    'the continued run to end',
    textOf('[data-testid=batch-totals]'),
    (t) => t.includes('need you') && !t.includes('cancelled') && t !== stopped,
  );
  expect(await pageText()).not.toContain('could not be continued');
  const second = recordRows(manifestPath);
  expect(second.run.resumes).toBe(first.run.id);
  expect(second.run.status).toBe('incomplete');
  expect(second.files.map((f) => [f.source.name, f.disposition])).toEqual([
    ['=cmd.pdf', 'no_occurrences'],
    ['R-FAQ.pdf', 'already_produced'],
    ['a,b.pdf', second.files[2]!.disposition === 'already_produced' ? 'already_produced' : 'produced'],
    ['memo.pdf', second.files[3]!.disposition === 'already_produced' ? 'already_produced' : 'produced'],
    ['scan.pdf', 'not_searchable'],
  ]);
  countsMatch(continued, second);
  const verdicts = async () => ({
    safe: await session.execute<string>(textOf('[data-testid=batch-verdict-safe]')),
    review: await session.execute<string>(textOf('[data-testid=batch-verdict-review]')),
    unsafe: await session.execute<string>(textOf('[data-testid=batch-verdict-unsafe]')),
  });
  const judged = await verdicts();
  // The record keeps each output's own verdict, and the screen counts them.
  const recorded = (verdict: string) => second.files.filter((f) => f.output?.verdict === verdict).length;
  expect(second.files.find((f) => f.source.name === 'R-FAQ.pdf')!.output!.verdict).not.toBe('safe_to_send');
  expect(judged).toEqual({
    safe: `${recorded('safe_to_send')} Safe to Send`,
    review: `${recorded('needs_review')} Needs Review`,
    unsafe: `${recorded('unsafe')} unsafe`,
  });
  expect(recorded('safe_to_send')).toBe(2);
  expect(continued).toContain('2 need you');
  expect(await session.execute<string>(textOf('#batch-status-title'))).toBe('Incomplete production \u2014 2 file(s) need you');

  // On disk: each output with its two sidecars, neither term but the other words, a sound file; nothing for the others.
  for (const name of outputs) {
    const out = join(output, name);
    for (const path of [out, `${out}.audit.json`, `${out}.audit.html`]) expect(existsSync(path), path).toBe(true);
    const text = execFileSync('pdftotext', [out, '-']).toString();
    expect(text).not.toMatch(/Alice|Smith|Kestrel/);
    expect(text).toMatch(/Keep this line|Second line stays|answers questions/);
    execFileSync('qpdf', ['--check', out]);
  }
  // Not one other word of the single-spaced letter went with the terms.
  const words = (pdf: string) =>
    [...execFileSync('pdftotext', ['-bbox', pdf, '-'], { encoding: 'utf8' }).matchAll(/<word [^>]*>([^<]*)<\/word>/g)].map((m) => m[1]);
  expect(words(join(output, 'a,b.redacted.pdf'))).toEqual(words(join(source, 'a,b.pdf')).filter((w) => w !== 'Project' && w !== 'Kestrel'));
  // The continued run keeps the stopped run's record beside its own.
  expect(
    readdirSync(output)
      .filter((n) => !/^production-manifest\..+\.json$/.test(n))
      .sort(),
  ).toEqual([...outputs.flatMap((n) => [n, `${n}.audit.json`, `${n}.audit.html`]), 'production-manifest.json'].sort());
  expect(readFileSync(manifestPath, 'utf8')).not.toContain(dir);
  for (const f of second.files) if (f.output !== null) expect(sha256(readFileSync(join(output, f.output.name))), f.output.name).toBe(f.output.sha256);

  // 3. The re-run of the file that needs you carries every output byte for byte and records whom it resumes.
  const produced = snapshot(output);
  await click(button('Re-run the file with nothing written'));
  const rerun = await window.until<string>('the re-run to finish', textOf('[data-testid=batch-totals]'), (t) => t.includes('3 already produced'));
  const third = recordRows(manifestPath);
  countsMatch(rerun, third);
  expect(await verdicts()).toEqual(judged);
  const after = snapshot(output);
  for (const name of outputs.flatMap((n) => [n, `${n}.audit.json`, `${n}.audit.html`])) expect(after[name], name).toBe(produced[name]);
  expect(third.run.resumes).toBe(second.run.id);
  expect(third.files.map((f) => f.disposition)).toEqual(['no_occurrences', 'already_produced', 'already_produced', 'already_produced', 'not_searchable']);

  // 4. A new run into the same folder with one more term is refused at Start, and nothing in the folder changes.
  await setUp('Redact another folder', `${terms}\uE007Bob Jones`);
  await click(button('Start', dialog));
  const blockers = await window.until<string>('the run to be refused', textOf('[aria-label="What blocks the run"] li'), (t) => t !== '');
  expect(blockers.split('\n').sort()).toEqual(
    outputs
      .map((n) => `${n} was produced by a run with a different term list or search options \u2014 a batch never replaces a file. Use a new output folder.`)
      .sort(),
  );
  expect(snapshot(output)).toEqual(after);
  await click(button('Cancel', dialog));

  // 5. An output folder that cannot be written is refused at planning, before anything is redacted.
  const locked = readOnlyFolder(join(dir, 'locked'));
  if (locked !== null) {
    await setUp('Redact another folder', terms, locked);
    await click(button('Start', dialog));
    const refused = await window.until<string>('the locked folder to be refused', textOf('[aria-label="What blocks the run"] li'), (t) =>
      t.includes('cannot be written'),
    );
    expect(refused).toMatch(/^The output folder cannot be written \(.+\)\. Choose another folder, or make this one writable\.$/);
    expect(readdirSync(locked)).toEqual([]);
    await click(button('Cancel', dialog));
  }

  // 6. The production log, saved where it is offered, read by Python's csv module: one row per file with the record's hashes.
  const logPath = join(output, 'production-log.csv');
  window.answerNext(`save ${logPath}`);
  await click(button('Export production log (CSV)'));
  const log = await waitFor(
    'the production log',
    () => (existsSync(logPath) ? readFileSync(logPath) : null),
    (b) => b !== null && b.length > 0,
  );
  expect([...log!.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
  expect(log!.toString('utf8').split('\r\n').at(-1)).toBe('');
  const csv = readLogWithPython(logPath);
  expect(csv.header.slice(0, 6)).toEqual(['index', 'source_name', 'source_sha256', 'source_bytes', 'source_pages', 'disposition']);
  expect(csv.rows.map((r) => [r.index, r.source_name, r.disposition, r.run_status])).toEqual([
    ['0', "'=cmd.pdf", 'no_occurrences', 'incomplete'],
    ['1', 'R-FAQ.pdf', 'already_produced', 'incomplete'],
    ['2', 'a,b.pdf', 'already_produced', 'incomplete'],
    ['3', 'memo.pdf', 'already_produced', 'incomplete'],
    ['4', 'scan.pdf', 'not_searchable', 'incomplete'],
  ]);
  for (const [i, row] of csv.rows.entries()) {
    const recorded = third.files[i]!;
    expect(row.source_sha256).toBe(recorded.source.sha256 ?? '');
    expect(row.output_sha256).toBe(recorded.output?.sha256 ?? '');
    expect(row.output_name).toBe(recorded.output?.name ?? '');
    expect([row.bates_start, row.bates_end]).toEqual(['', '']);
  }

  // 7. An output changed by one byte: Verify record says so beside it, and Verify on the file attests nothing.
  const memo = join(output, 'memo.redacted.pdf');
  const bytes = readFileSync(memo);
  bytes.writeUInt8(bytes.readUInt8(bytes.length - 2) ^ 0x01, bytes.length - 2);
  writeFileSync(memo, bytes);
  await click(button('Verify record'));
  const checks = await window.until<string>('the record check', textOf('[data-testid=manifest-output-check]'), (t) => t.includes('memo'));
  expect(checks.split('\n')).toContain('memo.redacted.pdf \u2014 Output present \u00b7 HASH DIFFERS');
  expect(checks.split('\n')).toContain('a,b.redacted.pdf \u2014 Output present \u00b7 hash matches');
  // Each output shows its own verdict as the record keeps it, and the headline says no more than the weakest.
  const labels: Record<string, string> = { safe_to_send: 'Safe to Send', needs_review: 'Needs Review', unsafe: 'Unsafe \u2014 problems found' };
  const chips = (await session.execute<string>(textOf('[role=dialog] [data-testid=output-verdict]'))).split('\n').sort();
  expect(chips).toEqual(
    third.files
      .filter((f) => f.output !== null)
      .map((f) => labels[f.output!.verdict!])
      .sort(),
  );
  expect(await session.execute<string>(textOf('#manifest-verify-title'))).toContain('incomplete production');
  await click(button('Close', dialog));
  window.answerNext(`open ${memo}`);
  await window.menu('verify');
  const verdict = await window.until<string>('the Verify dialog', `return document.querySelector('#verify-modal-title')?.textContent ?? '';`, (t) => t !== '');
  expect(verdict).toMatch(/^Seal (INVALID|REMOVED)/);
  const shown = await session.execute<string>(`return document.querySelector('[role=dialog]')?.textContent ?? '';`);
  expect(shown).not.toContain('This certificate attests');
  expect(shown).not.toContain('unaltered since sealing');
  await click(button('Close', dialog));
});
