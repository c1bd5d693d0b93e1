// The proposals outside AI assistants sent, grouped by document, for the user
// to show on the page, reject or accept.
import { useState } from 'react';
import type { Proposal } from '../bridge/proposals';
import { baseName } from '../bridge/paths';
import { Modal } from '../dialogs/Modal';
import { cleanAuthor } from '../dialogs/untrusted';
import { acceptable, BY_ENTITY, groupByDocument, hintFor, proposalSummary, reasonLabel, unplaceableNote } from './model';

export interface ProposalsDialogProps {
  proposals: readonly Proposal[];
  openPath: string | null;
  /** Pages of the open document; null while unknown (nothing can be accepted then). */
  openPageCount?: number | null;
  busy: boolean;
  clientNames: readonly string[];
  onShow(proposal: Proposal): void;
  onAccept(proposals: Proposal[]): void;
  onReject(proposals: Proposal[]): void;
  onClose(): void;
}

const clockTime = (iso: string) => {
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return '';
  return `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
};

function connectedText(names: readonly string[]): string {
  if (names.length === 0) return 'No AI client is connected. Settings \u2192 Connect your AI shows how to add one.';
  // A client names itself: the name is cleaned as other outside names are.
  return `${names.map(cleanAuthor).join(', ')} ${names.length === 1 ? 'is' : 'are'} connected.`;
}

/** Proposals listed when the dialog opens start selected; later arrivals do not. */
function useSelection(proposals: readonly Proposal[]) {
  const [selected, setSelected] = useState<ReadonlySet<string>>(() => new Set(proposals.map((p) => p.id)));
  const chosen = proposals.filter((p) => selected.has(p.id));
  const toggle = (id: string, on: boolean) =>
    setSelected((s) => {
      const next = new Set(s);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  return { chosen, isSelected: (id: string) => selected.has(id), toggle };
}

export function ProposalsDialog({ proposals, openPath, openPageCount = null, busy, clientNames, onShow, onAccept, onReject, onClose }: ProposalsDialogProps) {
  const { chosen, isSelected, toggle } = useSelection(proposals);
  const accepting = acceptable(chosen, openPath, openPageCount);
  const n = proposals.length;
  return (
    <Modal
      labelledBy="proposals-title"
      onClose={onClose}
      closeOnOverlayClick
      panelClassName="flex max-h-[85vh] w-full max-w-2xl flex-col rounded-lg bg-white text-neutral-900 shadow-xl outline-none"
    >
      <div className="border-b border-neutral-200 px-5 py-3">
        <div className="flex items-center gap-3">
          <h2 id="proposals-title" className="text-lg font-semibold">
            Proposals from your AI
          </h2>
          <span className="rounded-full bg-amber-100 px-2 py-0.5 text-xs font-medium text-amber-900">{n} pending</span>
        </div>
        <p className="text-sm text-neutral-600">
          {n > 0
            ? 'Nothing is written until you accept. Accepting runs the verified engine and the survivor scan, then seals the file.'
            : 'Your AI can send more at any time.'}
        </p>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-5 py-3">
        {n === 0 ? (
          <div className="py-6 text-center">
            <p className="font-medium">No proposals waiting</p>
            <p className="text-sm text-neutral-600">{connectedText(clientNames)}</p>
          </div>
        ) : (
          groupByDocument(proposals).map((group) => (
            <section key={group.path} aria-label={`PENDING \u00b7 ${baseName(group.path)}`} className="mb-4">
              <h3 className="text-xs font-semibold tracking-wide text-neutral-500">PENDING · {baseName(group.path)}</h3>
              {openPath !== null && openPath !== group.path && <p className="text-xs text-neutral-500">not the open document — Show asks you to open it</p>}
              <ul className="mt-1 space-y-2">
                {group.proposals.map((p, i) => {
                  const label = reasonLabel(p);
                  const unplaced = p.pdfPath === openPath && openPageCount !== null ? unplaceableNote(p, openPageCount) : null;
                  const version = p.client.version ? ` ${cleanAuthor(p.client.version)}` : '';
                  return (
                    <li key={p.id} className="flex items-start gap-3 rounded border border-neutral-200 p-2">
                      <input
                        type="checkbox"
                        className="mt-1"
                        aria-label={`Select proposal ${i + 1}`}
                        checked={isSelected(p.id)}
                        onChange={(event) => toggle(p.id, event.target.checked)}
                      />
                      <span className="w-5 text-sm text-neutral-500">{i + 1}</span>
                      <div className="min-w-0 flex-1 text-sm">
                        <p>
                          {proposalSummary(p)}
                          {label !== null && <span className="ml-2 rounded bg-neutral-100 px-1.5 text-xs">{label}</span>}
                        </p>
                        <p className="text-xs text-neutral-500">
                          proposed by {cleanAuthor(p.client.name)}
                          {version} · {clockTime(p.created_at)}
                          {p.tool === BY_ENTITY ? ' · needs a review run in Veskar' : ''}
                        </p>
                        {unplaced !== null && <p className="text-xs text-red-700">{unplaced}</p>}
                      </div>
                      <button type="button" className="rounded border border-neutral-300 px-2 py-1 text-sm" onClick={() => onShow(p)}>
                        Show
                      </button>
                    </li>
                  );
                })}
              </ul>
            </section>
          ))
        )}
        {n > 0 && <p className="text-sm text-neutral-600">{hintFor(chosen, openPath, openPageCount)}</p>}
      </div>
      <div className="flex items-center gap-2 border-t border-neutral-200 px-5 py-3">
        <span className="mr-auto text-sm text-neutral-600">
          {chosen.length} of {n} selected
        </span>
        <button type="button" className="rounded px-3 py-1.5 text-sm" onClick={onClose}>
          Close
        </button>
        <button
          type="button"
          className="rounded border border-neutral-300 px-3 py-1.5 text-sm disabled:opacity-50"
          disabled={busy || chosen.length === 0}
          onClick={() => onReject(chosen)}
        >
          Reject selected
        </button>
        <button
          type="button"
          className="rounded bg-neutral-900 px-3 py-1.5 text-sm text-white disabled:opacity-50"
          disabled={busy || accepting.length === 0}
          onClick={() => onAccept(accepting)}
        >
          {busy ? 'Working\u2026' : `Accept ${accepting.length} and redact`}
        </button>
      </div>
    </Modal>
  );
}
