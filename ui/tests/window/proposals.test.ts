// Proposals from an outside AI client with the real core: the test plays the
// client, writing proposal and client files into the program's state
// directory; the window lists them, draws them as pending boxes and applies
// what the user kept. Judged on disk: pdftotext of the output, the rewritten
// proposal files and the resolution log.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ALL_REMOVED_NOTE } from '../../src/proposals/model';
import { ProgramWindow, waitFor, workDir } from './window';

// Two pages: a name on each.
function namesPdf(dir: string): string {
  const ps = join(dir, 'names.ps');
  const pdf = join(dir, 'names.pdf');
  writeFileSync(ps, '%!PS\n/Helvetica findfont 24 scalefont setfont\n72 700 moveto (Alice) show\nshowpage\n72 700 moveto (Bob) show\nshowpage\n');
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${pdf}`, ps]);
  return pdf;
}

const A = 'a1a1a1a1a1a1a1a1a1a1a1a1';
const B = 'b2b2b2b2b2b2b2b2b2b2b2b2';
const CLIENT = { name: 'Claude Desktop', version: '0.9' };

describe('AI proposals with the real core', () => {
  let window: ProgramWindow;
  let dir: string;
  let state: string;
  let pdf: string;
  beforeAll(async () => {
    dir = workDir('proposals-');
    state = join(dir, 'state');
    pdf = namesPdf(dir);
    // The client writes before the program starts, so the first poll finds everything.
    mkdirSync(join(state, 'proposals'), { recursive: true, mode: 0o700 });
    mkdirSync(join(state, 'clients'), { mode: 0o700 });
    const now = Date.now();
    // Listed by creation time: A first.
    const proposal = (id: string, page: number, reason: string) => ({
      id,
      created_at: new Date(now - 2000 + 1000 * page).toISOString(),
      client: CLIENT,
      tool: 'redact_regions',
      pdfPath: pdf,
      outputPath: join(dir, 'chosen-by-client.pdf'),
      status: 'pending',
      regions: [{ page, x: 66, y: 690, width: 90, height: 32, reason }],
    });
    writeFileSync(join(state, 'proposals', `${A}.json`), JSON.stringify(proposal(A, 0, 'a person')));
    writeFileSync(join(state, 'proposals', `${B}.json`), JSON.stringify(proposal(B, 1, 'another person')));
    writeClient();
    const before = process.env['VESKAR_STATE_DIR'];
    process.env['VESKAR_STATE_DIR'] = state;
    try {
      window = await ProgramWindow.open();
    } finally {
      if (before === undefined) delete process.env['VESKAR_STATE_DIR'];
      else process.env['VESKAR_STATE_DIR'] = before;
    }
  });
  afterAll(async () => {
    await window?.close('proposals');
  });

  const writeClient = () =>
    writeFileSync(join(state, 'clients', 'claude.json'), JSON.stringify({ ...CLIENT, pid: process.pid, updated_at: new Date().toISOString() }));
  const openDialog = async () => {
    await window.session.run(`await window.veskar.invoke('plugin:event|emit', { event: 'menu', payload: 'proposals' });`);
    return window.until<string>('the proposals dialog', `return document.querySelector('[role=dialog]')?.textContent ?? '';`, (t) =>
      t.includes('Proposals from your AI'),
    );
  };
  const click = async (xpath: string) => window.session.click(await window.session.find('xpath', xpath));
  // The status bar counts the pending boxes of every page, drawn or not.
  const boxes = (n: number) =>
    window.until<string>(`${n} pending boxes`, `return document.body.innerText;`, (t) =>
      t.includes(n === 1 ? '1 redaction pending' : `${n} redactions pending`),
    );

  it('lists both, shows them as pending boxes, honours a deleted box and writes only what was kept', async () => {
    // The dialog lists the document's two proposals under its name, as the first poll found them.
    await openDialog();
    const text = await window.until<string>('both proposals', `return document.querySelector('[role=dialog]').textContent;`, (t) => t.includes('2 pending'));
    expect(text).toContain('2 pending');
    expect(text).toContain('PENDING \u00b7 names.pdf');
    expect(text).toContain('proposed by Claude Desktop 0.9');

    // Show A: the document is not open, so the Open dialog asks for it.
    const dialogs = window.shown().length;
    window.answerNext(`open ${pdf}`);
    await click("//div[@role='dialog']//li[1]//button[normalize-space()='Show']");
    expect(await window.nextShown(dialogs)).toMatchObject({ kind: 'file', action: 'open', answer: `open ${pdf}` });
    await boxes(1);

    // Show B on the open document, then the user removes B's box.
    await openDialog();
    await click("//div[@role='dialog']//li[2]//button[normalize-space()='Show']");
    await boxes(2);
    const remove = "//button[@aria-label='Remove redaction 1 on page 2']";
    // Page 2 is drawn once it is scrolled to; scrolled again until it is, as the pages
    // may still be growing to the window's width when the first scroll is made.
    await window.until(
      "B's box with its remove handle",
      `const area = document.querySelector('[data-testid="page-area"]');
       if (area !== null) area.scrollTop = area.scrollHeight;
       return document.evaluate(${JSON.stringify(remove)}, document, null, 9, null).singleNodeValue !== null;`,
    );
    await click(remove);
    await boxes(1);

    // Accept both: A is applied, B is resolved rejected with the note.
    const out = join(dir, 'names.redacted.pdf');
    await openDialog();
    window.answerNext(`save ${out}`);
    await click("//div[@role='dialog']//button[normalize-space()='Accept 2 and redact']");
    const decided = (id: string) => JSON.parse(readFileSync(join(state, 'proposals', `${id}.json`), 'utf8')) as Record<string, unknown>;
    await waitFor(
      'both proposals to be decided',
      () => [decided(A).status, decided(B).status],
      (s) => !s.includes('pending'),
      () => window.explain(),
    );

    expect(existsSync(out), JSON.stringify(window.shown())).toBe(true);
    const written = execFileSync('pdftotext', [out, '-'], { encoding: 'utf8' });
    expect(written).not.toContain('Alice');
    expect(written).toContain('Bob');
    expect(existsSync(join(dir, 'chosen-by-client.pdf'))).toBe(false);
    expect(decided(A)).toMatchObject({ status: 'applied', output: out, verdict: expect.stringMatching(/^(pass|safe_to_send|needs_review|cannot_verify)$/) });
    expect(decided(B)).toMatchObject({ status: 'rejected', note: ALL_REMOVED_NOTE });
    const log = readFileSync(join(state, 'proposals', 'log.jsonl'), 'utf8')
      .trim()
      .split('\n')
      .map((line) => JSON.parse(line) as { proposal_id: string; status: string });
    expect(log.map((entry) => [entry.proposal_id, entry.status]).sort()).toEqual([
      [A, 'applied'],
      [B, 'rejected'],
    ]);

    // Nothing left to decide; the client, refreshing its file as clients do, is named.
    writeClient();
    await openDialog();
    await window.until<string>(
      'the empty list naming the client',
      `return document.querySelector('[role=dialog]').textContent;`,
      (t) => t.includes('No proposals waiting') && t.includes('Claude Desktop is connected.'),
    );

    // "Accept proposals in Veskar" turned off reaches the core at once: its presence file says so.
    const accepting = () => (JSON.parse(readFileSync(join(state, 'desktop.json'), 'utf8')) as { accept_in_app: boolean }).accept_in_app;
    expect(accepting()).toBe(true);
    await click("//div[@role='dialog']//button[normalize-space()='Close']");
    await window.until('the proposals dialog to close', `return document.querySelector('[role=dialog]') === null;`);
    await window.menu('settings');
    await click("//*[@role='tab'][normalize-space()='Connect your AI']");
    // Clicked again until the switch shows off: a click that met the pane still laying out is lost.
    const label = "//label[normalize-space()='Accept proposals in Veskar']";
    await waitFor(
      'the switch to show off',
      async () => {
        const on = await window.session.execute<boolean>(
          `const label = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
           return document.getElementById(label?.htmlFor ?? '')?.checked !== false;`,
          [label],
        );
        if (on) await click(label);
        return on;
      },
      (on) => !on,
      () => window.explain(),
    );
    await waitFor(
      'the presence file to say proposals are not held',
      accepting,
      (on) => !on,
      () => window.explain(),
    );
  });
});
