// The folder run's buttons while a plan or a record check is under way: each
// one that cannot act says why (disabled, busy, in words) instead of looking
// ready and dropping the click, and nothing moves under the pointer when the
// stopped run's record has been checked.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { noTabs, type TabsState } from '../tabs/tabs';
import { installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import { FakeFolder } from './fakes';
import type { PlannedRun } from './plan';
import { CHECKING_OUTPUT, PLANNING_RUN, WAITING_FOR_PLAN } from './results';
import { useFolderRun, type FolderHost } from './useFolderRun';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const entry = (name: string) => ({
  source: `/in/${name}.pdf`,
  sourceName: `${name}.pdf`,
  output: `/out/${name}.redacted.pdf`,
  outputName: `${name}.redacted.pdf`,
});
const planned = (blockers: string[] = []): PlannedRun => ({ plan: { entries: [entry('a'), entry('b')], blockers, pinnedDate: '2026-12-17' }, previous: null });

/** A window with one folder tab at a time in front, every plan and file read answered when the test says. */
function world() {
  const tabsRef = { current: noTabs as TabsState };
  const plans: Array<ReturnType<typeof deferred<PlannedRun>>> = [];
  const reads: Array<ReturnType<typeof deferred<Uint8Array>>> = [];
  const check = deferred<unknown>();
  let front: number | null = null;
  const bridge = installFakeBridge({
    pick_source_dir: () => '/in',
    list_pdfs_under: () => ['/in/a.pdf', '/in/b.pdf'],
    pick_save_dir: () => '/out',
    verify_batch_manifest: () => check.promise,
  });
  const folder = new FakeFolder();
  const host: FolderHost = {
    tabsRef,
    openBatchTab: (batch) => {
      const id = tabsRef.current.nextId;
      tabsRef.current = { ...tabsRef.current, nextId: id + 1, order: [...tabsRef.current.order, id], batches: new Map(tabsRef.current.batches).set(id, batch) };
      front = id;
      return id;
    },
    updateBatchTab: (id, change) => {
      const batch = tabsRef.current.batches.get(id);
      if (batch !== undefined) tabsRef.current = { ...tabsRef.current, batches: new Map(tabsRef.current.batches).set(id, { ...batch, ...change }) };
    },
    closeTab: vi.fn(),
    mayRunUnencrypted: async () => true,
    encryptOutput: () => false,
    template: () => '{name}.redacted',
    openFile: vi.fn(),
    verifyManifest: vi.fn(),
    planRun: () => {
      const plan = deferred<PlannedRun>();
      plans.push(plan);
      return plan.promise;
    },
    runDeps: () => ({
      ...folder.deps(),
      readFileBytes: () => {
        const read = deferred<Uint8Array>();
        reads.push(read);
        return read.promise;
      },
    }),
    writeBatchManifest: async () => '/out/production-manifest.json',
  };
  function Window() {
    const run = useFolderRun(host);
    return (
      <>
        <button type="button" onClick={run.startFolderRun}>
          Redact a folder
        </button>
        {run.screenFor(front)}
        {run.dialogs}
      </>
    );
  }
  render(<Window />);
  return { bridge, plans, reads, check };
}

const TERMS = 'Terms to remove \u2014 one per line (up to 200)';
const button = (name: string) => screen.getByRole<HTMLButtonElement>('button', { name });
/** Disabled, marked busy and saying |name|: a control that cannot act now. */
const held = (name: string) => {
  const b = button(name);
  expect([b.disabled, b.getAttribute('aria-busy')]).toEqual([true, 'true']);
};
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

/** Sets up a run from the dialog, starts it and stops it during its first file: a just-stopped run. */
async function stoppedRun(w: ReturnType<typeof world>) {
  fireEvent.click(button('Redact a folder'));
  fireEvent.click(await screen.findByRole('button', { name: 'Choose\u2026' }));
  // The chosen folder is planned at once; until its answer Start says so, and Choose… waits.
  await screen.findByRole('button', { name: CHECKING_OUTPUT });
  held(CHECKING_OUTPUT);
  expect(button('Choose\u2026').disabled).toBe(true);
  screen.getByText('/out');
  await act(async () => w.plans[0]!.resolve(planned()));
  fireEvent.change(screen.getByRole('textbox', { name: TERMS }), { target: { value: 'Alice Smith' } });
  fireEvent.click(button('Start'));
  await screen.findByRole('button', { name: PLANNING_RUN });
  held(PLANNING_RUN);
  await act(async () => w.plans[1]!.resolve(planned()));
  fireEvent.click(await screen.findByRole('button', { name: 'Stop after this file' }));
  await settle();
  await act(async () => w.reads[0]!.reject(new Error('gone')));
  await screen.findByRole('heading', { name: 'Stopped \u2014 2 file(s) need you' });
}

afterEach(() => {
  removeFakeBridge();
  vi.restoreAllMocks();
});

describe('a folder run waiting on a plan or a record check', () => {
  it('names the stopped run’s record at once, and Continue says it is planning until its plan answers', async () => {
    const w = world();
    await stoppedRun(w);
    // The record check is still running: the strip already holds the record, so
    // nothing moves when the check answers; Continue is ready.
    expect(screen.getByTestId('batch-record-strip').textContent).toContain('production-manifest.json');
    const resume = 'Continue the run (2 files)';
    expect(button(resume).disabled).toBe(false);
    await act(async () => w.check.resolve({ verdict: 'valid', fingerprint: 'aa:bb', sealed_by_this_install: true, one_time_key: false }));
    expect(screen.getByTestId('batch-record-strip').textContent).toContain('production-manifest.json \u00b7 sealed by this install \u00b7 aa:bb');

    fireEvent.click(button(resume));
    await screen.findByRole('button', { name: PLANNING_RUN });
    held(PLANNING_RUN);
    fireEvent.click(button(PLANNING_RUN));
    expect(w.plans).toHaveLength(3);
    // A refused plan gives the button back, with the reason above it.
    await act(async () => w.plans[2]!.resolve(planned(['The folder moved.'])));
    expect(screen.getByRole('alert').textContent).toBe('The run could not be continued: The folder moved.');
    expect(button(resume).disabled).toBe(false);
  });

  it('while one tab plans, another run’s Start and Cancel wait for it and say so; then they work', async () => {
    const w = world();
    await stoppedRun(w);
    fireEvent.click(button('Continue the run (2 files)'));
    await screen.findByRole('button', { name: PLANNING_RUN });
    fireEvent.click(button('Redact another folder'));
    fireEvent.click(await screen.findByRole('button', { name: 'Choose\u2026' }));
    await screen.findByRole('button', { name: CHECKING_OUTPUT });
    await act(async () => w.plans[3]!.resolve(planned()));
    fireEvent.change(screen.getByRole('textbox', { name: TERMS }), { target: { value: 'Alice Smith' } });
    held(WAITING_FOR_PLAN);
    expect(button('Cancel').disabled).toBe(true);
    // The continued run's plan ends (refused here): Start is free, and takes its click.
    await act(async () => w.plans[2]!.resolve(planned(['The folder moved.'])));
    fireEvent.click(button('Start'));
    await screen.findByRole('button', { name: PLANNING_RUN });
    expect(w.plans).toHaveLength(5);
  });
});
