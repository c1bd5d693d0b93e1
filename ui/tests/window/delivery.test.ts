// Apply & verify and Verify with the real core: an output made from marked
// regions, judged on disk by independent tools, then verified in the window.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { givePassword, ProgramWindow, waitFor, workDir } from './window';

const sha256 = (bytes: Buffer) => createHash('sha256').update(bytes).digest('hex');

// One page: a name to remove above a line to keep.
function makePdf(dir: string): string {
  const ps = join(dir, 'letter.ps');
  const pdf = join(dir, 'letter.pdf');
  writeFileSync(ps, '%!PS\n/Helvetica findfont 24 scalefont setfont\n72 700 moveto (Jane Doe) show\n72 600 moveto (Keep this line) show\nshowpage\n');
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${pdf}`, ps]);
  return pdf;
}

// Resolves once |path| exists: the core publishes a file whole, by renaming it into place.
const appears = (path: string) => waitFor(`${path} to be written`, () => existsSync(path));

// Verify from the start screen; answers the dialog's title and its seal row.
async function verifyInWindow(window: ProgramWindow, path: string, certificate?: string): Promise<{ title: string; seal: string; text: string }> {
  window.answerNext(`open ${path}`);
  await window.session.click(await window.session.find('xpath', "//button[normalize-space()='Verify a redacted PDF →']"));
  await window.until('the Verify dialog', `return document.querySelector('[role=dialog]') !== null;`);
  const seen = await window.session.execute<{ title: string; seal: string; text: string }>(`
    const dialog = document.querySelector('[role=dialog]');
    const title = document.getElementById(dialog.getAttribute('aria-labelledby')).textContent;
    const label = [...dialog.querySelectorAll('span')].find((s) => s.textContent === 'Tamper-evidence seal');
    return { title, seal: label ? label.nextElementSibling.textContent : '', text: dialog.textContent };`);
  if (certificate !== undefined) {
    window.answerNext(`save ${certificate}`);
    await window.session.click(await window.session.find('xpath', "//div[@role='dialog']//button[normalize-space()='Save certificate (PDF)']"));
    await appears(certificate);
  }
  await window.session.click(await window.session.find('xpath', "//div[@role='dialog']//button[normalize-space()='Close']"));
  return seen;
}

describe('Apply & verify with the real core', () => {
  let window: ProgramWindow;
  beforeAll(async () => {
    window = await ProgramWindow.open();
  });
  afterAll(async () => {
    await window?.close('window');
  });

  it('writes a verified, sealed output whose bytes are the ones the gates examined, and Verify tells altered copies apart', async () => {
    const dir = workDir('deliver-');
    const pdf = makePdf(dir);
    const out = join(dir, 'letter.redacted.pdf');
    window.answerNext(`open ${pdf}`, `save ${out}`);
    const applied = await window.session.run<{
      summary: { published_sha256: string; all_passed: boolean; sealed: boolean } | null;
      reported: Array<Array<{ gate: string; bytes_sha256: string }>>;
      published: { path: string; sha256: string } | null;
      shown: { failed: boolean; summary: { audit_v2_view: { state: string; blocking: boolean } | null } } | null;
    }>(`
      const hook = window.__veskarTest;
      const path = await hook.bridge.pickDocumentPath();
      const bytes = await hook.bridge.readFileBytes(path);
      return hook.delivery.applyRegions({ path, bytes },
        [{ page: 0, x: 66, y: 690, width: 130, height: 32, reason_code: 'MANUAL' }], ['Jane', 'Doe']);`);
    expect(applied.summary, JSON.stringify(window.shown())).toMatchObject({ all_passed: true, sealed: true });
    for (const sidecar of ['', '.audit.json', '.audit.html']) expect(existsSync(out + sidecar), out + sidecar).toBe(true);
    const written = sha256(readFileSync(out));
    expect(applied.summary!.published_sha256).toBe(written);
    expect(applied.published).toEqual({ path: out, sha256: written });
    expect(applied.reported).toEqual([[{ gate: 'text_survivors', passed: true, bytes_sha256: written }]]);
    const text = execFileSync('pdftotext', [out, '-'], { encoding: 'utf8' });
    expect(text).not.toMatch(/Jane|Doe/);
    expect(text).toContain('Keep this line');
    execFileSync('qpdf', ['--check', out], { stdio: 'pipe' });

    const certificate = join(dir, 'letter.certificate.pdf');
    const verified = await verifyInWindow(window, out, certificate);
    expect(verified.seal, verified.text).toBe('valid \u2713');
    // The result panel's banner and Verify's headline agree about the file.
    const view = applied.shown!.summary.audit_v2_view!;
    const title =
      view.state === 'safe_to_send'
        ? 'Safe to Send'
        : view.state !== 'needs_review'
          ? 'Cannot Verify'
          : view.blocking
            ? 'Needs Review \u2014 problems found'
            : 'Needs Review';
    expect(verified.title).toBe(title);
    const stated = execFileSync('pdftotext', [certificate, '-'], { encoding: 'utf8' });
    expect(stated).toMatch(/Result: \S/);
    expect(stated).toContain('Tamper-evidence seal');
    const altered = join(dir, 'altered.pdf');
    const bytes = readFileSync(out);
    const at = bytes.indexOf('Keep this line') >= 0 ? bytes.indexOf('Keep this line') : Math.floor(bytes.length / 2);
    bytes[at] = bytes[at]! ^ 0x01;
    writeFileSync(altered, bytes);
    expect(await verifyInWindow(window, altered)).toMatchObject({ title: 'Seal INVALID \u2014 report altered or unsigned', seal: 'INVALID \u2717' });
    const rewritten = join(dir, 'rewritten.pdf');
    copyFileSync(out, join(dir, 'source.pdf'));
    execFileSync('qpdf', [join(dir, 'source.pdf'), rewritten]);
    expect((await verifyInWindow(window, rewritten)).seal).toMatch(/^(INVALID|REMOVED) \u2717$/);

    // A password-protected output: its report records the digest of the file as its password opens it,
    // which the qpdf tool reproduces; Verify asks for the password in the window and checks that digest.
    const locked = join(dir, 'letter.protected.pdf');
    window.answerNext(`open ${pdf}`, `save ${locked}`);
    const protectedApplied = await window.session.run<{ summary: { sealed: boolean; audit_schema: string } | null }>(`
      const hook = window.__veskarTest;
      const path = await hook.bridge.pickDocumentPath();
      const bytes = await hook.bridge.readFileBytes(path);
      return hook.delivery.applyRegions({ path, bytes },
        [{ page: 0, x: 66, y: 690, width: 130, height: 32, reason_code: 'MANUAL' }], ['Jane', 'Doe'], 'open sesame');`);
    expect(protectedApplied.summary, JSON.stringify(window.shown())).toMatchObject({ sealed: false, audit_schema: 'veskar.audit/v1' });
    const recorded = (JSON.parse(readFileSync(`${locked}.audit.json`, 'utf8')) as { document: { decrypted_output_sha256: string } }).document
      .decrypted_output_sha256;
    expect(recorded).toBe(sha256(execFileSync('qpdf', ['--password=open sesame', '--decrypt', '--deterministic-id', locked, '-'])));
    expect(recorded).not.toBe(sha256(readFileSync(locked)));
    window.answerNext(`open ${locked}`);
    await window.session.click(await window.session.find('xpath', "//button[normalize-space()='Verify a redacted PDF \u2192']"));
    await givePassword(window, 'guess');
    await window.until<boolean>("the wrong password's message", `return document.body.innerText.includes('Incorrect password \u2014 try again.');`);
    await givePassword(window, 'open sesame');
    const protectedTitle = await window.until<string>(
      'the protected Verify dialog',
      `return document.querySelector('#verify-modal-title')?.textContent ?? '';`,
      (t) => t !== '',
    );
    expect(protectedTitle).toBe('Password-protected \u2014 content matches the report beside it');
    const checked = await window.session.execute<string>(`return document.querySelector('[data-testid=verify-protected-checked]')?.textContent ?? '';`);
    expect(checked).toMatch(/^Digest checkedSHA-256 of this file as its password opens it \(qpdf version [^)]+\): matches the report \u2713$/);
    const shown = await window.session.execute<string>(`return document.querySelector('[role=dialog]')?.textContent ?? '';`);
    expect(shown).not.toContain('This certificate attests');
    expect(shown).toContain('No digital signature');
    await window.session.click(await window.session.find('xpath', "//div[@role='dialog']//button[normalize-space()='Close']"));

    // A recipient: the output and its report received in another folder, Verify in a new run of the
    // program, where the open dialog chose only the PDF.
    const received = workDir('received-');
    const copy = join(received, 'letter.protected.pdf');
    copyFileSync(locked, copy);
    copyFileSync(`${locked}.audit.json`, `${copy}.audit.json`);
    await window.close('window');
    window = await ProgramWindow.open();
    window.answerNext(`open ${copy}`);
    await window.session.click(await window.session.find('xpath', "//button[normalize-space()='Verify a redacted PDF \u2192']"));
    await givePassword(window, 'open sesame');
    const recipientTitle = await window.until<string>(
      "the recipient's protected Verify dialog",
      `return document.querySelector('#verify-modal-title')?.textContent ?? '';`,
      (t) => t !== '',
    );
    expect(recipientTitle, await window.session.execute<string>(`return document.body.innerText;`)).toBe(
      'Password-protected \u2014 content matches the report beside it',
    );
    const recipientChecked = await window.session.execute<string>(
      `return document.querySelector('[data-testid=verify-protected-checked]')?.textContent ?? '';`,
    );
    expect(recipientChecked).toMatch(/: matches the report \u2713$/);
    await window.session.click(await window.session.find('xpath', "//div[@role='dialog']//button[normalize-space()='Close']"));
  });

  it('prepares and aborts a restored scanned region without usable text: the warning, and nothing at the destination', async () => {
    const dir = workDir('scanned-');
    const pdf = makePdf(dir);
    const out = join(dir, 'letter.redacted.pdf');
    window.answerNext(`open ${pdf}`, `save ${out}`, 'click Ok');
    const applied = await window.session.run<{
      summary: unknown;
      reported: unknown[];
      aborted: Array<{ reason: string }>;
      published: unknown;
      shown: { failed: boolean } | null;
    }>(`
      const hook = window.__veskarTest;
      const path = await hook.bridge.pickDocumentPath();
      const bytes = await hook.bridge.readFileBytes(path);
      return hook.delivery.applyPending({ path, bytes },
        [{ page: 0, rect: { x: 66, y: 690, width: 130, height: 32 }, source: 'ocr', text: '… --' }]);`);
    const reason =
      '1 of 1 scanned redaction(s) carry no usable recorded text to verify against, so their removal cannot be confirmed \u2014 run the scan again and re-select the words';
    expect(applied).toMatchObject({ summary: null, reported: [], aborted: [{ reason }], published: null, shown: { failed: true } });
    expect(window.shown().at(-1)).toMatchObject({ kind: 'message', answer: 'click Ok' });
    expect(JSON.stringify(window.shown().at(-1))).toContain('SECURITY WARNING');
    for (const sidecar of ['', '.audit.json', '.audit.html']) expect(existsSync(out + sidecar), out + sidecar).toBe(false);
  });
});
