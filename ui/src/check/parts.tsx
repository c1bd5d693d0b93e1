// The building blocks of a Check's display: banner, section, progress list
// and status bar. The Check tab, the editor strip and the result panels of
// the redaction run all show a verdict with these.
import type { ReactNode } from 'react';
import type { CheckStep, ResultNote } from '../bridge/check';
import { SECTIONS, type BannerLook, type SectionKey } from './look';

export const BANNER_CLASSES: Record<BannerLook, string> = {
  running: 'border-neutral-300 bg-neutral-100',
  error: 'border-neutral-500 bg-neutral-100',
  safe: 'border-green-600 bg-green-50',
  blocking: 'border-red-600 bg-red-50',
  review: 'border-amber-500 bg-amber-50',
  cannot: 'border-blue-600 bg-blue-50',
};

const MARKER_CLASSES = {
  green: 'text-green-700',
  grey: 'text-neutral-500',
  red: 'text-red-700',
  amber: 'text-amber-600',
  blue: 'text-blue-700',
} as const;

export interface CheckBannerProps {
  look: BannerLook;
  title: string;
  line: string;
  titleId?: string;
  testId?: string;
  children?: ReactNode;
}

export function CheckBanner({ look, title, line, titleId, testId = 'check-banner', children }: CheckBannerProps) {
  return (
    <div
      data-testid={testId}
      data-look={look}
      role={look === 'running' ? 'status' : undefined}
      aria-labelledby={titleId}
      className={`rounded-lg border-2 p-4 ${BANNER_CLASSES[look]}`}
    >
      <h2 id={titleId} className="text-lg font-semibold">
        {title}
      </h2>
      <p className="mt-1 text-sm text-neutral-700">{line}</p>
      {children}
    </div>
  );
}

function pagesText(pages: number[] | undefined): string {
  if (pages === undefined || pages.length === 0) return '';
  return ` (page${pages.length === 1 ? '' : 's'} ${pages.join(', ')})`;
}

export interface CheckSectionProps {
  sectionKey: SectionKey;
  items: ResultNote[];
  /** Controls shown beside an item, e.g. a jump to its page. */
  actionsFor?: (item: ResultNote, index: number) => ReactNode;
  /** Off where the controls beside an item already name its pages. */
  pagesAsText?: boolean;
}

export function CheckSection({ sectionKey, items, actionsFor, pagesAsText = true }: CheckSectionProps) {
  const style = SECTIONS[sectionKey];
  const headingId = `check-section-${sectionKey}-heading`;
  return (
    <section id={`check-section-${sectionKey}`} data-section={sectionKey} aria-labelledby={headingId} className="mt-4">
      <h3 id={headingId} className="text-xs font-semibold tracking-wider text-neutral-500">
        {style.heading}
      </h3>
      <ul className="mt-1 flex flex-col gap-1">
        {items.map((item, index) => (
          <li key={index} className="flex items-start gap-2 text-sm">
            <span aria-hidden="true" className={MARKER_CLASSES[style.colour]}>
              {style.marker}
            </span>
            <span className="flex-1">
              {item.text}
              {pagesAsText && pagesText(item.pages)}
            </span>
            {actionsFor?.(item, index)}
          </li>
        ))}
      </ul>
    </section>
  );
}

const STEP_MARKERS: Record<string, string> = { done: '✓', running: '⋯' };

export function CheckProgressList({ steps }: { steps: CheckStep[] }) {
  return (
    <section id="check-section-progress" aria-labelledby="check-progress-heading" className="mt-4">
      <h3 id="check-progress-heading" className="text-xs font-semibold tracking-wider text-neutral-500">
        CHECKS
      </h3>
      <ul className="mt-1 flex flex-col gap-1">
        {steps.map((step, index) => {
          const state = step.state === 'done' || step.state === 'running' ? step.state : 'pending';
          return (
            <li key={index} data-step-state={state} className={`flex gap-2 text-sm ${state === 'pending' ? 'text-neutral-400' : ''}`}>
              <span aria-hidden="true">{STEP_MARKERS[state] ?? '·'}</span>
              <span>{step.label}</span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

export function CheckStatusBar({ text }: { text: string }) {
  return (
    <footer data-testid="check-status" className="border-t border-neutral-300 bg-neutral-50 px-4 py-1 text-xs text-neutral-600">
      {text}
    </footer>
  );
}
