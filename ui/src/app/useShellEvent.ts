// A shell event listened to for the component's lifetime.
import { useEffect, useRef } from 'react';
import type { Unlisten } from '../bridge/invoke';

/** Listens to a shell event for the component's lifetime; a bridge that cannot listen is logged once. */
export function useShellEvent<T>(subscribe: (handler: (payload: T) => void) => Promise<Unlisten>, handler: (payload: T) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let stop: Unlisten | undefined;
    let live = true;
    subscribe((payload) => latest.current(payload)).then(
      (unlisten) => {
        if (live) stop = unlisten;
        else void unlisten();
      },
      (error: unknown) => console.warn('a window event is not reachable:', error),
    );
    return () => {
      live = false;
      void stop?.();
    };
  }, [subscribe]);
}
