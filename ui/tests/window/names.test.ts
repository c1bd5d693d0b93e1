// Name lists and replace with the real core, judged on disk by pdftotext:
// each label where its name was, a term left inside a longer word refusing the
// run, and replace removing exactly the occurrences it was asked to. Then the
// same flows through the window's own dialogs and buttons on letters real
// producers wrote at single spacing, and on a line drawn last word first:
// the names gone as pdftotext reads them, every other word still there; the
// reordered line also found with Find and marked by hand; and a scanned
// occurrence that a label cannot cover.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromiumDocument, ghostscriptDocument, libreOfficeDocument, pdftexDocument, scannedDocument } from '../producers';
import { ProgramWindow, waitFor, workDir } from './window';

// One line of Helvetica text per PDF, made by Ghostscript.
function linePdf(dir: string, name: string, line: string): string {
  const ps = join(dir, `${name}.ps`);
  const pdf = join(dir, `${name}.pdf`);
  writeFileSync(ps, `%!PS\n/Helvetica findfont 20 scalefont setfont\n72 700 moveto (${line}) show\nshowpage\n`);
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${pdf}`, ps]);
  return pdf;
}

// |name|.pdf in |dir|: a Helvetica line "Client: Alice Smith" drawn "Smith" first and "Alice" left of it, then |below|.
function reorderedPdf(dir: string, name: string, below: string): string {
  const ps = join(dir, `${name}.ps`);
  const pdf = join(dir, `${name}.pdf`);
  writeFileSync(
    ps,
    `%!PS\n/Helvetica findfont 12 scalefont setfont\n72 700 moveto (Client: ) show\n150 700 moveto (Smith) show\n118 700 moveto (Alice) show\n${below}\nshowpage\n`,
  );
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
    const step3 = await run(
      category,
      { kind: 'replace_all', query: 'cat', replacement: 'concatenate', wholeWord: true },
      'click Continue',
      `save ${join(dir, 'category.out.pdf')}`,
      'click Ok',
    );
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

  // The letter a person would write, with the names on lines of their own and among other words.
  const LETTER = [
    'Dear Sir or Madam,',
    'This letter concerns the account of Jane Doe and her claim.',
    'None of this letter should be shared beyond the team.',
    'We spoke to Jane Doe on Monday about the next steps.',
    'Contact Ann Lee today about the enclosed notes.',
    'Please keep these notes with the file.',
  ];
  const words = (pdf: string) =>
    [...execFileSync('pdftotext', ['-bbox', pdf, '-'], { encoding: 'utf8' }).matchAll(/<word [^>]*>([^<]*)<\/word>/g)].map((m) => m[1]!);
  /** Every word of |source| but the |named| ones is in |output| as often, and no named word is left. */
  const expectOnlyNamedGone = (source: string, output: string, named: string[]) => {
    const bare = (w: string) => w.replace(/[.,]$/, '');
    const left = words(output);
    const missing = words(source).filter((w) => !named.includes(bare(w)));
    for (const w of left) {
      const at = missing.indexOf(w);
      if (at >= 0) missing.splice(at, 1);
    }
    expect(missing, `words lost from ${basename(output)}: ${left.join(' ')}`).toEqual([]);
    expect(left.filter((w) => named.includes(bare(w)))).toEqual([]);
  };

  const button = (name: string) => window.session.find('xpath', `//button[normalize-space()='${name}']`);
  const buttonStarting = (text: string) => window.session.find('xpath', `//button[starts-with(normalize-space(), '${text}')]`);

  // Opens |pdf| with Ctrl+O (from the check view a file with links opens in, on to Edit) and waits
  // until its tab shows its first line.
  const openInWindow = async (pdf: string, firstWord: string) => {
    window.answerNext(`open ${pdf}`);
    window.pressShortcut('ctrl+o');
    await window.until(
      `${basename(pdf)} to show`,
      `const edit = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Open in Edit');
      if (edit !== undefined) edit.click();
      return document.querySelector('[role=tab][aria-selected=true]')?.getAttribute('title') === ${JSON.stringify(basename(pdf))} &&
        [...document.querySelectorAll('.textLayer[data-page="1"] span')].some((s) => s.textContent.includes(${JSON.stringify(firstWord)}));`,
    );
  };

  // Waits for |out| on disk and its tab in the window.
  const published = async (out: string) => {
    await waitFor(
      `${basename(out)} to be written`,
      () => existsSync(out),
      Boolean,
      () => window.explain(),
    );
    await window.until(`${basename(out)}'s tab`, `return document.querySelector('[role=tab][title=${JSON.stringify(basename(out))}]') !== null;`);
  };

  // Apply & verify of the marks, saved to |out|.
  const applyMarked = async (out: string) => {
    window.answerNext(`save ${out}`);
    await window.session.click(await button('Apply & verify'));
    await published(out);
  };

  // Find's |query| with |hits| hits, the Redact tool, and a hand mark dragged over the topmost hit.
  const markTopHit = async (query: string, hits: number) => {
    window.pressShortcut('ctrl+f');
    await window.choose('the query', 'input[aria-label="Find in document"]', query);
    // The Redact tool first: its bar moves the page down.
    await window.session.click(await window.session.find('xpath', "//div[@aria-label='Tool']/button[normalize-space()='Redact']"));
    const hit = await window.settled<{ left: number; top: number; right: number; bottom: number } | null>(
      'the hits to come to rest',
      `const found = [...document.querySelectorAll('[data-testid^="search-hit"]')];
      if (found.length !== ${hits}) return null;
      const top = found.reduce((a, b) => (b.getBoundingClientRect().top < a.getBoundingClientRect().top ? b : a));
      top.scrollIntoView({ block: 'center' });
      const r = top.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };`,
      (box) => box !== null,
    );
    await window.session.pointerActions([
      { type: 'pointerMove', x: hit!.left - 1, y: hit!.top + 1 },
      { type: 'pointerDown' },
      { type: 'pointerMove', x: (hit!.left + hit!.right) / 2, y: (hit!.top + hit!.bottom) / 2 },
      { type: 'pointerMove', x: hit!.right + 1, y: hit!.bottom - 1 },
      { type: 'pointerUp' },
    ]);
    await window.until('one pending region', `return document.querySelectorAll('[data-testid="pending-region"]').length === 1;`);
  };

  // The Redact bar's "Redact name list…", the names typed, "Find matches" and the apply button.
  const nameList = async (names: string, labels: Record<string, string>, out: string): Promise<string> => {
    const redact = `//div[@aria-label='Tool']/button[normalize-space()='Redact']`;
    await waitFor('the Redact tool', async () => {
      const pressed = await window.session.execute<boolean>(
        `return document.evaluate(${JSON.stringify(redact)}, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.getAttribute('aria-pressed') === 'true';`,
      );
      if (!pressed) await window.session.click(await window.session.find('xpath', redact));
      return pressed;
    });
    await window.session.click(await button('Redact name list…'));
    await window.choose('the names', 'textarea[aria-label="Names to redact"]', names);
    await window.session.click(await button('Find matches'));
    const apply = `[...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.endsWith('& verify') && !b.disabled)`;
    await window.until('the matches', `return ${apply} !== undefined;`);
    for (const [term, label] of Object.entries(labels)) await window.choose(`the label of ${term}`, `input[aria-label="Replace ${term} with"]`, label);
    const title = await window.until<string>('the apply button', `return ${apply}?.textContent ?? '';`, (t) => t !== '');
    window.answerNext('click Continue', `save ${out}`);
    await window.session.execute(`${apply}.click(); return null;`);
    return title;
  };

  // The find bar's query and replacement, and "Replace all (n)".
  const replaceAllInWindow = async (query: string, replacement: string, out: string) => {
    window.pressShortcut('ctrl+f');
    await window.choose('the query', 'input[aria-label="Find in document"]', query);
    await window.choose('the replacement', 'input[aria-label="Replacement text"]', replacement);
    await window.until('the matches', `return document.querySelector('[role=search] [data-testid=find-counter]')?.textContent !== '0/0';`);
    window.answerNext('click Continue', `save ${out}`);
    await window.session.click(await buttonStarting('Replace all ('));
  };

  it('removes a name drawn last word first, by name list and by hand, and keeps an unmarked copy for review', async () => {
    const dir = workDir('names-real-');

    // 1. A line that draws "Smith" first and "Alice" left of it reads "Alice Smith": found, removed, gone.
    const reordered = reorderedPdf(dir, 'reordered', '72 686 moveto (Other words stay here) show');
    expect(textOf(reordered)).toContain('Alice Smith');
    await openInWindow(reordered, 'Client');
    const reorderedOut = join(dir, 'reordered.redacted.pdf');
    expect(await nameList('Alice Smith', {}, reorderedOut)).toBe('Redact 1 occurrence(s) & verify');
    await published(reorderedOut);
    expect(textOf(reorderedOut)).not.toMatch(/Alice|Smith/);
    expectOnlyNamedGone(reordered, reorderedOut, ['Alice', 'Smith']);

    // The same line found with Find and marked by hand over its one hit: Apply takes both words.
    await openInWindow(reordered, 'Client');
    await markTopHit('Alice Smith', 1);
    const marked = join(dir, 'reordered.marked.pdf');
    await applyMarked(marked);
    expectOnlyNamedGone(reordered, marked, ['Alice', 'Smith']);

    // A copy drawn in order lower on the page, and the hand mark over the reordered line only: the name still reads
    // on the page, and the verdict must say so rather than that the removed text was not found. The person marked
    // one place and left the other: the copy was kept, for review, not a failed removal.
    const copied = reorderedPdf(dir, 'copied', '72 672 moveto (Copy to Alice Smith) show');
    await openInWindow(copied, 'Client');
    await markTopHit('Alice Smith', 2);
    const half = join(dir, 'copied.marked.pdf');
    await applyMarked(half);
    expect(count(textOf(half), 'Alice Smith')).toBe(1);
    const verdict = await window.until<string>('the verdict', `return document.querySelector('[data-testid="result-v2"]')?.textContent ?? '';`);
    expect(verdict).toContain('Needs Review');
    expect(verdict).not.toContain('Needs Review \u2014 problems found');
    expect(verdict).toContain('No problems found, but 1 item needs a person to look at it');
    expect(verdict).toContain('Text you removed in one place still stands where it was not marked on page 1: those copies were kept.');
    expect(verdict).not.toContain('Safe to Send');
  });

  // 2. Letters at the leading their producers set: Ghostscript's Times 12 on 14, LibreOffice's Liberation
  // Sans 10 on 11.3 (where "Ann Lee" comes in pieces of one line: labelled, not refused as split),
  // pdfTeX's 10 on 12 with headings and links, and Chromium's print of an HTML letter in Liberation Serif
  // 12 on 14 (runs of its own choosing, drawn upside down in a flipped text matrix). The name list and
  // Replace all take the names and not one letter of the lines around them.
  const letters: { name: string; make: (dir: string) => string; first: string; labels: Record<string, string>; replace: boolean }[] = [
    { name: 'gs-letter', make: (dir) => ghostscriptDocument(dir, LETTER, 'gs-letter'), first: 'Dear', labels: {}, replace: true },
    { name: 'lo-letter', make: (dir) => libreOfficeDocument(dir, LETTER, 'lo-letter'), first: 'Dear', labels: { 'Ann Lee': 'Person A' }, replace: true },
    { name: 'tex-letter', make: (dir) => pdftexDocument(dir, LETTER, 'tex-letter'), first: 'Record', labels: {}, replace: false },
    {
      name: 'web-letter',
      make: (dir) => chromiumDocument(dir, LETTER, 'web-letter'),
      first: 'Dear',
      labels: { 'Jane Doe': 'Client', 'Ann Lee': 'Person A' },
      replace: true,
    },
  ];
  it.each(letters)('removes names and replaces through the window on the single-spaced $name', async (letter) => {
    const dir = workDir(`names-${letter.name}-`);
    const source = letter.make(dir);
    await openInWindow(source, letter.first);
    const named = join(dir, `${letter.name}.names.pdf`);
    const labelled = Object.keys(letter.labels).length > 0;
    expect(await nameList('Jane Doe\nAnn Lee', letter.labels, named)).toBe(`${labelled ? 'Replace' : 'Redact'} 3 occurrence(s) & verify`);
    await published(named);
    expectOnlyNamedGone(source, named, ['Jane', 'Doe', 'Ann', 'Lee']);
    for (const label of Object.values(letter.labels)) expect(textOf(named)).toContain(label);
    if (!letter.replace) return;
    await openInWindow(source, letter.first);
    const replaced = join(dir, `${letter.name}.replaced.pdf`);
    await replaceAllInWindow('Jane Doe', 'Client', replaced);
    await published(replaced);
    expectOnlyNamedGone(source, replaced, ['Jane', 'Doe']);
  });

  it('takes names from pdfTeX and LibreOffice letters and leaves the comma, the apostrophe and every letter set tight against them, as pdftotext reads the output', async () => {
    const dir = workDir('names-tight-');
    const tight = [
      'Dear Sir or Madam,',
      'Dr. Jane Doe, agreed to the terms.',
      "Jane Doe's office is closed.",
      'Package by Will Robertson for layout.',
      'Oren Patashnik checked the proof.',
    ];
    const squashed = (pdf: string) => textOf(pdf).normalize('NFKC').replace(/\s+/g, '');
    for (const [source, first] of [
      [pdftexDocument(dir, tight, 'tex-tight'), 'Record'],
      [libreOfficeDocument(dir, tight, 'lo-tight'), 'Dear'],
    ] as const) {
      await openInWindow(source, first);
      const out = source.replace(/\.pdf$/, '.names.pdf');
      expect(await nameList('Jane Doe\nPatashnik\nWill', {}, out)).toBe('Redact 4 occurrence(s) & verify');
      await published(out);
      const kept = ['JaneDoe', 'Patashnik', 'Will'].reduce((text, name) => text.split(name).join(''), squashed(source));
      expect(squashed(out)).toBe(kept);
    }
  });

  it('counts a scanned occurrence in the name list, refuses a label it cannot cover, and without one warns at the confirmation and refuses the searchable scan still naming her', async () => {
    const dir = workDir('names-scan-');
    // Page 1 born-digital, with enough text to count as such; page 2 a scan of a letter naming the same person.
    const typed = ghostscriptDocument(dir, ['Jane Doe wrote this page.', ...LETTER.slice(2)], 'typed');
    const signed = scannedDocument(dir, ghostscriptDocument(dir, ['Signed by Jane Doe'], 'signed', 28, 32), 300);
    const mixed = join(dir, 'mixed.pdf');
    execFileSync('qpdf', ['--empty', '--pages', typed, signed, '--', mixed]);
    await openInWindow(mixed, 'Jane');

    // The scan, its review dismissed: the recognised words stay with the document, as Find uses them.
    await window.session.click(await window.session.find('xpath', "//div[@aria-label='Tool']/button[normalize-space()='Redact']"));
    await window.session.click(await button('Scan document (OCR)'));
    const review = `[...document.querySelectorAll('[role=dialog] h2')].some((h) => h.textContent === 'Scanned text (OCR) \u2014 review')`;
    await window.until('the review of the recognised words', `return ${review};`);
    await window.session.click(await window.session.find('xpath', "//*[@role='dialog']//button[normalize-space()='Cancel']"));
    await window.until('the review to close', `return !${review};`);

    await window.session.click(await button('Redact name list…'));
    await window.choose('the names', 'textarea[aria-label="Names to redact"]', 'Jane Doe');
    await window.session.click(await button('Find matches'));
    const list = `document.querySelector('[aria-label="Matches per name"]')?.textContent ?? ''`;
    expect(await window.until<string>('the matches', `return ${list};`, (t) => t.includes('via OCR'))).toContain(
      'Jane Doe — 2 removable+ 1 via OCR (image text — not removed; verified removal only covers born-digital text)',
    );
    await window.choose('the label', 'input[aria-label="Replace Jane Doe with"]', 'Person A');
    expect(await window.until<string>('the label warning', `return ${list};`, (t) => t.includes('will be refused'))).toContain(
      'A substitute label must apply to every occurrence — this term has 1 image-text occurrence(s) that cannot be labelled, so the run will be refused.',
    );
    const shownBefore = window.shown().length;
    window.answerNext('click Ok');
    await window.session.click(await button('Replace 2 occurrence(s) & verify'));
    const refusal = await window.nextShown(shownBefore);
    expect(refusal.text).toMatch(
      /^Replacement refused — it would not be applied consistently:\n\n• "Jane Doe" -> "Person A": 1 of its 3 occurrence\(s\) are image text \(OCR\)/,
    );

    // Without the label the confirmation says the scan's searchable text will still name her; going ahead anyway,
    // the run is refused and nothing is written.
    await window.choose('no label', 'input[aria-label="Replace Jane Doe with"]', '');
    const out = join(dir, 'mixed.redacted.pdf');
    const askedBefore = window.shown().length;
    window.answerNext('click Continue', `save ${out}`, 'click Ok');
    await window.session.click(await button('Redact 2 occurrence(s) & verify'));
    expect((await window.nextShown(askedBefore)).text).toContain(
      '\u26a0 1 occurrence(s) of "Jane Doe" are in a scanned image on page 2. This run removes text, not pictures of text',
    );
    const warning = await window.nextShown(askedBefore + 2);
    expect(warning.text).toMatch(/^⚠ SECURITY WARNING\n\n1 of 1 supplied term\(s\) are STILL present after removal: Jane Doe\n/);
    expect(existsSync(out)).toBe(false);
  }, 600_000);
});
