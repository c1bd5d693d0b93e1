// Name-list removal and replace: every refusal comes before anything is
// prepared, and the one removal pipeline proves on the pending bytes that the
// text is gone before the core writes anything.
import type { ApplyFlow } from '../delivery/apply';
import { errorText, type LabelTally } from '../delivery/runRemoval';
import { pictureTargets } from '../delivery/scanned';
import { unencodableLabelsNote, unencodableTexts } from '../find/labels';
import type { OcrIndex, Rect, SearchMatch } from '../find/model';
import { matchRegions, type RegionInput } from '../find/reasonCodes';
import { countInText, countRemaining, findRemainingStrings } from '../find/remaining';
import { foldedMatcher, searchDocument, viewMatches, wholeView, type SearchOptions, type SearchResult } from '../find/search';
import { termListOptions, termsAlternation, uniqueMatches } from '../find/terms';
import {
  blockedMessage,
  excess,
  labelCheckFailed,
  nameListConfirmation,
  planNameList,
  replaceAllConfirmation,
  replaceCheckThrew,
  replaceSelectionConfirmation,
  replaceSurvivors,
  searchableScanWarning,
  tallyShort,
  termCheckThrew,
  termsFound,
  termSurvivors,
  unencodableMessage,
} from './plan';
import { resolveSelection, type SelectionInfo } from './selection';

export interface NamesServices {
  flow: Pick<ApplyFlow, 'removeAndStamp' | 'refuseEncryptedRemoval' | 'layerPagesFor'>;
  document(): { path: string; bytes: Uint8Array } | null;
  ocrIndex(): OcrIndex | undefined;
  pendingRegions(): number;
  /** The pending-redactions notice, as saving shows it. */
  showPending(): void;
  alert(text: string): Promise<unknown>;
  confirm(text: string): Promise<boolean>;
  /** Draws the boxes about to be removed on the page (null clears them), so the confirmation is about what is shown. */
  showPlanned(regions: readonly { page: number; rect: Rect }[] | null): void;
  pickOutputPath(sourcePath: string): Promise<string | null>;
  /** The image-over-text question; false stops the run. */
  imagesOverText(): Promise<boolean>;
  viewBox(page: number): Promise<[number, number, number, number]>;
  search: typeof searchDocument;
  countRemaining: typeof countRemaining;
  findRemainingStrings: typeof findRemainingStrings;
}

/** done: written; kept: refused or stopped, the dialog stays. */
export type RunOutcome = 'done' | 'kept';

const FAILED: SearchResult = { matches: [], skippedPages: [], unplacedMatches: 0 };

export async function searchNameList(
  services: Pick<NamesServices, 'document' | 'ocrIndex' | 'search'>,
  terms: readonly string[],
  options: { caseSensitive: boolean; wholeWord: boolean },
): Promise<SearchResult> {
  const doc = services.document();
  if (doc === null || terms.length === 0) return FAILED;
  try {
    const found = await services.search(
      doc.bytes,
      termsAlternation(terms, options.wholeWord, options.caseSensitive),
      termListOptions(options),
      services.ocrIndex(),
    );
    return found.error === undefined ? found : { ...FAILED, error: `Search failed: ${found.error}` };
  } catch (error) {
    return { ...FAILED, error: `Search failed: ${errorText(error)}` };
  }
}

const textMatches = (matches: readonly SearchMatch[]) => uniqueMatches(matches).filter((m) => m.source === 'text');

/** The guards every run passes first, in the order the user meets them. */
async function mayStart(services: NamesServices): Promise<boolean> {
  if (services.pendingRegions() > 0) {
    services.showPending();
    return false;
  }
  return true;
}

/** Asks with the boxes that would go drawn on their pages, and takes them away once answered. */
async function confirmShowing(services: NamesServices, regions: readonly RegionInput[], message: string): Promise<boolean> {
  services.showPlanned(regions.map(({ page, x, y, width, height }) => ({ page, rect: { x, y, width, height } })));
  try {
    return await services.confirm(message);
  } finally {
    services.showPlanned(null);
  }
}

async function chooseOutput(services: NamesServices, path: string): Promise<string | null> {
  const out = await services.pickOutputPath(path);
  if (out === null) return null;
  return (await services.imagesOverText()) ? out : null;
}

export async function applyNameList(
  services: NamesServices,
  matches: readonly SearchMatch[],
  terms: readonly string[],
  options: { replacements: ReadonlyMap<string, string>; caseSensitive: boolean },
): Promise<RunOutcome> {
  const doc = services.document();
  const text = textMatches(matches);
  if (doc === null || text.length === 0 || !(await mayStart(services))) return 'kept';
  const plan = planNameList({ terms, replacements: options.replacements, matches, caseSensitive: options.caseSensitive });
  if (plan.blockers.length > 0) {
    await services.alert(blockedMessage(plan.blockers));
    return 'kept';
  }
  if (plan.mapping.length > 0) {
    let bad: string[];
    try {
      bad = unencodableTexts(plan.mapping.map((e) => e.replacement));
    } catch (error) {
      await services.alert(labelCheckFailed(errorText(error)));
      return 'kept';
    }
    if (bad.length > 0) {
      await services.alert(unencodableMessage(bad));
      return 'kept';
    }
  }
  if (!(await services.flow.refuseEncryptedRemoval())) return 'kept';
  const scanWarning = searchableScanWarning(matches, terms, options.caseSensitive, services.flow.layerPagesFor(plan.regions));
  if (!(await confirmShowing(services, plan.regions, nameListConfirmation(text.length, termsFound(terms, text), plan, scanWarning)))) return 'kept';
  const out = await chooseOutput(services, doc.path);
  if (out === null) return 'kept';
  try {
    const outcome = await services.flow.removeAndStamp({
      out,
      regionInputs: plan.regions,
      stamps: plan.stamps,
      verifySurvivors: (bytes) => services.findRemainingStrings(bytes, terms),
      survivorFailure: (survivors) => termSurvivors(survivors, terms.length),
      verifyThrewFailure: (error) => termCheckThrew(errorText(error)),
      pictured: pictureTargets(text),
      ...(plan.stamps.length > 0 ? { stampTallyFailure: (tally: LabelTally) => tallyShort(tally, plan.stamps.length) } : {}),
    });
    return outcome.ok ? 'done' : 'kept';
  } catch (error) {
    await services.alert(`Name-list redaction failed: ${errorText(error)}`);
    return 'kept';
  }
}

export interface ReplaceRun {
  matches: readonly SearchMatch[];
  replacement: string;
  label: string;
  confirmMessage: string;
  /** The occurrences found beyond those the drawn replacements account for. */
  survivors: (bytes: Uint8Array, tally: LabelTally) => Promise<string[]>;
}

export async function runReplace(services: NamesServices, run: ReplaceRun): Promise<RunOutcome> {
  const doc = services.document();
  const text = textMatches(run.matches);
  if (doc === null || text.length === 0 || !(await mayStart(services))) return 'kept';
  if (!(await services.flow.refuseEncryptedRemoval())) return 'kept';
  const regionInputs = text.flatMap((m) => matchRegions(m, 'REPLACE'));
  if (!(await confirmShowing(services, regionInputs, run.confirmMessage))) return 'kept';
  const out = await chooseOutput(services, doc.path);
  if (out === null) return 'kept';
  try {
    const outcome = await services.flow.removeAndStamp({
      out,
      regionInputs,
      stamps: run.replacement === '' ? [] : text.map((m) => ({ page: m.page, rect: m.rects[0]!, text: run.replacement })),
      verifySurvivors: (bytes, tally) => run.survivors(bytes, tally),
      survivorFailure: (survivors) => replaceSurvivors(run.label, survivors),
      verifyThrewFailure: (error) => replaceCheckThrew(run.label, errorText(error)),
      pictured: pictureTargets(text),
    });
    if (!outcome.ok) return 'kept';
    const note = unencodableLabelsNote(outcome.unencodable);
    if (note !== null) await services.alert(note);
    return 'done';
  } catch (error) {
    await services.alert(`Replace failed: ${errorText(error)}`);
    return 'kept';
  }
}

/** Occurrences of |value| the drawn replacements hold, counted as the survivor check counts. */
const heldBy = (replacement: string, value: string, tally: LabelTally) => tally.applied * countInText(replacement, value);

export function replaceAll(
  services: NamesServices,
  find: { query: string; options: SearchOptions; matches: readonly SearchMatch[] },
  replacement: string,
): Promise<RunOutcome> {
  const { query, options } = find;
  const survivors = async (bytes: Uint8Array, tally: LabelTally): Promise<string[]> => {
    if (!options.regex) {
      const [found] = await services.countRemaining(bytes, [query]);
      return excess(query, found!, heldBy(replacement, query, tally));
    }
    const again = await services.search(bytes, query, options);
    if (again.error !== undefined) throw new Error(again.error);
    const found = new Map<string, number>();
    for (const m of again.matches) if (m.source === 'text') found.set(m.value, (found.get(m.value) ?? 0) + 1);
    const held = new Map<string, number>();
    for (const { value } of viewMatches(wholeView(replacement), foldedMatcher(query, options), options.caseSensitive))
      held.set(value, (held.get(value) ?? 0) + 1);
    return [...found].flatMap(([value, n]) => excess(value, n, tally.applied * (held.get(value) ?? 0)));
  };
  return runReplace(services, {
    matches: find.matches,
    replacement,
    label: query,
    confirmMessage: replaceAllConfirmation(textMatches(find.matches).length, query, replacement),
    survivors,
  });
}

export const SELECTION_OPTIONS: SearchOptions = { caseSensitive: true, regex: false, wholeWord: false };

export async function replaceSelection(services: NamesServices, selection: SelectionInfo, replacement: string): Promise<RunOutcome> {
  const doc = services.document();
  if (doc === null) return 'kept';
  const text = selection.text.trim();
  let found: SearchResult;
  let before: number;
  let viewBox: [number, number, number, number];
  try {
    found = await services.search(doc.bytes, text, SELECTION_OPTIONS, services.ocrIndex());
    if (found.error !== undefined) throw new Error(found.error);
    viewBox = await services.viewBox(selection.page);
    [before] = (await services.countRemaining(doc.bytes, [text])) as [number];
  } catch (error) {
    await services.alert(`Could not locate the selected text: ${errorText(error)}`);
    return 'kept';
  }
  const resolved = resolveSelection(selection, found.matches, viewBox);
  if (!resolved.ok) {
    await services.alert(resolved.reason);
    return 'kept';
  }
  const { match } = resolved;
  return runReplace(services, {
    matches: [match],
    replacement,
    label: match.value,
    confirmMessage: replaceSelectionConfirmation(match.value, match.page + 1, replacement),
    survivors: async (bytes, tally) => {
      const [after] = await services.countRemaining(bytes, [match.value]);
      return excess(match.value, after!, before - 1 + heldBy(replacement, match.value, tally));
    },
  });
}
