// The one line between the bars and the page that holds the background
// Check's verdict and the update notice side by side. With a document open it
// keeps its height whether or not anything is in it yet: both arrive seconds
// after the page is shown, and a page pushed down then moves under a pointer
// that is marking it.
import type { ReactNode } from 'react';

export function NoticeLine({ reserve, children }: { reserve: boolean; children: ReactNode }) {
  const shown = Array.isArray(children) ? children.some((c) => c !== null && c !== false && c !== undefined) : children != null && children !== false;
  if (!reserve && !shown) return null;
  return (
    <div data-testid="notice-line" className="flex h-9 shrink-0 items-stretch gap-2 overflow-hidden border-b border-neutral-200 px-3">
      {children}
    </div>
  );
}
