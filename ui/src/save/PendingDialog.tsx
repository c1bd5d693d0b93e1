// Shown instead of a plain copy while redactions are pending.
import { Modal } from '../dialogs/Modal';
import type { PendingBlock } from './pending';

export interface PendingDialogProps {
  block: PendingBlock;
  busy: boolean;
  onClose: () => void;
  onShowTools: () => void;
  /** Applies the pending regions; without it Apply & verify is not offered as live. */
  onApply?: () => void;
}

const button = 'rounded px-3 py-1.5 text-sm';

export function PendingDialog({ block, busy, onClose, onShowTools, onApply }: PendingDialogProps) {
  return (
    <Modal labelledBy="pending-dialog-title" onClose={onClose}>
      <h2 id="pending-dialog-title" className="text-lg font-semibold">
        {block.title}
      </h2>
      <p className="mt-2 text-sm text-neutral-700">{block.body}</p>
      <p className="mt-2 text-sm text-neutral-700">{block.next}</p>
      <div className="mt-6 flex justify-end gap-2">
        <button type="button" className={`${button} border border-neutral-300`} onClick={onClose}>
          Cancel
        </button>
        <button type="button" className={`${button} border border-neutral-300`} onClick={onShowTools}>
          Show redaction tools
        </button>
        <button
          type="button"
          className={`${button} bg-neutral-900 font-medium text-white disabled:opacity-50`}
          disabled={busy || onApply === undefined}
          onClick={onApply}
        >
          Apply &amp; verify
        </button>
      </div>
    </Modal>
  );
}
