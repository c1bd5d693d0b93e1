import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import { App } from './App';

afterEach(removeFakeBridge);

describe('App', () => {
  it('shows the start screen; the menu item "settings" opens Settings', async () => {
    const bridge = installFakeBridge({ list_recent_file_names: () => [], take_pending_open_paths: () => [], menu_sync: () => null });
    render(<App />);
    expect(screen.getByRole('button', { name: 'Open a document' })).toBeTruthy();
    await act(() => Promise.resolve());
    act(() => bridge.emit('menu', 'about'));
    fireEvent.keyDown(screen.getByRole('dialog', { name: 'About Veskar' }), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => bridge.emit('menu', 'settings'));
    expect(screen.getByRole('dialog', { name: 'Settings' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('"Open a document" asks for a document; a failing dialog counts as no choice', async () => {
    const bridge = installFakeBridge({
      list_recent_file_names: () => [],
      take_pending_open_paths: () => [],
      menu_sync: () => null,
      pick_open_path: () => {
        throw new Error('resolve chosen path: gone');
      },
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    render(<App />);
    fireEvent.click(screen.getByRole('button', { name: 'Open a document' }));
    await waitFor(() => expect(warn).toHaveBeenCalledWith('open: file picker failed', expect.anything()));
    expect(bridge.callsOf('pick_open_path')[0]?.filters).toEqual([
      { name: 'Documents', extensions: ['pdf', 'eml'] },
      { name: 'PDF', extensions: ['pdf'] },
      { name: 'Email', extensions: ['eml'] },
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.callsOf('read_file_bytes')).toEqual([]);
    warn.mockRestore();
  });
});
