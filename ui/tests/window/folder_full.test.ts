// A folder run into an output folder that fills: a small tmpfs mounted for
// the test (root may mount one; the test is skipped, saying so, where it
// cannot), with a filler file leaving room for a few outputs. The run ends
// at the first write the folder refuses; the record on disk then lists every
// output in the folder, with its hash, and the screen says no more than that
// record holds. With the filler gone, Continue carries those outputs byte for
// byte and produces the rest. Judged on disk by the record and pdftotext.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, rmSync, statfsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { ProgramWindow, workDir } from './window';

const sha256 = (bytes: Buffer) => createHash('sha256').update(bytes).digest('hex');

// Sources, output folder and mount point, made before the program starts.
const dir = workDir('folder-full-');
const source = join(dir, 'letters');
const output = join(dir, 'out');
mkdirSync(source);
mkdirSync(output);
let mounted = false;
try {
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=4m,mode=0700', 'tmpfs', output], { stdio: 'ignore' });
  mounted = true;
} catch {
  console.log('folder_full: a tmpfs cannot be mounted here, so the full-folder journey is skipped');
}

interface Row {
  source: { name: string };
  disposition: string;
  output: { name: string; sha256: string } | null;
}

// The record's own rows: the JSON the sealed file begins with, before its seal.
function record(path: string): { run: { id: string; status: string; resumes: string | null }; files: Row[] } {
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

const pdfsIn = (folder: string) => readdirSync(folder).filter((n) => n.endsWith('.pdf'));

let window: ProgramWindow;
beforeAll(async () => {
  if (!mounted) return;
  for (let i = 0; i < 8; i++) {
    const ps = join(dir, `letter-${i}.ps`);
    writeFileSync(
      ps,
      `%!PS\n/Helvetica findfont 20 scalefont setfont\n72 700 moveto (Dear Alice Smith, number ${i}) show\n72 650 moveto (Keep this line) show\nshowpage\n`,
    );
    execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${join(source, `letter-${i}.pdf`)}`, ps]);
  }
  window = await ProgramWindow.open();
});
afterAll(async () => {
  await window?.close('folder-full');
  if (mounted) execFileSync('umount', [output]);
});

it.skipIf(!mounted)('ends a run whose output folder fills with a record of every output in it, and Continue carries them once space is freed', async () => {
  const session = window.session;
  const click = async (xpath: string) => session.click(await session.find('xpath', xpath));
  const button = (name: string, within = '') => `${within}//button[normalize-space()=${JSON.stringify(name)}]`;
  const dialog = "//div[@role='dialog']";
  const textOf = (selector: string) => `return [...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => e.textContent).join('\\n');`;

  // Room for about three outputs with their reports and the record: each
  // output of these letters and its two reports take well under 100 KiB.
  const filler = join(output, 'filler.bin');
  const free = () => {
    const s = statfsSync(output);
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
  const banner = await window.until<string>('the run to end', textOf('[data-testid=batch-banner]'), (t) => t.includes('The run ended after'));
  expect(await session.execute<string>(textOf('[role=alert]'))).toMatch(/No space left on device/);

  // Every output in the folder is in the record on disk, with its hash, and the record lists no other.
  const manifestPath = join(output, 'production-manifest.json');
  const first = record(manifestPath);
  const listed = first.files.filter((f) => f.output !== null).map((f) => f.output!);
  const present = pdfsIn(output).sort();
  expect(present.length).toBeGreaterThan(0);
  expect(present.length).toBeLessThan(8);
  expect(listed.map((o) => o.name).sort()).toEqual(present);
  for (const o of listed) expect(sha256(readFileSync(join(output, o.name))), o.name).toBe(o.sha256);
  // The banner says what that record holds.
  const outputs = present.length === 1 ? '1 output' : `${present.length} outputs`;
  expect(banner).toContain(`lists the ${outputs} written before that`);
  expect(banner).toContain(first.run.status === 'cancelled' ? 'as cancelled' : 'the run as unfinished');

  // Space freed: Continue plans again, carries what the record lists and produces the rest.
  rmSync(filler);
  const carried = Object.fromEntries(present.map((n) => [n, sha256(readFileSync(join(output, n)))]));
  const actions = `const b = document.querySelector('[data-testid=batch-actions] button'); return b === null ? '' : b.textContent + (b.disabled ? ' (disabled)' : '');`;
  await window.until<string>('Continue to be offered', actions, (t) => /^Continue the run \(\d files?\)$/.test(t));
  await click("//button[starts-with(normalize-space(), 'Continue the run (')]");
  await window.until<string>('the run to take Continue', actions, (t) => !t.startsWith('Continue the run ('));
  await window.until<string>('the continued run to end', textOf('#batch-status-title'), (t) => t === 'Complete production' || t.startsWith('Incomplete'));
  expect(await session.execute<string>('return document.body.innerText;')).not.toContain('could not be continued');
  const second = record(manifestPath);
  expect(second.run.resumes).toBe(first.run.id);
  expect(second.files.map((f) => f.disposition).sort()).toEqual([
    ...Array<string>(present.length).fill('already_produced'),
    ...Array<string>(8 - present.length).fill('produced'),
  ]);
  for (const [name, hash] of Object.entries(carried)) expect(sha256(readFileSync(join(output, name))), name).toBe(hash);
  expect(pdfsIn(output)).toHaveLength(8);
  for (const name of pdfsIn(output)) {
    const text = execFileSync('pdftotext', [join(output, name), '-'], { encoding: 'utf8' });
    expect(text, name).not.toContain('Alice');
    expect(text, name).toContain('Keep this line');
  }
});
