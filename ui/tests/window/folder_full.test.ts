// A folder run into an output folder that fills up. The folder is a real
// small file system: the program runs in a user and mount namespace of its
// own (unshare, which needs no root where unprivileged user namespaces are
// allowed, as the program's own qpdf sandbox already needs), in which a 4 MiB
// tmpfs is mounted over the output folder before the program starts; the test
// reaches that file system through the program's /proc root. A filler file
// leaves room for a few outputs. The run stops at the output the folder cannot
// take with its reports: that output is not published and nothing of it is
// left, every output in the folder has both its reports, the record lists
// exactly those outputs, and the window counts what Verify of the record
// counts. With the filler gone, Continue carries those outputs byte for byte
// and produces the rest. Judged on disk by the record, SHA-256 and pdftotext.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, rmSync, statfsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { ProgramWindow, required, workDir } from './window';

const sha256 = (bytes: Buffer) => createHash('sha256').update(bytes).digest('hex');

const dir = workDir('folder-full-');
const source = join(dir, 'letters');
const output = join(dir, 'out');
mkdirSync(source);
mkdirSync(output);

// The program in a namespace whose |output| is a 4 MiB tmpfs: the outer user
// namespace (root there) mounts it, the inner one maps back to this user, so
// the program runs as this user, reaches this session's bus and keyring, and
// owns the tmpfs.
const ids = `--map-user=${process.getuid!()} --map-group=${process.getgid!()}`;
const inNamespace = (command: string) =>
  `unshare --user --map-root-user --mount sh -c 'mount -t tmpfs -o size=4m,mode=0700 tmpfs "$0" && exec unshare --user ${ids} ${command}' `;
let usable = true;
try {
  execFileSync('sh', ['-c', `${inNamespace('true')} ${JSON.stringify(output)}`], { stdio: 'ignore' });
} catch {
  usable = false;
  console.log('folder_full: this system allows no user namespace with a mount, so the full-folder journey is skipped');
}
const wrapper = join(dir, 'veskar-small-folder.sh');
writeFileSync(wrapper, `#!/bin/sh\nexec ${inNamespace('"$@"')} ${JSON.stringify(output)} ${JSON.stringify(required('VESKAR_PROGRAM'))} "$@"\n`, {
  mode: 0o755,
});

interface Row {
  source: { name: string };
  disposition: string;
  reason: { code: string } | null;
  output: { name: string; sha256: string; audit_log: string } | null;
}

// The record's own rows: the JSON the sealed file begins with, before its seal.
function record(path: string): { run: { id: string; status: string; resumes: string | null }; files: Row[]; totals: { needs_you: number } } {
  const text = readFileSync(path, 'utf8');
  for (let end = text.indexOf('}'); end >= 0; end = text.indexOf('}', end + 1)) {
    try {
      return JSON.parse(text.slice(0, end + 1)) as ReturnType<typeof record>;
    } catch {
      // The record goes on past this brace.
    }
  }
  throw new Error(`no record at the start of ${path}`);
}

let window: ProgramWindow;
// The output folder as the program sees it: its tmpfs, through its /proc root.
let folder = '';
beforeAll(async () => {
  if (!usable) return;
  for (let i = 0; i < 8; i++) {
    const ps = join(dir, `letter-${i}.ps`);
    writeFileSync(
      ps,
      `%!PS\n/Helvetica findfont 20 scalefont setfont\n72 700 moveto (Dear Alice Smith, number ${i}) show\n72 650 moveto (Keep this line) show\nshowpage\n`,
    );
    execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${join(source, `letter-${i}.pdf`)}`, ps]);
  }
  window = await ProgramWindow.open(['--automation'], wrapper);
  folder = join('/proc', String(window.driver.children()[0]), 'root', output);
});
afterAll(async () => {
  await window?.close('folder-full');
});

it.skipIf(!usable)(
  'stops a run whose output folder fills with that output unpublished, every output beside its reports and the record; Continue carries them',
  async () => {
    const session = window.session;
    const click = async (xpath: string) => session.click(await session.find('xpath', xpath));
    const button = (name: string, within = '') => `${within}//button[normalize-space()=${JSON.stringify(name)}]`;
    const dialog = "//div[@role='dialog']";
    const textOf = (selector: string) => `return [...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => e.textContent).join('\\n');`;
    const names = () => readdirSync(folder).sort();
    const pdfs = () => names().filter((n) => n.endsWith('.pdf'));
    // A run is waited on file by file: each wait ends when the banner's count
    // of files done moves on, so a loaded machine has each file's bound rather
    // than one for the whole run, and a run that stops moving still fails.
    const runUntil = async (what: string, selector: string, done: (text: string) => boolean) => {
      const probe = `return JSON.stringify([${JSON.stringify(selector)}, '[data-testid=batch-banner]'].map((s) => [...document.querySelectorAll(s)].map((e) => e.textContent).join('\\n')));`;
      const read = (t: string) => JSON.parse(t) as [string, string];
      const count = (banner: string) => /(\d+) of \d+ files done/.exec(banner)?.[1] ?? '';
      for (let last = ''; ;) {
        const [shown, banner] = read(
          await window.until<string>(`${what} (${last || 'no'} file(s) done when last seen)`, probe, (t) => {
            const [text, b] = read(t);
            return done(text) || count(b) !== last;
          }),
        );
        if (done(shown)) return shown;
        last = count(banner);
      }
    };

    // The program's folder is the small file system, not the test's empty folder beneath it.
    expect(statfsSync(folder).blocks * statfsSync(folder).bsize).toBeLessThanOrEqual(4 << 20);
    // Room for about three outputs with their reports and the record: each
    // output of these letters and its two reports take well under 100 KiB.
    const filler = join(folder, 'filler.bin');
    const free = () => {
      const s = statfsSync(folder);
      return s.bavail * s.bsize;
    };
    writeFileSync(filler, Buffer.alloc(Math.max(0, free() - 300 * 1024)));

    window.answerNext(`open ${source}`, `open ${output}`);
    await click(button('Redact a folder \u2192'));
    await window.until<string>('the setup dialog', textOf('[data-testid=batch-source-count]'), (t) => t === '\u00b7 8 PDF(s)');
    await click(button('Choose\u2026', dialog));
    await window.until<string>(
      'the output folder planned in the dialog',
      `const d = document.querySelector('[role=dialog]'); return d === null || d.querySelector('[aria-busy=true]') ? '' : d.textContent;`,
      (t) => t.includes(output),
    );
    await session.type(await session.find('css selector', '#folder-terms'), 'Alice Smith');
    await click(button('Start', dialog));
    const banner = await runUntil('the run to end', '[data-testid=batch-banner]', (t) => t.includes('The run ended after'));

    // The output the folder could not take is not there, nor any report of it, nor a staging file.
    const first = record(join(folder, 'production-manifest.json'));
    const unpublished = first.files.find((f) => f.disposition === 'failed');
    expect(unpublished, JSON.stringify(first.files)).toMatchObject({ reason: { code: 'commit_failed' }, output: null });
    const stem = unpublished!.source.name.replace(/\.pdf$/, '');
    expect(banner).toContain(`because the output folder is full: the output of ${unpublished!.source.name} was not published`);
    expect(names().filter((n) => n.startsWith(stem) || n.endsWith('.tmp'))).toEqual([]);
    // Every output in the folder stands with both its reports, and the record lists exactly those, by their hashes and reports.
    const present = pdfs();
    expect(present.length).toBeGreaterThan(0);
    expect(present.length).toBeLessThan(8);
    const reports = names().filter((n) => n.endsWith('.audit.json') || n.endsWith('.audit.html'));
    expect(reports.sort()).toEqual(present.flatMap((n) => [`${n}.audit.html`, `${n}.audit.json`]).sort());
    const listed = first.files.filter((f) => f.output !== null).map((f) => f.output!);
    expect(listed.map((o) => o.name).sort()).toEqual(present);
    for (const o of listed) {
      expect(sha256(readFileSync(join(folder, o.name))), o.name).toBe(o.sha256);
      expect(names()).toContain(o.audit_log);
    }
    expect(first.run.status).toBe('cancelled');

    // The window counts the files that need you as Verify of the record does.
    const title = await session.execute<string>(textOf('#batch-status-title'));
    const needYou = Number(/(\d+) file\(s\) need you/.exec(title)?.[1]);
    expect(needYou).toBe(8 - present.length);
    await click(button('Verify record'));
    const totals = await window.until<string>('the record verified', textOf('[data-testid=manifest-totals]'), (t) => t !== '');
    expect(totals).toMatch(new RegExp(`\u00b7 ${needYou} need you$`));
    await click(button('Close', dialog));

    // Space freed: Continue plans again, carries what the record lists and produces the rest.
    rmSync(filler);
    const carried = Object.fromEntries(present.map((n) => [n, sha256(readFileSync(join(folder, n)))]));
    const actions = `const b = document.querySelector('[data-testid=batch-actions] button'); return b === null ? '' : b.textContent + (b.disabled ? ' (disabled)' : '');`;
    await window.until<string>('Continue to be offered', actions, (t) => /^Continue the run \(\d files?\)$/.test(t));
    await click("//button[starts-with(normalize-space(), 'Continue the run (')]");
    await window.until<string>('the run to take Continue', actions, (t) => !t.startsWith('Continue the run ('));
    await runUntil('the continued run to end', '#batch-status-title', (t) => t === 'Complete production' || t.startsWith('Incomplete'));
    expect(await session.execute<string>('return document.body.innerText;')).not.toContain('could not be continued');
    const second = record(join(folder, 'production-manifest.json'));
    expect(second.run.resumes).toBe(first.run.id);
    expect(second.files.map((f) => f.disposition).sort()).toEqual([
      ...Array<string>(present.length).fill('already_produced'),
      ...Array<string>(8 - present.length).fill('produced'),
    ]);
    for (const [name, hash] of Object.entries(carried)) expect(sha256(readFileSync(join(folder, name))), name).toBe(hash);
    expect(pdfs()).toHaveLength(8);
    for (const name of pdfs()) {
      expect(names()).toEqual(expect.arrayContaining([`${name}.audit.json`, `${name}.audit.html`]));
      const text = execFileSync('pdftotext', [join(folder, name), '-'], { encoding: 'utf8' });
      expect(text, name).not.toContain('Alice');
      expect(text, name).toContain('Keep this line');
    }
  },
);
