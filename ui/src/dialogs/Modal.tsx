// The one frame of the interface's own dialogs: an overlay and a panel that
// keeps keyboard focus inside itself while it is open.
import { useEffect, useRef, type CSSProperties, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

export function focusableIn(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el !== panel && el.getAttribute('tabindex') !== '-1' && !el.hasAttribute('disabled'),
  );
}

export interface ModalProps {
  /** The id of the heading that names the dialog. */
  labelledBy: string;
  onClose: () => void;
  /** The panel's own id, where a dialog has a fixed one. */
  id?: string;
  panelClassName?: string;
  panelStyle?: CSSProperties;
  overlayClassName?: string;
  overlayStyle?: CSSProperties;
  closeOnOverlayClick?: boolean;
  /**
   * Where the keyboard starts: the first control (the default), or the panel
   * itself, for a dialog that is read first (its verdict at the top, its
   * controls at the end of a long text).
   */
  initialFocus?: 'first' | 'panel';
  children: ReactNode;
}

export function Modal({
  labelledBy,
  onClose,
  id,
  panelClassName = 'w-full max-w-md rounded-lg bg-white p-6 text-neutral-900 shadow-xl outline-none',
  panelStyle,
  overlayClassName = 'fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-4',
  overlayStyle,
  closeOnOverlayClick = false,
  initialFocus = 'first',
  children,
}: ModalProps) {
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const own = panel.current;
    // The dialog opens at its top: taking the focus scrolls nothing into view.
    const target = own === null ? null : initialFocus === 'panel' ? own : (focusableIn(own)[0] ?? own);
    if (own !== null && target !== null && !own.contains(document.activeElement)) target.focus({ preventScroll: true });
    return () => {
      if (before !== null && before.isConnected) before.focus();
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // A control that had focus can go with a re-render (a list a poll empties)
  // or be disabled; focus then falls to the page behind the dialog, where
  // Escape and the Tab cycle below no longer hear the keyboard. It is brought
  // back to the panel.
  useEffect(() => {
    const own = panel.current;
    if (own === null) return;
    const observer = new MutationObserver(() => {
      const active = document.activeElement;
      if (active === null || active === document.body || (own.contains(active) && active.matches(':disabled'))) own.focus();
    });
    observer.observe(own, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] });
    return () => observer.disconnect();
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      // Only this dialog closes: not a dialog or find bar beneath it.
      event.stopPropagation();
      event.preventDefault();
      onClose();
      return;
    }
    if (event.key !== 'Tab' || panel.current === null) return;
    const own = panel.current;
    const items = focusableIn(own);
    const first = items[0];
    const last = items[items.length - 1];
    if (first === undefined || last === undefined) {
      event.preventDefault();
      own.focus();
      return;
    }
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === own || !own.contains(active))) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !own.contains(active))) {
      event.preventDefault();
      first.focus();
    }
  };

  const onOverlayClick = (event: MouseEvent<HTMLDivElement>) => {
    if (closeOnOverlayClick && event.target === event.currentTarget) onClose();
  };

  return createPortal(
    <div className={overlayClassName} style={overlayStyle} onClick={onOverlayClick} data-testid="modal-overlay">
      <div
        ref={panel}
        id={id}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        tabIndex={-1}
        className={panelClassName}
        style={panelStyle}
        onKeyDown={onKeyDown}
        onClick={(event) => event.stopPropagation()}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}

export interface ErrorBoxProps {
  title: string;
  text: string;
  onClose: () => void;
}

/** The window's error message: one "OK" button, which has focus; a backdrop click closes it. */
export function ErrorBox({ title, text, onClose }: ErrorBoxProps) {
  return (
    <Modal labelledBy="error-box-title" onClose={onClose} closeOnOverlayClick>
      <h2 id="error-box-title" className="text-lg font-semibold">
        {title}
      </h2>
      <p className="mt-2 whitespace-pre-wrap break-words text-sm text-neutral-700">{text}</p>
      <div className="mt-6 flex justify-end">
        <button type="button" className="rounded bg-neutral-900 px-4 py-1.5 text-sm font-medium text-white" onClick={onClose}>
          OK
        </button>
      </div>
    </Modal>
  );
}
