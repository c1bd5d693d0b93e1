// The one-line Check above the editor: the background Check of the open
// document while it runs, then its verdict with a way to the full Check tab.
import type { CheckResultView } from '../bridge/check';
import { NOTHING_WRITTEN, NOTHING_WRITTEN_DURING } from './CheckScreen';
import { checkLook, LOOK_TITLES, type BannerLook } from './look';
import { CheckBanner } from './parts';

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

export function EditorCheckStrip({ look, title, line, onShowDetails, onDismiss }: EditorCheckStripProps) {
  return (
    <div data-testid="editor-check-strip" className="px-3 pt-2">
      <CheckBanner look={look} title={title} line={line} testId="editor-check-banner" titleId="editor-check-title">
        {look !== 'running' && (
          <div className="mt-2 flex gap-2">
            {onShowDetails !== undefined && (
              <button type="button" className="rounded border border-neutral-400 bg-white px-3 py-1 text-sm" onClick={onShowDetails}>
                {look === 'blocking' ? 'Show problems' : 'Show details'}
              </button>
            )}
            {look !== 'blocking' && onDismiss !== undefined && (
              <button type="button" aria-label="Dismiss" className="rounded px-2 text-lg leading-none" onClick={onDismiss}>
                ×
              </button>
            )}
          </div>
        )}
      </CheckBanner>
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
