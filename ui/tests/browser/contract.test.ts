import { describe, expect, it } from 'vitest';
import { programSurface } from './program';
import { STUB_ANSWERS } from './stub';

describe('the stub bridge against the real program', () => {
  it('answers only commands the router registers and shell operations the window may call', () => {
    const { commands, plugins } = programSurface();
    const real = new Set([...commands, ...plugins]);
    const unknown = Object.keys(STUB_ANSWERS).filter((name) => !real.has(name));
    expect(unknown).toEqual([]);
  });

  it('sends nested records with the keys the program reads in them', () => {
    const { records } = programSurface();
    const stubbed = Object.entries(STUB_ANSWERS).flatMap(([cmd, answer]) => ('records' in answer ? [[cmd, answer.records] as const] : []));
    expect(Object.fromEntries(stubbed)).toEqual(Object.fromEntries(Object.entries(records).filter(([cmd]) => cmd in STUB_ANSWERS)));
    expect(stubbed.map(([cmd]) => cmd)).toContain('import_signing_certificate');
  });

  it('reads a plausible list: the program registers its file commands and builds the message box', () => {
    const { commands, plugins, content_security_policy } = programSurface();
    expect(commands).toContain('read_file_bytes');
    expect(commands.some((c) => c.startsWith('plugin:'))).toBe(false);
    expect(plugins).toContain('plugin:dialog|message');
    expect(plugins).not.toContain('plugin:tray|new');
    expect(content_security_policy).toContain("script-src 'self' 'wasm-unsafe-eval'");
  });
});
