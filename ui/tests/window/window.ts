// The real program's window for the tests of this folder: the veskar of the
// build tree under test (VESKAR_PROGRAM), started by WebKit's WebDriver
// (VESKAR_WEBDRIVER) on the display, session bus and keyring the CTest entry
// prepared (with_display.sh, with_keyring.sh). The dialogs WebDriver cannot
// reach are answered by the GTK module VESKAR_ANSWER_DIALOGS loaded into the
// program (answer_dialogs.cpp).
import { execFileSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PDFDocument, PDFString, StandardFonts } from 'pdf-lib';
import { Driver, STEP_BOUND_MS, WebDriverError, type Session } from './webdriver';

export function required(name: string): string {
  const value = process.env[name];
  if (value === undefined || value === '') throw new Error(`${name} is not set: run this test through CTest`);
  return value;
}

// A folder of the test's own inside the private home the wrapper made.
export function workDir(prefix: string): string {
  const parent = join(required('HOME'), 'window-tests');
  mkdirSync(parent, { recursive: true });
  return mkdtempSync(join(parent, prefix));
}

// A PDF of |pages| text pages ("Page 1", ...) named |name| in |dir|, made by Ghostscript.
export function makePdf(dir: string, pages: number, name = 'pages.pdf'): string {
  const ps = join(dir, `${name}.ps`);
  const pdf = join(dir, name);
  writeFileSync(
    ps,
    `%!PS\n/Helvetica findfont 24 scalefont setfont\n1 1 ${pages} { /n exch def 72 700 moveto (Page ) show n 3 string cvs show showpage } for\n`,
  );
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${pdf}`, ps]);
  return pdf;
}

// A page whose form has a signature field "Approval" holding a signature
// value, as a signed document has, with |lines| of text from its top.
export async function signedPdf(lines: readonly string[]): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const page = doc.addPage([600, 400]);
  const font = await doc.embedFont(StandardFonts.Helvetica);
  lines.forEach((text, i) => page.drawText(text, { x: 30, y: 360 - 30 * i, size: 14, font }));
  const ctx = doc.context;
  const value = ctx.register(ctx.obj({ Type: 'Sig', Filter: 'Adobe.PPKLite', Contents: PDFString.of('signed'), ByteRange: [0, 1, 2, 3] }));
  const field = ctx.register(ctx.obj({ FT: 'Sig', T: PDFString.of('Approval'), Type: 'Annot', Subtype: 'Widget', Rect: [0, 0, 0, 0], P: page.ref, V: value }));
  page.node.addAnnot(field);
  doc.getForm().acroForm.addField(field);
  return doc.save();
}

// The label of the tab in front, as an expression the page evaluates.
export const ACTIVE_TAB = `(document.querySelector('[role=tab][aria-selected=true]')?.getAttribute('aria-label') ?? '')`;

// The program behind a wrapper that keeps its exit status: the driver, not
// the test, is its parent.
export function recordingExit(dir: string): { program: string; status: () => Promise<string> } {
  const program = join(dir, 'veskar.sh');
  const file = join(dir, 'status');
  writeFileSync(program, `#!/bin/sh\n${JSON.stringify(required('VESKAR_PROGRAM'))} "$@"\necho $? > ${JSON.stringify(file)}\n`, {
    mode: 0o755,
  });
  return {
    program,
    status: async () =>
      (
        await waitFor(
          'the exit status',
          () => (existsSync(file) ? readFileSync(file, 'utf8') : ''),
          (text) => text.endsWith('\n'),
        )
      ).trim(),
  };
}

// waitFor polls |probe| until |done| accepts its value and returns it. The
// page is asked from here, never waited on inside it: a page whose frames
// have stopped still answers a script. A wait past the step bound fails with
// |what| it waited for and what |explain| says of the moment.
export async function waitFor<T>(
  what: string,
  probe: () => T | Promise<T>,
  done: (value: T) => boolean = Boolean,
  explain: () => Promise<string> = async () => '',
): Promise<T> {
  const deadline = Date.now() + STEP_BOUND_MS;
  for (;;) {
    const value = await probe();
    if (done(value)) return value;
    if (Date.now() > deadline) {
      const seen = await explain().catch((e: unknown) => `the page did not answer: ${String(e)}`);
      throw new Error(`waited ${STEP_BOUND_MS / 1000} s for ${what}; last seen ${JSON.stringify(value)}${seen ? `\n${seen}` : ''}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Types |text| into the password dialog once it takes input, and presses Unlock.
export async function givePassword(window: ProgramWindow, text: string): Promise<void> {
  const field = 'input[aria-label="PDF open password"]';
  await window.until<boolean>('the password field', `const f = document.querySelector('${field}'); return f !== null && !f.disabled;`);
  await window.choose('the password to be typed', field, text);
  await window.session.click(await window.session.find('xpath', "//div[@role='dialog']//button[@type='submit'][normalize-space()='Unlock']"));
}

export type ShownDialog = {
  kind: 'message' | 'file' | 'print';
  type?: string;
  action?: string;
  title: string;
  text?: string;
  buttons?: string[];
  /** A save chooser's folder and name as it offered them. */
  offered?: string;
  answer: string;
};

export class ProgramWindow {
  private constructor(
    readonly driver: Driver,
    readonly session: Session,
    private readonly dialogs: string,
  ) {}

  // open starts the program with |args| and returns once its page has loaded;
  // |program| stands in for the program of the tree (a wrapper of it).
  static async open(args: string[] = ['--automation'], program = required('VESKAR_PROGRAM')): Promise<ProgramWindow> {
    const dialogs = workDir('dialogs-');
    const env: NodeJS.ProcessEnv = { ...process.env, VESKAR_TEST_DIALOGS: dialogs };
    if (process.env['VESKAR_ANSWER_DIALOGS']) env['GTK_MODULES'] = process.env['VESKAR_ANSWER_DIALOGS'];
    // Every sanitizer report fails the test (see close) except the leak
    // check at exit: GLib, GIO, fontconfig and JavaScriptCore keep caches
    // for the life of the process, and without frame pointers in those
    // libraries no suppression can tell them apart. The program's own code
    // is leak-checked by its C++ tests.
    env['ASAN_OPTIONS'] = [process.env['ASAN_OPTIONS'], 'detect_leaks=0'].filter(Boolean).join(':');
    const driver = await Driver.start(required('VESKAR_WEBDRIVER'), env);
    try {
      const session = await driver.newSession(program, args);
      const window = new ProgramWindow(driver, session, dialogs);
      // Loaded, and the interface has drawn into its root.
      await session.run(`
        while (document.readyState !== 'complete') await new Promise((r) => addEventListener('load', r, { once: true }));
        const root = document.getElementById('root');
        if (root.childElementCount === 0)
          await new Promise((resolve) => {
            const observer = new MutationObserver(() => {
              if (root.childElementCount > 0) (observer.disconnect(), resolve());
            });
            observer.observe(root, { childList: true });
          });
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
      return window;
    } catch (e) {
      await driver.stop();
      throw e;
    }
  }

  // until returns the value of |script| (a function body run in the page)
  // once |done| accepts it.
  async until<T>(what: string, script: string, done: (value: T) => boolean = Boolean): Promise<T> {
    return waitFor(
      what,
      () => {
        this.stopOnUnaskedDialog(what);
        return this.session.execute<T>(script);
      },
      done,
      () => this.explain(),
    );
  }

  // stopOnUnaskedDialog throws once a dialog came that the journey queued no
  // answer for: the dialog module closed it and it took the answer meant for
  // the next dialog, so the state waited for can no longer come. Said at once,
  // with the dialog's text, rather than after the step's whole bound.
  private stopOnUnaskedDialog(what: string): void {
    const unasked = this.shown().find((d) => d.answer.startsWith('unanswered'));
    if (unasked !== undefined) throw new Error(`while waiting for ${what}, a dialog came that nothing answered: ${JSON.stringify(unasked)}`);
  }

  // settled returns the value of |script| once |ready| accepts it and two
  // reads in a row agree: a layout read for a pointer gesture, after any
  // scrolling, loading or panel that moves it has come to rest.
  async settled<T>(what: string, script: string, ready: (value: T) => boolean = () => true): Promise<T> {
    let last = '';
    return this.until<T>(what, script, (value) => {
      const now = JSON.stringify(value);
      const same = now === last;
      last = now;
      return same && ready(value);
    });
  }

  // wordsBox returns, once the page has drawn it still, the box on screen of
  // the words from |first| to |last| in the text layer of page |page| (the
  // first span holding |first| ... |last|), a little larger than the words,
  // as a person drags over them.
  async wordsBox(page: number, first: string, last: string): Promise<{ left: number; top: number; right: number; bottom: number }> {
    const box = await this.settled<{ left: number; top: number; right: number; bottom: number } | null>(
      `the words ${first} \u2026 ${last} on page ${page}`,
      `const first = ${JSON.stringify(first)}, last = ${JSON.stringify(last)};
      const span = [...document.querySelectorAll('[data-page-box="${page}"] .textLayer span')].find((s) => s.textContent.includes(first + ' ' + last));
      if (!span) return null;
      const text = span.firstChild;
      const range = document.createRange();
      range.setStart(text, text.textContent.indexOf(first));
      range.setEnd(text, text.textContent.indexOf(last) + last.length);
      const r = range.getBoundingClientRect();
      return { left: r.left - 2, top: r.top - 3, right: r.right + 2, bottom: r.bottom + 4 };`,
      (found) => found !== null,
    );
    return box!;
  }

  // clickStill clicks the element at |xpath| once it stands still and is the
  // element a click at its centre meets: a handle drawn over the page moves
  // while a panel beside it opens or the page is laid out anew, and a click
  // sent meanwhile lands on the page under it (with the Sign tool armed,
  // placing another signature there).
  async clickStill(what: string, xpath: string): Promise<void> {
    await this.settled<string | null>(
      what,
      `const e = document.evaluate(${JSON.stringify(xpath)}, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
       if (!(e instanceof Element)) return null;
       const r = e.getBoundingClientRect();
       const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
       return hit !== null && (hit === e || e.contains(hit)) ? [r.left, r.top, r.width, r.height].join() : null;`,
      (at) => at !== null,
    );
    await this.session.click(await this.session.find('xpath', xpath));
  }

  // choose gives the control at |selector| |value| as the user's change would,
  // and gives it again until the page shows it: on a loaded machine the page
  // may still render the control anew after a single change was sent.
  async choose(what: string, selector: string, value: string): Promise<void> {
    await this.until<boolean>(
      what,
      `const control = document.querySelector(${JSON.stringify(selector)});
       if (control === null) return false;
       if (control.value === ${JSON.stringify(value)}) return true;
       const select = control instanceof HTMLSelectElement;
       const type = select ? HTMLSelectElement : control instanceof HTMLTextAreaElement ? HTMLTextAreaElement : HTMLInputElement;
       Object.getOwnPropertyDescriptor(type.prototype, 'value').set.call(control, ${JSON.stringify(value)});
       control.dispatchEvent(new Event(select ? 'change' : 'input', { bubbles: true }));
       return false;`,
    );
  }

  // chooseTool clicks the header's tool |name| again until the header shows
  // it pressed: its buttons are disabled while the window finishes a piece
  // of work, and a click then is lost.
  async chooseTool(name: string): Promise<void> {
    const button = `//div[@aria-label='Tool']/button[normalize-space()='${name}']`;
    const pressed = `return document.evaluate(${JSON.stringify(button)}, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.getAttribute('aria-pressed') === 'true';`;
    await waitFor(`the ${name} tool to be chosen`, async () => {
      if (await this.session.execute<boolean>(pressed)) return true;
      await this.session.click(await this.session.find('xpath', button));
      return false;
    });
  }

  // chooseMenuItem opens the header's "More" menu and chooses its item
  // |label|. The menu is opened again until the item shows: on a loaded
  // machine the first click can land while the header is drawn anew, and
  // it is lost.
  async chooseMenuItem(label: string): Promise<void> {
    const more = "//button[normalize-space()='More \u25be']";
    const item = `//button[@role='menuitem'][normalize-space()=${JSON.stringify(label)}]`;
    const shown = `return document.evaluate(${JSON.stringify(item)}, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null;`;
    await waitFor(`the menu item ${label}`, async () => {
      if (await this.session.execute<boolean>(shown)) return true;
      await this.session.click(await this.session.find('xpath', more));
      return this.session.execute<boolean>(shown);
    });
    await this.session.click(await this.session.find('xpath', item));
  }

  // clickPageButton clicks the button |button| of page |page| in the pages
  // sidebar of |count| equal pages, once its row is scrolled to, drawn and
  // enabled. It is found afresh and clicked again while the sidebar still
  // draws its rows: on a loaded machine the row found can be redrawn before
  // the click lands, which WebDriver refuses.
  async clickPageButton(page: number, count: number, button: string): Promise<void> {
    const xpath = `//aside[@aria-label='Pages']//div[input[@aria-label='Select page ${page}']]//button[@aria-label='${button}']`;
    await waitFor(`a click on page ${page}'s ${button} button`, async () => {
      // Scrolled again at each read: the list's height may still change as its rows are drawn.
      await this.until(
        `page ${page}'s ${button} button`,
        `const list = document.querySelector('aside[aria-label="Pages"] .overflow-y-auto');
        if (list !== null) list.scrollTop = (list.scrollHeight * ${page - 1}) / ${count};
        const b = document.evaluate(${JSON.stringify(xpath)}, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
        return b !== null && !b.disabled;`,
      );
      try {
        await this.session.click(await this.session.find('xpath', xpath));
        return true;
      } catch (e) {
        if (e instanceof WebDriverError && (e.code === 'element not interactable' || e.code === 'stale element reference')) return false;
        throw e;
      }
    });
  }

  // clickButton clicks the button whose text is |label|.
  async clickButton(label: string): Promise<void> {
    await this.session.click(await this.session.find('xpath', `//button[normalize-space()=${JSON.stringify(label)}]`));
  }

  // openDocument opens |path| with the Open button and waits until its tab,
  // whose label starts with |name|, is in front and its check has ended.
  async openDocument(path: string, name: string): Promise<void> {
    this.answerNext(`open ${path}`);
    await this.clickButton('Open');
    await this.until<{ tab: string; look: string }>(
      `${name} to open and its check to end`,
      `return { tab: ${ACTIVE_TAB}, look: document.querySelector('[data-testid=editor-check-banner]')?.dataset.look ?? '' };`,
      (s) => s.tab.startsWith(name) && s.look !== '' && s.look !== 'running',
    );
  }

  // applyAndVerify presses Apply & verify once, when it is enabled: a second
  // press would start a second delivery once the first has asked where.
  async applyAndVerify(): Promise<void> {
    await this.until(
      'Apply & verify enabled',
      `return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Apply & verify' && !b.disabled);`,
    );
    await this.clickButton('Apply & verify');
  }

  // nextShown returns the dialog shown after the first |count|.
  async nextShown(count: number): Promise<ShownDialog> {
    const shown = await waitFor(
      `dialog ${count + 1} to be shown`,
      () => this.shown(),
      (all) => all.length > count,
      () => this.explain(),
    );
    return shown[count]!;
  }

  // explain: what the window shows, for a failure's message.
  async explain(): Promise<string> {
    const page = await this.session.execute<{ visible: string; focus: boolean; dialogs: string[]; text: string }>(`
      return { visible: document.visibilityState, focus: document.hasFocus(),
               dialogs: [...document.querySelectorAll('[role=dialog],[role=alertdialog]')].map((d) => d.textContent.slice(0, 300)),
               text: document.body.innerText.slice(0, 800) };`);
    return (
      `page ${page.visible}${page.focus ? ', focused' : ''}; dialogs shown by the shell: ${JSON.stringify(this.shown())}\n` +
      `in-page dialogs: ${JSON.stringify(page.dialogs)}\ntext: ${page.text}`
    );
  }

  // answerNext queues the answers of the next dialogs, in order (see
  // answer_dialogs.cpp): "click LABEL", "close", "open PATH", "save PATH", "cancel".
  answerNext(...answers: string[]): void {
    appendFileSync(join(this.dialogs, 'answers'), answers.map((a) => `${a}\n`).join(''));
  }

  // pressShortcut types |keys| (xdotool's names, e.g. "ctrl+comma") into
  // the window as the X server's own key events: WebDriver's keys reach only
  // the page, never the window's menu accelerators.
  // The keys go to the focused window through the XTEST extension, not to
  // the window by its id: a key that closes the window (Ctrl+W) must not
  // make the release that follows it an error.
  pressShortcut(keys: string): void {
    execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Veskar$', 'windowfocus', '--sync']);
    execFileSync('xdotool', ['key', '--clearmodifiers', keys]);
  }

  // menu sends the native menu's item |id| to the page the way the menu
  // forwards a chosen item (the shell's own "menu" event), for the items
  // that have no key of their own.
  async menu(id: string): Promise<void> {
    await this.session.execute(`window.veskar.invoke('plugin:event|emit', { event: 'menu', payload: arguments[0] }); return null;`, [id]);
  }

  // requestClose asks the window to close as its close button would (the
  // dialog module does it on SIGUSR2; WebKit takes SIGUSR1): the page decides.
  requestClose(): void {
    for (const pid of this.driver.children()) process.kill(pid, 'SIGUSR2');
  }

  // menuChecked: the native menu's actions whose checked state was last set true.
  menuChecked(): string[] {
    const file = join(this.dialogs, 'menu');
    if (!existsSync(file)) return [];
    const state = new Map<string, boolean>();
    for (const line of readFileSync(file, 'utf8').split('\n')) {
      const [action, value] = line.split(' ');
      if (action) state.set(action, value === 'true');
    }
    return [...state].filter(([, on]) => on).map(([action]) => action);
  }

  // shown: every dialog shown so far, as the module saw and answered it.
  shown(): ShownDialog[] {
    const file = join(this.dialogs, 'shown');
    if (!existsSync(file)) return [];
    return readFileSync(file, 'utf8')
      .split('\n')
      .filter((line) => line !== '')
      .map((line) => JSON.parse(line) as ShownDialog);
  }

  // reviewSessions answers the review sessions the program's store holds for
  // |path| (every one when none is named), as the program reads them: they
  // are sealed on disk.
  async reviewSessions<T extends { sourcePath: string }>(path?: string): Promise<T[]> {
    const texts = await this.session.run<string[]>(`return await window.veskar.invoke('list_review_sessions');`);
    return texts.map((text) => JSON.parse(text) as T).filter((s) => path === undefined || s.sourcePath === path);
  }

  // crash ends the program as a crash would, with no chance to save or tidy
  // anything (SIGKILL to it and everything it started), stops the driver and
  // keeps what the program printed as |name|.log; a sanitizer's report
  // printed before the end fails the test.
  async crash(name: string): Promise<void> {
    const programs = this.killProgram();
    await waitFor('the program to end', () => programs.every((pid) => !existsSync(`/proc/${pid}`)));
    await this.stopDriver(name);
    this.failOnSanitizerReport(name);
  }

  // close asks the program to exit the way the interface does, waits until
  // it has, stops the driver and keeps what the program printed as
  // |name|.log among the artefacts. A sanitizer's report in it fails the test.
  async close(name: string): Promise<void> {
    const programs = this.driver.children();
    let exited = false;
    try {
      // The driver's answer is not awaited: the program may be gone before
      // it comes, and a page whose web process ended never answers. Only the
      // program's exit is waited for, so a stuck one is ended well within the
      // hook's time.
      void this.session.execute(`window.veskar.invoke('plugin:process|exit', { code: 0 }); return null;`).catch(() => {});
      await waitFor('the program to exit', () => programs.every((pid) => !existsSync(`/proc/${pid}`)));
      exited = true;
    } finally {
      // One that has not (a journey stopped half-way) must not leave its
      // window on the display the next file's program starts on.
      if (!exited) this.killProgram();
      await this.stopDriver(name);
    }
    this.failOnSanitizerReport(name);
  }

  // killProgram sends SIGKILL to the program and every process under it; answers who they were.
  private killProgram(): number[] {
    const programs = this.driver.descendants();
    for (const pid of programs) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // Gone.
      }
    }
    return programs;
  }

  // stopDriver stops the driver and keeps what the program printed as |name|.log among the artefacts.
  private async stopDriver(name: string): Promise<void> {
    await this.driver.stop();
    const artefacts = process.env['VESKAR_ARTEFACTS'];
    if (artefacts) {
      mkdirSync(artefacts, { recursive: true });
      writeFileSync(join(artefacts, `${name}.log`), this.driver.output);
    }
  }

  private failOnSanitizerReport(name: string): void {
    const report = this.driver.output.match(/^.*(ERROR: \w+Sanitizer|runtime error:).*$/m);
    if (report) throw new Error(`the program's sanitizer report (see ${name}.log):\n${report[0]}`);
  }
}
