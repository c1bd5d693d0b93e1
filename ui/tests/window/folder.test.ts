// A folder run with the real core: the interface's planning, execution and
// record code run in the window on PDFs made here, judged on disk by
// independent tools; the record verifies, and a changed output is reported.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { ProgramWindow, workDir } from './window';

const sha256 = (bytes: Buffer) => createHash('sha256').update(bytes).digest('hex');

function makePdf(path: string, lines: string[]): void {
  const ps = `${path}.ps`;
  const body = lines.map((line, i) => `72 ${700 - 40 * i} moveto (${line}) show`).join('\n');
  writeFileSync(ps, `%!PS\n/Helvetica findfont 20 scalefont setfont\n${body}\nshowpage\n`);
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${path}`, ps]);
}

type Verdict = { verdict: string; outputs_missing: number; outputs_differ: number; outputs: { index: number; present: boolean; sha256_matches: boolean }[] };

let window: ProgramWindow;
beforeAll(async () => {
  window = await ProgramWindow.open();
});
afterAll(async () => {
  await window?.close('folder');
});

it('redacts a folder into sealed outputs and a record that verifies, and reports an output changed afterwards', async () => {
  const dir = workDir('folder-');
  const source = join(dir, 'letters');
  const output = join(dir, 'produced');
  mkdirSync(source);
  mkdirSync(output);
  makePdf(join(source, 'memo.pdf'), ['Alice Smith wrote to us', 'Keep this line']);
  makePdf(join(source, 'plain.pdf'), ['Nothing to remove here']);
  window.answerNext(`open ${source}`, `open ${output}`);
  const run = await window.session.run<{ blockers: string[]; state: { status: string; files: { disposition: string; source: { name: string }; output?: { sha256: string } }[] }; manifestPath: string }>(`
    const hook = window.__veskarTest;
    const from = await hook.bridge.pickSourceDir();
    const to = await hook.bridge.pickSaveDir();
    return hook.folder.run(from, to, ['Alice Smith']);`);
  expect(run.blockers, JSON.stringify(window.shown())).toEqual([]);
  expect(run.state.status).toBe('complete');
  expect(run.state.files.map((f) => [f.source.name, f.disposition])).toEqual([
    ['memo.pdf', 'produced'],
    ['plain.pdf', 'no_occurrences'],
  ]);

  const out = join(output, 'memo.redacted.pdf');
  for (const path of [out, `${out}.audit.json`, `${out}.audit.html`]) expect(existsSync(path), path).toBe(true);
  expect(existsSync(join(output, 'plain.redacted.pdf'))).toBe(false);
  const text = execFileSync('pdftotext', [out, '-']).toString();
  expect(text).not.toContain('Alice');
  expect(text).toContain('Keep this line');
  execFileSync('qpdf', ['--check', out]);
  expect(sha256(readFileSync(out))).toBe(run.state.files[0]!.output!.sha256);
  expect(run.manifestPath).toBe(join(output, 'production-manifest.json'));
  expect(readFileSync(run.manifestPath, 'utf8')).not.toContain(dir);

  const verify = () => window.session.run<Verdict>(`return window.__veskarTest.folder.verify(${JSON.stringify(run.manifestPath)});`);
  expect(await verify()).toMatchObject({ verdict: 'valid', outputs_missing: 0, outputs_differ: 0 });

  const bytes = readFileSync(out);
  bytes.writeUInt8(bytes.readUInt8(bytes.length - 2) ^ 0x01, bytes.length - 2);
  writeFileSync(out, bytes);
  const changed = await verify();
  expect(changed).toMatchObject({ verdict: 'valid', outputs_missing: 0, outputs_differ: 1 });
  expect(changed.outputs.find((o) => o.index === 0)).toMatchObject({ present: true, sha256_matches: false });
});
