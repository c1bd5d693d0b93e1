// A plain W3C WebDriver client over HTTP (Node's fetch), for WebKit's own
// driver (WebKitWebDriver) driving the real program's window.
import { spawn, type ChildProcess } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';

// An error answered by the driver: its W3C error code and message.
export class WebDriverError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(`${code}: ${message}`);
  }
}

// How long one step of a journey may take: a request to the driver, or a
// wait for the page or a file. A step takes seconds even under the
// sanitizers on a loaded machine; the bound only turns a stuck journey into
// a failure that says what it was doing, early enough for its program to be
// ended before the next file's window starts on the same display.
export const STEP_BOUND_MS = 150_000;

async function request(url: string, method: string, body?: unknown): Promise<unknown> {
  const init: RequestInit = {
    method,
    headers: { 'Content-Type': 'application/json; charset=utf-8' },
    // Later than the driver's own script timeout, whose answer says more.
    signal: AbortSignal.timeout(STEP_BOUND_MS + 30_000),
  };
  if (body !== undefined) init.body = JSON.stringify(body);
  // A script named in a failure tells which step of a journey it was.
  const script = (body as { script?: unknown } | undefined)?.script;
  const about = typeof script === 'string' ? `\nin: ${script.trim().slice(0, 400)}` : '';
  const response = await fetch(url, init).catch((e: unknown) => {
    throw new Error(`${method} ${new URL(url).pathname.replace(/^\/session\/[^/]+/, '')} did not answer: ${String(e)}${about}`);
  });
  const answer = (await response.json()) as { value: unknown };
  const value = answer.value as { error?: string; message?: string } | null;
  if (!response.ok || (value !== null && typeof value === 'object' && typeof value.error === 'string'))
    throw new WebDriverError(value?.error ?? String(response.status), (value?.message ?? '') + about);
  return answer.value;
}

function childrenOf(parent: number | undefined): number[] {
  const found: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      // "pid (comm) state ppid ...": the name may hold spaces, the fields after it do not.
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === parent) found.push(Number(entry));
    } catch {
      // Gone while listed.
    }
  }
  return found;
}

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address !== null ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

// The driver process and everything the program it starts writes: the
// program inherits the driver's standard output and error.
export class Driver {
  output = '';
  private readonly waiting: Array<() => void> = [];
  private constructor(
    private readonly process: ChildProcess,
    readonly base: string,
  ) {
    const note = (chunk: Buffer) => {
      this.output += chunk.toString('utf8');
      for (const wake of this.waiting.splice(0)) wake();
    };
    process.stdout?.on('data', note);
    process.stderr?.on('data', note);
  }

  // waitForOutput returns once |text| has been printed by the driver or the program.
  async waitForOutput(text: string): Promise<void> {
    while (!this.output.includes(text)) await new Promise<void>((wake) => this.waiting.push(wake));
  }

  // start runs |executable| on a free loopback port with |env| and returns once it answers.
  static async start(executable: string, env: NodeJS.ProcessEnv): Promise<Driver> {
    const port = await freePort();
    const child = spawn(executable, [`--port=${port}`, '--host=local'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const driver = new Driver(child, `http://127.0.0.1:${port}`);
    const exited = new Promise<never>((_, reject) => child.once('exit', (code) => reject(new Error(`the driver exited (${code}): ${driver.output}`))));
    // The driver answers its status once it listens; until then the
    // connection is refused.
    const ready = (async () => {
      for (;;) {
        try {
          await request(`${driver.base}/status`, 'GET');
          return;
        } catch (e) {
          if (e instanceof WebDriverError || child.exitCode !== null) throw e;
          await new Promise((r) => setTimeout(r, 50));
        }
      }
    })();
    await Promise.race([ready, exited]);
    exited.catch(() => {});
    return driver;
  }

  // newSession starts |binary| with |args| as the driven program.
  async newSession(binary: string, args: string[]): Promise<Session> {
    const value = (await request(`${this.base}/session`, 'POST', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args },
          // A find polls for its element a while: a step that opens a dialog and then
          // finds a control in it must not depend on how fast the page drew it.
          timeouts: { script: STEP_BOUND_MS, pageLoad: STEP_BOUND_MS, implicit: 60_000 },
        },
      },
    })) as { sessionId: string; capabilities: Record<string, unknown> };
    return new Session(`${this.base}/session/${value.sessionId}`, value.capabilities);
  }

  // children: the processes the driver started (the driven program).
  children(): number[] {
    return childrenOf(this.process.pid);
  }

  // descendants: the driven program and every process under it.
  descendants(): number[] {
    const found: number[] = [];
    for (let next = this.children(); next.length > 0; next = next.flatMap(childrenOf)) found.push(...next);
    return found;
  }

  async stop(): Promise<void> {
    if (this.process.exitCode !== null || this.process.signalCode !== null) return;
    const gone = new Promise((resolve) => this.process.once('exit', resolve));
    this.process.kill('SIGTERM');
    await gone;
  }
}

export type ElementRef = { 'element-6066-11e4-a52e-4f735466cecc': string };

export class Session {
  constructor(
    private readonly base: string,
    readonly capabilities: Record<string, unknown>,
  ) {}

  // execute runs |script| (a function body) in the page and returns its value.
  async execute<T>(script: string, args: unknown[] = []): Promise<T> {
    return (await request(`${this.base}/execute/sync`, 'POST', { script, args })) as T;
  }

  // run awaits |script|, the body of an async function of |args|, in the
  // page: its value, or its rejection as an error here.
  async run<T>(script: string, args: unknown[] = []): Promise<T> {
    const wrapped = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${script} })(...Array.prototype.slice.call(arguments, 0, -1))
        .then((value) => done({ value }), (e) => done({ error: String(e && e.stack || e) }));`;
    const answer = (await request(`${this.base}/execute/async`, 'POST', { script: wrapped, args })) as {
      value?: T;
      error?: string;
    };
    if (answer.error !== undefined) throw new Error(`in the page: ${answer.error}`);
    return answer.value as T;
  }

  async url(): Promise<string> {
    return (await request(`${this.base}/url`, 'GET')) as string;
  }

  // setWindowRect sizes the program's window (its outer size, frame included).
  async setWindowRect(width: number, height: number): Promise<void> {
    await request(`${this.base}/window/rect`, 'POST', { width, height });
  }

  async screenshot(): Promise<Buffer> {
    return Buffer.from((await request(`${this.base}/screenshot`, 'GET')) as string, 'base64');
  }

  async find(using: 'css selector' | 'xpath', value: string): Promise<ElementRef> {
    return (await request(`${this.base}/element`, 'POST', { using, value })) as ElementRef;
  }

  async click(element: ElementRef): Promise<void> {
    const id = Object.values(element)[0];
    await request(`${this.base}/element/${id}/click`, 'POST', {});
  }

  // type sends |text| as key presses to |element| (WebDriver's keys: "\uE007" is Enter).
  async type(element: ElementRef, text: string): Promise<void> {
    const id = Object.values(element)[0];
    await request(`${this.base}/element/${id}/value`, 'POST', { text });
  }

  async text(element: ElementRef): Promise<string> {
    const id = Object.values(element)[0];
    return (await request(`${this.base}/element/${id}/text`, 'GET')) as string;
  }

  // sendKeys types |text| into |element| as key events.
  async sendKeys(element: ElementRef, text: string): Promise<void> {
    const id = Object.values(element)[0];
    await request(`${this.base}/element/${id}/value`, 'POST', { text });
  }

  // pointerActions performs one mouse's moves, presses and releases, as the
  // page receives real pointer input; positions are the viewport's CSS pixels.
  async pointerActions(steps: Array<{ type: 'pointerMove'; x: number; y: number } | { type: 'pointerDown' | 'pointerUp' }>): Promise<void> {
    const actions = steps.map((step) =>
      step.type === 'pointerMove'
        ? { type: 'pointerMove', origin: 'viewport', x: Math.round(step.x), y: Math.round(step.y), duration: 50 }
        : { type: step.type, button: 0 },
    );
    await request(`${this.base}/actions`, 'POST', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
    await request(`${this.base}/actions`, 'DELETE');
  }

  // The page's own prompt (window.confirm, alert): its text, and accepting it.
  async alertText(): Promise<string> {
    return (await request(`${this.base}/alert/text`, 'GET')) as string;
  }

  async acceptAlert(): Promise<void> {
    await request(`${this.base}/alert/accept`, 'POST', {});
  }
}
