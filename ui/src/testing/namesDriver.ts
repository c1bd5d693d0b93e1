// Name lists and replace for the real-window tests: the flows with the
// window's own services (message box, save dialog, core, pdf.js) on a
// document the test hands over, through the same delivery flow as Apply.
import type { ApplyFlow } from '../delivery/apply';
import { searchDocument } from '../find/search';
import { applyNameList, replaceAll, replaceSelection, searchNameList, type RunOutcome } from '../names/run';
import { windowNamesServices } from '../names/window';
import { deliver, type AppliedInWindow } from './deliveryDriver';

export type NamesStep =
  | { kind: 'names'; terms: string[]; labels: Record<string, string>; wholeWord: boolean }
  | { kind: 'replace_all'; query: string; replacement: string; wholeWord: boolean }
  /** Selects the |occurrence|-th (0-based) text match of |value|, as a selection on the page would. */
  | { kind: 'replace_selection'; value: string; occurrence: number; replacement: string };

export async function runNamesStep(
  doc: { path: string; bytes: Uint8Array | ArrayBuffer },
  step: NamesStep,
): Promise<AppliedInWindow & { outcome: RunOutcome | null }> {
  const bytes = doc.bytes instanceof Uint8Array ? doc.bytes : new Uint8Array(doc.bytes);
  let outcome: RunOutcome | null = null;
  const run = async (flow: ApplyFlow) => {
    const services = windowNamesServices({
      flow,
      document: () => ({ path: doc.path, bytes }),
      ocrIndex: () => undefined,
      showPlanned: () => undefined,
      pendingRegions: () => 0,
      showPending: () => undefined,
      placedSignatures: () => [],
      outputNameTemplate: () => undefined,
    });
    if (step.kind === 'names') {
      const found = await searchNameList(services, step.terms, { caseSensitive: false, wholeWord: step.wholeWord });
      if (found.error !== undefined) throw new Error(found.error);
      outcome = await applyNameList(services, found.matches, step.terms, { replacements: new Map(Object.entries(step.labels)), caseSensitive: false });
    } else if (step.kind === 'replace_all') {
      const options = { caseSensitive: false, wholeWord: step.wholeWord, regex: false };
      const { matches } = await searchDocument(bytes, step.query, options);
      outcome = await replaceAll(services, { query: step.query, options, matches }, step.replacement);
    } else {
      const { matches } = await searchDocument(bytes, step.value, { caseSensitive: true, wholeWord: false, regex: false });
      const match = matches.filter((m) => m.source === 'text')[step.occurrence];
      if (match === undefined) throw new Error(`no occurrence ${step.occurrence} of ${step.value}`);
      const [x0, y0, x1, y1] = await services.viewBox(match.page);
      const r = match.rects[0]!;
      const box = { x: (r.x - x0) / (x1 - x0), y: 1 - (r.y + r.height - y0) / (y1 - y0), w: r.width / (x1 - x0), h: r.height / (y1 - y0) };
      outcome = await replaceSelection(services, { page: match.page, text: step.value, box }, step.replacement);
    }
  };
  const applied = await deliver(doc, [], run);
  return { ...applied, outcome };
}
