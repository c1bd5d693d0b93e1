import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import { MCP_CLIENTS, MCP_SERVER_VERSION } from './clients';
import { ConnectAiPane, COPIED_MS, PANE_POLL_MS } from './ConnectAiPane';

afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
  delete (navigator as { clipboard?: unknown }).clipboard;
});

describe('the Connect your AI pane', () => {
  it('pins the server version in every snippet', () => {
    for (const client of MCP_CLIENTS) {
      expect(client.snippet).toContain(`veskar-mcp@${MCP_SERVER_VERSION}`);
      expect(client.snippet).not.toContain('@latest');
    }
    expect(JSON.parse(`{${MCP_CLIENTS[0]!.snippet}}`)).toEqual({
      mcpServers: { veskar: { command: 'npx', args: ['-y', `veskar-mcp@${MCP_SERVER_VERSION}`] } },
    });
  });

  it('polls clients and the channel every 5 seconds, ignoring failures, and says "Copied" for 1.5 seconds', async () => {
    vi.useFakeTimers();
    let clients: unknown = () => Promise.reject(new Error('busy'));
    const bridge = installFakeBridge({
      connected_clients_list: () => (typeof clients === 'function' ? (clients as () => unknown)() : clients),
      proposals_presence_ok: () => true,
      proposals_state_dir: () => '/state',
    });
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<ConnectAiPane />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText('Ready on this computer')).toBeTruthy();
    expect(screen.getByText('Channel directory: /state')).toBeTruthy();
    expect(screen.getByText(/^None connected right now\./)).toBeTruthy();
    clients = [{ name: 'Cursor', version: '2.0' }];
    await act(() => vi.advanceTimersByTimeAsync(PANE_POLL_MS));
    expect(screen.getByText('Cursor 2.0')).toBeTruthy();
    expect(bridge.callsOf('proposals_state_dir')).toHaveLength(1);
    fireEvent.click(screen.getByRole('tab', { name: 'Windsurf' }));
    expect(screen.getByText('Paste into ~/.codeium/windsurf/mcp_config.json.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(writeText).toHaveBeenCalledWith(MCP_CLIENTS[3]!.snippet);
    await act(() => vi.advanceTimersByTimeAsync(COPIED_MS - 1));
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole('button', { name: 'Copy' })).toBeTruthy();
  });
});
