// The open-source notices of the components the interface is built from.
import { Modal } from '../dialogs/Modal';

export const NOTICES = typeof __VESKAR_NOTICES__ === 'string' ? __VESKAR_NOTICES__ : '';

export function NoticesDialog({ onClose }: { onClose: () => void }) {
  return (
    <Modal
      id="notices-modal"
      labelledBy="notices-title"
      onClose={onClose}
      panelClassName="flex max-h-[85vh] w-full max-w-3xl flex-col rounded-lg bg-white text-neutral-900 shadow-xl outline-none"
    >
      <div className="flex items-center justify-between border-b border-neutral-200 px-5 py-3">
        <h2 id="notices-title" className="text-lg font-semibold">
          Open Source Licenses
        </h2>
        <button type="button" aria-label="Close" className="px-2 text-xl leading-none" onClick={onClose}>
          ×
        </button>
      </div>
      <pre className="min-h-0 flex-1 overflow-auto whitespace-pre-wrap px-5 py-3 text-xs">{NOTICES}</pre>
    </Modal>
  );
}
