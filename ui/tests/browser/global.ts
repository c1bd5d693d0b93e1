// Set up once for a run of the browser tests: one Chromium that every file
// connects to (each file then works in browser contexts of its own, which
// share no storage, cookies or pages), the built interface served once, and a
// folder where fixture PDFs that several files make alike are kept for the
// run. Launching Chromium for each file cost seconds a file on a loaded
// two-core machine.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { TestProject } from 'vitest/node';
import { launchChromium, type SharedHarness } from './harness';
import { programSurface } from './program';
import { serveDist } from './server';

declare module 'vitest' {
  export interface ProvidedContext {
    veskarHarness?: SharedHarness;
    veskarFixtureCache?: string;
  }
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const server = await serveDist(programSurface().content_security_policy);
  const browser = await launchChromium();
  const cache = mkdtempSync(join(tmpdir(), 'veskar-browser-fixtures-'));
  project.provide('veskarHarness', { endpoint: browser.wsEndpoint(), origin: server.origin });
  project.provide('veskarFixtureCache', cache);
  return async () => {
    await browser.close();
    await server.close();
    rmSync(cache, { recursive: true, force: true });
  };
}
