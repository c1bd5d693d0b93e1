// The banner and the section list of a check result.
import type { ReactNode } from 'react';
import type { ResultNote } from '../bridge/results';
import { SECTIONS, type CheckLook, type SectionKey } from './look';

const BANNER_COLOURS: Record<CheckLook, string> = {
  running: 'border-neutral-300 bg-neutral-100',
  error: 'border-neutral-500 bg-neutral-100',
  safe: 'border-green-600 bg-green-50',
  blocking: 'border-red-600 bg-red-50',
  review: 'border-amber-500 bg-amber-50',
  cannot: 'border-blue-600 bg-blue-50',
};

export function CheckBanner({
  look,
  title,
  line,
  titleId,
  testId = 'check-banner',
}: {
  look: CheckLook;
  title: string;
  line: string;
  titleId?: string;
  testId?: string;
}) {
  return (
    <div data-testid={testId} data-look={look} role={look === 'running' ? 'status' : undefined} className={`rounded border-l-4 px-3 py-2 ${BANNER_COLOURS[look]}`}>
      <p id={titleId} className="font-semibold">
        {title}
      </p>
      <p className="text-sm">{line}</p>
    </div>
  );
}

export function CheckSection({
  sectionKey,
  items,
  actionsFor,
}: {
  sectionKey: SectionKey;
  items: readonly ResultNote[];
  actionsFor?: (item: ResultNote) => ReactNode;
}) {
  const style = SECTIONS[sectionKey];
  return (
    <section id={`check-section-${sectionKey}`} data-section={sectionKey} className="mt-2">
      <h3 className="text-xs font-semibold tracking-wide text-neutral-600">{style.heading}</h3>
      <ul className="text-sm">
        {items.map((item, i) => (
          <li key={i}>
            <span className={`mr-1 ${style.colour}`} aria-hidden="true">
              {style.marker}
            </span>
            {item.text}
            {actionsFor?.(item)}
          </li>
        ))}
      </ul>
    </section>
  );
}
