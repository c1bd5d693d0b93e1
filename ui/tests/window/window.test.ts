// The interface in the real program's window with its real core: the byte
// channel, the embedded assets, the shell's native dialogs and the keyring,
// judged on disk and by independent tools (sha256 here, secret-tool).
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makePdf, ProgramWindow, workDir } from './window';

const distDir = join(import.meta.dirname, '..', '..', 'dist');

function sha256(bytes: Buffer): string {
  return createHash('sha256').update(bytes).digest('hex');
}

// The page's SHA-256 of an ArrayBuffer or typed array, as hex.
const pageSha256 = `async function pageSha256(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}`;

// The policy violations the page's console reported (the driven program
// prints its console; a violation is a security error).
function policyViolations(window: ProgramWindow): string[] {
  return window.driver.output.split('\n').filter((line) => line.includes('CONSOLE SECURITY'));
}

describe('the real window', () => {
  let window: ProgramWindow;
  beforeAll(async () => {
    window = await ProgramWindow.open();
  });
  afterAll(async () => {
    await window?.close('window');
  });

  it('opens on the start screen, served from its own origin and driven because the test build was asked to', async () => {
    expect(await window.session.url()).toBe('app://localhost/index.html');
    expect(await window.session.execute<boolean>('return navigator.webdriver')).toBe(true);
    const open = await window.session.find('xpath', "//button[normalize-space()='Open a document']");
    expect(await window.session.text(open)).toBe('Open a document');
    const artefacts = process.env['VESKAR_ARTEFACTS'];
    if (artefacts) {
      mkdirSync(artefacts, { recursive: true });
      writeFileSync(join(artefacts, 'start-screen.png'), await window.session.screenshot());
    }
  });

  it('serves the OCR model as the gzip file it is', async () => {
    const served = await window.session.run<{ type: string | null; encoding: string | null; sha: string; head: number[] }>(
      `${pageSha256}
      const response = await fetch('/ocr/eng.traineddata.gz');
      const bytes = new Uint8Array(await response.arrayBuffer());
      return { type: response.headers.get('Content-Type'), encoding: response.headers.get('Content-Encoding'),
               sha: await pageSha256(bytes), head: Array.from(bytes.subarray(0, 2)) };`,
    );
    const file = readFileSync(join(distDir, 'ocr', 'eng.traineddata.gz'));
    expect(served.head).toEqual([0x1f, 0x8b]);
    expect(served.sha).toBe(sha256(file));
    expect(served.encoding).toBeNull();
    expect(served.type).toBe('application/gzip');
  });

  it('reads a 50 MB file picked in the file chooser byte for byte', async () => {
    const dir = workDir('read-');
    const path = join(dir, 'large.bin');
    const bytes = randomBytes(50 * 1024 * 1024);
    writeFileSync(path, bytes);
    window.answerNext(`open ${path}`);
    const read = await window.session.run<{ picked: string; size: number; sha: string; isBytes: boolean }>(
      `${pageSha256}
      const { bridge } = window.__veskarTest;
      const picked = await bridge.pickOpenPath([]);
      const bytes = await bridge.readFileBytes(picked);
      return { picked, size: bytes.byteLength, sha: await pageSha256(bytes), isBytes: bytes instanceof Uint8Array };`,
    );
    expect(window.shown().at(-1)).toMatchObject({ kind: 'file', action: 'open', answer: `open ${path}` });
    expect(read.picked).toBe(path);
    expect(read.isBytes).toBe(true);
    expect(read.size).toBe(bytes.length);
    expect(read.sha).toBe(sha256(bytes));
  });

  it('opens a real PDF with pdf.js and its worker from the embedded assets', async () => {
    const pdf = makePdf(workDir('pdf-'), 3);
    const pages = Number(/^Pages:\s+(\d+)$/m.exec(execFileSync('pdfinfo', [pdf], { encoding: 'utf8' }))![1]);
    window.answerNext(`open ${pdf}`);
    const worker = readdirSync(join(distDir, 'assets')).find((name) => /^pdf\.worker.*\.mjs$/.test(name))!;
    const opened = await window.session.run<{ numPages: number; inked: number; webWorker: boolean; served: string }>(
      `${pageSha256}
      const hook = window.__veskarTest;
      const bytes = await hook.bridge.readFileBytes(await hook.bridge.pickDocumentPath());
      const { numPages, page1 } = await hook.openPdf(bytes);
      // pdf.js runs in a worker of its own, not on the page (its fallback).
      const doc = await hook.openPdfDocument(bytes);
      const webWorker = doc.loadingTask._worker._webWorker instanceof Worker;
      await doc.destroy();
      const served = await pageSha256(await (await fetch('/assets/' + args[0])).arrayBuffer());
      return { numPages, inked: page1.inked, webWorker, served };`,
      [worker],
    );
    expect(pages).toBe(3);
    expect(opened.numPages).toBe(pages);
    expect(opened.inked).toBeGreaterThan(0);
    // The worker the page may start comes from its own origin: the embedded file.
    expect(opened.webWorker).toBe(true);
    expect(opened.served).toBe(sha256(readFileSync(join(distDir, 'assets', worker))));
    expect(window.driver.output).not.toMatch(/fake worker/i);
  });

  it('opens the same bytes twice as two independent documents', async () => {
    const pdf = makePdf(workDir('twice-'), 2);
    window.answerNext(`open ${pdf}`);
    const result = await window.session.run<{ distinct: boolean; before: number; after: number; pages: number; text: string }>(
      `const hook = window.__veskarTest;
      const bytes = await hook.bridge.readFileBytes(await hook.bridge.pickDocumentPath());
      const before = bytes.byteLength;
      const first = await hook.openPdfDocument(bytes);
      const second = await hook.openPdfDocument(bytes);
      const distinct = first !== second;
      await first.destroy();
      // The second lives on when the first is gone, and the caller's bytes stay whole.
      const page = await second.getPage(2);
      const text = (await page.getTextContent()).items.map((i) => i.str).join(' ');
      const pages = second.numPages;
      await second.destroy();
      return { distinct, before, after: bytes.byteLength, pages, text };`,
    );
    expect(result.distinct).toBe(true);
    expect(result.after).toBe(result.before);
    expect(result.pages).toBe(2);
    expect(result.text).toContain('Page 2');
  });

  it('asks about unsaved edits in the shell’s native message box and maps each answer', async () => {
    const save = {
      type: 'warning',
      title: 'Unsaved changes',
      text: 'This document has edits that may not have been saved. Save before closing?',
      buttons: ['Save', 'Discard and Close', 'Cancel'],
    };
    const discard = {
      type: 'warning',
      title: 'Unsaved changes in several documents',
      text: '3 open documents have edits that may not have been saved. Save works one document at a time — Cancel, then switch to each tab and save it, or discard them all and close.',
      buttons: ['Discard All and Close', 'Cancel'],
    };
    const cases = [
      { ask: 'askSaveBeforeClose()', answer: 'click Save', box: save, result: 'save' },
      { ask: 'askSaveBeforeClose()', answer: 'click Discard and Close', box: save, result: 'discard' },
      { ask: 'askSaveBeforeClose()', answer: 'click Cancel', box: save, result: 'cancel' },
      { ask: 'askSaveBeforeClose()', answer: 'close', box: save, result: 'cancel' },
      { ask: 'askDiscardAll(3)', answer: 'click Discard All and Close', box: discard, result: true },
      { ask: 'askDiscardAll(3)', answer: 'click Cancel', box: discard, result: false },
      { ask: 'askDiscardAll(3)', answer: 'close', box: discard, result: false },
    ];
    for (const c of cases) {
      window.answerNext(c.answer);
      expect(await window.session.run(`return window.__veskarTest.dialogs.${c.ask};`), `${c.ask}, ${c.answer}`).toBe(c.result);
      expect(window.shown().at(-1)).toEqual({ kind: 'message', ...c.box, answer: c.answer });
    }
  });

  it('removes a seal key the core created from the keyring through Settings', async () => {
    const lookup = () =>
      execFileSync('secret-tool', ['search', '--all', 'service', 'app.veskar.signing-key', 'account', 'seal-v2'], {
        encoding: 'utf8',
        stdio: ['ignore', 'pipe', 'pipe'],
      });
    // A terms code is made with the install's seal key, created on first use.
    const code = await window.session.run<string | null>(
      `return window.veskar.invoke('batch_terms_mac',
         { terms: ['Jane Doe'], labels: {}, caseSensitive: false, wholeWord: true });`,
    );
    expect(code).toMatch(/^[0-9a-f]+$/);
    expect(lookup()).toContain('app.veskar.signing-key');
    // Settings… (Ctrl+, in the window's menu), the Sealing pane, the removal and its confirmation.
    window.pressShortcut('ctrl+comma');
    await window.session.run(`
      if (!document.querySelector('[role=dialog]'))
        await new Promise((resolve) => {
          const observer = new MutationObserver(() => {
            if (document.querySelector('[role=dialog]')) (observer.disconnect(), resolve());
          });
          observer.observe(document.body, { childList: true, subtree: true });
        });`);
    await window.session.click(await window.session.find('xpath', "//button[@role='tab'][normalize-space()='Sealing']"));
    // The question is the shell's own message box, not the page's.
    const shownBefore = window.shown().length;
    window.answerNext('click OK');
    await window.session.click(await window.session.find('xpath', "//button[normalize-space()='Remove signing keys from this machine']"));
    expect(await window.nextShown(shownBefore)).toMatchObject({
      kind: 'message',
      text:
        'Remove the signing keys stored on this machine?\n\n' +
        'This permanently deletes the seal-signing key and the PAdES signing key from your desktop keyring ' +
        '(Secret Service), and the signing certificate you imported from Veskar\u2019s private folder. A new seal key is generated automatically the next time you redact a ' +
        'document. If you imported a signing certificate, you will need to re-import it before signing again. ' +
        'This cannot be undone.',
      buttons: ['OK', 'Cancel'],
      answer: 'click OK',
    });
    const status = await window.until<string>(
      'the removal to be confirmed',
      `return document.querySelector('[role=dialog] [role=status]').textContent;`,
      (text) => text !== '',
    );
    expect(status).toBe('Signing keys removed from this machine.');
    expect(lookup()).not.toContain('app.veskar.signing-key');
  });

  // Last: every page load and command above ran under the policy.
  it('runs under the content security policy without a single violation', async () => {
    expect(policyViolations(window)).toEqual([]);
    // The check sees a violation when there is one: an inline script is refused.
    const refused = await window.session.run<string>(`
      const seen = new Promise((resolve) =>
        document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true }));
      const script = document.createElement('script');
      script.textContent = 'window.inlineRan = true';
      document.body.append(script);
      return seen;`);
    expect(refused).toBe('script-src-elem');
    expect(policyViolations(window)).toEqual([expect.stringContaining('Refused to execute a script')]);
  });
});
