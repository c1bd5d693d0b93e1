// The interface in the real program's window with its real core: the byte
// channel, the embedded assets, the shell's native dialogs and the keyring,
// judged on disk and by independent tools (sha256 here, secret-tool).
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ProgramWindow, workDir } from './window';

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

  it('shows the interface from its own origin, driven because the test build was asked to', async () => {
    expect(await window.session.url()).toBe('app://localhost/index.html');
    expect(await window.session.execute<boolean>('return navigator.webdriver')).toBe(true);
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
      const picked = await window.veskar.invoke('pick_open_path', { filters: [] });
      const answer = await window.veskar.invoke('read_file_bytes', { path: picked });
      const bytes = answer instanceof ArrayBuffer ? new Uint8Array(answer) : answer;
      return { picked, size: bytes.byteLength, sha: await pageSha256(bytes), isBytes: bytes instanceof Uint8Array };`,
    );
    expect(window.shown().at(-1)).toMatchObject({ kind: 'file', action: 'open', answer: `open ${path}` });
    expect(read.picked).toBe(path);
    expect(read.isBytes).toBe(true);
    expect(read.size).toBe(bytes.length);
    expect(read.sha).toBe(sha256(bytes));
  });

  it('shows the shell’s native message box and answers with the button clicked or null when closed', async () => {
    for (const [answer, expected] of [
      ['click Discard', 'Discard'],
      ['close', null],
    ] as const) {
      window.answerNext(answer);
      const result = await window.session.run<string | null>(
        `return window.veskar.invoke('plugin:dialog|message',
           { message: 'Discard changes?', title: 'Veskar', kind: 'warning', buttons: ['Keep', 'Discard'] });`,
      );
      expect(result).toBe(expected);
      expect(window.shown().at(-1)).toEqual({
        kind: 'message',
        type: 'warning',
        title: 'Veskar',
        text: 'Discard changes?',
        buttons: ['Keep', 'Discard'],
        answer,
      });
    }
  });

  it('removes a seal key the core created from the keyring', async () => {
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
    const removed = await window.session.run<{ seal_key_removed: boolean; pades_key_removed: boolean }>(
      `return window.veskar.invoke('remove_signing_keys', {});`,
    );
    expect(removed.seal_key_removed).toBe(true);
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
    expect(policyViolations(window)).toEqual([expect.stringContaining("Refused to execute a script")]);
  });
});
