// The router's real redaction commands behind the stub bridge, for tests
// whose judge is what the engine really writes: veskar_redaction_commands,
// built with the program (CTest passes its path in
// VESKAR_REDACTION_COMMANDS; run by hand, the build trees are looked in),
// runs them as the program registers them. The page's calls of CORE_COMMANDS
// reach it unchanged, byte arguments apart as the real bridge sends them.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import type { BrowserContext } from 'playwright-core';
import { builtProgram } from './program';
import { CORE_BINDING, type CoreCall, type CoreReply, type StubFixtures } from './stub';

/** The commands a searchable delivery calls, from the candidate to the bytes staged for publishing. */
export const CORE_COMMANDS = ['prepare_candidate', 'candidate_bytes', 'finalize_candidate', 'abort_candidate', 'pending_delivery_bytes'] as const;

export interface RealCore {
  /** Where the core may write: an output path the page names must lie directly in it. */
  outDir: string;
  call(request: CoreCall): Promise<CoreReply>;
  /** The stub's answers for CORE_COMMANDS, and the binding they need, for openApp. */
  fixtures: StubFixtures;
  bind(context: BrowserContext): Promise<void>;
  close(): Promise<void>;
}

/** One driver process: its candidates and deliveries live as long as it does. */
export function startRealCore(outDir: string): RealCore {
  // A sanitized build reports leaks of libraries it does not own at exit.
  const env = { ...process.env, ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:detect_leaks=0` };
  const child: ChildProcessWithoutNullStreams = spawn(builtProgram('veskar_redaction_commands', 'VESKAR_REDACTION_COMMANDS'), [outDir], {
    env,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
  // The driver answers one line a request, in order.
  const waiting: Array<{ resolve(reply: CoreReply): void; reject(error: Error): void }> = [];
  createInterface({ input: child.stdout }).on('line', (line) => waiting.shift()?.resolve(JSON.parse(line) as CoreReply));
  child.on('exit', (code) => {
    for (const w of waiting.splice(0)) w.reject(new Error(`veskar_redaction_commands ended (${code}): ${stderr}`));
  });
  const call = (request: CoreCall) =>
    new Promise<CoreReply>((resolve, reject) => {
      waiting.push({ resolve, reject });
      child.stdin.write(`${JSON.stringify({ command: request.cmd, args: request.args, bytes: request.bytes })}\n`);
    });
  return {
    outDir,
    call,
    fixtures: Object.fromEntries(CORE_COMMANDS.map((cmd) => [cmd, { core: true }])) as StubFixtures,
    bind: async (context) => {
      await context.exposeFunction(CORE_BINDING, call);
    },
    close: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.stdin.end();
      }),
  };
}

/** What the engine stages when Apply & verify asks it to remove |regions| from |input|, boxes drawn (nothing is published): the bytes and each region's re-check. */
export async function stagedRedaction(
  core: RealCore,
  input: Uint8Array,
  regions: readonly unknown[],
  outputName: string,
): Promise<{ bytes: Uint8Array; audit: Array<{ verification: { result: string; detail?: string } }> }> {
  const answer = await core.call({
    cmd: 'redact_pdf',
    args: {
      outputPath: join(core.outDir, `${outputName}.pdf`),
      sourceFilename: 'letter.pdf',
      regions,
      drawBox: true,
      preserveMetadata: false,
      removeLabels: false,
      anchorTsaUrl: null,
      encryptPassword: null,
      labels: [],
    },
    bytes: { input: Buffer.from(input).toString('base64') },
  });
  if (!('json' in answer)) throw new Error(`redact_pdf: ${JSON.stringify(answer)}`);
  const { delivery_id: deliveryId, summary } = answer.json as {
    delivery_id: string;
    summary: { audit: Array<{ verification: { result: string; detail?: string } }> };
  };
  const bytes = await core.call({ cmd: 'pending_delivery_bytes', args: { deliveryId }, bytes: {} });
  if (!('bytes' in bytes)) throw new Error(`pending_delivery_bytes: ${JSON.stringify(bytes)}`);
  return { bytes: new Uint8Array(Buffer.from(bytes.bytes, 'base64')), audit: summary.audit };
}
