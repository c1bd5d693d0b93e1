// The setup dialog's reading of what was typed: the terms, their labels, and
// whether Start may be pressed.
import { TERM_LIMIT, parseBatchTerms, type ParsedBatchTerms } from '../find/terms';
import type { FolderRunValues } from './plan';

export const DEFAULT_LABEL = '[REDACTED]';

export interface SetupForm {
  text: string;
  caseSensitive: boolean;
  wholeWord: boolean;
  mode: 'box' | 'label';
  defaultLabel: string;
}

export const initialForm: SetupForm = { text: '', caseSensitive: false, wholeWord: true, mode: 'box', defaultLabel: DEFAULT_LABEL };

export interface SetupReading {
  parsed: ParsedBatchTerms;
  countLine: string;
  overLimit: string | null;
  labelsIgnored: boolean;
  emptyLabel: boolean;
  malformedLine: string | null;
}

export function readForm(form: SetupForm): SetupReading {
  const parsed = parseBatchTerms(form.text);
  const all = parsed.terms.length + parsed.dropped;
  return {
    parsed,
    countLine: `${all} term(s)${parsed.ownLabelCount > 0 ? ` \u00b7 ${parsed.ownLabelCount} with their own label` : ''}`,
    overLimit: parsed.dropped > 0 ? `${parsed.dropped} more than the limit of ${TERM_LIMIT} \u2014 shorten the list, or split it across two runs.` : null,
    labelsIgnored: form.mode === 'box' && parsed.ownLabelCount > 0,
    emptyLabel: form.mode === 'label' && form.defaultLabel.trim() === '',
    malformedLine:
      parsed.malformed > 0
        ? `${parsed.malformed} line(s) contain \u201c=\u201d without a space on each side. Write \u201cterm = label\u201d, or remove the \u201c=\u201d if it is part of the term.`
        : null,
  };
}

export function startEnabled(r: SetupReading, busy: boolean, outputChosen: boolean, blockers: readonly string[]): boolean {
  return !busy && outputChosen && r.parsed.terms.length > 0 && r.parsed.dropped === 0 && !r.emptyLabel && r.parsed.malformed === 0 && blockers.length === 0;
}

export function runValues(form: SetupForm, r: SetupReading): FolderRunValues {
  const replacements: Record<string, string> = {};
  if (form.mode === 'label') for (const term of r.parsed.terms) replacements[term] = r.parsed.ownLabels.get(term) ?? form.defaultLabel.trim();
  return { terms: r.parsed.terms, caseSensitive: form.caseSensitive, wholeWord: form.wholeWord, replacements };
}
