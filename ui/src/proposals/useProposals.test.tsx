import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useRef, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Proposal } from '../bridge/proposals';
import { freshDocument } from '../tabs/document';
import { noTabs, openInNewTab, type TabsState } from '../tabs/tabs';
import { installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import { ALL_REMOVED_NOTE } from './model';
import { PROPOSALS_POLL_MS, useProposals, type ProposalsHost } from './useProposals';

// A test may hold the page count back to let another action overtake a Show.
const pdf = vi.hoisted(() => ({ gate: null as Promise<void> | null }));
vi.mock('../bridge/pdf', () => ({
  openPdf: () => (pdf.gate ?? Promise.resolve()).then(() => ({ numPages: 2, destroy: () => Promise.resolve() })),
}));

afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
  vi.restoreAllMocks();
});

const OPEN = '/docs/a.pdf';
const proposal = (id: string, fields: Partial<Proposal> = {}): Proposal => ({
  id,
  created_at: '2026-01-01T10:00:00Z',
  client: { name: 'Claude', version: '1.2' },
  tool: 'redact_regions',
  pdfPath: OPEN,
  regions: [
    { page: 0, x: 10, y: 10, width: 50, height: 12, reason: 'name' },
    { page: 1, x: 10, y: 40, width: 50, height: 12 },
  ],
  ...fields,
});

type Apply = ProposalsHost['applyPending'];
let latest: TabsState = noTabs;

function Harness({ apply, start }: { apply: Apply; start: TabsState }) {
  const [tabs, setTabs] = useState(start);
  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;
  latest = tabs;
  const p = useProposals({ tabsRef, setTabs, working: false, applyPending: apply, openFile: () => Promise.resolve() });
  return (
    <>
      <button type="button" onClick={p.open}>
        open proposals
      </button>
      <button type="button" onClick={() => setTabs((s) => ({ ...s, active: s.active && { ...s.active, regions: s.active.regions.slice(1) } }))}>
        delete first box
      </button>
      <output>{`${p.pending} listed`}</output>
      {p.dialog}
    </>
  );
}

function setUp(list: Proposal[], apply: Apply = vi.fn<Apply>().mockResolvedValue(null)) {
  let listed = list;
  const bridge = installFakeBridge({
    proposals_list: () => listed,
    connected_clients_list: () => [{ name: 'Claude' }],
    proposals_resolve: (args) => {
      listed = listed.filter((p) => p.id !== args.id);
      return null;
    },
    pick_open_path: () => null,
  });
  const start = openInNewTab(noTabs, freshDocument({ path: OPEN, bytes: new Uint8Array([1]) })).state;
  render(<Harness apply={apply} start={start} />);
  return {
    bridge,
    apply,
    arrive: (p: Proposal) => {
      listed = [...listed, p];
    },
  };
}

async function openDialog(listed?: number) {
  if (listed !== undefined) await screen.findByText(`${listed} listed`);
  fireEvent.click(screen.getByRole('button', { name: 'open proposals' }));
  return screen.findByRole('dialog', { name: 'Proposals from your AI' });
}

describe('the proposals in the window', () => {
  it('lists proposals by document, selected, with later arrivals unselected', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const s = setUp([proposal('a'), proposal('b', { pdfPath: '/docs/b.pdf', tool: 'redact_by_entity', regions: [] })]);
    const dialog = await openDialog(2);
    await within(dialog).findByText('PENDING · a.pdf');
    expect(within(dialog).getByText('2 pending')).toBeTruthy();
    expect(within(dialog).getByText('not the open document — Show asks you to open it')).toBeTruthy();
    expect(within(dialog).getByText(/needs a review run in Veskar/)).toBeTruthy();
    expect(within(dialog).getByText('2 of 2 selected')).toBeTruthy();
    // Only a proposal for the open document with boxes can be accepted.
    expect(within(dialog).getByRole('button', { name: 'Accept 1 and redact' })).toBeTruthy();
    s.arrive(proposal('c'));
    await act(() => vi.advanceTimersByTimeAsync(PROPOSALS_POLL_MS));
    expect(within(dialog).getByText('2 of 3 selected')).toBeTruthy();
    fireEvent.click(within(dialog).getAllByRole('checkbox', { name: 'Select proposal 1' })[0]!);
    expect(within(dialog).getByRole('button', { name: 'Accept 0 and redact' }).hasAttribute('disabled')).toBe(true);
    expect(within(dialog).getByText(HINT_FIND)).toBeTruthy();
  });

  it('leaves proposals pending when Apply & verify makes nothing', async () => {
    const s = setUp([proposal('a')]);
    const dialog = await openDialog(1);
    fireEvent.click(await within(dialog).findByRole('button', { name: 'Accept 1 and redact' }));
    await waitFor(() => expect(s.apply).toHaveBeenCalledTimes(1));
    expect(latest.active?.regions.map((r) => r.proposalId)).toEqual(['a', 'a']);
    expect(s.bridge.callsOf('proposals_resolve')).toEqual([]);
  });

  it('records each accepted proposal, honouring boxes the user deleted after Show', async () => {
    const summary = { output_path: '/docs/a.redacted.pdf', all_passed: true, audit_v2_view: { state: 'safe_to_send' } };
    const apply = vi.fn<Apply>().mockResolvedValue({ summary } as never);
    const s = setUp([proposal('a'), proposal('b', { regions: [{ page: 0, x: 1, y: 1, width: 5, height: 5 }] }), proposal('c')], apply);
    // Show b, then delete its one box; show a, then nothing is deleted from it.
    fireEvent.click(within(await openDialog(3)).getAllByRole('button', { name: 'Show' })[1]!);
    await waitFor(() => expect(latest.active?.regions).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'delete first box' }));
    fireEvent.click(within(await openDialog()).getAllByRole('button', { name: 'Show' })[0]!);
    await waitFor(() => expect(latest.active?.regions).toHaveLength(2));
    fireEvent.click(within(await openDialog()).getByRole('button', { name: 'Accept 3 and redact' }));
    await waitFor(() => expect(s.bridge.callsOf('proposals_resolve')).toHaveLength(3));
    expect(apply).toHaveBeenCalledTimes(1);
    const byId = Object.fromEntries(s.bridge.callsOf('proposals_resolve').map((c) => [c.id, c]));
    expect(byId.a).toEqual({ id: 'a', status: 'applied', output: '/docs/a.redacted.pdf', verdict: 'safe_to_send', note: null });
    expect(byId.b).toEqual({ id: 'b', status: 'rejected', output: null, verdict: null, note: ALL_REMOVED_NOTE });
    expect(byId.c).toMatchObject({ status: 'applied', note: null });
  });

  it('rejects: shown boxes leave the page and a failed record does not stop the rest', async () => {
    const s = setUp([proposal('a'), proposal('b')]);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    fireEvent.click(within(await openDialog(2)).getAllByRole('button', { name: 'Show' })[0]!);
    await waitFor(() => expect(latest.active?.regions).toHaveLength(2));
    s.bridge.calls.length = 0;
    let first = true;
    // Only the first record fails; the list keeps answering as before, also to a poll in between.
    const bridge = window.veskar!;
    window.veskar = {
      ...bridge,
      invoke: (cmd, args) => {
        if (cmd === 'proposals_resolve' && first) {
          s.bridge.calls.push({ cmd, args: args ?? {} });
          first = false;
          return Promise.reject(new Error('disk full'));
        }
        return bridge.invoke(cmd, args);
      },
    };
    fireEvent.click(within(await openDialog()).getByRole('button', { name: 'Reject selected' }));
    await waitFor(() => expect(s.bridge.callsOf('proposals_resolve')).toHaveLength(2));
    expect(latest.active?.regions).toEqual([]);
    expect(warn).toHaveBeenCalledWith('proposal reject not recorded:', expect.any(Error));
  });

  it('rejects a proposal whose Show is still counting pages: its boxes never arrive', async () => {
    setUp([proposal('a')]);
    let release = () => {};
    pdf.gate = new Promise((resolve) => (release = resolve));
    try {
      fireEvent.click(within(await openDialog(1)).getByRole('button', { name: 'Show' }));
      fireEvent.click(within(await openDialog()).getByRole('button', { name: 'Reject selected' }));
      await screen.findByText('0 listed');
      release();
      await act(() => pdf.gate!);
    } finally {
      pdf.gate = null;
    }
    expect(latest.active?.regions).toEqual([]);
  });
});

const HINT_FIND = 'A find-and-remove proposal has no regions yet: use Show, then run Auto-redact in Veskar and review what it finds.';
