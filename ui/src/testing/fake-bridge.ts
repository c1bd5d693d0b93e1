// For jsdom tests: a window.veskar whose commands answer from a table and
// record their calls. A command missing from the table fails as the real
// router fails an unknown name.
import type { BridgeEvent, VeskarBridge } from '../bridge/invoke';

export type FakeAnswer = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  /** Sends |payload| to every listener of |event|. */
  emit(event: string, payload: unknown): void;
  callsOf(cmd: string): Array<Record<string, unknown>>;
}

export function installFakeBridge(answers: Record<string, FakeAnswer>): FakeBridge {
  const calls: FakeBridge['calls'] = [];
  const listeners: Array<{ event: string; handler: (e: BridgeEvent) => void }> = [];
  const bridge: VeskarBridge = {
    invoke(cmd, args) {
      const given = args ?? {};
      calls.push({ cmd, args: given });
      const answer = answers[cmd];
      if (answer === undefined) return Promise.reject(new Error(`Command ${cmd} not found`));
      try {
        return Promise.resolve(answer(given));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      const entry = { event, handler };
      listeners.push(entry);
      return Promise.resolve(() => {
        listeners.splice(listeners.indexOf(entry), 1);
        return Promise.resolve();
      });
    },
  };
  window.veskar = bridge;
  return {
    calls,
    emit(event, payload) {
      for (const l of [...listeners]) if (l.event === event) l.handler({ event, payload });
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
  };
}

export function removeFakeBridge(): void {
  delete window.veskar;
}
