// The visible-signature library as the window keeps it: read at start, and
// written through the core's per-user store only while the user asks for it to
// be remembered. Turning remembering off erases the stored copy.
import { useCallback, useEffect, useRef, useState } from 'react';
import { readSignaturesText, writeSignaturesText } from '../bridge/userStore';
import { parseSignatureLibrary, serialiseSignatureLibrary, type VisibleSignature } from './signatures';

const reason = (error: unknown) => (error instanceof Error ? error.message : String(error));

export interface SignatureLibrary {
  saved: VisibleSignature[];
  setSaved(list: VisibleSignature[]): void;
  remember: boolean;
  setRemember(on: boolean): void;
  error: string | null;
}

export function useSignatureLibrary(): SignatureLibrary {
  const [saved, setSavedState] = useState<VisibleSignature[]>([]);
  const [remember, setRememberState] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const rememberRef = useRef(false);

  useEffect(() => {
    let live = true;
    readSignaturesText()
      .then((text) => parseSignatureLibrary(text))
      .catch(() => [])
      .then((list) => {
        if (!live) return;
        setSavedState(list);
        rememberRef.current = list.length > 0;
        setRememberState(list.length > 0);
      });
    return () => {
      live = false;
    };
  }, []);

  const setSaved = useCallback((list: VisibleSignature[]) => {
    setSavedState(list);
    if (!rememberRef.current) return;
    writeSignaturesText(serialiseSignatureLibrary(list)).then(
      () => setError(null),
      (e: unknown) => setError(`Couldn't save signatures: ${reason(e)}`),
    );
  }, []);

  const savedRef = useRef(saved);
  savedRef.current = saved;
  const setRemember = useCallback((on: boolean) => {
    rememberRef.current = on;
    setRememberState(on);
    writeSignaturesText(serialiseSignatureLibrary(on ? savedRef.current : [])).then(
      () => setError(null),
      (e: unknown) => setError(`Couldn't update signature storage: ${reason(e)}`),
    );
  }, []);

  return { saved, setSaved, remember, setRemember, error };
}
