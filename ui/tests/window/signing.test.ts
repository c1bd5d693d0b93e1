// Forms, Bates numbering and certificate signing in the real window with the
// real core. A form made at test time is filled through the "Form fields"
// panel, flattened and saved; Bates numbers are stamped on three pages, one
// of them turned; the saved files are judged by pdftotext and qpdf. An ink
// stroke and a placed signature are carried through every page operation in
// turn. Then a certificate bundle with its key, made by openssl at test time,
// is pasted into the "Sign document" panel, the key lands in the private
// keyring and nowhere on disk,
// and a copy is signed with a time-stamp from OpenSSL's own responder on
// 127.0.0.1. The signed file is judged by pdfsig, qpdf and openssl, and by the
// window's own check of it; signing it again is refused by the core. The
// program started again signs with the identity kept, which is then removed.
import { execFile, execFileSync, spawnSync } from 'node:child_process';
import { existsSync, lstatSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { beginText, endText, moveText, PDFDocument, setFontAndSize, showText, StandardFonts } from 'pdf-lib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { formPdf } from '../../src/forms/testPdfs';
import { numberedPdf } from '../../src/pages/testPdfs';
import { selfSignedCertificate, SIGNER_EXTENSIONS } from '../../src/signing/testCertificates';
import { makePdf, ProgramWindow, required, workDir } from './window';

const run = promisify(execFile);

// A time-stamp authority on 127.0.0.1: every POST is a query answered by
// "openssl ts -reply" with a certificate made for it.
async function loopbackTsa(dir: string): Promise<{ url: string; server: Server; answered: () => number }> {
  const tsa = selfSignedCertificate(dir, 'tsa', '/CN=Test TSA', ['extendedKeyUsage=critical,timeStamping', 'keyUsage=critical,digitalSignature']);
  const config = join(dir, 'ts.cnf');
  writeFileSync(join(dir, 'serial'), '01\n');
  writeFileSync(
    config,
    `[tsa]\ndefault_tsa = tsa1\n[tsa1]\nserial = ${join(dir, 'serial')}\nsigner_digest = sha256\n` +
      'default_policy = 1.3.6.1.4.1.99999.1\ndigests = sha256\ness_cert_id_alg = sha256\n',
  );
  let answered = 0;
  const server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on('data', (c: Buffer) => chunks.push(c));
    request.on('end', () => {
      const query = join(dir, `query-${answered}.tsq`);
      const reply = join(dir, `reply-${answered}.tsr`);
      writeFileSync(query, Buffer.concat(chunks));
      run('openssl', ['ts', '-reply', '-queryfile', query, '-signer', tsa.cert, '-inkey', tsa.key, '-config', config, '-out', reply]).then(
        () => {
          answered += 1;
          response.writeHead(200, { 'Content-Type': 'application/timestamp-reply' }).end(readFileSync(reply));
        },
        (e: unknown) => response.writeHead(500).end(String(e)),
      );
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/tsa`, server, answered: () => answered };
}

// The DER signature a signed PDF carries: the hex string between its two signed ranges.
function signatureDer(pdf: Buffer): Buffer {
  const range = /\/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]/.exec(pdf.toString('latin1'));
  if (range === null) throw new Error('no /ByteRange in the signed file');
  const hex = pdf
    .subarray(Number(range[2]), Number(range[3]))
    .toString('latin1')
    .replace(/[<>\s]/g, '');
  return Buffer.from(hex.replace(/(00)+$/, ''), 'hex');
}

// Every regular file under |dir|, with its folder.
function filesUnder(dir: string): Array<{ path: string; folder: string }> {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return filesUnder(path);
    return e.isFile() ? [{ path, folder: dir }] : [];
  });
}

// The four plain kinds of field, with a check box and radio buttons that
// draw their "on" states as words and their "off" states as nothing:
// pdftotext then reads which of them a flattened page shows, as it reads the
// text field's value and the dropdown's choice.
async function wordedForm(): Promise<Uint8Array> {
  const doc = await PDFDocument.load(await formPdf({ kinds: ['text', 'checkbox', 'dropdown', 'radio'], multiline: true }));
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const drawn = (word: string) =>
    doc.context.register(
      doc.context.formXObject(word === '' ? [] : [beginText(), setFontAndSize('F', 4), moveText(1, 8), showText(font.encodeText(word)), endText()], {
        BBox: [0, 0, 20, 20],
        Resources: { Font: { F: font.ref } },
      }),
    );
  const form = doc.getForm();
  const worded = [
    { widgets: form.getCheckBox('agree').acroField.getWidgets(), words: ['agree-on'] },
    { widgets: form.getRadioGroup('size').acroField.getWidgets(), words: ['size-S', 'size-M'] },
  ];
  for (const { widgets, words } of worded)
    widgets.forEach((widget, i) => {
      const on = widget.getOnValue()!.decodeText();
      widget.setNormalAppearance(doc.context.obj({ [on]: drawn(words[i]!), Off: drawn('') }));
    });
  return doc.save({ updateFieldAppearances: false });
}

const pdftext = (path: string) => execFileSync('pdftotext', [path, '-'], { encoding: 'utf8' });

// The subtypes of each page's annotations, as qpdf reads the file.
function annotsOf(path: string): string[][] {
  const json = JSON.parse(execFileSync('qpdf', ['--json=2', '--json-key=pages', '--json-key=qpdf', path], { encoding: 'utf8' })) as {
    pages: Array<{ object: string }>;
    qpdf: [unknown, Record<string, { value?: Record<string, unknown> }>];
  };
  const value = (ref: unknown) => json.qpdf[1][`obj:${String(ref)}`]?.value ?? {};
  return json.pages.map((p) => ((value(p.object)['/Annots'] as string[] | undefined) ?? []).map((a) => String(value(a)['/Subtype'])).sort());
}

type Word = { text: string; xMin: number; yMin: number; xMax: number; yMax: number };

// The words of each page as pdftotext places them on the displayed page:
// from its top left, with the page's rotation applied.
function wordBoxes(path: string): Word[][] {
  const html = execFileSync('pdftotext', ['-bbox', path, '-'], { encoding: 'utf8' });
  return html
    .split('<page ')
    .slice(1)
    .map((page) =>
      [...page.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({
        text: m[5]!,
        xMin: Number(m[1]),
        yMin: Number(m[2]),
        xMax: Number(m[3]),
        yMax: Number(m[4]),
      })),
    );
}

// The imported certificate chain: its certificates only, private to the user like every file the program keeps.
const CHAIN_FILE = 'veskar-signing-cert-chain.pem';
const modeOf = (path: string) => (lstatSync(path).mode & 0o777).toString(8);
const PANEL_TEXT = `document.querySelector('aside[aria-label="Sign document"]')?.innerText ?? ''`;
const ACTIVE_TAB = `document.querySelector('[role=tab][aria-selected=true]')?.getAttribute('aria-label') ?? ''`;
const step = (name: string) => console.log(`signing journey: ${name}`);

describe('forms, Bates numbering and certificate signing in the real window', () => {
  let window: ProgramWindow;
  let tsa: Awaited<ReturnType<typeof loopbackTsa>>;
  // The signer's own files lie outside the private home, where the key must never appear.
  const outside = mkdtempSync(join(tmpdir(), 'veskar-signer-'));
  beforeAll(async () => {
    tsa = await loopbackTsa(outside);
    window = await ProgramWindow.open();
  });
  afterAll(async () => {
    await window?.close('signing');
    tsa?.server.close();
    rmSync(outside, { recursive: true, force: true });
  });

  const find = (xpath: string) => window.session.find('xpath', xpath);
  // applyBates presses the open Bates dialog's Apply once it is ready: while
  // the document's pages are still read (right after an edit) or other work
  // runs, the button says so and is held. Pressed ready, the dialog closes.
  const applyBates = async () => {
    const dialog = "//div[@role='dialog'][@id='bates']";
    await window.until<string>(
      'Apply numbering to be ready',
      `const d = document.getElementById('bates');
       const apply = d === null ? null : [...d.querySelectorAll('button')].at(-1);
       return apply == null ? '' : [apply.textContent, apply.disabled, apply.getAttribute('aria-busy'), d.innerText.includes('Will stamp')].join('|');`,
      (t) => t === 'Apply numbering|false|false|true',
    );
    await window.session.click(await find(`${dialog}//button[normalize-space()='Apply numbering']`));
    await window.until('the Bates dialog to close', `return document.getElementById('bates') === null;`);
  };
  const panel = "//aside[@aria-label='Sign document']";
  const panelText = () => window.session.execute<string>(`return ${PANEL_TEXT};`);
  const openMenu = (action: string) => window.session.run(`await window.veskar.invoke('plugin:event|emit', { event: 'menu', payload: args[0] });`, [action]);
  // Pastes PEM text into a text area: inserted at the caret as an edit of the
  // user's, one input event. Focus and insertion share one script, so nothing
  // the page does on a loaded machine can come between them; the paste is
  // made again until the area holds exactly the text.
  const pastePem = async (label: string, text: string) => {
    const xpath = `${panel}//label[contains(., '${label}')]/textarea`;
    await window.until<boolean>(
      `the ${label} text`,
      `const area = document.evaluate(${JSON.stringify(xpath)}, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
       if (area === null) return false;
       if (area.value === ${JSON.stringify(text)}) return true;
       area.focus();
       area.select();
       document.execCommand('insertText', false, ${JSON.stringify(text)});
       return false;`,
    );
  };

  // Opens |path| from the menu and waits for its background check to end: the
  // document stays in front, and a check short of "Safe to Send" gets a tab
  // of its own behind it.
  const openDocument = async (path: string, name: string) => {
    window.answerNext(`open ${path}`);
    await openMenu('open');
    await window.until<{ tab: string; look: string }>(
      `${name} to open and its check to end`,
      `return { tab: ${ACTIVE_TAB}, look: document.querySelector('[data-testid=editor-check-banner]')?.dataset.look ?? '' };`,
      (s) => s.tab === name && s.look !== '' && s.look !== 'running',
    );
  };
  // Saves the shown document where the save dialog offers it, "{stem}.edited.pdf";
  // the tab goes on with that file, its edits still to undo but none unsaved.
  const saveShown = async (name: string) => {
    window.answerNext('save');
    window.pressShortcut('ctrl+s');
    await window.until(`${name} to be saved`, `return ${ACTIVE_TAB};`, (tab) => tab === name);
  };
  // Panels stay open from one document to the next: the menu item toggles one only when it is closed.
  const showPanel = async (name: string, item: string) => {
    if (!(await window.session.execute<boolean>(`return document.querySelector('aside[aria-label="${name}"]') !== null;`))) await openMenu(item);
  };
  const tool = (name: string) => window.chooseTool(name);
  const clickRow = (page: number, count: number, button: string) => window.clickPageButton(page, count, button);
  // Chosen as the select's change would choose it (clicking an option opens
  // the native list); resolves once the panel shows the choice.
  const choose = (label: string, value: string) =>
    window.choose(`${label} to show ${value}`, `aside[aria-label="Form fields"] select[aria-label="${label}"]`, value);

  it('fills a form through the Form fields panel, flattens it into the page and saves it', async () => {
    const dir = workDir('form-');
    const source = join(dir, 'application.pdf');
    writeFileSync(source, await wordedForm());
    await openDocument(source, 'application.pdf');
    await openMenu('panel_form');
    const form = "//aside[@aria-label='Form fields']";
    // Read, and ready for input: the panel's fields are disabled while the window works.
    await window.until<string>(
      "the form's fields",
      `const panel = document.querySelector('aside[aria-label="Form fields"]');
       return panel?.querySelector('input:disabled, select:disabled') ? 'busy' : panel?.querySelector('h2')?.textContent;`,
      (t) => t === 'Form fields (5)',
    );

    await window.session.sendKeys(await find(`${form}//input[@aria-label='name']`), 'Ann Example');
    // The multi-line field takes its line breaks as typed, with Enter.
    await window.session.sendKeys(await find(`${form}//textarea[@aria-label='notes']`), 'First line\uE007Second line');
    expect(await window.session.execute<string>(`return document.querySelector('aside[aria-label="Form fields"] textarea[aria-label="notes"]').value;`)).toBe(
      'First line\nSecond line',
    );
    await window.session.click(await find(`${form}//input[@aria-label='agree']`));
    await choose('colour', 'Red');
    await choose('size', 'M');
    await window.session.click(await find(`${form}//label[contains(., 'Flatten')]/input`));
    await window.session.click(await find(`${form}//button[normalize-space()='Apply']`));
    await window.until<string>('the flattened form', `return document.querySelector('aside[aria-label="Form fields"]')?.innerText ?? '';`, (t) =>
      t.includes('No AcroForm fields in this document.'),
    );
    await saveShown('application.edited.pdf');

    const saved = join(dir, 'application.edited.pdf');
    const text = pdftext(saved);
    for (const value of ['Ann Example', 'Red', 'agree-on', 'size-M']) expect(text).toContain(value);
    expect(text).toMatch(/First line\s*\n\s*Second line/);
    // The dropdown's earlier choice and the radio button left off are not drawn.
    expect(text).not.toMatch(/Green|size-S/);
    const json = JSON.parse(execFileSync('qpdf', ['--json=2', '--json-key=acroform', '--json-key=qpdf', saved], { encoding: 'utf8' })) as {
      acroform: { fields: unknown[] };
      qpdf: [unknown, Record<string, unknown>];
    };
    expect(json.acroform.fields).toEqual([]);
    const objects = JSON.stringify(json.qpdf[1]);
    expect(objects).not.toContain('"/Widget"');
    expect(objects).not.toContain('"/FT"');
  });

  it('stamps Bates numbers at the bottom right of each page as the reader sees it, a turned page too', async () => {
    const dir = workDir('bates-');
    const source = join(dir, 'exhibits.pdf');
    execFileSync('qpdf', [makePdf(dir, 3, 'unturned.pdf'), '--rotate=+90:2', source]);
    await openDocument(source, 'exhibits.pdf');
    await window.chooseMenuItem('Bates numbering\u2026');
    const dialog = "//div[@role='dialog'][@id='bates']";
    await window.session.sendKeys(await find(`${dialog}//input[@placeholder='e.g. SMITH']`), 'ABC');
    await window.until<string>('the run to stamp', `return document.getElementById('bates')?.innerText ?? '';`, (t) =>
      t.includes('Will stamp ABC000001 \u2013 ABC000003 across 3 pages.'),
    );
    await applyBates();
    await window.until<string>('the stamps in the page text', `return document.querySelector('.textLayer[data-page="1"]')?.textContent ?? '';`, (t) =>
      t.includes('ABC000001'),
    );
    await saveShown('exhibits.edited.pdf');

    const margin = 36;
    const pages = wordBoxes(join(dir, 'exhibits.edited.pdf'));
    expect(pages).toHaveLength(3);
    pages.forEach((words, i) => {
      // The unturned pages are A4 portrait; the turned one is shown landscape.
      const [width, height] = i === 1 ? [842, 595] : [595, 842];
      const label = words.find((w) => w.text.startsWith('ABC'));
      expect(label?.text).toBe(`ABC00000${i + 1}`);
      const box = label!;
      // Upright for the reader, its right edge on the margin and its baseline
      // on the bottom margin (below it only the descent of the font).
      expect(box.xMax - box.xMin).toBeGreaterThan(box.yMax - box.yMin);
      expect(Math.abs(width - margin - box.xMax)).toBeLessThan(1);
      expect(height - margin - box.yMax).toBeGreaterThan(-3);
      expect(height - margin - box.yMax).toBeLessThan(1);
    });
  });

  it('carries an ink stroke and a placed signature through every page operation exactly once', async () => {
    const dir = workDir('carry-');
    const source = join(dir, 'carry.pdf');
    writeFileSync(source, await numberedPdf(3, { fields: { name: 2 } }));
    const extra = makePdf(dir, 1, 'extra.pdf');
    await openDocument(source, 'carry.pdf');
    // Page 1 as the canvas draws it from a file without annotations: the oracle for a reopened one.
    // Asked again until it holds: a menu item is not taken while the window works.
    const canvasOf = (page: number) =>
      window.until<string>(
        `page ${page} drawn at actual size`,
        `const c = document.querySelector('canvas[data-page="${page}"]');
         if (c?.dataset.rendered === '1') return c.toDataURL();
         window.veskar.invoke('plugin:event|emit', { event: 'menu', payload: 'zoom_actual' });
         return '';`,
      );
    const unmarked = await canvasOf(1);
    // A PDF point of the 300 × 400 page 1 on screen (its top is in view as it opens).
    const at = async () => {
      const box = await window.session.execute<{ left: number; top: number; width: number }>(
        `const r = document.querySelector('[data-page-box="1"]').getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width };`,
      );
      const z = box.width / 300;
      return (x: number, y: number) => ({ x: Math.round(box.left + x * z), y: Math.round(box.top + (400 - y) * z) });
    };
    // The overlay's strokes on each page box drawn: one, on |page|, after every step.
    const strokes = `return [...document.querySelectorAll('[data-page-box]')].map((b) => [b.dataset.pageBox, b.querySelectorAll('polyline[stroke-linejoin="round"]').length]).filter(([, n]) => n > 0);`;
    const oneStrokeOn = (page: number, after: string) =>
      window.until<Array<[string, number]>>(
        `the stroke on page ${page} after ${after}`,
        strokes,
        (found) => JSON.stringify(found) === JSON.stringify([[String(page), 1]]),
      );
    const placedCount = `return document.querySelectorAll('[data-testid="placed-signature"]').length;`;

    step('carry: ink and signature');
    await tool('Ink');
    let point = await at();
    await window.session.pointerActions([
      { type: 'pointerMove', ...point(40, 340) },
      { type: 'pointerDown' },
      { type: 'pointerMove', ...point(80, 355) },
      { type: 'pointerMove', ...point(120, 370) },
      { type: 'pointerUp' },
    ]);
    await oneStrokeOn(1, 'drawing it');
    await tool('Sign');
    await window.session.sendKeys(await find("//input[@aria-label='Typed signature']"), 'Jane Q Signer');
    await window.session.click(await find("//section[@aria-label='Visible signatures']//button[normalize-space()='Create']"));
    await window.until('the signature armed', `return document.body.innerText.includes('Click the page to place it.');`);
    point = await at();
    await window.session.pointerActions([{ type: 'pointerMove', ...point(60, 300) }, { type: 'pointerDown' }, { type: 'pointerUp' }]);
    await window.until<number>('the placed signature', placedCount, (n) => n === 1);

    step('carry: rotate another page, remove the signature, save');
    await showPanel('Pages', 'panel_thumbnails');
    await clickRow(2, 3, 'Rotate right');
    await window.until('the rotated-page notice', `return document.body.innerText.includes('Page 2 is now rotated.');`);
    await oneStrokeOn(1, 'the rotation');
    expect(await window.session.execute<number>(placedCount)).toBe(1);
    await window.clickStill('the handle removing the signature', "//button[@aria-label='Remove placed signature Jane Q Signer']");
    await window.until<number>('the signature removed', placedCount, (n) => n === 0);
    await saveShown('carry.edited.pdf');
    const first = join(dir, 'carry.edited.pdf');
    expect(pdftext(first)).not.toContain('Signer');
    expect(annotsOf(first)).toEqual([['/Ink'], [], ['/Widget']]);

    step('carry: insert, move, delete, merge, form, Bates');
    await clickRow(1, 3, 'Insert blank page after');
    await oneStrokeOn(1, 'inserting a page');
    await clickRow(1, 4, 'Move down');
    await oneStrokeOn(2, 'moving its page down');
    await clickRow(1, 4, 'Delete page');
    await oneStrokeOn(1, 'deleting the blank page');
    window.answerNext(`open ${extra}`);
    await window.session.click(await find("//aside[@aria-label='Pages']//button[normalize-space()='Merge PDF\u2026']"));
    await window.until('the merged page', `return document.body.innerText.includes(' of 4');`);
    await oneStrokeOn(1, 'the merge');
    await showPanel('Form fields', 'panel_form');
    await window.until<string>(
      "the form's field",
      `const panel = document.querySelector('aside[aria-label="Form fields"]');
       return panel?.querySelector('input:disabled') ? 'busy' : panel?.querySelector('h2')?.textContent;`,
      (t) => t === 'Form fields (1)',
    );
    await window.session.sendKeys(await find("//aside[@aria-label='Form fields']//input[@aria-label='name']"), 'Filled');
    // Filled, not flattened (the panel keeps that choice from the last form).
    const flatten = await find("//aside[@aria-label='Form fields']//label[contains(., 'Flatten')]/input");
    if (await window.session.execute<boolean>('return arguments[0].checked;', [flatten])) await window.session.click(flatten);
    await window.session.click(await find("//aside[@aria-label='Form fields']//button[normalize-space()='Apply']"));
    await window.until(
      'the form applied',
      `return document.querySelector('aside[aria-label="Form fields"] input[aria-label="name"]:not(:disabled)')?.value === 'Filled' && !document.querySelector('aside[aria-label="Form fields"] [role=status]');`,
    );
    await oneStrokeOn(1, 'the form');
    await window.chooseMenuItem('Bates numbering\u2026');
    await applyBates();
    await window.until('the stamps in the page text', `return document.querySelector('.textLayer[data-page="1"]')?.textContent.includes('000001') === true;`);
    await oneStrokeOn(1, 'the Bates stamps');
    await saveShown('carry.edited.edited.pdf');
    const last = join(dir, 'carry.edited.edited.pdf');
    expect(annotsOf(last)).toEqual([['/Ink'], [], ['/Widget'], []]);
    expect(pdftext(last)).toMatch(/Filled[\s\S]*000004/);

    step('carry: reopened, each drawn once');
    await openDocument(first, 'carry.edited.pdf');
    await oneStrokeOn(1, 'reopening');
    // The canvas leaves the program's own annotation to the overlay: page 1 draws as it did without one.
    expect(await canvasOf(1)).toBe(unmarked);
    await tool('Cursor');
    await window.clickStill('the handle deleting the drawing', "//button[@aria-label='Delete drawing']");
    await window.until<Array<[string, number]>>('the stroke gone', strokes, (found) => found.length === 0);
    expect(await canvasOf(1)).toBe(unmarked);
  });

  it('imports a certificate into the keyring, signs with a loopback time-stamp, and refuses to sign the signed copy', async () => {
    const home = required('HOME');
    const dir = workDir('sign-');
    const source = makePdf(dir, 1, 'Report.PDF');
    const signer = selfSignedCertificate(outside, 'signer', '/CN=Test Signer', SIGNER_EXTENSIONS);
    const keyText = readFileSync(signer.key, 'utf8');
    expect(keyText).toContain('-----BEGIN PRIVATE KEY-----');

    await openDocument(source, 'Report.PDF');
    await openMenu('sign_pades');
    await window.until('the signing panel', `return ${PANEL_TEXT};`);

    step('import');
    // The bundle most tools export: the certificate with its key, pasted whole.
    await pastePem('Certificate chain (PEM)', readFileSync(signer.cert, 'utf8') + keyText);
    await pastePem('Private key (PKCS#8 PEM)', keyText);
    await window.session.click(await find(`${panel}//button[normalize-space()='Import certificate']`));
    const imported = await window.until<string>('the imported identity', `return document.body.innerText;`, (t) => /Signing as|Could not import/.test(t));
    expect(imported).toContain('Signing as Test Signer \u00b7 Ecdsa(Secp256r1)');
    expect(imported).toContain('The certificate text also held a private key (PRIVATE KEY); it was left out');
    // Nothing in the page holds the key's text any more.
    expect(
      await window.session.execute<number>(`return [...document.querySelectorAll('textarea, input')].filter((e) => e.value.includes('PRIVATE KEY')).length;`),
    ).toBe(0);
    const stored = spawnSync('secret-tool', ['lookup', 'service', 'app.veskar.pades-signing-key', 'account', 'default'], { encoding: 'utf8' });
    expect(stored.stdout.trim()).toBe(keyText.trim());

    step('sign');
    await window.session.click(await find(`${panel}//label[contains(., 'Add a trusted timestamp')]/input`));
    const urlField = await find(`${panel}//label[contains(., 'Timestamp server URL')]/input`);
    const preset = await window.session.execute<string>(`return arguments[0].value;`, [urlField]);
    await window.session.sendKeys(urlField, '\uE003'.repeat(preset.length) + tsa.url);
    expect(await window.session.execute<string>(`return arguments[0].value;`, [urlField])).toBe(tsa.url);
    const output = join(dir, 'Report.signed.pdf');
    const dialogs = window.shown().length;
    window.answerNext(`save ${output}`);
    await window.session.click(await find(`${panel}//button[normalize-space()='Sign & save\u2026']`));
    expect((await window.nextShown(dialogs)).offered).toMatch(/Report\.signed\.pdf$/);
    const result = await window.until<string>(
      'the signing result',
      `return document.querySelector('aside[aria-label="Sign document"] [role=status]')?.innerText ?? document.body.innerText.match(/Signing failed.*/)?.[0] ?? '';`,
    );
    expect(result).toContain(`Saved to ${output}`);
    expect(result).toContain('Timestamped');
    expect(tsa.answered()).toBe(1);

    const pdfsig = spawnSync('pdfsig', [output], { encoding: 'utf8' });
    expect(pdfsig.stdout).toContain('Signature is Valid.');
    expect(pdfsig.stdout).toMatch(/Signer Certificate Common Name: Test Signer/);
    execFileSync('qpdf', ['--check', output], { stdio: 'pipe' });
    const der = join(outside, 'signature.der');
    writeFileSync(der, signatureDer(readFileSync(output)));
    const cms = execFileSync('openssl', ['cms', '-cmsout', '-print', '-inform', 'DER', '-in', der], { encoding: 'utf8' });
    expect(cms).toContain('id-smime-aa-timeStampToken');

    step('check');
    // The window's check of a file reports the core's verdict on its signature.
    window.answerNext(`open ${output}`);
    await window.menu('verify');
    const checked = await window.until<string>('the check of the signed copy', `return document.querySelector('[role=dialog]')?.innerText ?? '';`, (t) =>
      t.includes('Digital signature'),
    );
    expect(checked).toContain('content verified \u2713');
    expect(checked).toContain('Signer: Test Signer \u2014 as read from the certificate');
    expect(checked).toContain('RFC 3161 timestamp');
    expect(checked).not.toMatch(/no timestamp|no RFC 3161 timestamp is present/);
    await window.session.click(await find("//div[@role='dialog']//button[normalize-space()='Close']"));

    step('sign again');
    window.answerNext(`open ${output}`);
    await openMenu('open');
    // The file opens in Edit and stays in front; its Check, which gives no
    // result for a signed file, ends in the line above the page.
    await window.until<{ tab: string; look: string; page: boolean }>(
      'the signed copy in Edit, its Check ended',
      `return { tab: ${ACTIVE_TAB}, look: document.querySelector('[data-testid=editor-check-banner]')?.dataset.look ?? '', page: document.body.innerText.includes('Page 1 of 1') };`,
      (s) => s.tab === 'Report.signed.pdf' && s.page && s.look !== '' && s.look !== 'running',
    );
    if ((await panelText()) === '') await openMenu('sign_pades');
    // The identity imported stays for the rest of the run; the result of signing Report.PDF stays under its own tab.
    const inCopy = await window.until<string>('the signing panel', `return ${PANEL_TEXT};`, (t) => t.includes('Sign & save'));
    expect(inCopy).toContain('Signing as Test Signer');
    expect(inCopy).not.toContain('Saved to');
    const again = join(dir, 'Report.signed.signed.pdf');
    window.answerNext(`save ${again}`);
    await window.session.click(await find(`${panel}//button[normalize-space()='Sign & save\u2026']`));
    const refused = await window.until<string>('the refusal', `return document.body.innerText.match(/Signing failed: .*/)?.[0] ?? '';`);
    expect(refused).toMatch(/^Signing failed: this document already carries a digital signature/);
    expect(tsa.answered()).toBe(1);
    expect(existsSync(again)).toBe(false);

    step('files');
    // The key is in the keyring only; what the program keeps in its own
    // folders is private to the user.
    const written = filesUnder(home);
    expect(written.filter((f) => readFileSync(f.path).includes('PRIVATE KEY')).map((f) => f.path)).toEqual([]);
    const state = join(home, '.veskar');
    const config = join(home, '.config', 'app.veskar');
    const kept = [...(existsSync(state) ? filesUnder(state) : []), ...filesUnder(config)];
    expect(kept.map((f) => f.path)).toEqual(expect.arrayContaining([join(config, 'recent-files.json'), join(config, CHAIN_FILE)]));
    for (const { path, folder } of kept) expect({ path, file: modeOf(path), folder: modeOf(folder) }).toEqual({ path, file: '600', folder: '700' });

    step('restart');
    // The next run of the program offers the identity kept: nothing is pasted again.
    await window.close('signing-first-run');
    window = await ProgramWindow.open();
    await openDocument(source, 'Report.PDF');
    await showPanel('Sign document', 'sign_pades');
    const offered = await window.until<string>(
      'the kept identity',
      `return ${PANEL_TEXT};`,
      (t) => t.includes('Signing as') || t.includes('could not be read'),
    );
    expect(offered).toContain('Signing as Test Signer \u00b7 Ecdsa(Secp256r1)');
    expect(await window.session.execute<number>(`return document.querySelectorAll('aside[aria-label="Sign document"] textarea').length;`)).toBe(0);
    const second = join(dir, 'Report.second.signed.pdf');
    window.answerNext(`save ${second}`);
    await window.session.click(await find(`${panel}//button[normalize-space()='Sign & save\u2026']`));
    const secondResult = await window.until<string>(
      'the second run\u2019s signing result',
      `return document.querySelector('aside[aria-label="Sign document"] [role=status]')?.innerText ?? document.body.innerText.match(/Signing failed.*/)?.[0] ?? '';`,
    );
    expect(secondResult).toContain(`Saved to ${second}`);
    const secondSig = spawnSync('pdfsig', [second], { encoding: 'utf8' });
    expect(secondSig.stdout).toContain('Signature is Valid.');
    expect(secondSig.stdout).toMatch(/Signer Certificate Common Name: Test Signer/);

    step('remove');
    // Removed, the identity leaves the keyring and the private folder, and the panel asks for one again.
    window.answerNext('click Remove');
    await window.session.click(await find(`${panel}//button[normalize-space()='Remove identity']`));
    await window.until<string>('the import form again', `return ${PANEL_TEXT};`, (t) => t.includes('Import certificate'));
    expect(spawnSync('secret-tool', ['lookup', 'service', 'app.veskar.pades-signing-key', 'account', 'default'], { encoding: 'utf8' }).stdout).toBe('');
    expect(existsSync(join(config, CHAIN_FILE))).toBe(false);
  });
});
