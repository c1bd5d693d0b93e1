// Other applications' comments: a banner saying the document has some, and a
// read-only side panel listing them by page. Every text is rendered as text.
import type { Comment } from './readComments';

export const countText = (n: number) => (n === 1 ? '1 comment' : `${n} comments`);

export function CommentsBanner({ count, onShow, onDismiss }: { count: number; onShow: () => void; onDismiss: () => void }) {
  return (
    <div role="status" className="flex items-center gap-3 border-b border-sky-200 bg-sky-50 px-4 py-2 text-sm text-sky-950">
      <span className="flex-1">This PDF has {countText(count)} made in another app. You can read them; Veskar keeps them when you save.</span>
      <button type="button" className="rounded border border-sky-300 px-2 py-0.5" onClick={onShow}>
        Show comments
      </button>
      <button type="button" className="px-2 py-0.5" onClick={onDismiss}>
        Dismiss
      </button>
    </div>
  );
}

const dayFormat = new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short', year: 'numeric' });

export interface CommentsPanelProps {
  /** Null while reading. */
  comments: readonly Comment[] | null;
  /** Shown instead of the list when the file could not be read. */
  failed?: boolean;
  chosen?: string | null;
  onJump: (comment: Comment) => void;
}

export function CommentsPanel({ comments, failed = false, chosen = null, onJump }: CommentsPanelProps) {
  const pages = new Map<number, Comment[]>();
  for (const c of comments ?? []) {
    const list = pages.get(c.page);
    if (list === undefined) pages.set(c.page, [c]);
    else list.push(c);
  }
  return (
    <aside aria-label="Comments" className="flex w-72 flex-col overflow-hidden border-l border-neutral-300 bg-white text-sm">
      <div className="border-b border-neutral-200 px-3 py-2">
        <h2 className="font-semibold">Comments{comments !== null && !failed ? ` (${comments.length})` : ''}</h2>
        {comments !== null && comments.length > 0 && (
          <>
            <p className="text-xs text-neutral-600">Made in other PDF apps. Read-only in Veskar.</p>
            <p className="text-xs text-neutral-600">Veskar keeps these when you save, but can’t edit or remove them yet.</p>
          </>
        )}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-3 py-2">
        {failed ? (
          <p className="text-neutral-600">Comments could not be read from this PDF.</p>
        ) : comments === null ? (
          <p className="text-neutral-600">Reading comments…</p>
        ) : comments.length === 0 ? (
          <p className="text-neutral-600">This PDF has no comments from other apps. Notes and markup you add in Veskar are edited on the page.</p>
        ) : (
          [...pages].map(([page, list]) => (
            <section key={page} aria-label={`Page ${page + 1}`} className="mb-3">
              <h3 className="mb-1 text-xs font-semibold text-neutral-500">Page {page + 1}</h3>
              <ul className="space-y-1">
                {list.map((c) => (
                  <li key={c.key}>
                    <button
                      type="button"
                      aria-pressed={chosen === c.key}
                      className={`w-full rounded border px-2 py-1.5 text-left ${chosen === c.key ? 'border-sky-500 bg-sky-50' : 'border-neutral-200'}`}
                      onClick={() => onJump(c)}
                    >
                      <span className="mr-1 rounded bg-neutral-100 px-1.5 text-xs">{c.kind}</span>
                      <span className="text-xs text-neutral-600">
                        {c.author === '' ? 'Unknown author' : c.author} · {c.modified === null ? 'no date' : dayFormat.format(c.modified)}
                      </span>
                      <span className="mt-0.5 line-clamp-3 block whitespace-pre-line break-words">{c.text === '' ? 'No comment text' : c.text}</span>
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          ))
        )}
      </div>
    </aside>
  );
}
