// The one door to the core. The window's shell installs `window.veskar` before
// the page's own scripts run; the browser tests install a stub with the same
// shape. Nothing but the wrappers in this folder calls `invoke` directly.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => Promise<unknown>;

export interface VeskarBridge {
  /** Resolves with the parsed JSON answer, or an ArrayBuffer for byte answers. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    veskar?: VeskarBridge;
  }
}

function bridge(): VeskarBridge {
  const found = window.veskar;
  if (found === undefined) throw new Error('the core is not reachable from this page');
  return found;
}

export function invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  try {
    return bridge().invoke(cmd, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Byte answers arrive as an ArrayBuffer; callers always get a Uint8Array. */
export async function invokeBytes(cmd: string, args?: Record<string, unknown>): Promise<Uint8Array> {
  return toBytes(await invoke(cmd, args));
}

export function toBytes(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error('the core answered something other than bytes');
}

export function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  try {
    return bridge().listen(event, (e) => handler(e.payload as T));
  } catch (error) {
    return Promise.reject(error);
  }
}
