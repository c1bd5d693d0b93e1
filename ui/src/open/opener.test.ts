import { afterEach, describe, expect, it, vi } from 'vitest';
import { WrongPasswordError } from '../bridge/core';
import type { CheckResultView } from '../bridge/check';
import { NOT_AN_EMAIL, parseEmail } from '../email/message';
import type { BackgroundCheck } from '../check/strip';
import { noTabs, removeTab, switchTab, tabLabels, type TabsState } from '../tabs/tabs';
import { createOpener, emailNotice, emailTabPath, type OpenerServices } from './opener';

const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);
const bytesOf = (s: string) => new TextEncoder().encode(s);

/**
 * Files by content: "plain" opens, "owner" opens but is encrypted, "locked"
 * needs the password "right", "broken" fails to decrypt, "junk" is no PDF.
 */
function world(files: Record<string, string>, options: { passwords?: Array<string | null>; alwaysEdit?: boolean } = {}) {
  let state: TabsState = noTabs;
  const errors: string[] = [];
  const asked: Array<[string, boolean]> = [];
  const passwords = [...(options.passwords ?? [])];
  const background = new Map<string, BackgroundCheck>();
  const checks = new Map<string, { resolve: (r: CheckResultView) => void; reject: (e: Error) => void }>();
  const reads: string[] = [];
  const pendingReads: Array<() => void> = [];
  let holdReads = false;
  const opening: boolean[] = [];
  let working = false;
  const statuses: Array<string | null> = [];
  const services: OpenerServices = {
    async readFileBytes(path) {
      reads.push(path);
      if (holdReads) await new Promise<void>((go) => pendingReads.push(go));
      const content = files[path];
      if (content === undefined) throw new Error(`no such file: ${path}`);
      return bytesOf(content);
    },
    pickDocumentPath: async () => {
      throw new Error('no portal');
    },
    pickPdfPath: async () => null,
    async probePdf(bytes) {
      const c = text(bytes);
      if (c === 'locked' || c === 'broken') throw Object.assign(new Error('No password given'), { name: 'PasswordException' });
      if (c === 'junk') throw Object.assign(new Error('Invalid PDF structure.'), { name: 'InvalidPDFException' });
      return { encrypted: c === 'owner' };
    },
    async decryptPdf(bytes, password) {
      const c = text(bytes);
      if (c === 'broken') throw new Error('qpdf could not read the file');
      if (c === 'owner' && password === '') return bytesOf('decrypted owner');
      if (c === 'locked' && password === 'right') return bytesOf('decrypted locked');
      throw new WrongPasswordError();
    },
    async askPassword(fileName, wrong) {
      asked.push([fileName, wrong]);
      return passwords.shift() ?? null;
    },
    closePassword: vi.fn(),
    parseEmail,
    emailToPdf: async (m, onProgress) => (
      onProgress({ step: 'pages', pages: 1 }),
      { bytes: bytesOf(`pdf of ${m.subject}`), bodyWasHtml: m.text === null, attachmentCount: m.attachments.length, unshownCount: 0 }
    ),
    checkPdfOnce: (path) => new Promise((resolve, reject) => checks.set(path, { resolve, reject })),
    alwaysOpenInEdit: () => options.alwaysEdit ?? true,
    readOwnAnnotations: async (bytes) => (text(bytes).includes('annotated') ? [{ id: 'a1', page: 1, kind: 'note' as const, x: 10, y: 10, text: 'n' }] : []),
    offerSessionRestore: vi.fn(async () => undefined),
  };
  const opener = createOpener(services, {
    tabs: () => state,
    show: (next) => {
      state = next;
    },
    setOpening: (on) => opening.push(on),
    working: () => working,
    openingStatus: (status) => statuses.push(status),
    showError: (title, body) => errors.push(`${title}: ${body}`),
    setBackground: (path, change) => {
      const next = change(background.get(path));
      if (next === undefined) background.delete(path);
      else background.set(path, next);
    },
  });
  const labels = () => tabLabels(state).map((t) => t.label);
  const activeLabel = () => tabLabels(state).find((t) => t.active)?.label;
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return {
    opener,
    services,
    errors,
    asked,
    background,
    checks,
    reads,
    opening,
    statuses,
    labels,
    activeLabel,
    flush,
    state: () => state,
    holdReads(on: boolean) {
      holdReads = on;
    },
    releaseRead: () => pendingReads.shift()?.(),
    /** The person clicks the tab labelled |label| in the strip, as the window does it. */
    choose(label: string) {
      const id = tabLabels(state).find((t) => t.label === label)!.id;
      const switched = switchTab(state, id, { busy: working });
      if (switched === null) return;
      opener.tabChosen();
      state = switched.state;
    },
    closeAll() {
      for (const id of state.order) state = removeTab(state, id).state;
    },
    setWorking(on: boolean) {
      working = on;
    },
  };
}

afterEach(() => vi.restoreAllMocks());

describe('openFile', () => {
  it.each([
    ['a plain PDF opens as it is', 'plain', [], 'plain', false, []],
    ['a PDF encrypted for its permissions only is decrypted with the empty password', 'owner', [], 'decrypted owner', true, []],
    [
      'a wrong then the right password',
      'locked',
      ['guess', 'right'],
      'decrypted locked',
      true,
      [
        ['a.pdf', false],
        ['a.pdf', true],
      ],
    ],
  ] as const)('%s', async (_name, content, passwords, bytes, encrypted, asked) => {
    const w = world({ '/d/a.pdf': content }, { passwords: [...passwords] });
    await expect(w.opener.openFile('/d/a.pdf')).resolves.toBe('opened');
    const doc = w.state().active!;
    expect(text(doc.pdf.bytes)).toBe(bytes);
    expect(doc.sourceWasEncrypted).toBe(encrypted);
    expect(w.asked).toEqual(asked);
    expect(w.errors).toEqual([]);
    expect(w.services.offerSessionRestore).toHaveBeenCalledWith(doc.pdf.bytes, '/d/a.pdf');
    expect(w.opening).toEqual([true, false]);
  });

  it.each([
    ['a cancelled password', 'locked', [null], 'cancelled', []],
    ['a wrong password, then Cancel', 'locked', ['guess', null], 'cancelled', []],
    ['a decryption that fails otherwise', 'broken', ['pw'], 'failed', ['Could not open file: qpdf could not read the file']],
    ['bytes that are no PDF', 'junk', [], 'failed', ['Could not open file: Invalid PDF structure.']],
  ] as const)('%s leaves no tab', async (_name, content, passwords, outcome, errors) => {
    const w = world({ '/d/a.pdf': content }, { passwords: [...passwords] });
    await expect(w.opener.openFile('/d/a.pdf')).resolves.toBe(outcome);
    expect(w.labels()).toEqual([]);
    expect(w.errors).toEqual(errors);
    expect(w.opening.at(-1)).toBe(false);
  });

  it('an unreadable file shows the error and leaves no tab', async () => {
    const w = world({});
    await w.opener.openFile('/d/gone.pdf');
    expect(w.errors).toEqual(['Could not open file: no such file: /d/gone.pdf']);
    expect(w.labels()).toEqual([]);
  });

  it('a path already open asks the password again, then switches to its tab', async () => {
    const w = world({ '/d/a.pdf': 'locked', '/d/b.pdf': 'plain' }, { passwords: ['right', 'right'] });
    await w.opener.openFile('/d/a.pdf');
    await w.opener.openFile('/d/b.pdf');
    await expect(w.opener.openFile('/d/a.pdf')).resolves.toBe('switched');
    expect(w.asked).toHaveLength(2);
    expect(w.labels()).toEqual(['a.pdf', 'b.pdf']);
    expect(w.activeLabel()).toBe('a.pdf');
  });

  it('reads the own annotations back; a failing session offer does not stop the open', async () => {
    const w = world({ '/d/a.pdf': 'plain annotated' });
    vi.mocked(w.services.offerSessionRestore).mockRejectedValue(new Error('store unreadable'));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await expect(w.opener.openFile('/d/a.pdf')).resolves.toBe('opened');
    expect(w.state().active).toMatchObject({ hadAnnotations: true, annotations: [{ id: 'a1' }] });
    expect(w.errors).toEqual([]);
  });
});

describe('e-mail', () => {
  const message = ['From: a@example.org', 'Subject: Hi', 'Content-Type: text/html', '', '<p>x</p>'].join('\r\n');

  it('an .EML converts into a tab "{name}.eml.pdf"; opening it again switches to that tab', async () => {
    const w = world({ '/m/Note.EML': message, '/d/b.pdf': 'plain' }, { alwaysEdit: false });
    await w.opener.openPath('/m/Note.EML');
    expect(w.labels()).toEqual(['Note.eml.pdf']);
    expect(w.state().active).toMatchObject({ pdf: { path: '/m/Note.eml.pdf' }, sourceWasEncrypted: false });
    expect(w.state().active!.emlNotice).toContain('HTML body rendered as text.');
    expect(w.services.offerSessionRestore).toHaveBeenCalledWith(expect.anything(), '/m/Note.eml.pdf');
    expect(w.checks.size).toBe(0);
    await w.opener.openFile('/d/b.pdf');
    await expect(w.opener.openFile('/m/Note.EML')).resolves.toBe('switched');
    expect(w.labels()).toEqual(['Note.eml.pdf', 'b.pdf']);
    expect(w.activeLabel()).toBe('Note.eml.pdf');
  });

  it('says what a conversion is doing while it runs', async () => {
    const w = world({ '/m/Note.eml': message });
    await w.opener.openFile('/m/Note.eml');
    expect(w.statuses).toEqual(['Reading the e-mail (69 B)\u2026', 'Converting the e-mail: 1 page written\u2026', null]);
  });

  it('refuses a file that is not an e-mail message, and opens nothing', async () => {
    const w = world({ '/m/noise.eml': 'Dear Bob,\nthe plans are attached.' });
    await expect(w.opener.openFile('/m/noise.eml')).resolves.toBe('failed');
    expect(w.errors).toEqual([`Could not open file: ${NOT_AN_EMAIL}`]);
    expect(w.labels()).toEqual([]);
    expect(w.statuses.at(-1)).toBeNull();
  });

  it.each([
    [{ bodyWasHtml: false, attachmentCount: 0, unshownCount: 0 }, ''],
    [{ bodyWasHtml: true, attachmentCount: 0, unshownCount: 0 }, ' HTML body rendered as text.'],
    [{ bodyWasHtml: false, attachmentCount: 3, unshownCount: 0 }, ' 3 attachment(s) listed, not extracted.'],
    [
      { bodyWasHtml: true, attachmentCount: 1, unshownCount: 4 },
      ' HTML body rendered as text. 1 attachment(s) listed, not extracted. 4 character(s) the font can\'t show appear as "?".',
    ],
  ])('the notice for %o', (pdf, tail) => {
    expect(emailNotice(pdf)).toBe(
      'Converted email to a redactable PDF (in memory — nothing written to disk until you save). Remote content was not loaded.' + tail,
    );
  });

  it.each([
    ['/m/a.eml', '/m/a.eml.pdf'],
    ['/m/a.EmL', '/m/a.eml.pdf'],
    ['/m/a.eml.eml', '/m/a.eml.eml.pdf'],
  ])('%s opens as %s', (path, tabPath) => {
    expect(emailTabPath(path)).toBe(tabPath);
  });
});

describe('Check tabs and background Checks', () => {
  const safe = { state: 'safe_to_send' };
  const review = { state: 'needs_review' };

  it('with "Always open in Edit" off a PDF opens as a Check tab only; its "Open in Edit" replaces it', async () => {
    const w = world({ '/d/a.pdf': 'plain' }, { alwaysEdit: false });
    await w.opener.openPath('/d/a.pdf');
    await w.opener.openPath('/d/a.pdf');
    expect(w.labels()).toEqual(['Check · a.pdf']);
    expect(w.reads).toEqual([]);
    const checkId = w.state().activeId!;
    await w.opener.openInEditFrom(checkId, '/d/a.pdf');
    expect(w.labels()).toEqual(['a.pdf']);
    expect(w.activeLabel()).toBe('a.pdf');
  });

  it.each([
    ['safe: no Check tab', (c: { resolve: (r: CheckResultView) => void }) => c.resolve(safe), ['a.pdf'], 'done'],
    [
      'needs review: a Check tab after the document tab',
      (c: { resolve: (r: CheckResultView) => void }) => c.resolve(review),
      ['a.pdf', 'Check · a.pdf'],
      'done',
    ],
    ['failed: a Check tab that checks again', (c: { reject: (e: Error) => void }) => c.reject(new Error('busy')), ['a.pdf', 'Check · a.pdf'], 'error'],
    ['cancelled elsewhere: no Check tab', (c: { reject: (e: Error) => void }) => c.reject(new Error('Check cancelled')), ['a.pdf'], 'error'],
  ])('a background Check %s', async (_name, settle, labels, phase) => {
    const w = world({ '/d/a.pdf': 'plain' });
    await w.opener.openPath('/d/a.pdf');
    expect(w.background.get('/d/a.pdf')).toEqual({ phase: 'running', result: null, dismissed: false });
    settle(w.checks.get('/d/a.pdf')!);
    await w.flush();
    expect(w.labels()).toEqual(labels);
    // The Check opens behind: the document the person asked for stays in front.
    expect(w.activeLabel()).toBe('a.pdf');
    expect(w.background.get('/d/a.pdf')?.phase).toBe(phase);
    const check = [...w.state().checks.values()][0];
    if (check !== undefined) expect(check.result).toEqual(phase === 'done' ? review : null);
  });

  it('while the window works on the tab in front, nothing takes its place: Checks and opens land behind', async () => {
    const w = world({ '/d/a.pdf': 'plain', '/d/b.pdf': 'plain' });
    await w.opener.openPath('/d/a.pdf');
    const front = w.state().activeId;
    w.setWorking(true);
    w.checks.get('/d/a.pdf')!.resolve(review);
    await w.flush();
    w.opener.openCheckTab('/d/a.pdf', review);
    w.opener.openCheckTab('/d/c.pdf');
    await w.opener.openFile('/d/b.pdf');
    await w.opener.openFile('/d/a.pdf');
    expect(w.labels()).toEqual(['a.pdf', 'Check · a.pdf', 'Check · c.pdf', 'b.pdf']);
    expect(w.state().activeId).toBe(front);
    expect(w.state().active?.pdf.path).toBe('/d/a.pdf');
    w.setWorking(false);
    w.opener.openCheckTab('/d/a.pdf', review);
    expect(w.activeLabel()).toBe('Check · a.pdf');
  });

  it('a failed open leaves the background Check in front: there is no document to keep there', async () => {
    const w = world({ '/d/a.pdf': 'junk' });
    await w.opener.openPath('/d/a.pdf');
    w.checks.get('/d/a.pdf')!.resolve(review);
    await w.flush();
    expect(w.activeLabel()).toBe('Check · a.pdf');
  });

  it('a cancelled password opens nothing and shows nothing, whatever the Check says', async () => {
    const w = world({ '/d/a.pdf': 'locked' }, { passwords: [null] });
    await w.opener.openPath('/d/a.pdf');
    w.checks.get('/d/a.pdf')!.resolve({ state: 'cannot_verify' });
    await w.flush();
    expect(w.labels()).toEqual([]);
    expect(w.errors).toEqual([]);
  });

  it('a path already open starts no second Check; a Check that ends after its tab closed stores nothing', async () => {
    const w = world({ '/d/a.pdf': 'plain' });
    await w.opener.openPath('/d/a.pdf');
    await w.opener.openPath('/d/a.pdf');
    expect(w.checks.size).toBe(1);
    w.background.delete('/d/a.pdf');
    w.checks.get('/d/a.pdf')!.resolve(safe);
    await w.flush();
    expect(w.background.has('/d/a.pdf')).toBe(false);
  });
});

describe('an open that ends after the person chose a tab', () => {
  const message = ['From: a@example.org', 'Subject: Hi', '', 'hello'].join('\r\n');
  type World = ReturnType<typeof world>;
  // Each case: a.pdf and b.pdf open, b in front; |path| is opened with its
  // read held, |choose| is what the person does meanwhile, then the read ends.
  it.each<[string, string, (w: World) => void, string[], string]>([
    ['a new file lands behind the tab chosen in the strip', '/d/c.pdf', (w) => w.choose('a.pdf'), ['a.pdf', 'b.pdf', 'c.pdf'], 'a.pdf'],
    ['a converted e-mail lands behind it too', '/m/n.eml', (w) => w.choose('a.pdf'), ['a.pdf', 'b.pdf', 'n.eml.pdf'], 'a.pdf'],
    ['a file already open in another tab is not switched to', '/d/a.pdf', (w) => w.opener.tabChosen(), ['a.pdf', 'b.pdf'], 'b.pdf'],
    [
      'a Check tab asked for in front stays in front',
      '/d/c.pdf',
      (w) => w.opener.openCheckTab('/d/b.pdf'),
      ['a.pdf', 'b.pdf', 'Check \u00b7 b.pdf', 'c.pdf'],
      'Check \u00b7 b.pdf',
    ],
    ['with no choice meanwhile the new file comes to the front', '/d/c.pdf', () => undefined, ['a.pdf', 'b.pdf', 'c.pdf'], 'c.pdf'],
    [
      'with every tab closed since the choice, nothing is in front to keep: it comes to the front',
      '/d/c.pdf',
      (w) => (w.choose('a.pdf'), w.closeAll()),
      ['c.pdf'],
      'c.pdf',
    ],
  ])('%s', async (_name, path, choose, labels, front) => {
    const w = world({ '/d/a.pdf': 'plain', '/d/b.pdf': 'plain', '/d/c.pdf': 'plain', '/m/n.eml': message });
    await w.opener.openFile('/d/a.pdf');
    await w.opener.openFile('/d/b.pdf');
    w.holdReads(true);
    const open = w.opener.openFile(path);
    await w.flush();
    choose(w);
    w.releaseRead();
    await open;
    expect(w.labels()).toEqual(labels);
    expect(w.activeLabel()).toBe(front);
  });

  it('a choice made before the open began does not hold it back, and one open behind does not hold back the next', async () => {
    const w = world({ '/d/a.pdf': 'plain', '/d/b.pdf': 'plain', '/d/c.pdf': 'plain' });
    await w.opener.openFile('/d/a.pdf');
    await w.opener.openFile('/d/b.pdf');
    w.choose('a.pdf');
    w.holdReads(true);
    const late = w.opener.openFile('/d/b.pdf');
    await w.flush();
    w.choose('b.pdf');
    w.releaseRead();
    await late;
    w.holdReads(false);
    await w.opener.openFile('/d/c.pdf');
    expect(w.activeLabel()).toBe('c.pdf');
    await w.opener.openFile('/d/a.pdf');
    expect(w.activeLabel()).toBe('a.pdf');
  });
});

describe('queueOpen', () => {
  it('opens paths one at a time in arrival order; a failed one does not stop the next', async () => {
    const w = world({ '/d/a.pdf': 'plain', '/d/c.pdf': 'plain' }, { alwaysEdit: true });
    w.holdReads(true);
    const all = ['/d/a.pdf', '/d/missing.pdf', '/d/c.pdf'].map((p) => w.opener.queueOpen(p));
    await w.flush();
    expect(w.reads).toEqual(['/d/a.pdf']);
    w.releaseRead();
    await w.flush();
    expect(w.reads).toEqual(['/d/a.pdf', '/d/missing.pdf']);
    w.releaseRead();
    await w.flush();
    w.releaseRead();
    await Promise.all(all);
    expect(w.reads).toEqual(['/d/a.pdf', '/d/missing.pdf', '/d/c.pdf']);
    expect(w.labels()).toEqual(['a.pdf', 'c.pdf']);
    expect(w.errors).toEqual(['Could not open file: no such file: /d/missing.pdf']);
  });

  it('a failing file picker is logged and treated as no choice; the opening mark is cleared', async () => {
    const w = world({});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await w.opener.openViaPicker();
    expect(warn).toHaveBeenCalledWith('open: file picker failed', expect.any(Error));
    expect(w.opening).toEqual([true, false]);
    expect(w.labels()).toEqual([]);
  });
});
