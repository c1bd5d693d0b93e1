// Nothing a person made is lost or kept against their will, in the real
// window: an ink stroke beside a redacted box reaches the sealed output
// (drawn into its page) and the output's tab shows no ink the file lacks; a
// delivered output saved as it is stays clean, and its result goes when Undo
// brings the original back; a delivery ends its source's review session; a
// restore question closed unanswered keeps the session, and work made after
// it (a note with a card number, sealed on disk) outlives a crash beside it;
// a session of a file saved again with the same pages is restored onto it;
// typed form values are applied by Save and Apply & verify after asking; a
// signed document asks before a page is rotated. Every file is judged by qpdf
// and pdftotext, and the sessions by the store's files and the program.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PDFDocument, PDFName, PDFString, StandardFonts } from 'pdf-lib';
import { afterAll, describe, expect, it } from 'vitest';
import { ACTIVE_TAB, makePdf, ProgramWindow, required, signedPdf, waitFor, workDir } from './window';

type Box = { left: number; top: number; right: number; bottom: number };

interface StoredSession {
  sourcePath: string;
  sourceHash: string;
  regions: Array<{ page: number }>;
  annotations: Array<{ kind: string; text?: string }>;
}

// The session files of the core's store in the test's home, as they lie on disk.
function sessionFiles(): Array<{ name: string; text: string }> {
  const dir = join(required('HOME'), '.veskar', 'sessions');
  if (!existsSync(dir)) return [];
  return readdirSync(dir).map((name) => ({ name, text: readFileSync(join(dir, name), 'utf8') }));
}

const RESULT_SHOWN = `document.querySelector('[data-testid="result-v2"], [data-testid="result-plain"]') !== null`;
const pdftext = (path: string) => execFileSync('pdftotext', [path, '-'], { encoding: 'utf8' });
const qdf = (path: string) => execFileSync('qpdf', ['--qdf', '--object-streams=disable', path, '-'], { encoding: 'latin1' });

// The subtypes of each page's annotations, as qpdf reads the file.
function annotsOf(path: string): string[][] {
  const json = JSON.parse(execFileSync('qpdf', ['--json=2', '--json-key=pages', '--json-key=qpdf', path], { encoding: 'utf8' })) as {
    pages: Array<{ object: string }>;
    qpdf: [unknown, Record<string, { value?: Record<string, unknown> }>];
  };
  const value = (ref: unknown) => json.qpdf[1][`obj:${String(ref)}`]?.value ?? {};
  return json.pages.map((p) => ((value(p.object)['/Annots'] as string[] | undefined) ?? []).map((a) => String(value(a)['/Subtype'])).sort());
}

// The value of each form field, as qpdf reads the file.
function fieldValues(path: string): Record<string, string> {
  const json = JSON.parse(execFileSync('qpdf', ['--json=2', '--json-key=acroform', path], { encoding: 'utf8' })) as {
    acroform: { fields: Array<{ fullname: string; value: unknown }> };
  };
  return Object.fromEntries(json.acroform.fields.map((f) => [f.fullname, String(f.value).replace(/^u:/, '')]));
}

// A claim form: a line of text and one text field "name".
async function claimForm(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const page = doc.addPage([600, 400]);
  page.drawText('Claim form for Zed Quill', { x: 30, y: 360, size: 14, font: await doc.embedFont(StandardFonts.Helvetica) });
  doc.getForm().createTextField('name').addToPage(page, { x: 30, y: 200, width: 300, height: 24 });
  return doc.save();
}

// Where the journey is, in the test's output when it stops.
const step = (name: string) => console.log(`keep journey: ${name}`);

describe('what a person made, in the real window', () => {
  let window: ProgramWindow | undefined;
  let run = 'keep';
  const dir = workDir('keep-');
  afterAll(async () => {
    await window?.close(run);
  });

  const w = () => window!;
  // A program of its own for a journey: one left by a journey that stopped half-way is closed first.
  const start = async (name: string) => {
    if (window !== undefined) await window.close(run).catch(() => undefined);
    window = await ProgramWindow.open();
    run = name;
  };
  const find = (xpath: string) => w().session.find('xpath', xpath);
  const click = (label: string) => w().clickButton(label);
  const drag = (box: Box) =>
    w().session.pointerActions([
      { type: 'pointerMove', x: box.left, y: box.top },
      { type: 'pointerDown' },
      { type: 'pointerMove', x: (box.left + box.right) / 2, y: (box.top + box.bottom) / 2 },
      { type: 'pointerMove', x: box.right, y: box.bottom },
      { type: 'pointerUp' },
    ]);
  // The words |text| on page |page| on screen, once the page has come to rest.
  const wordBox = (page: number, text: string) =>
    w().settled<Box | null>(
      `"${text}" on page ${page}`,
      `const span = [...document.querySelectorAll('[data-page-box="${page}"] .textLayer span')].find((s) => s.textContent.includes(${JSON.stringify(text)}));
      // A page out of view has no text layer yet: brought into view, it gets one.
      if (!span) return (document.querySelector('[data-page-box="${page}"]')?.scrollIntoView({ block: 'start' }), null);
      span.scrollIntoView({ block: 'center' });
      const r = span.getBoundingClientRect();
      return { left: r.left - 3, top: r.top - 3, right: r.right + 3, bottom: r.bottom + 3 };`,
      (box) => box !== null,
    ) as Promise<Box>;
  const markRegion = async (page: number, text: string, count: number) => {
    await w().chooseTool('Redact');
    await drag(await wordBox(page, text));
    await w().until(`${count} pending region(s)`, `return document.querySelectorAll('[data-testid="pending-region"]').length === ${count};`);
  };
  const messages = (title: string) =>
    w()
      .shown()
      .filter((d) => d.kind === 'message' && d.title === title);

  const source = makePdf(dir, 2, 'inked.pdf');
  // Another application's comment on page 2, far from everything: the redaction removes it, and says so.
  const withForeignComment = async () => {
    const doc = await PDFDocument.load(readFileSync(source));
    const square = doc.context.obj({ Type: 'Annot', Subtype: 'Square', Rect: [300, 100, 360, 160], C: [0, 0, 1], Contents: PDFString.of('Looks fine') });
    square.set(PDFName.of('NM'), PDFString.of('other-app-1'));
    doc.getPage(1).node.addAnnot(doc.context.register(square));
    writeFileSync(source, await doc.save());
  };
  const output = join(dir, 'inked.redacted.pdf');

  it('keeps an ink stroke beside a redacted box in the sealed output, drawn into its page, and the tab shows what the file holds', async () => {
    await start('keep');
    await withForeignComment();
    await w().openDocument(source, 'inked.pdf');
    step('opened');
    // A stroke well under the words of page 1, nowhere near the box that takes them off.
    await w().chooseTool('Ink');
    const under = await wordBox(1, 'Page 1');
    await w().session.pointerActions([
      { type: 'pointerMove', x: under.left, y: under.bottom + 60 },
      { type: 'pointerDown' },
      { type: 'pointerMove', x: under.left + 60, y: under.bottom + 90 },
      { type: 'pointerMove', x: under.left + 120, y: under.bottom + 70 },
      { type: 'pointerUp' },
    ]);
    await w().until('the ink stroke', `return document.querySelectorAll('[data-page-box="1"] polyline[stroke-linejoin="round"]').length === 1;`);
    await markRegion(1, 'Page 1', 1);
    await waitFor(
      'the review session of the source on disk',
      () => w().reviewSessions<StoredSession>(source),
      (found) => found.length === 1 && found[0]!.regions.length === 1 && found[0]!.annotations.length === 1,
    );
    step('ink and region');

    w().answerNext(`save ${output}`);
    await w().applyAndVerify();
    await w().until('the output in front, clean, with its result', `return ${ACTIVE_TAB} === 'inked.redacted.pdf' && ${RESULT_SHOWN};`);
    step('delivered');

    // The file: no annotation on any page, the stroke drawn by page 1's content, "Page 1" gone.
    expect(annotsOf(output)).toEqual([[], []]);
    expect(qdf(output)).toMatch(/\/Annot[-\w]* Do/);
    const text = pdftext(output);
    expect(text).toContain('Page 2');
    expect(text).not.toContain('Page 1');
    // The result says the other application's comment went, and no longer that the file had none.
    const said = await w().session.execute<{ checked: string; information: string }>(
      `const text = (s) => document.querySelector('[data-section="' + s + '"]')?.textContent ?? '';
      return { checked: text('checked'), information: text('information') };`,
    );
    expect(said.information).toContain('1 comment made in another application was removed');
    expect(said.checked).not.toContain('No hidden layers, embedded files or comments');
    // The tab draws no ink record over it: the ink it shows is the page's own.
    expect(await w().session.execute<number>(`return document.querySelectorAll('[data-page-box="1"] polyline[stroke-linejoin="round"]').length;`)).toBe(0);
    // The source's session held only what was delivered: it ends.
    await waitFor(
      'the source session to end',
      () => w().reviewSessions<StoredSession>(source),
      (found) => found.length === 0,
    );
  });

  it('offers nothing delivered back when the source is opened again', async () => {
    const asked = messages('Review session').length;
    await w().openDocument(source, 'inked.pdf');
    expect(messages('Review session')).toHaveLength(asked);
    expect(await w().session.execute<number>(`return document.querySelectorAll('[data-testid="pending-region"]').length;`)).toBe(0);
    // Closed again: clean, so nothing is asked.
    await w().session.click(await find("//button[@aria-label='Close inked.pdf']"));
    await w().until('the source closed', `return ![...document.querySelectorAll('[role=tab]')].some((t) => t.getAttribute('aria-label') === 'inked.pdf');`);
    // Its Check, not Safe to Send for the other application's comment, may stand beside it: the output is chosen.
    await w().session.click(await find("//button[@role='tab'][@aria-label='inked.redacted.pdf']"));
    await w().until('the output in front again', `return ${ACTIVE_TAB} === 'inked.redacted.pdf';`);
    step('source reopened');
  });

  it('keeps a delivered output clean through Save, and hides its result once Undo shows the original', async () => {
    w().answerNext('save');
    w().pressShortcut('ctrl+s');
    // Clean: a dirty tab is named "… (unsaved edits)".
    await w().until('the saved copy in front, clean', `return ${ACTIVE_TAB} === 'inked.redacted.edited.pdf' && ${RESULT_SHOWN};`);
    expect(readFileSync(join(dir, 'inked.redacted.edited.pdf')).equals(readFileSync(output))).toBe(true);
    await w().menu('undo');
    await w().until('the original back without the output\u2019s result', `return ${ACTIVE_TAB} === 'inked.pdf (unsaved edits)' && !(${RESULT_SHOWN});`);
    await w().menu('redo');
    await w().until('the output and its result back', `return ${ACTIVE_TAB}.startsWith('inked.redacted.edited.pdf') && ${RESULT_SHOWN};`);
    step('saved and undone');
  });

  // Waits for |path| to open with its restore question answered |answer|, and its check to end.
  const openAnswering = async (path: string, name: string, answer: string) => {
    w().answerNext(`open ${path}`, answer);
    await click('Open');
    const asked = await w().nextShown(1);
    await w().until<{ tab: string; look: string }>(
      `${name} open and its check ended`,
      `return { tab: ${ACTIVE_TAB}, look: document.querySelector('[data-testid=editor-check-banner]')?.dataset.look ?? '' };`,
      (s) => s.tab.startsWith(name) && s.look !== '' && s.look !== 'running',
    );
    return asked;
  };
  const restoreQuestion = (regions: string, annotations: string) =>
    `Restore your previous review session for this file? (${regions}, ${annotations}, 0 placed signatures)`;

  it('keeps a session whose restore question was closed, stores new work beside it so a crash loses nothing, and deletes it only on Discard', async () => {
    const kept = makePdf(dir, 1, 'kept.pdf');
    await w().openDocument(kept, 'kept.pdf');
    await markRegion(1, 'Page 1', 1);
    await waitFor(
      'its session',
      () => w().reviewSessions<StoredSession>(kept),
      (found) => found.length === 1 && found[0]!.regions.length === 1,
    );
    await w().close(run);
    window = undefined;

    // The question closed unanswered: the session stays, and a note made now is stored beside it.
    await start('keep-closed');
    expect(await openAnswering(kept, 'kept.pdf', 'close')).toMatchObject({
      kind: 'message',
      title: 'Review session',
      text: restoreQuestion('1 pending redaction', '0 annotations'),
      answer: 'close',
    });
    const note = 'Card 4111 1111 1111 1111, write to ann@example.org';
    await w().chooseTool('Note');
    const page = await wordBox(1, 'Page 1');
    await w().session.pointerActions([{ type: 'pointerMove', x: page.left + 20, y: page.bottom + 80 }, { type: 'pointerDown' }, { type: 'pointerUp' }]);
    const popover = "//div[@role='dialog'][@aria-label='Note']";
    await w().session.sendKeys(await find(`${popover}//textarea`), note);
    await w().session.click(await find(`${popover}//button[normalize-space()='Add']`));
    await w().until('the note on the page', `return document.querySelectorAll('[data-testid="note-icon"]').length === 1;`);
    await waitFor(
      'the note stored beside the kept region',
      () => w().reviewSessions<StoredSession>(kept),
      (found) => found.length === 1 && found[0]!.regions.length === 1 && found[0]!.annotations.some((a) => a.text === note),
    );
    // On disk the session is sealed: neither the card number nor the address can be read there.
    const files = sessionFiles();
    expect(files.length).toBeGreaterThan(0);
    for (const file of files) {
      expect(file.text.startsWith('veskar-sealed-session/1 '), file.name).toBe(true);
      for (const value of ['4111', 'ann@example.org', 'kept.pdf']) expect(file.text, file.name).not.toContain(value);
    }
    await w().crash(run);
    window = undefined;
    step('crashed');

    // Started again after the crash, all of it is offered, and Restore brings it back.
    await start('keep-crashed');
    expect(await openAnswering(kept, 'kept.pdf', 'click Restore')).toMatchObject({
      text: restoreQuestion('1 pending redaction', '1 annotation'),
      answer: 'click Restore',
    });
    await w().until(
      'the region and the note back',
      `return document.querySelectorAll('[data-testid="pending-region"]').length === 1 && document.querySelectorAll('[data-testid="note-icon"]').length === 1;`,
    );
    await w().close(run);
    window = undefined;

    // Discard ends it.
    await start('keep-discarded');
    expect(await openAnswering(kept, 'kept.pdf', 'click Discard')).toMatchObject({ answer: 'click Discard' });
    await waitFor(
      'the session gone',
      () => w().reviewSessions<StoredSession>(kept),
      (found) => found.length === 0,
    );
    await w().close(run);
    window = undefined;
    step('restore question');
  });

  it('restores a session onto its file saved again with the same pages, and keeps it under the new bytes', async () => {
    const letter = makePdf(dir, 2, 'resaved.pdf');
    await start('keep-resave');
    await w().openDocument(letter, 'resaved.pdf');
    await markRegion(1, 'Page 1', 1);
    await waitFor(
      'its session',
      () => w().reviewSessions<StoredSession>(letter),
      (found) => found.length === 1 && found[0]!.regions.length === 1,
    );
    await w().close(run);
    window = undefined;

    // Saved again by another program with its objects in streams: other bytes, the same pages and text.
    const before = readFileSync(letter);
    execFileSync('qpdf', ['--object-streams=generate', letter, `${letter}.new`]);
    renameSync(`${letter}.new`, letter);
    const after = readFileSync(letter);
    expect(after.equals(before)).toBe(false);
    expect(pdftext(letter)).toBe(execFileSync('pdftotext', ['-', '-'], { input: before, encoding: 'utf8' }));

    await start('keep-resaved');
    expect(await openAnswering(letter, 'resaved.pdf', 'click Restore onto the changed file')).toMatchObject({
      kind: 'message',
      title: 'Review session',
      text:
        'A saved review session exists for this file, but the file has changed since. Its pages and page sizes are the same as they were: ' +
        'restore the session onto the changed file? (1 pending redaction, 0 annotations, 0 placed signatures)',
      buttons: ['Restore onto the changed file', 'Discard'],
    });
    await w().until(
      'the region back, and the word to check it',
      `return document.querySelectorAll('[data-testid="pending-region"]').length === 1 &&
        document.body.innerText.includes('The review session was restored onto a changed file');`,
    );
    // The work now belongs to the file as it is: one session, under the new bytes' digest.
    const digest = createHash('sha256').update(after).digest('hex');
    await waitFor(
      'the session under the new bytes',
      () => w().reviewSessions<StoredSession>(letter),
      (found) => found.length === 1 && found[0]!.sourceHash === digest && found[0]!.regions.length === 1,
    );
    expect(sessionFiles().map((f) => f.name)).toContain(`${digest}.json`);
    expect(sessionFiles().map((f) => f.name)).not.toContain(`${createHash('sha256').update(before).digest('hex')}.json`);
    step('restored onto the re-saved file');
  });

  it('applies typed form values, after asking, before Save and before Apply & verify', async () => {
    await start('keep-form');
    const form = join(dir, 'claim.pdf');
    writeFileSync(form, await claimForm());
    await w().openDocument(form, 'claim.pdf');
    await w().menu('panel_form');
    const field = "//aside[@aria-label='Form fields']//input[@aria-label='name']";
    const typeName = async (value: string) => {
      await w().until(
        'the name field ready',
        `return document.querySelector('aside[aria-label="Form fields"] input[aria-label="name"]:not(:disabled)') !== null;`,
      );
      await w().choose('the typed name', 'aside[aria-label="Form fields"] input[aria-label="name"]', value);
    };
    await typeName('Ann Example');
    // Typed and not applied: the tab has unsaved work.
    await w().until('the tab marked unsaved', `return ${ACTIVE_TAB} === 'claim.pdf (unsaved edits)';`);

    const before = w().shown().length;
    w().answerNext('click Apply', 'save');
    w().pressShortcut('ctrl+s');
    expect(await w().nextShown(before)).toMatchObject({
      kind: 'message',
      title: 'Form fields',
      text: '1 form value(s) you typed have not been applied to the document yet: name. Apply them first?',
    });
    const saved = join(dir, 'claim.edited.pdf');
    await waitFor('the saved copy', () => existsSync(saved) && fieldValues(saved)['name'] === 'Ann Example');
    await w().until('the saved copy in front', `return ${ACTIVE_TAB}.startsWith('claim.edited.pdf');`);
    expect(
      await w().session.execute<string>(
        `return document.evaluate(${JSON.stringify(field)}, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.value ?? '';`,
      ),
    ).toBe('Ann Example');
    step('saved with the value');

    await typeName('Bob Builder');
    await markRegion(1, 'Zed Quill', 1);
    const redacted = join(dir, 'claim.redacted.pdf');
    const asked = w().shown().length;
    w().answerNext('click Apply', `save ${redacted}`);
    await w().applyAndVerify();
    expect(await w().nextShown(asked)).toMatchObject({ kind: 'message', title: 'Form fields' });
    await w().until('the redacted form in front with its result', `return ${ACTIVE_TAB} === 'claim.redacted.pdf' && ${RESULT_SHOWN};`);
    expect(fieldValues(redacted)['name']).toBe('Bob Builder');
    expect(pdftext(redacted)).not.toContain('Zed Quill');
    step('redacted with the value');
  });

  it('asks before rotating a page of a signed document, and a No changes nothing', async () => {
    const signed = join(dir, 'signed.pdf');
    writeFileSync(signed, await signedPdf(['Signed agreement']));
    await w().openDocument(signed, 'signed.pdf');
    await w().until('its pages', `return document.querySelector('[data-page-box="1"] .textLayer span') !== null;`);
    const consent =
      'This document is already digitally signed (Approval). Saving any change rewrites the whole file, which invalidates that signature \u2014 the document would still open, but it would no longer verify.\n\nMake this change anyway?';
    for (const [answer, tab] of [
      ['click Cancel', 'signed.pdf'],
      ['click OK', 'signed.pdf (unsaved edits)'],
    ] as const) {
      const before = w().shown().length;
      w().answerNext(answer);
      await w().menu('page_rotate_right');
      expect(await w().nextShown(before)).toMatchObject({ kind: 'message', text: consent, answer });
      await w().until(`the tab as "${tab}"`, `return ${ACTIVE_TAB} === ${JSON.stringify(tab)};`);
    }
    step('signed rotate');
  });
});
