// What the built interface ships, read from dist/ as the program embeds it.
import { readdirSync, readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

describe('the shipped entry', () => {
  it("carries not the window tests' hook, which loads only under automation", () => {
    const dist = new URL('../../dist/', import.meta.url);
    const html = readFileSync(new URL('index.html', dist), 'utf8');
    const entry = /<script type="module"[^>]* src="\/([^"]+)"/.exec(html)?.[1];
    expect(entry).toBeDefined();
    const chunks = readdirSync(new URL('assets/', dist)).filter((name) => name.endsWith('.js'));
    const withHook = chunks.filter((name) => readFileSync(new URL(`assets/${name}`, dist), 'utf8').includes('__veskarTest'));
    // The hook is in the build, in a chunk of its own that the entry only names.
    expect(withHook).toHaveLength(1);
    expect(`assets/${withHook[0]}`).not.toBe(entry);
    expect(readFileSync(new URL(entry!, dist), 'utf8')).not.toContain('__veskarTest');
  });
});
