// Opening documents in the real window with its real core: files handed to
// the program at start, a password asked until right, an e-mail converted,
// the real Check behind each PDF, a Check report written beside its file,
// and the review sessions of a protected document and of the e-mail brought
// back after a restart.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { givePassword, ProgramWindow, waitFor, workDir } from './window';

const sha256 = (file: string) => createHash('sha256').update(readFileSync(file)).digest('hex');

interface StoredSession {
  sourcePath: string;
  regions: Array<{ page: number }>;
  placedSigs: Array<{ page: number; signature: { name: string; kind: string } }>;
}

// A point |x|, |y| pixels into the part of page 1 in view, read once it has come to rest.
const pagePoint = (window: ProgramWindow, what: string) =>
  window.settled<{ left: number; top: number } | null>(
    what,
    `const page = document.querySelector('[data-page-box="1"]')?.getBoundingClientRect();
    const view = document.querySelector('[data-testid="page-area"]')?.getBoundingClientRect();
    return page && view ? { left: page.left, top: Math.max(page.top, view.top) } : null;`,
    (at) => at !== null,
  ) as Promise<{ left: number; top: number }>;

// A drag with the Redact tool from |x0|, |y0| to |x1|, |y1|, through the point halfway.
const drag = (window: ProgramWindow, x0: number, y0: number, x1: number, y1: number) =>
  window.session.pointerActions([
    { type: 'pointerMove', x: x0, y: y0 },
    { type: 'pointerDown' },
    { type: 'pointerMove', x: (x0 + x1) / 2, y: (y0 + y1) / 2 },
    { type: 'pointerMove', x: x1, y: y1 },
    { type: 'pointerUp' },
  ]);

const click = (window: ProgramWindow, x: number, y: number) =>
  window.session.pointerActions([{ type: 'pointerMove', x, y }, { type: 'pointerDown' }, { type: 'pointerUp' }]);

// Where the journey is, in the test's output when it stops.
const step = (name: string) => console.log(`open journey: ${name}`);

const tabsScript = `return [...document.querySelectorAll('[role="tab"]')].map((t) => t.getAttribute('aria-label'));`;

describe('opening in the real window', () => {
  let window: ProgramWindow | undefined;
  let run = 'open';
  afterAll(async () => {
    await window?.close(run);
  });

  let locked = '';
  let mail = '';
  // The longest journey of the folder: more room than the default on a loaded machine; every
  // step is bounded on its own and says what it waited for.
  it('opens a password PDF, a permissions-only PDF and an e-mail handed over at start, Checks the PDFs and saves a report', async () => {
    const dir = workDir('open-');
    const ps = join(dir, 'page.ps');
    const plain = join(dir, 'plain.pdf');
    writeFileSync(ps, '%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (Quarterly figures) show showpage\n');
    execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${plain}`, ps]);
    locked = join(dir, 'locked.pdf');
    const owner = join(dir, 'owner.pdf');
    execFileSync('qpdf', ['--encrypt', 'right', 'owner-secret', '256', '--', plain, locked]);
    execFileSync('qpdf', ['--encrypt', '', 'owner-secret', '256', '--', plain, owner]);
    mail = join(dir, 'note.eml');
    writeFileSync(mail, ['From: Ann <ann@example.org>', 'To: bob@example.org', 'Subject: Figures', '', 'See the figures.'].join('\r\n'));

    window = await ProgramWindow.open(['--automation', locked, owner, mail]);
    const { session } = window;
    await givePassword(window, 'guess');
    await window.until<boolean>("the wrong password's message", `return document.body.innerText.includes('Incorrect password — try again.');`);
    await givePassword(window, 'right');

    // A document tab each, in the order given; an encrypted file is one the
    // core cannot look into, so each PDF also gets a Check tab.
    const tabs = await window.until<string[]>('five tabs', tabsScript, (t) => t.length >= 5);
    expect(tabs.filter((t) => !t.startsWith('Check · '))).toEqual(['locked.pdf', 'owner.pdf', 'note.eml.pdf']);
    expect(tabs.filter((t) => t.startsWith('Check · ')).sort()).toEqual(['Check · locked.pdf', 'Check · owner.pdf']);
    expect(existsSync(join(dir, 'note.eml.pdf'))).toBe(false);

    // From a Check tab, "Check another…" picks the plain file; its sealed
    // report is written beside it and the file itself stays as it was.
    const before = sha256(plain);
    // The opens handed over at start may still bring their own tab to the front
    // after this choice (a slow machine finishes them late): the tab is chosen
    // again until its Check is the one shown.
    await window.until<boolean>(
      "owner.pdf's Check tab in front, saying it cannot look inside",
      `const tab = document.querySelector('[role="tab"][aria-label="Check · owner.pdf"]');
       if (tab === null) return false;
       if (tab.getAttribute('aria-selected') !== 'true') { tab.click(); return false; }
       return document.querySelector('[data-testid="check-banner"]')?.dataset.look === 'cannot';`,
    );
    window.answerNext(`open ${plain}`);
    await session.click(await session.find('xpath', "//header//button[normalize-space()='Check another…']"));
    await window.until<boolean>(
      "the plain file's Check to say safe",
      `return document.querySelector('[data-testid="check-banner"]')?.dataset.look === 'safe';`,
    );
    await session.click(await session.find('xpath', "//button[normalize-space()='Save sealed report…']"));
    await window.until<boolean>('the report to be saved', `return document.body.innerText.includes('Saved plain.pdf.veskar-check.json');`);
    expect(existsSync(`${plain}.veskar-check.json`)).toBe(true);
    expect(sha256(plain)).toBe(before);

    step('report saved');
    // In the protected document: a region drawn with Redact and a typed signature placed
    // below it, both autosaved into the review session on disk.
    await session.click(await session.find('xpath', "//button[@role='tab'][@aria-label='locked.pdf']"));
    await window.until(
      "the protected document's first page",
      `return document.querySelector('[data-page-box="1"] [data-testid="pdf-page-overlay"]') !== null;`,
    );
    const tool = (name: string) => session.find('xpath', `//div[@aria-label='Tool']/button[normalize-space()='${name}']`);
    await session.click(await tool('Redact'));
    const page = await pagePoint(window, 'page 1 to come to rest for the drag');
    await drag(window, page.left + 40, page.top + 60, page.left + 200, page.top + 100);
    await window.until('one pending region', `return document.querySelectorAll('[data-testid="pending-region"]').length === 1;`);
    await session.click(await tool('Sign'));
    await session.sendKeys(await session.find('css selector', 'input[aria-label="Typed signature"]'), 'Ann Example');
    await session.click(await session.find('xpath', "//button[normalize-space()='Create']"));
    await window.until(
      'the new signature to be armed',
      `return document.querySelector('[aria-label="Use signature Ann Example"]')?.getAttribute('aria-pressed') === 'true';`,
    );
    const beside = await pagePoint(window, 'page 1 to come to rest beside the signature panel');
    await click(window, beside.left + 60, beside.top + 180);
    await window.until('the placed signature', `return document.querySelectorAll('[data-testid="placed-signature"]').length === 1;`);
    step('region and signature placed');
    const [stored] = await waitFor(
      'the review session with both on disk',
      () => window!.reviewSessions<StoredSession>(locked),
      (found) => found.length === 1 && found[0]!.regions.length === 1 && found[0]!.placedSigs.length === 1,
    );
    expect(stored!.regions[0]!.page).toBe(0);
    expect(stored!.placedSigs[0]).toMatchObject({ page: 0, signature: { name: 'Ann Example', kind: 'typed' } });

    // In the converted e-mail: a region, autosaved under the converted bytes.
    await session.click(await session.find('xpath', "//button[@role='tab'][@aria-label='note.eml.pdf']"));
    await session.click(await tool('Redact'));
    const letter = await pagePoint(window, "the e-mail's page to come to rest for the drag");
    await drag(window, letter.left + 40, letter.top + 30, letter.left + 160, letter.top + 50);
    await waitFor(
      "the e-mail's review session on disk",
      () => window!.reviewSessions<StoredSession>(join(dir, 'note.eml.pdf')),
      (found) => found.length === 1 && found[0]!.regions.length === 1,
    );
    step('e-mail region saved');
  }, 600_000);

  it('brings the regions and the signature back after a restart with the same files and password', async () => {
    expect(await window!.reviewSessions(locked)).toHaveLength(1);
    await window!.close('open');
    window = undefined;
    window = await ProgramWindow.open(['--automation', locked, mail]);
    run = 'open-again';
    window.answerNext('click Restore', 'click Restore');
    await givePassword(window, 'right');
    step('restarted');
    expect(await window.nextShown(0)).toMatchObject({
      kind: 'message',
      title: 'Review session',
      text: 'Restore your previous review session for this file? (1 pending redaction, 0 annotations, 1 placed signature)',
      answer: 'click Restore',
    });
    // Its name tells of the restored pending work: "locked.pdf (unsaved edits)".
    await window.until<string[]>("the protected document's tab", tabsScript, (t) => t.some((name) => name.startsWith('locked.pdf')));
    // Chosen once both files are open: the e-mail, converted more slowly on a loaded
    // machine, comes to the front when it ends first, as an open does that nobody
    // chose a tab during.
    await window.until<string[]>('both tabs', tabsScript, (t) => t.some((name) => name.startsWith('note.eml.pdf')));
    const lockedTab = "//button[@role='tab'][starts-with(@aria-label, 'locked.pdf')]";
    await window.session.click(await window.session.find('xpath', lockedTab));
    await window.until(
      'the region and the signature back on page 1',
      `return document.querySelectorAll('[data-page-box="1"] [data-testid="pending-region"]').length === 1 &&
        document.querySelectorAll('[data-page-box="1"] [data-testid="placed-signature"]').length === 1;`,
    );
    await window.session.click(await window.session.find('xpath', "//div[@aria-label='Tool']/button[normalize-space()='Sign']"));
    await window.until('the restored signature to be named', `return document.querySelector('[aria-label="Remove placed signature Ann Example"]') !== null;`);
    // What was restored is what is kept: the session on disk still holds the one region and signature.
    expect((await window.reviewSessions<StoredSession>(locked)).map((s) => [s.regions.length, s.placedSigs.map((p) => p.signature.name)])).toEqual([
      [1, ['Ann Example']],
    ]);

    // The same e-mail converts to the same bytes, so its session is offered
    // back too, never called the session of a changed file.
    expect(await window.nextShown(1)).toMatchObject({
      kind: 'message',
      title: 'Review session',
      text: 'Restore your previous review session for this file? (1 pending redaction, 0 annotations, 0 placed signatures)',
      answer: 'click Restore',
    });
    await window.session.click(await window.session.find('xpath', "//button[@role='tab'][starts-with(@aria-label, 'note.eml.pdf')]"));
    await window.until(
      "the e-mail's region back on its page",
      `return document.querySelectorAll('[data-page-box="1"] [data-testid="pending-region"]').length === 1;`,
    );
    expect((await window.reviewSessions<StoredSession>(`${mail}.pdf`)).map((s) => s.regions.length)).toEqual([1]);
  });
});
