// The plan of a name-list removal and the texts of name lists and replace.
// A substitute label is only worth anything when every occurrence of its term
// carries it, so any occurrence that cannot be labelled blocks the whole run.
import type { LabelTally, Stamp } from '../delivery/runRemoval';
import type { SearchMatch } from '../find/model';
import { composeReasonCode, type RegionInput, validateSubstitute } from '../find/reasonCodes';
import { readsAlike } from '../find/fold';
import { countInText } from '../find/remaining';
import { termOfMatch, uniqueMatches } from '../find/terms';

export interface MappingEntry {
  term: string;
  replacement: string;
  occurrences: number;
}

export interface NameListPlan {
  regions: RegionInput[];
  stamps: Stamp[];
  mapping: MappingEntry[];
  substituted: number;
  blockers: string[];
}

export interface PlanInput {
  terms: readonly string[];
  replacements: ReadonlyMap<string, string>;
  matches: readonly SearchMatch[];
  caseSensitive: boolean;
}

/** The label that counts for a term: its trimmed text when not blank. */
export function labelFor(replacements: ReadonlyMap<string, string>, term: string): string | null {
  const label = replacements.get(term)?.trim() ?? '';
  return label === '' ? null : label;
}

export function planNameList({ terms, replacements, matches, caseSensitive }: PlanInput): NameListPlan {
  const blockers: string[] = [];
  const block = (text: string) => {
    if (!blockers.includes(text)) blockers.push(text);
  };
  const labels = new Map<string, string>();
  let anyLabel = false;
  for (const term of terms) {
    const label = labelFor(replacements, term);
    if (label === null) continue;
    anyLabel = true;
    const check = validateSubstitute(label);
    if (!check.valid) {
      block(`"${term}" -> "${label}": ${check.reason}`);
      continue;
    }
    // Read as the survivor checks read it: a label that spells a term
    // another way (full-width, a typographic apostrophe, a soft hyphen
    // inside) still reads as the term, and the proof does not look inside
    // labels.
    const other = terms.find((t) => countInText(label, t) > 0);
    if (other !== undefined) {
      block(`"${term}" -> "${label}": the replacement contains the supplied term "${other}", so it would put back the text it is meant to hide.`);
      continue;
    }
    labels.set(term, label);
  }

  const regions: RegionInput[] = [];
  const stamps: Stamp[] = [];
  const stamped = new Map<string, number>();
  const ocr = new Map<string, number>();
  for (const match of uniqueMatches(matches)) {
    const term = termOfMatch(terms, match.value, caseSensitive);
    if (match.source === 'ocr') {
      if (term !== null) ocr.set(term, (ocr.get(term) ?? 0) + 1);
      continue;
    }
    if (term === null && anyLabel) block(`A match ("${match.value}") could not be attributed to any supplied term, so it cannot be labelled consistently.`);
    const label = term === null ? undefined : labels.get(term);
    const reason = composeReasonCode('NAME_LIST', null, label ?? null);
    for (const { x, y, width, height } of match.rects) regions.push({ page: match.page, x, y, width, height, reason_code: reason });
    if (label === undefined || term === null) continue;
    const page = match.page + 1;
    if (match.rects.length === 0) block(`An occurrence of "${term}" has no measurable position on page ${page}, so "${label}" cannot be drawn over it.`);
    else if (match.rects.length > 1)
      block(`An occurrence of "${term}" on page ${page} is split across ${match.rects.length} lines; a substitute label cannot be placed on it cleanly.`);
    else {
      stamps.push({ page: match.page, rect: match.rects[0]!, text: label, fit: 'shrink' });
      stamped.set(term, (stamped.get(term) ?? 0) + 1);
    }
  }

  for (const [term, label] of labels) {
    const k = ocr.get(term) ?? 0;
    if (k === 0) continue;
    const s = stamped.get(term) ?? 0;
    block(
      `"${term}" -> "${label}": ${k} of its ${s + k} occurrence(s) are image text (OCR) and cannot be substituted. Pseudonymisation is all-or-nothing \u2014 remove the replacement for this term, or redact the image text separately first.`,
    );
  }

  const mapping = terms
    .filter((term) => labels.has(term) && (stamped.get(term) ?? 0) > 0)
    .map((term) => ({ term, replacement: labels.get(term)!, occurrences: stamped.get(term)! }));
  return { regions, stamps, mapping, substituted: stamps.length, blockers };
}

export function describeMapping(mapping: readonly MappingEntry[]): string {
  return mapping.map((e) => `  ${e.term} \u2192 ${e.replacement}  (${e.occurrences} occurrence(s))`).join('\n');
}

export function blockedMessage(blockers: readonly string[]): string {
  return [
    'Replacement refused \u2014 it would not be applied consistently:',
    blockers.map((b) => `\u2022 ${b}`).join('\n\n'),
    'Nothing was written. Consistency is the whole point of a substitute label: a term replaced in some occurrences but not others is worse than one that was not replaced at all.',
  ].join('\n\n');
}

export function unencodableMessage(labels: readonly string[]): string {
  return `Replacement refused \u2014 the standard stamping font can't encode: ${labels.map((l) => `"${l}"`).join(', ')}.\n\nVeskar stamps substitute labels in a standard WinAnsi font (Helvetica) so the overlay can never reintroduce the removed text; non-Latin labels are outside it. Use a Latin-script label. Nothing was written.`;
}

export const labelCheckFailed = (error: string) => `Could not check the replacement labels against the stamping font: ${error}`;

/** Terms with at least one text match, compared without case. */
export function termsFound(terms: readonly string[], matches: readonly SearchMatch[]): number {
  const found = matches.filter((m) => m.source === 'text').map((m) => m.value);
  return terms.filter((t) => found.some((value) => readsAlike(t, value))).length;
}

/** |warning|, when given, follows as a paragraph of its own. */
export function nameListConfirmation(n: number, k: number, plan: NameListPlan, warning: string | null = null): string {
  const after = warning === null ? '' : `\n\n${warning}`;
  if (plan.mapping.length === 0)
    return `Permanently remove ${n} occurrence(s) of ${k} term(s)?\n\nThe text is removed through the verified redaction engine and written to the audit log. This writes a new file.${after}`;
  return `Permanently remove ${n} occurrence(s) of ${k} term(s) and replace ${plan.substituted} of them with a substitute label?\n\n${describeMapping(plan.mapping)}\n\nThe text is removed through the verified redaction engine, the substitute label is stamped over the cleared area as an overlay, and this mapping is written into the audit log. This writes a new file.${after}`;
}

/**
 * Said at the confirmation when terms occur as recognised words on scanned pages that the output makes
 * searchable: the run leaves image text where it is, the searchable layer writes what the recogniser reads
 * there into the output, and the check that the terms are gone then finds them and refuses the output.
 * Null when no such occurrence exists or the output gets no searchable layer (|layerPages| undefined).
 */
export function searchableScanWarning(
  matches: readonly SearchMatch[],
  terms: readonly string[],
  caseSensitive: boolean,
  layerPages: ReadonlySet<number> | undefined,
): string | null {
  if (layerPages === undefined) return null;
  const scanned = uniqueMatches(matches).filter((m) => m.source === 'ocr' && layerPages.has(m.page));
  if (scanned.length === 0) return null;
  const named = [...new Set(scanned.map((m) => termOfMatch(terms, m.value, caseSensitive) ?? m.value))];
  const pages = [...new Set(scanned.map((m) => m.page + 1))].sort((a, b) => a - b);
  return (
    `\u26a0 ${scanned.length} occurrence(s) of ${named.map((t) => `"${t}"`).join(', ')} are in a scanned image ` +
    `on page${pages.length === 1 ? '' : 's'} ${pages.join(', ')}. This run removes text, not pictures of text, so the image will ` +
    'still show them. "Make scanned pages searchable" is on, so the output would also carry the words read from that image, and ' +
    'the check that the names are gone would find them there and refuse the output: nothing would be written. To go ahead, mark ' +
    'those words on the scanned page and apply that first, or turn off "Make scanned pages searchable" in Settings.'
  );
}

export const termSurvivors = (survivors: readonly string[], total: number) =>
  `${survivors.length} of ${total} supplied term(s) are STILL present after removal: ${survivors.slice(0, 10).join(', ')}`;

export const termCheckThrew = (error: string) => `could not verify the supplied terms were removed (${error}) \u2014 the output cannot be trusted`;

export function tallyShort(tally: LabelTally, stamps: number): string | null {
  if (tally.applied >= stamps) return null;
  let text = `only ${tally.applied} of ${stamps} substitute label(s) could be drawn`;
  if (tally.unencodable > 0) text += `; ${tally.unencodable} could not be encoded by the standard font`;
  if (tally.overflow > 0) text += `; ${tally.overflow} were too long to fit the cleared area legibly`;
  return `${text} \u2014 a partially-labelled document is not a valid substitution and must not be shared`;
}

// ----- replace -----

const withWhat = (replacement: string) => (replacement === '' ? 'with nothing?' : `with "${replacement}"?`);

export const replaceAllConfirmation = (n: number, query: string, replacement: string) =>
  `Replace ${n} occurrence(s) of "${query}" ${withWhat(replacement)}\n\nThe original text is removed through the verified redaction engine (and written to the audit log), then the replacement is stamped in its place. This writes a new file.`;

export const replaceSelectionConfirmation = (value: string, page: number, replacement: string) =>
  `Replace the selected "${value}" on page ${page} ${withWhat(replacement)}\n\nOnly this occurrence is affected. The original text is removed through the verified redaction engine (and written to the audit log), then the replacement is stamped in its place in Helvetica. This writes a new file.`;

/** One entry per occurrence beyond what is allowed; the failure names their distinct values. */
export const replaceSurvivors = (label: string, survivors: readonly string[]) =>
  `${survivors.length} match(es) of "${label}" are STILL present after replace: ${[...new Set(survivors)].slice(0, 10).join(', ')}`;

export const replaceCheckThrew = (label: string, error: string) =>
  `could not verify "${label}" was removed after replace (${error}) \u2014 the output cannot be trusted`;

/**
 * The occurrences found beyond those allowed, as one entry of |value| each:
 * the drawn replacements may put the text back only as often as they hold it.
 */
export function excess(value: string, found: number, allowed: number): string[] {
  return found > allowed ? new Array<string>(found - allowed).fill(value) : [];
}
