// The bar under the tool bars that tells what an e-mail became; it belongs to
// its tab and leaves with the dismiss link.
export function EmailNotice({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  return (
    <div role="note" aria-label="E-mail notice" className="flex items-center gap-2 border-b border-blue-200 bg-blue-50 px-3 py-1.5 text-sm text-blue-900">
      <span aria-hidden="true">✉</span>
      <span className="flex-1">{text}</span>
      <button type="button" className="text-blue-800 underline" onClick={onDismiss}>
        dismiss
      </button>
    </div>
  );
}
