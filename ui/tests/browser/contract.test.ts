import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { programSurface } from './program';
import { STUB_ANSWERS } from './stub';

const SHELL_OPERATION = /^plugin:[a-z_]+\|[a-z_]+$/;

/** Every "plugin:group|op" literal the interface's source spells, by file. */
function shellOperationsInSource(): Map<string, string[]> {
  const src = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src');
  const found = new Map<string, string[]>();
  for (const entry of readdirSync(src, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile() || !/\.tsx?$/.test(entry.name) || /\.test\.tsx?$/.test(entry.name)) continue;
    const file = join(entry.parentPath, entry.name);
    for (const [, name = ''] of readFileSync(file, 'utf8').matchAll(/['"`](plugin:[a-z_]+\|[a-z_]+)['"`]/g))
      found.set(name, [...(found.get(name) ?? []), file.slice(src.length + 1)]);
  }
  return found;
}

describe('the stub bridge against the real program', () => {
  it('answers only commands the router registers and shell operations the window may call', () => {
    const { commands, plugins } = programSurface();
    const real = new Set([...commands, ...plugins]);
    const unknown = Object.keys(STUB_ANSWERS).filter((name) => !real.has(name));
    expect(unknown).toEqual([]);
  });

  it('answers as shell operations only ones the shell builds and grants the window', () => {
    const { plugins } = programSurface();
    const stubbed = Object.keys(STUB_ANSWERS).filter((name) => name.startsWith('plugin:'));
    expect(stubbed.filter((name) => !SHELL_OPERATION.test(name))).toEqual([]);
    expect(stubbed.filter((name) => !plugins.includes(name))).toEqual([]);
    // The stub's listen helper calls these itself, not through a fixture.
    expect(stubbed).toEqual(expect.arrayContaining(['plugin:event|listen', 'plugin:event|unlisten']));
  });

  it('leaves the interface calling no shell operation the shell does not serve', () => {
    const { plugins } = programSurface();
    const called = shellOperationsInSource();
    expect([...called.keys()]).toEqual(expect.arrayContaining(['plugin:updater|download_and_install', 'plugin:http|fetch']));
    const unserved = [...called].filter(([name]) => !plugins.includes(name)).map(([name, files]) => `${name} in ${files.join(', ')}`);
    expect(unserved).toEqual([]);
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
