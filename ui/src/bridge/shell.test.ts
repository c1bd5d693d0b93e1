import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import { appVersion, destroyWindow, exitProcess, onMenu, onOpenDocument, showMessageBox } from './shell';

afterEach(removeFakeBridge);

describe('the shell operations', () => {
  it('sends each operation with the arguments the shell reads', async () => {
    const bridge = installFakeBridge({
      'plugin:dialog|message': () => 'Go',
      'plugin:process|exit': () => null,
      'plugin:window|destroy': () => null,
      'plugin:app|version': () => '5.0.1',
    });
    await expect(showMessageBox({ message: 'm', buttons: ['Go'] })).resolves.toBe('Go');
    await exitProcess();
    await destroyWindow();
    await expect(appVersion()).resolves.toBe('5.0.1');
    expect(bridge.calls).toEqual([
      { cmd: 'plugin:dialog|message', args: { message: 'm', buttons: ['Go'] } },
      { cmd: 'plugin:process|exit', args: { code: 0 } },
      { cmd: 'plugin:window|destroy', args: {} },
      { cmd: 'plugin:app|version', args: {} },
    ]);
  });

  it('delivers event payloads to their listeners only', async () => {
    const bridge = installFakeBridge({});
    const opened = vi.fn();
    const menu = vi.fn();
    await onOpenDocument(opened);
    const stop = await onMenu(menu);
    bridge.emit('open-document', '/x/a.pdf');
    bridge.emit('menu', 'settings');
    await stop();
    bridge.emit('menu', 'about');
    expect(opened.mock.calls).toEqual([['/x/a.pdf']]);
    expect(menu.mock.calls).toEqual([['settings']]);
  });
});
