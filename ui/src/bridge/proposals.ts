// One wrapper per command of the AI proposal channel. The core reads and
// rewrites the proposal files in the state directory; the interface only lists
// them and records the user's decision.
import { invoke } from './invoke';

export interface ProposalRegion {
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
  reason?: string;
}

export interface Proposal {
  id: string;
  created_at: string;
  client: { name: string; version?: string | null };
  tool: string;
  pdfPath: string;
  regions?: ProposalRegion[];
  kinds?: string[];
  status?: string;
}

export interface ConnectedClient {
  name: string;
  version?: string | null;
}

export interface ProposalDecision {
  output?: string | null;
  verdict?: string | null;
  note?: string | null;
}

function list<T>(answer: unknown, what: string): T[] {
  if (!Array.isArray(answer)) throw new Error(`the core answered something other than a list of ${what}`);
  return answer as T[];
}

export async function listProposals(): Promise<Proposal[]> {
  return list<Proposal>(await invoke('proposals_list'), 'proposals');
}

/** Every absent part of the decision goes to the core as null. */
export async function resolveProposal(id: string, status: 'applied' | 'rejected', decision: ProposalDecision = {}): Promise<void> {
  await invoke('proposals_resolve', {
    id,
    status,
    output: decision.output ?? null,
    verdict: decision.verdict ?? null,
    note: decision.note ?? null,
  });
}

export async function listConnectedClients(): Promise<ConnectedClient[]> {
  return list<ConnectedClient>(await invoke('connected_clients_list'), 'clients');
}

/** False when the channel's directory could not be written. */
export async function proposalsPresenceOk(): Promise<boolean> {
  return (await invoke('proposals_presence_ok')) === true;
}

export async function proposalsStateDir(): Promise<string | null> {
  const answer = await invoke('proposals_state_dir');
  return typeof answer === 'string' ? answer : null;
}
