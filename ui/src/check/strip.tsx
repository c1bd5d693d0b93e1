// The one-line Check above the editor: the background Check of the open
// document while it runs, then its verdict with a way to the full Check tab.
import type { CheckResultView } from '../bridge/check';
import { NOTHING_WRITTEN, NOTHING_WRITTEN_DURING } from './CheckScreen';
import { checkLook, LOOK_TITLES, type BannerLook } from './look';
import { BANNER_CLASSES } from './parts';

/** The background Check of an opened document. */
export interface BackgroundCheck {
  phase: 'running' | 'done' | 'error';
  result: CheckResultView | null;
  dismissed: boolean;
}

export interface EditorCheckStripProps {
  look: BannerLook;
  title: string;
  line: string;
  onShowDetails?: () => void;
  onDismiss?: () => void;
}

/**
 * One line: the verdict, its summary cut to the line (whole in its tooltip) and the buttons
 * beside them. The line keeps one height from "Checking…" to the verdict, so the page under
 * it never moves while the person is marking it.
 */
export function EditorCheckStrip({ look, title, line, onShowDetails, onDismiss }: EditorCheckStripProps) {
  const small = 'shrink-0 rounded border border-neutral-400 bg-white px-2 text-xs leading-5';
  return (
    <div data-testid="editor-check-strip" className="flex min-w-0 flex-[3] self-stretch py-1">
      <div
        data-testid="editor-check-banner"
        data-look={look}
        role={look === 'running' ? 'status' : undefined}
        aria-labelledby="editor-check-title"
        className={`flex min-w-0 flex-1 items-center gap-2 rounded border px-2 ${BANNER_CLASSES[look]}`}
      >
        <h2 id="editor-check-title" className="shrink-0 text-sm font-semibold">
          {title}
        </h2>
        <p className="min-w-0 flex-1 truncate text-sm text-neutral-700" title={line}>
          {line}
        </p>
        {look !== 'running' && onShowDetails !== undefined && (
          <button type="button" className={small} onClick={onShowDetails}>
            {look === 'blocking' ? 'Show problems' : 'Show details'}
          </button>
        )}
        {look !== 'running' && look !== 'blocking' && onDismiss !== undefined && (
          <button type="button" aria-label="Dismiss" className="shrink-0 rounded px-1 text-lg leading-none" onClick={onDismiss}>
            ×
          </button>
        )}
      </div>
    </div>
  );
}

export function stripContent(entry: BackgroundCheck): { look: BannerLook; title: string; line: string } {
  if (entry.phase === 'running')
    return {
      look: 'running',
      title: 'Checking…',
      line: `Opened straight in Edit. The check is running; its result appears here. ${NOTHING_WRITTEN_DURING}`,
    };
  if (entry.phase === 'done' && entry.result !== null) {
    const look = checkLook(entry.result);
    return { look, title: LOOK_TITLES[look], line: entry.result.summary ?? '' };
  }
  return { look: 'cannot', title: LOOK_TITLES.cannot, line: `Check could not run. ${NOTHING_WRITTEN}.` };
}

export interface BackgroundCheckStripProps {
  entry: BackgroundCheck;
  onShowDetails: () => void;
  onDismiss: () => void;
}

export function BackgroundCheckStrip({ entry, onShowDetails, onDismiss }: BackgroundCheckStripProps) {
  return <EditorCheckStrip {...stripContent(entry)} onShowDetails={onShowDetails} onDismiss={onDismiss} />;
}
