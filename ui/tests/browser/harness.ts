// Debian's Chromium driven by playwright-core, a fresh context per test, the
// built interface from a loopback server under the program's policy, and the
// stub bridge. A run of the browser tests shares one Chromium and one server
// (global.ts); the benchmarks, run without that, start their own. Every
// request for another origin is refused and recorded; a dead proxy stands
// behind that for anything the routing would not see.
import { chromium, type Browser, type BrowserContext, type BrowserServer, type Page } from 'playwright-core';
import { inject } from 'vitest';
import { programSurface } from './program';
import { serveDist, type StaticServer } from './server';
import { installStub, STUB_ANSWERS, type StubCall, type StubFixtures, type StubState } from './stub';

const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--proxy-server=http://127.0.0.1:9',
];

export interface Harness {
  browser: Browser;
  server: StaticServer;
  close(): Promise<void>;
}

/** Where the run's one Chromium listens and its one server serves. */
export interface SharedHarness {
  endpoint: string;
  origin: string;
}

const launchOptions = () => ({ executablePath: process.env.VESKAR_CHROMIUM ?? '/usr/bin/chromium', headless: true, args: CHROMIUM_FLAGS });

/** A Chromium for the files of a run to connect to; playwright-core gives it a fresh profile folder of its own. */
export function launchChromium(): Promise<BrowserServer> {
  return chromium.launchServer(launchOptions());
}

/**
 * The run's Chromium and server when global.ts has started them: closing
 * closes the contexts this file made and leaves both running for the next
 * file. Otherwise a Chromium and a server of its own.
 */
export async function startHarness(): Promise<Harness> {
  const shared = inject('veskarHarness');
  if (shared !== undefined) {
    const browser = await chromium.connect(shared.endpoint);
    return {
      browser,
      server: { origin: shared.origin, close: async () => {} },
      async close() {
        await browser.close();
      },
    };
  }
  const server = await serveDist(programSurface().content_security_policy);
  const browser = await chromium.launch(launchOptions());
  return {
    browser,
    server,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

export interface OpenedApp {
  page: Page;
  context: BrowserContext;
  /** Requests the page made, by URL. */
  requests: string[];
  /** Requests for another origin, refused. */
  refused: string[];
  calls(cmd?: string): Promise<StubCall[]>;
  violations(): Promise<string[]>;
  emit(event: string, payload: unknown): Promise<void>;
}

/** |prepare| readies the context (e.g. its init scripts) before the interface first loads in it. */
export async function openApp(harness: Harness, fixtures: StubFixtures = {}, prepare?: (context: BrowserContext) => Promise<unknown>): Promise<OpenedApp> {
  for (const name of Object.keys(fixtures)) if (!(name in STUB_ANSWERS)) throw new Error(`the stub answers no ${name}: add it to STUB_ANSWERS`);
  const context = await harness.browser.newContext();
  await prepare?.(context);
  // Playwright's 30 s default for a wait is a guard against a hang, like the
  // test's own limit; a loaded two-core machine needs more for a 2,000-page view.
  context.setDefaultTimeout(120_000);
  const requests: string[] = [];
  const refused: string[] = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(`${harness.server.origin}/`)) return route.continue();
    refused.push(url);
    return route.abort('blockedbyclient');
  });
  const page = await context.newPage();
  page.on('request', (request) => requests.push(request.url()));
  await page.addInitScript(installStub, { ...STUB_ANSWERS, ...fixtures });
  // The update reminder arrives four seconds after start and moves everything
  // below it; these tests start as if it had just been shown (its own tests
  // are the about module's).
  await page.addInitScript(() => {
    if (localStorage.getItem('veskar.updates.reminderLast') === null) localStorage.setItem('veskar.updates.reminderLast', String(Date.now()));
  });
  await page.goto(`${harness.server.origin}/`);
  // The interface draws once the test hook has loaded (it loads only under automation).
  await page.waitForFunction(() => window.__veskarTest !== undefined);
  const state = () => page.evaluate(() => ({ calls: window.__stub.calls, violations: window.__stub.violations }));
  return {
    page,
    context,
    requests,
    refused,
    async calls(cmd) {
      const all = (await state()).calls;
      return cmd === undefined ? all : all.filter((c) => c.cmd === cmd);
    },
    async violations() {
      return (await state()).violations;
    },
    async emit(event, payload) {
      await page.evaluate(([e, p]) => (window.__stub as StubState).emit(e as string, p), [event, payload] as const);
    },
  };
}

/** Every announcement the status line makes from now on, in order. */
export async function listenToStatusLine(page: Page): Promise<() => Promise<string[]>> {
  await page.evaluate(() => {
    const line = document.querySelector('main > [role="status"][aria-live="polite"]')!;
    const heard: string[] = [];
    (window as unknown as { __heard: string[] }).__heard = heard;
    new MutationObserver(() => {
      const text = line.textContent ?? '';
      if (text !== '') heard.push(text);
    }).observe(line, { childList: true, subtree: true, characterData: true });
  });
  return () => page.evaluate(() => [...(window as unknown as { __heard: string[] }).__heard]);
}

/**
 * Clicks the tab named |name| until the window takes it, as a person clicks again: the window
 * ignores a tab click while an open is still finishing (a saved review being offered, say), and
 * on a loaded machine that can outlast the document's first page.
 */
export async function chooseTab(page: Page, name: string): Promise<void> {
  const chosen = page.getByRole('tab', { name, exact: true, selected: true });
  for (;;) {
    await page.getByRole('tab', { name, exact: true }).click();
    if (
      await chosen.waitFor({ timeout: 2_000 }).then(
        () => true,
        () => false,
      )
    )
      return;
  }
}
