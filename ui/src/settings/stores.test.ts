import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import { acceptInApp, alwaysOpenInEdit, anchorProof, outputNameTemplate, preserveMetadata, pushStoredAcceptInApp, searchableOutput } from './stores';

const booleans = [
  ['veskar.alwaysOpenInEdit', alwaysOpenInEdit, true],
  ['veskar.searchableOutput', searchableOutput, true],
  ['veskar.anchorProof', anchorProof, false],
  ['veskar.preserveMetadata', preserveMetadata, false],
  ['veskar.acceptInApp', acceptInApp, true],
] as const;

beforeEach(() => {
  localStorage.clear();
  installFakeBridge({ set_accept_in_app: () => null });
});

afterEach(() => {
  vi.restoreAllMocks();
  removeFakeBridge();
});

describe('boolean stores', () => {
  it.each(booleans)('%s: nothing stored gives %s', (_key, store, fallback) => {
    expect(store.read()).toBe(fallback);
  });

  it.each(
    booleans.flatMap(([key, store, fallback]) =>
      [
        ['true', true],
        ['false', false],
        ['TRUE', fallback],
        ['1', fallback],
        ['', fallback],
        [' true', fallback],
      ].map(([stored, read]) => [key, stored, read, store] as const),
    ),
  )('%s: stored "%s" reads %s', (key, stored, read, store) => {
    localStorage.setItem(key, stored as string);
    expect(store.read()).toBe(read);
  });

  it.each(booleans)('%s: writes exactly "true" or "false"', (key, store) => {
    store.write(false);
    expect(localStorage.getItem(key)).toBe('false');
    store.write(true);
    expect(localStorage.getItem(key)).toBe('true');
  });

  it('storage that throws on every call gives defaults, and writes are logged, not thrown', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('disabled');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    for (const [, store, fallback] of booleans) expect(store.read()).toBe(fallback);
    expect(outputNameTemplate.read()).toBe('{name}.redacted');
    expect(() => anchorProof.write(true)).not.toThrow();
    expect(() => outputNameTemplate.write('x')).not.toThrow();
    expect(warn).toHaveBeenCalled();
    expect(anchorProof.read()).toBe(false);
  });

  it('a write reaches every subscriber at once', () => {
    const a = vi.fn();
    const b = vi.fn();
    const stopA = alwaysOpenInEdit.subscribe(a);
    const stopB = alwaysOpenInEdit.subscribe(b);
    alwaysOpenInEdit.write(false);
    stopA();
    alwaysOpenInEdit.write(true);
    stopB();
    expect(a.mock.calls).toEqual([[false]]);
    expect(b.mock.calls).toEqual([[false], [true]]);
  });
});

describe('accepting proposals in the program', () => {
  it('a write passes the value to the core and to listeners', async () => {
    const bridge = installFakeBridge({ set_accept_in_app: () => null });
    const heard = vi.fn();
    const stop = acceptInApp.subscribe(heard);
    acceptInApp.write(false);
    stop();
    await Promise.resolve();
    expect(bridge.callsOf('set_accept_in_app')).toEqual([{ accept: false }]);
    expect(heard.mock.calls).toEqual([[false]]);
    expect(localStorage.getItem('veskar.acceptInApp')).toBe('false');
  });

  it.each([
    ['nothing stored', null, true],
    ['"false" stored', 'false', false],
  ])('at start with %s the core is told %s once', async (_name, stored, accept) => {
    if (stored !== null) localStorage.setItem('veskar.acceptInApp', stored);
    const bridge = installFakeBridge({ set_accept_in_app: () => null });
    pushStoredAcceptInApp();
    await Promise.resolve();
    expect(bridge.callsOf('set_accept_in_app')).toEqual([{ accept }]);
  });

  it('a core that refuses leaves the stored value, and only the console hears of it', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    installFakeBridge({
      set_accept_in_app: () => {
        throw new Error('presence file unwritable');
      },
    });
    acceptInApp.write(false);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(acceptInApp.read()).toBe(false);
    expect(warn).toHaveBeenCalledTimes(1);
  });
});

describe('output name template', () => {
  it.each([
    ['nothing stored', null, '{name}.redacted'],
    ['spaces only', '   ', '{name}.redacted'],
    ['empty', '', '{name}.redacted'],
    ['a template', '{name}-clean', '{name}-clean'],
  ])('%s reads %s', (_name, stored, read) => {
    if (stored !== null) localStorage.setItem('veskar.outputNameTemplate', stored);
    expect(outputNameTemplate.read()).toBe(read);
  });
});
