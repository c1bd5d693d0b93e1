// How a check result looks: its banner and which of its sections are shown,
// in which order. Shared by the output of Apply & verify and the Verify dialog.
import type { CheckResultView, ResultNote } from '../bridge/results';

export type CheckLook = 'safe' | 'blocking' | 'review' | 'cannot' | 'running' | 'error';
export type SectionKey = 'checked' | 'notChecked' | 'problems' | 'review' | 'information' | 'decisions' | 'reasons';

export const LOOK_TITLES: Record<'safe' | 'blocking' | 'review' | 'cannot', string> = {
  safe: 'Safe to Send',
  blocking: 'Needs Review \u2014 problems found',
  review: 'Needs Review',
  cannot: 'Cannot Verify',
};

export interface SectionStyle {
  heading: string;
  marker: string;
  colour: string;
}

export const SECTIONS: Record<SectionKey, SectionStyle> = {
  checked: { heading: 'WHAT WAS CHECKED', marker: '\u2713', colour: 'text-green-700' },
  notChecked: { heading: 'COULD NOT BE CHECKED', marker: '\u2013', colour: 'text-neutral-500' },
  problems: { heading: 'PROBLEMS FOUND', marker: '\u2717', colour: 'text-red-700' },
  review: { heading: 'REVIEW', marker: '\u26a0', colour: 'text-amber-700' },
  information: { heading: 'INFORMATION (does not affect the result)', marker: '\u2139', colour: 'text-blue-700' },
  decisions: { heading: 'DECISIONS RECORDED', marker: '\u2713', colour: 'text-green-700' },
  reasons: { heading: 'WHY', marker: '?', colour: 'text-blue-700' },
};

export function checkLook(state: unknown, blocking: unknown): 'safe' | 'blocking' | 'review' | 'cannot' {
  if (state === 'safe_to_send') return 'safe';
  if (state === 'needs_review') return blocking === true ? 'blocking' : 'review';
  return 'cannot';
}

/** A list that is missing or not a list counts as empty. */
export function notes(view: CheckResultView, key: SectionKey | 'decidedBy' | 'detectionProfile'): ResultNote[] {
  const list = (view as unknown as Record<string, unknown>)[key];
  return Array.isArray(list) ? (list as ResultNote[]) : [];
}

export function sectionsFor(look: CheckLook, view: CheckResultView): SectionKey[] {
  let order: SectionKey[];
  switch (look) {
    case 'safe':
      order = ['checked', 'notChecked', 'information', 'decisions'];
      break;
    case 'blocking':
      order =
        notes(view, 'reasons').length > 0
          ? ['problems', 'review', 'notChecked', 'information', 'decisions']
          : ['problems', 'review', 'information', 'decisions'];
      break;
    case 'review':
      order = ['review', 'checked', 'notChecked', 'information', 'decisions'];
      break;
    default:
      order = ['reasons', 'checked', 'notChecked', 'information', 'decisions'];
  }
  return order.filter((key) => notes(view, key).length > 0);
}

export function shortHash(hex: string | null | undefined): string {
  if (hex === null || hex === undefined) return '';
  return hex.length > 16 ? `${hex.slice(0, 8)}\u2026${hex.slice(-8)}` : hex;
}
