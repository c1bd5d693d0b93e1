// Settings → Connect your AI: the channel's state, the switch that holds
// proposals for the user, the connected clients and how to add one.
import { useEffect, useId, useRef, useState } from 'react';
import { listConnectedClients, proposalsPresenceOk, proposalsStateDir, type ConnectedClient } from '../bridge/proposals';
import { acceptInApp, useStore } from '../settings/stores';
import { MCP_CLIENTS } from './clients';
import { usePolling } from './useProposals';

export const PANE_POLL_MS = 5000;
export const COPIED_MS = 1500;

function Snippets() {
  const [chosen, setChosen] = useState(MCP_CLIENTS[0]!.key);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const client = MCP_CLIENTS.find((c) => c.key === chosen)!;
  const copy = () => {
    navigator.clipboard.writeText(client.snippet).then(
      () => {
        setCopied(true);
        if (timer.current !== null) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      (error: unknown) => console.warn('the snippet could not be copied:', error),
    );
  };
  return (
    <div>
      <div role="tablist" aria-label="AI client" className="flex flex-wrap gap-1">
        {MCP_CLIENTS.map((c) => (
          <button
            key={c.key}
            type="button"
            role="tab"
            aria-selected={c.key === chosen}
            className={`rounded px-2 py-1 text-xs ${c.key === chosen ? 'bg-neutral-200 font-medium' : ''}`}
            onClick={() => setChosen(c.key)}
          >
            {c.label}
          </button>
        ))}
      </div>
      <div role="tabpanel" aria-label={client.label} className="mt-2 space-y-2">
        <pre className="overflow-x-auto rounded bg-neutral-900 p-3 text-xs text-neutral-100">{client.snippet}</pre>
        <div className="flex items-center gap-3">
          <p className="flex-1 text-sm text-neutral-600">{client.instruction}</p>
          <button type="button" className="rounded border border-neutral-300 px-3 py-1 text-sm" onClick={copy}>
            {copied ? 'Copied' : 'Copy'}
          </button>
        </div>
      </div>
    </div>
  );
}

export function ConnectAiPane() {
  const [ready, setReady] = useState<boolean | null>(null);
  const [clients, setClients] = useState<ConnectedClient[]>([]);
  const [dir, setDir] = useState<string | null>(null);
  const accept = useStore(acceptInApp);
  const id = useId();
  usePolling(async () => setClients(await listConnectedClients()), PANE_POLL_MS);
  usePolling(async () => setReady(await proposalsPresenceOk()), PANE_POLL_MS);
  useEffect(() => {
    proposalsStateDir().then(setDir, () => undefined);
  }, []);
  return (
    <div className="space-y-5 text-sm">
      <p>Your AI proposes. You accept. Veskar removes and seals. Veskar never uploads the PDF.</p>
      <section aria-labelledby={`${id}-channel`} className="space-y-1">
        <h4 id={`${id}-channel`} className="font-medium">
          Proposal channel
        </h4>
        <p className="flex flex-wrap gap-2">
          <span className={`rounded px-2 py-0.5 text-xs ${ready === false ? 'bg-red-100 text-red-900' : 'bg-green-100 text-green-900'}`}>
            {ready === false ? 'Not ready \u2014 the channel directory could not be written' : 'Ready on this computer'}
          </span>
          <span className="rounded bg-neutral-100 px-2 py-0.5 text-xs">files only · no network</span>
        </p>
        {dir !== null && <p className="break-all text-xs text-neutral-600">Channel directory: {dir}</p>}
      </section>
      <div className="flex gap-3">
        <input
          id={`${id}-accept`}
          type="checkbox"
          role="switch"
          className="mt-1"
          checked={accept}
          aria-describedby={`${id}-accept-note`}
          onChange={(event) => acceptInApp.write(event.target.checked)}
        />
        <div>
          <label htmlFor={`${id}-accept`} className="font-medium">
            Accept proposals in Veskar
          </label>
          <p id={`${id}-accept-note`} className="text-neutral-600">
            While Veskar is open, every redaction your AI sends is held in Proposals until you accept it. Nothing is written before that. Off, a client's
            redaction runs directly and its record says an agent decided.
          </p>
        </div>
      </div>
      <section aria-labelledby={`${id}-clients`} className="space-y-1">
        <h4 id={`${id}-clients`} className="font-medium">
          Connected clients
        </h4>
        {clients.length === 0 ? (
          <p className="text-neutral-600">None connected right now. A client appears here within a few seconds of starting Veskar's MCP server.</p>
        ) : (
          <ul>
            {clients.map((c) => (
              <li key={`${c.name} ${c.version ?? ''}`} className="flex gap-2">
                <span>
                  {c.name}
                  {c.version ? ` ${c.version}` : ''}
                </span>
                <span className="rounded bg-green-100 px-1.5 text-xs text-green-900">connected</span>
              </li>
            ))}
          </ul>
        )}
      </section>
      <section aria-labelledby={`${id}-add`} className="space-y-2">
        <h4 id={`${id}-add`} className="font-medium">
          Add Veskar to your AI
        </h4>
        <Snippets />
        <p className="text-xs text-neutral-600">
          Works with MCP-capable agents, including Claude, Cursor and Windsurf. Compatibility, not endorsement: each client is its maker's product. Holding
          proposals needs a veskar-mcp release that knows this channel (the version above); an older server writes directly and its record says an agent
          decided.
        </p>
      </section>
      <section className="space-y-1">
        <p className="font-medium">Where your document goes.</p>
        <p className="text-neutral-600">
          The PDF and the engine stay on this computer. Text your AI asks for goes to wherever your AI runs — a hosted model receives that text. Veskar cannot
          see or control what your AI does with it.
        </p>
      </section>
    </div>
  );
}
