// How a Check's verdict looks: its colour family, its title and which of its
// lists are shown in what order.
import type { CheckResultView, ResultNote } from '../bridge/check';

export type Look = 'safe' | 'blocking' | 'review' | 'cannot';
export type BannerLook = Look | 'running' | 'error';

export function checkLook(result: Pick<CheckResultView, 'state' | 'blocking'>): Look {
  switch (result.state) {
    case 'safe_to_send':
      return 'safe';
    case 'needs_review':
      return result.blocking === true ? 'blocking' : 'review';
    default:
      // A state this interface does not know cannot be called safe.
      return 'cannot';
  }
}

export const LOOK_TITLES: Record<Look, string> = {
  safe: 'Safe to Send',
  blocking: 'Needs Review — problems found',
  review: 'Needs Review',
  cannot: 'Cannot Verify',
};

export type SectionKey = 'checked' | 'notChecked' | 'problems' | 'review' | 'information' | 'decisions' | 'reasons';

export interface SectionStyle {
  heading: string;
  marker: string;
  colour: 'green' | 'grey' | 'red' | 'amber' | 'blue';
}

export const SECTIONS: Record<SectionKey, SectionStyle> = {
  checked: { heading: 'WHAT WAS CHECKED', marker: '✓', colour: 'green' },
  notChecked: { heading: 'COULD NOT BE CHECKED', marker: '–', colour: 'grey' },
  problems: { heading: 'PROBLEMS FOUND', marker: '✗', colour: 'red' },
  review: { heading: 'REVIEW', marker: '⚠', colour: 'amber' },
  information: { heading: 'INFORMATION (does not affect the result)', marker: 'ℹ', colour: 'blue' },
  decisions: { heading: 'DECISIONS RECORDED', marker: '✓', colour: 'green' },
  reasons: { heading: 'WHY', marker: '?', colour: 'blue' },
};

/** A list the core left out, or sent as anything but a list, counts as empty. */
export function notesOf(result: CheckResultView, key: SectionKey | 'decidedBy' | 'detectionProfile'): ResultNote[] {
  const list = result[key];
  return Array.isArray(list) ? (list as ResultNote[]) : [];
}

/** The sections the result shows for its look, in order, empty ones left out. */
export function sectionsFor(look: Look, result: CheckResultView): SectionKey[] {
  let order: SectionKey[];
  switch (look) {
    case 'safe':
      order = ['checked', 'notChecked', 'information', 'decisions'];
      break;
    case 'blocking':
      order =
        notesOf(result, 'reasons').length > 0
          ? ['problems', 'review', 'notChecked', 'information', 'decisions']
          : ['problems', 'review', 'information', 'decisions'];
      break;
    case 'review':
      order = ['review', 'checked', 'notChecked', 'information', 'decisions'];
      break;
    case 'cannot':
      order = ['reasons', 'checked', 'notChecked', 'information', 'decisions'];
      break;
  }
  return order.filter((key) => notesOf(result, key).length > 0);
}
