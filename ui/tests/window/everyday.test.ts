// A person's day in the real window, through its real buttons: a pdfTeX
// manual redacted right after opening while its Check still runs, a
// LibreOffice letter marked, given a code in the list of marked regions and
// redacted, the page's share of the window with the Redact tool and Find
// open, the page box and Find on a long file, and quitting with the work
// delivered.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import { libreOfficeDocument, pdftexDocument } from '../producers';
import { makePdf, ProgramWindow, recordingExit, waitFor, workDir } from './window';

type Box = { left: number; top: number; right: number; bottom: number };

const tabsShown = `return [...document.querySelectorAll('[role=tab]')].map((t) => t.getAttribute('aria-label') + (t.getAttribute('aria-selected') === 'true' ? ' *' : ''));`;

it('delivers into its own tab, gives the page its room, shows what Find found, and quits without asking', async () => {
  const dir = workDir('everyday-');
  const manual = pdftexDocument(dir, ['Jane Doe signed the lease.', 'The rent is due monthly.', 'Keep this line.'], 'manual');
  // A letter's blank lines: a drag around the name at single spacing takes no other line.
  const letter = libreOfficeDocument(dir, ['Dear Sam Weller,', '', 'Your claim number is 4471 and stays open.', '', 'Kind regards, the registry.'], 'letter');
  const long = makePdf(dir, 600, 'long.pdf');
  const output = join(dir, 'manual.redacted.pdf');
  const run = recordingExit(dir);
  const window = await ProgramWindow.open(['--automation'], run.program);
  const button = (label: string) => window.session.find('xpath', `//button[normalize-space()=${JSON.stringify(label)}]`);
  const click = async (label: string) => window.session.click(await button(label));
  // A Redact drag from one corner of |box| to the other, through its middle.
  const drag = (box: Box) =>
    window.session.pointerActions([
      { type: 'pointerMove', x: box.left, y: box.top },
      { type: 'pointerDown' },
      { type: 'pointerMove', x: (box.left + box.right) / 2, y: (box.top + box.bottom) / 2 },
      { type: 'pointerMove', x: box.right, y: box.bottom },
      { type: 'pointerUp' },
    ]);
  const resize = (width: number, height: number) =>
    window.until(`the window at ${width}×${height}`, `return innerWidth === ${width} && innerHeight === ${height};`, Boolean).catch(async () => {
      throw new Error(`the window did not become ${width}×${height}`);
    });
  const setSize = async (width: number, height: number) => {
    // The window's outer size: the page gets what the frame leaves.
    const inner = await window.session.execute<{ w: number; h: number }>(`return { w: outerWidth - innerWidth, h: outerHeight - innerHeight };`);
    await window.session.setWindowRect(width + inner.w, height + inner.h);
    await resize(width, height);
  };
  const artefacts = process.env['VESKAR_ARTEFACTS'];
  const keep = async (name: string) => {
    if (!artefacts) return;
    mkdirSync(artefacts, { recursive: true });
    writeFileSync(join(artefacts, name), await window.session.screenshot());
  };
  try {
    await setSize(1200, 820);
    // "Always open in Edit" is on by default: the document comes to the front, its Check behind it.
    window.answerNext(`open ${manual}`);
    await click('Open');
    await window.until('the manual in front', tabsShown, (tabs: string[]) => tabs.includes('manual.pdf *'));

    // Right away, while the Check may still run: mark "Jane Doe" and Apply & verify.
    await click('Redact');
    const word = await window.settled<Box | null>(
      'the name on the first page',
      `const span = [...document.querySelectorAll('[data-page-box="1"] .textLayer span')].find((s) => s.textContent.includes('Jane'));
      if (!span) return null;
      const r = span.getBoundingClientRect();
      return { left: r.left - 3, top: r.top - 3, right: r.left + r.width * 0.35 + 3, bottom: r.bottom + 3 };`,
      (box) => box !== null,
    );
    await drag(word!);
    await window.until('one pending region', `return document.querySelectorAll('[data-testid="pending-region"]').length === 1;`);
    window.answerNext(`save ${output}`);
    await click('Apply & verify');
    // The pdfTeX manual's Check is Safe to Send (its bookmarks are the headings its page draws):
    // the result takes the manual's place and no Check tab opens.
    const tabs = await window.until('the result in the output tab', tabsShown, (shown: string[]) => shown.join() === 'manual.redacted.pdf *');
    expect(tabs).toEqual(['manual.redacted.pdf *']);
    // Nor does the output's: the same bookmarks hold nothing removed.
    await window.until(
      'the result panel saying Safe to Send',
      `return document.querySelector('[data-testid="result-v2"], [data-testid="result-plain"]')?.textContent ?? '';`,
      (text: string) => text.includes('Safe to Send'),
    );
    expect(existsSync(output)).toBe(true);
    expect(await window.session.execute<number>(`return document.querySelectorAll('[data-testid="pending-region"]').length;`)).toBe(0);

    // A LibreOffice letter: the name marked, its code chosen in the list of marked regions, Apply & verify.
    window.answerNext(`open ${letter}`);
    await click('Open');
    await window.until('the letter in front', tabsShown, (shown: string[]) => shown.includes('letter.pdf *'));
    await window.chooseTool('Redact');
    await drag(await window.wordsBox(1, 'Sam', 'Weller'));
    await window.until('one pending region in the letter', `return document.querySelectorAll('[data-testid="pending-region"]').length === 1;`);
    const list = `document.querySelector('aside#regions-panel')`;
    await waitFor('the list of marked regions', async () => {
      if (await window.session.execute<boolean>(`return ${list} !== null;`)) return true;
      await click('Codes\u2026');
      return false;
    });
    // The list says what the box takes, read from the page though the text layer hides it there:
    // the drag runs on over most of the comma's ink, so the comma goes with the name.
    const covers = await window.until(
      'what the box covers',
      `return ${list}.querySelector('[data-testid="region-covers"]').textContent;`,
      (t: string) => t !== 'Reading\u2026',
    );
    expect(covers).toBe('\u201cSam Weller,\u201d');
    await window.choose("the region's code", 'select[aria-label="Exemption code for the region on page 1, 1"]', 'PII');
    await keep('regions-1200x820.png');
    const letterOut = join(dir, 'letter.redacted.pdf');
    // One press: a second would start a second delivery once the first has asked where.
    await window.until(
      'Apply & verify enabled',
      `return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Apply & verify' && !b.disabled);`,
    );
    const before = window.shown().length;
    window.answerNext(`save ${letterOut}`);
    await click('Apply & verify');
    expect(await window.nextShown(before)).toMatchObject({ kind: 'file', action: 'save', offered: letterOut });
    await window.until('the letter delivered', tabsShown, (shown: string[]) => shown.includes('letter.redacted.pdf *'));
    await window.until('its result panel', `return document.querySelector('[data-testid="result-v2"], [data-testid="result-plain"]') !== null;`);
    // pdftotext, not our reader, judges the file on disk: the name is gone, the rest of the letter is not.
    const delivered = execFileSync('pdftotext', [letterOut, '-'], { encoding: 'utf8' });
    expect(delivered).not.toMatch(/Sam|Weller/);
    for (const kept of ['Dear', 'Your claim number is 4471 and stays open.', 'Kind regards, the registry.']) expect(delivered).toContain(kept);
    expect(readFileSync(`${letterOut}.audit.json`, 'utf8')).toContain('MANUAL|PII');

    // A long file: the page's room, the page box taking a click and a number, Find showing the match itself.
    window.answerNext(`open ${long}`);
    await click('Open');
    await window.until('the long file in front', tabsShown, (shown: string[]) => shown.includes('long.pdf *'));
    await window.until('its pages', `return document.querySelector('input[aria-label="Page number"]')?.nextElementSibling?.textContent === '/ 600';`);
    // The page's share of the window with the Redact tool on, Find open and the Check's line shown.
    await click('Redact');
    await click('Find');
    const share = async (width: number, height: number) => {
      await setSize(width, height);
      const measured = await window.settled<{ share: number; header: number; wide: boolean }>(
        `the layout at ${width}×${height}`,
        `const area = document.querySelector('[data-testid="page-area"]').getBoundingClientRect();
        return { share: Math.round((area.height / innerHeight) * 100) / 100,
                 header: Math.round(document.querySelector('header').getBoundingClientRect().height),
                 wide: document.documentElement.scrollWidth > innerWidth };`,
      );
      await keep(`redact-${width}x${height}.png`);
      return measured;
    };
    const roomy = await share(1200, 820);
    expect(roomy.share, JSON.stringify(roomy)).toBeGreaterThanOrEqual(0.6);
    const small = await share(1024, 640);
    // One header row, nothing past the window's right edge, and still most of it page.
    expect(small.header, JSON.stringify(small)).toBeLessThan(48);
    expect(small.wide).toBe(false);
    expect(small.share, JSON.stringify(small)).toBeGreaterThanOrEqual(0.45);
    await setSize(1200, 820);
    const pageTop = () => window.session.execute<number>(`return document.querySelector('[data-testid="page-area"]').getBoundingClientRect().top;`);
    const topWhileChecking = await pageTop();

    const pageBox = await window.session.find('css selector', 'input[aria-label="Page number"]');
    await window.session.click(pageBox);
    await window.session.type(pageBox, '250\uE007');
    await window.until('page 250', `return [...document.querySelectorAll('footer span')].some((s) => s.textContent === 'Page 250 of 600');`);

    if (!(await window.session.execute<boolean>(`return document.querySelector('input[aria-label="Find in document"]') !== null;`))) await click('Find');
    const field = await window.session.find('css selector', 'input[aria-label="Find in document"]');
    await window.session.click(field);
    await window.session.type(field, 'Page 431');
    await window.until('one match', `return document.querySelector('[data-testid="find-counter"]')?.textContent === '1/1';`);
    const seen = await window.settled<{ hit: Box; view: Box } | null>(
      'the match in view',
      `const hit = document.querySelector('[data-testid="search-hit-active"]');
      if (hit === null) return null;
      const h = hit.getBoundingClientRect();
      const v = document.querySelector('[data-testid="page-area"]').getBoundingClientRect();
      return { hit: { left: h.left, top: h.top, right: h.right, bottom: h.bottom }, view: { left: v.left, top: v.top, right: v.right, bottom: v.bottom } };`,
      (v) => v !== null,
    );
    expect(seen!.hit.top).toBeGreaterThanOrEqual(seen!.view.top);
    expect(seen!.hit.bottom).toBeLessThanOrEqual(seen!.view.bottom);

    // The Check's verdict, whenever it came, took the line kept for it: the page did not move.
    expect(await pageTop()).toBe(topWhileChecking);

    // Nothing is unsaved: the redaction is on disk, sealed. Quitting asks nothing.
    const asked = window.shown().filter((d) => d.kind === 'message').length;
    window.pressShortcut('ctrl+q');
    expect(await run.status()).toBe('0');
    expect(window.shown().filter((d) => d.kind === 'message')).toHaveLength(asked);
  } finally {
    await window.close('everyday');
  }
});
