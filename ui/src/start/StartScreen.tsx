// What the window shows when no document, Check or folder run is open: the
// ways in, and the recent files.
import { useEffect, useState } from 'react';
import { listRecentFileNames, openRecentFile } from '../bridge/core';

export interface StartScreenProps {
  onOpen: () => void;
  /** An open is running: the button waits for it, as the header's Open does. */
  opening?: boolean;
  onVerify: () => void;
  onBatch?: () => void;
}

function PageIcon() {
  return (
    <svg aria-hidden="true" viewBox="0 0 48 60" className="mx-auto h-14 w-12 text-neutral-400" fill="none" stroke="currentColor" strokeWidth="2">
      <path d="M4 2h28l12 12v44H4z" />
      <path d="M32 2v12h12M12 26h24M12 34h24M12 42h16" />
    </svg>
  );
}

function useRecentFileNames(): string[] {
  const [names, setNames] = useState<string[]>([]);
  useEffect(() => {
    let shown = true;
    listRecentFileNames().then(
      (found) => {
        if (shown) setNames(found);
      },
      // No list is shown: the recent files are a convenience, not an error.
      (error: unknown) => console.warn('could not list the recent files:', error),
    );
    return () => {
      // An answer after the screen has gone is dropped.
      shown = false;
    };
  }, []);
  return names;
}

const linkClass = 'text-sm text-blue-700 underline-offset-2 hover:underline';

export function StartScreen({ onOpen, opening = false, onVerify, onBatch }: StartScreenProps) {
  const recent = useRecentFileNames();
  return (
    <div className="flex h-full flex-col items-center justify-center gap-8 overflow-y-auto bg-neutral-100 p-6 text-neutral-900">
      <section className="w-full max-w-md rounded-xl border-2 border-dashed border-neutral-300 bg-white p-8 text-center shadow-sm">
        <PageIcon />
        <p className="mt-4 text-lg">Drop a PDF or .eml email here</p>
        <p className="my-3 text-sm text-neutral-500">or</p>
        <button
          type="button"
          className="rounded-md bg-neutral-900 px-5 py-2 font-medium text-white disabled:opacity-50"
          disabled={opening}
          aria-busy={opening}
          onClick={onOpen}
        >
          {opening ? 'Opening\u2026' : 'Open a document'}
        </button>
        <div className="mt-5 flex flex-col items-center gap-2">
          <button type="button" className={linkClass} onClick={onVerify}>
            Verify a redacted PDF →
          </button>
          {onBatch !== undefined && (
            <button type="button" className={linkClass} onClick={onBatch}>
              Redact a folder →
            </button>
          )}
        </div>
      </section>
      {recent.length > 0 && (
        <section aria-labelledby="start-recent" className="w-full max-w-md">
          <h2 id="start-recent" className="mb-2 text-xs font-semibold tracking-wider text-neutral-500">
            RECENT
          </h2>
          <ul className="flex flex-col gap-1">
            {recent.map((name, index) => (
              <li key={index}>
                <button
                  type="button"
                  className="w-full truncate rounded px-3 py-1.5 text-left text-sm hover:bg-white"
                  onClick={() => {
                    openRecentFile(index).catch((error: unknown) => console.warn('could not open a recent file:', error));
                  }}
                >
                  {name}
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
      <p className="text-sm text-neutral-500">Nothing leaves this machine — redaction, OCR and verification all run locally.</p>
    </div>
  );
}
