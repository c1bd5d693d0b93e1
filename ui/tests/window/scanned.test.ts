// Personal data and a scanned page through the real window and core: a name
// marked by hand stays pending while "Redact personal info" removes what it
// found; the scan is recognised in the window, a word and the preselected
// card number on it are marked, Find reaches the recognised words, and Apply
// & verify publishes a sealed, searchable output judged on disk by pdftotext
// and qpdf.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ProgramWindow, workDir } from './window';

// Page 1 born-digital: a name, an e-mail address, a card number and lines to
// keep. Page 2 the image of a line of text at 150 dpi, with no text in it.
function makeLetter(dir: string): string {
  const gs = (device: string, out: string, lines: string[]) => {
    const ps = `${out}.ps`;
    writeFileSync(ps, ['%!PS', ...lines, 'showpage', ''].join('\n'));
    execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', `-sDEVICE=${device}`, '-r150', `-sOutputFile=${out}`, ps]);
  };
  const text = join(dir, 'text.pdf');
  const scan = join(dir, 'scan.pdf');
  gs('pdfwrite', text, [
    '/Helvetica findfont 18 scalefont setfont',
    '72 700 moveto (Alice Walker) show',
    '72 640 moveto (Write to alice@example.com today) show',
    '72 580 moveto (Card 4111 1111 1111 1111 on file) show',
    '72 520 moveto (Keep this line) show',
    // Enough text that the page counts as born-digital once the values are gone.
    '/Helvetica findfont 10 scalefont setfont',
    '72 480 moveto (The committee met on Tuesday to review the annual budget and the proposal for the new library wing.) show',
  ]);
  gs('pdfimage8', scan, ['/Helvetica findfont 28 scalefont setfont', '72 600 moveto (Jane Q Doe 4111 1111 1111 1111) show']);
  const letter = join(dir, 'letter.pdf');
  execFileSync('qpdf', ['--empty', '--pages', text, scan, '--', letter]);
  return letter;
}

const pdftotext = (pdf: string, ...args: string[]) => execFileSync('pdftotext', [...args, pdf, '-'], { encoding: 'utf8' });

// Where the journey is, in the test's output when it stops.
const step = (name: string) => console.log(`scanned journey: ${name}`);

describe('personal data and a scanned page in the real window', () => {
  let window: ProgramWindow;
  beforeAll(async () => {
    window = await ProgramWindow.open();
  });
  afterAll(async () => {
    await window?.close('scanned');
  });

  const button = (name: string) => window.session.find('xpath', `//button[normalize-space()='${name}']`);
  const inDialog = (path: string) => window.session.find('xpath', `//*[@role='dialog']${path}`);
  const tabOf = (name: string) => window.until(`the tab of ${name}`, `return document.querySelector('[role=tab][title="${name}"]') !== null;`);
  const redactTool = async () => window.session.click(await window.session.find('xpath', "//div[@aria-label='Tool']/button[normalize-space()='Redact']"));
  const pendingRegions = () => window.session.execute<number>(`return document.querySelectorAll('[data-testid="pending-region"]').length;`);

  it('removes detected personal data and marked scanned words into a sealed output, keeping the rest', async () => {
    const dir = workDir('scanned-');
    const source = makeLetter(dir);
    const detected = join(dir, 'letter.detected.pdf');
    const output = join(dir, 'letter.final.pdf');

    window.answerNext(`open ${source}`);
    await window.session.click(await button('Open a document'));
    // A page of image only needs review: the document opens in front, its Check in a tab behind it.
    await window.until(
      'the Check tab behind the document',
      `return [...document.querySelectorAll('[role=tab]')].map((t) => t.getAttribute('aria-label') + (t.getAttribute('aria-selected') === 'true' ? ' *' : '')).join();`,
      (tabs: string) => tabs === 'letter.pdf *,Check \u00b7 letter.pdf',
    );
    await window.until("the first page's text layer", `return document.querySelector('.textLayer[data-page="1"] span') !== null;`);

    // The name, marked by a drag with the Redact tool.
    await redactTool();
    const name = await window.settled<{ left: number; top: number; right: number; bottom: number } | null>(
      'the name on page 1 to come to rest',
      `const span = [...document.querySelectorAll('.textLayer[data-page="1"] span')].find((s) => s.textContent === 'Alice Walker');
      if (span === undefined) return null;
      const r = span.getBoundingClientRect();
      return { left: r.left - 1, top: r.top - 3, right: r.right + 1, bottom: r.bottom + 3 };`,
      (box) => box !== null,
    );
    await window.session.pointerActions([
      { type: 'pointerMove', x: name!.left, y: name!.top },
      { type: 'pointerDown' },
      { type: 'pointerMove', x: (name!.left + name!.right) / 2, y: (name!.top + name!.bottom) / 2 },
      { type: 'pointerMove', x: name!.right, y: name!.bottom },
      { type: 'pointerUp' },
    ]);
    await window.until('the name to be pending', `return document.querySelectorAll('[data-testid="pending-region"]').length === 1;`);

    step('name marked');
    await window.session.click(await button('Redact personal info'));
    await window.until('the review of personal data', `return document.getElementById('autoredact-review-title') !== null;`);
    window.answerNext(`save ${detected}`);
    await window.session.click(await inDialog("//button[normalize-space()='Redact 2 & verify']"));
    await tabOf('letter.detected.pdf');
    const first = pdftotext(detected);
    expect(first).not.toMatch(/alice@example\.com|4111/);
    expect(first).toContain('Alice Walker');
    // Only the regions of that delivery were cleared: the name is still marked
    // (and the final output, made from what is pending, lacks it).
    await window.until('the name to stay pending', `return document.querySelectorAll('[data-testid="pending-region"]').length === 1;`);

    step('personal data removed');
    // A delivery leaves the pointer tool chosen; the scan is among the Redact tool's actions.
    await redactTool();
    await window.session.click(await button('Scan document (OCR)'));
    await window.until(
      'the review of the recognised words',
      `return [...document.querySelectorAll('[role=dialog] h2')].some((h) => h.textContent === 'Scanned text (OCR) \u2014 review');`,
    );
    const review = await window.session.execute<{ words: Array<[string, boolean]>; text: string }>(`
      const dialog = document.querySelector('[role=dialog]');
      const page = dialog.querySelector('section[aria-label="Page 2"]');
      return { words: [...page.querySelectorAll('input[type=checkbox]')].map((b) => [b.getAttribute('aria-label'), b.checked]),
               text: dialog.textContent };`);
    expect(review.words).toEqual([
      ['Jane', false],
      ['Doe', false],
      ['4111', true],
      ['1111', true],
      ['1111', true],
      ['1111', true],
    ]);
    expect(review.text).toContain('1 page(s) already have a text layer and were skipped');
    // Ticked as its click would tick it: a pointer click inside the scrolling list can land while it still moves.
    await window.session.execute(`document.querySelector('[role=dialog] section[aria-label="Page 2"] input[aria-label="Doe"]').click();`);
    await window.until(
      'five words to be chosen',
      `return [...document.querySelectorAll('[role=dialog] button')].some((b) => b.textContent.trim() === 'Mark 5 for redaction');`,
    );
    await window.session.click(await inDialog("//button[normalize-space()='Mark 5 for redaction']"));
    await window.until('the review to close', `return document.querySelector('[role=dialog]') === null;`);

    step('scanned words marked');
    window.pressShortcut('ctrl+f');
    await window.until('the find field to take focus', `return document.activeElement?.getAttribute('aria-label') === 'Find in document';`);
    await window.session.sendKeys(await window.session.find('css selector', 'input[aria-label="Find in document"]'), 'Doe');
    await window.until(
      'a match among the recognised words',
      `return document.body.innerText.includes('1 match found via OCR \u2014 Replace all affects born-digital text only.');`,
    );

    step('found via OCR');
    window.answerNext(`save ${output}`);
    await window.session.click(await button('Apply & verify'));
    // Apply reads the redacted scan twice (for the searchable layer, then to
    // re-check the marked words): each stage is waited for on its own, and a
    // stage passed unseen is taken as passed once a later one shows.
    const stages = ['Reading redacted page', 'Re-checking', 'Confirming searchable text'];
    for (const [i, stage] of stages.entries()) {
      await window.until(
        `Apply to reach "${stage}"`,
        `const text = document.body.innerText;
        return ${JSON.stringify(stages.slice(i))}.some((s) => text.includes(s)) ||
          document.querySelector('[role=tab][title="letter.final.pdf"]') !== null;`,
      );
    }
    await tabOf('letter.final.pdf');

    step('applied');
    for (const sidecar of ['', '.audit.json', '.audit.html']) expect(existsSync(output + sidecar), output + sidecar).toBe(true);
    execFileSync('qpdf', ['--check', output], { stdio: 'pipe' });
    const text = pdftotext(output);
    expect(text).not.toMatch(/Alice|Walker|alice@example\.com|4111|1111|Doe/);
    expect(text).toContain('Keep this line');
    // The searchable layer was read from the redacted scan and declared in
    // the report: the name kept beside the bar is found on the scanned page.
    expect(pdftotext(output, '-f', '2', '-l', '2')).toContain('Jane');
    const [layer] = JSON.parse(readFileSync(`${output}.audit.json`, 'utf8')).declared_ocr_layer.pages;
    expect(layer).toMatchObject({ page: 1, examined: true });
    expect(layer.words).toBeGreaterThan(0);
    expect(await pendingRegions()).toBe(0);
  }, 600_000);
});
