// Help from the menu in the real window: the program writes its built help
// pages and hands one to the desktop's default handler for web pages. That
// handler is, for this file only, a recorder installed in the private home's
// XDG folders (a desktop entry and the default-applications list), which
// notes every URI it is given; the pages are judged on disk.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ProgramWindow, required, waitFor, workDir } from './window';

const distDir = join(import.meta.dirname, '..', '..', 'dist');

describe('Help in the real window', () => {
  let window: ProgramWindow | undefined;
  // Where the pages were copied.
  let folder = '';
  const dir = workDir('help-');
  const opened = join(dir, 'opened');
  const entry = join(required('XDG_DATA_HOME'), 'applications', 'veskar-test-help-recorder.desktop');
  const defaults = join(required('XDG_CONFIG_HOME'), 'mimeapps.list');

  beforeAll(async () => {
    const recorder = join(dir, 'recorder.sh');
    writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> ${JSON.stringify(opened)}\n`, { mode: 0o755 });
    mkdirSync(join(required('XDG_DATA_HOME'), 'applications'), { recursive: true });
    writeFileSync(entry, `[Desktop Entry]\nType=Application\nName=Help recorder\nExec=${recorder} %u\nMimeType=text/html;\nNoDisplay=true\n`);
    expect(existsSync(defaults), 'a default-applications list of another test').toBe(false);
    writeFileSync(defaults, '[Default Applications]\ntext/html=veskar-test-help-recorder.desktop\n');
    window = await ProgramWindow.open();
  });
  afterAll(async () => {
    await window?.close('help');
    rmSync(defaults, { force: true });
    rmSync(entry, { force: true });
  });

  // The URIs the handler was given so far.
  const handed = () =>
    existsSync(opened)
      ? readFileSync(opened, 'utf8')
          .split('\n')
          .filter((l) => l !== '')
      : [];

  it.each([
    ['help', 'help.html', 'security.html'],
    ['help_security', 'security.html', 'help.html'],
  ])('menu item %s opens %s, written with the page it links to', async (item, page, linked) => {
    const before = handed().length;
    await window!.menu(item);
    const uris = await waitFor(
      `the handler to be given ${page}`,
      () => handed(),
      (list) => list.length > before || window!.shown().some((d) => d.text?.includes('Could not open the help page') === true),
    );
    expect(window!.shown().filter((d) => d.text?.includes('Could not open the help page'))).toEqual([]);
    const uri = uris.at(-1)!;
    const path = uri.startsWith('file://') ? fileURLToPath(uri) : uri;
    expect(path.endsWith(`/${page}`), uri).toBe(true);
    expect(readFileSync(path, 'utf8')).toBe(readFileSync(join(distDir, 'help', page), 'utf8'));
    // The link on the page reaches its neighbour, as this build has it.
    expect(readFileSync(path, 'utf8')).toContain(`href="${linked}"`);
    expect(readFileSync(join(path, '..', linked), 'utf8')).toBe(readFileSync(join(distDir, 'help', linked), 'utf8'));
    folder = join(path, '..');
  });

  it('removes the pages it copied when the program exits', async () => {
    expect(existsSync(join(folder, 'help.html'))).toBe(true);
    const closing = window;
    window = undefined;
    await closing?.close('help');
    expect(existsSync(folder), folder).toBe(false);
  });
});
