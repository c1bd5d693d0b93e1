// Opening documents in the real window with its real core: files handed to
// the program at start, a password asked until right, an e-mail converted,
// the real Check behind each PDF, and a Check report written beside its file.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { ProgramWindow, workDir } from './window';

const sha256 = (file: string) => createHash('sha256').update(readFileSync(file)).digest('hex');

const tabsScript = `return [...document.querySelectorAll('[role="tab"]')].map((t) => t.getAttribute('aria-label'));`;

describe('opening in the real window', () => {
  let window: ProgramWindow | undefined;
  afterAll(async () => {
    await window?.close('open');
  });

  it('opens a password PDF, a permissions-only PDF and an e-mail handed over at start, Checks the PDFs and saves a report', async () => {
    const dir = workDir('open-');
    const ps = join(dir, 'page.ps');
    const plain = join(dir, 'plain.pdf');
    writeFileSync(ps, '%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (Quarterly figures) show showpage\n');
    execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${plain}`, ps]);
    const locked = join(dir, 'locked.pdf');
    const owner = join(dir, 'owner.pdf');
    execFileSync('qpdf', ['--encrypt', 'right', 'owner-secret', '256', '--', plain, locked]);
    execFileSync('qpdf', ['--encrypt', '', 'owner-secret', '256', '--', plain, owner]);
    const mail = join(dir, 'note.eml');
    writeFileSync(mail, ['From: Ann <ann@example.org>', 'To: bob@example.org', 'Subject: Figures', '', 'See the figures.'].join('\r\n'));

    window = await ProgramWindow.open(['--automation', locked, owner, mail]);
    const { session } = window;
    const passwordField = `document.querySelector('input[aria-label="PDF open password"]')`;
    const type = async (text: string) => {
      await window!.until<boolean>('the password field', `const f = ${passwordField}; return f !== null && !f.disabled;`);
      await session.execute(
        `const input = ${passwordField};
         Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[0]);
         input.dispatchEvent(new Event('input', { bubbles: true }));
         input.form.requestSubmit();
         return null;`,
        [text],
      );
    };
    await type('guess');
    await window.until<boolean>("the wrong password's message", `return document.body.innerText.includes('Incorrect password — try again.');`);
    await type('right');

    // A document tab each, in the order given; an encrypted file is one the
    // core cannot look into, so each PDF also gets a Check tab.
    const tabs = await window.until<string[]>('five tabs', tabsScript, (t) => t.length >= 5);
    expect(tabs.filter((t) => !t.startsWith('Check · '))).toEqual(['locked.pdf', 'owner.pdf', 'note.eml.pdf']);
    expect(tabs.filter((t) => t.startsWith('Check · ')).sort()).toEqual(['Check · locked.pdf', 'Check · owner.pdf']);
    expect(existsSync(join(dir, 'note.eml.pdf'))).toBe(false);

    // From a Check tab, "Check another…" picks the plain file; its sealed
    // report is written beside it and the file itself stays as it was.
    const before = sha256(plain);
    await session.click(await session.find('xpath', "//button[@role='tab'][@aria-label='Check · owner.pdf']"));
    await window.until<boolean>('the Check to say it cannot look inside', `return document.querySelector('[data-testid="check-banner"]')?.dataset.look === 'cannot';`);
    window.answerNext(`open ${plain}`);
    await session.click(await session.find('xpath', "//header//button[normalize-space()='Check another…']"));
    await window.until<boolean>("the plain file's Check to say safe", `return document.querySelector('[data-testid="check-banner"]')?.dataset.look === 'safe';`);
    await session.click(await session.find('xpath', "//button[normalize-space()='Save sealed report…']"));
    await window.until<boolean>('the report to be saved', `return document.body.innerText.includes('Saved plain.pdf.veskar-check.json');`);
    expect(existsSync(`${plain}.veskar-check.json`)).toBe(true);
    expect(sha256(plain)).toBe(before);
  });
});
