// Name lists and replace with the real core, judged on disk by pdftotext:
// each label where its name was, a term left inside a longer word refusing the
// run, and replace removing exactly the occurrences it was asked to.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ProgramWindow, workDir } from './window';

// One line of Helvetica text per PDF, made by Ghostscript.
function linePdf(dir: string, name: string, line: string): string {
  const ps = join(dir, `${name}.ps`);
  const pdf = join(dir, `${name}.pdf`);
  writeFileSync(ps, `%!PS\n/Helvetica findfont 20 scalefont setfont\n72 700 moveto (${line}) show\nshowpage\n`);
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${pdf}`, ps]);
  return pdf;
}

const textOf = (pdf: string) => execFileSync('pdftotext', [pdf, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ').trim();
const count = (text: string, word: string) => text.split(word).length - 1;

interface StepResult {
  outcome: string | null;
  aborted: Array<{ reason: string }>;
  shown: { failed: boolean; summary: { all_passed: boolean; sealed: boolean } } | null;
  published: { path: string } | null;
}

describe('name lists and replace with the real core', () => {
  let window: ProgramWindow;
  beforeAll(async () => {
    window = await ProgramWindow.open();
  });
  afterAll(async () => {
    await window?.close('names');
  });

  // Opens |pdf| through the open dialog and runs |step| on it; the dialogs that follow are answered from |answers|.
  const run = async (pdf: string, step: object, ...answers: string[]): Promise<StepResult> => {
    window.answerNext(`open ${pdf}`, ...answers);
    return window.session.run<StepResult>(
      `const hook = window.__veskarTest;
       const path = await hook.bridge.pickDocumentPath();
       const bytes = await hook.bridge.readFileBytes(path);
       return hook.delivery.names({ path, bytes }, arguments[0]);`,
      [step],
    );
  };

  it('labels names, refuses a survivor, and replaces all or one occurrence, judged by pdftotext', async () => {
    const dir = workDir('names-');

    // 1. Each name gets its own label; "Anne" is never labelled as "Ann".
    const names = linePdf(dir, 'names', 'Jane Roe met Ann and Anne.');
    const labelled = join(dir, 'names.labelled.pdf');
    const step1 = await run(
      names,
      { kind: 'names', terms: ['Jane Roe', 'Ann', 'Anne'], labels: { 'Jane Roe': 'Person A', Ann: 'Person B', Anne: 'Person C' }, wholeWord: false },
      'click Continue',
      `save ${labelled}`,
    );
    expect(step1.outcome, JSON.stringify(window.shown())).toBe('done');
    expect(step1.shown?.summary).toMatchObject({ all_passed: true, sealed: true });
    const confirmation = window.shown().find((d) => d.text?.startsWith('Permanently remove'));
    expect(confirmation?.text).toBe(
      'Permanently remove 3 occurrence(s) of 3 term(s) and replace 3 of them with a substitute label?\n\n  Jane Roe \u2192 Person A  (1 occurrence(s))\n  Ann \u2192 Person B  (1 occurrence(s))\n  Anne \u2192 Person C  (1 occurrence(s))\n\nThe text is removed through the verified redaction engine, the substitute label is stamped over the cleared area as an overlay, and this mapping is written into the audit log. This writes a new file.',
    );
    const text1 = textOf(labelled);
    expect(text1).toMatch(/^Person A\s*met\s*Person B\s*and\s*Person C\s*\.?$/);
    expect(text1).not.toMatch(/Jane|Roe|Ann/);
    expect(readFileSync(`${labelled}.audit.json`, 'utf8')).toContain('NAME_LIST=>Person C');

    // 2. Whole word: "Annual" keeps "Ann", so the survivor gate refuses and nothing is written.
    const annual = linePdf(dir, 'annual', 'Ann wrote the Annual report.');
    const refused = join(dir, 'annual.redacted.pdf');
    const step2 = await run(annual, { kind: 'names', terms: ['Ann'], labels: {}, wholeWord: true }, 'click Continue', `save ${refused}`, 'click Ok');
    expect(step2.outcome).toBe('kept');
    expect(step2.aborted.map((a) => a.reason)).toEqual(['1 of 1 supplied term(s) are STILL present after removal: Ann']);
    expect(JSON.stringify(window.shown().at(-1))).toContain('SECURITY WARNING');
    expect(existsSync(refused)).toBe(false);

    // 3. "cat" by "concatenate", Whole word: refused while "category" holds "cat", accepted without it.
    const category = linePdf(dir, 'category', 'A cat in a category.');
    const step3 = await run(category, { kind: 'replace_all', query: 'cat', replacement: 'concatenate', wholeWord: true }, 'click Continue', `save ${join(dir, 'category.out.pdf')}`, 'click Ok');
    expect(step3.aborted.map((a) => a.reason)).toEqual(['1 match(es) of "cat" are STILL present after replace: cat']);
    expect(existsSync(join(dir, 'category.out.pdf'))).toBe(false);
    const cats = linePdf(dir, 'cats', 'A cat and a cat sat.');
    const concatenated = join(dir, 'cats.concatenated.pdf');
    const step4 = await run(cats, { kind: 'replace_all', query: 'cat', replacement: 'concatenate', wholeWord: true }, 'click Continue', `save ${concatenated}`);
    expect(step4.outcome, JSON.stringify(step4.aborted)).toBe('done');
    const text4 = textOf(concatenated);
    expect(count(text4, 'concatenate')).toBe(2);
    expect(count(text4, 'cat')).toBe(2);

    // 4. One of two "cat" selected and replaced: exactly one fewer "cat", the other untouched.
    const one = join(dir, 'cats.one.pdf');
    const step5 = await run(cats, { kind: 'replace_selection', value: 'cat', occurrence: 1, replacement: 'dog' }, 'click Continue', `save ${one}`);
    expect(step5.outcome, JSON.stringify(step5.aborted)).toBe('done');
    const text5 = textOf(one);
    expect(count(text5, 'cat')).toBe(count(textOf(cats), 'cat') - 1);
    expect(text5).toMatch(/cat\s*and\s*a\s*dog\s*sat/);
  });
});
