// The two gates that rest on recognition: re-reading the redacted output to
// prove no marked scanned word is still readable, and building, then proving,
// the searchable text layer written into an output.
import { abortCandidate, finalizeCandidate, prepareCandidate, type Candidate, type PreparedDelivery } from '../bridge/delivery';
import type { OcrWord, Rect } from '../find/model';
import { errorText } from '../dialogs/errorText';
import type { LayerDeps, LayerJudgement, LayerRecord, ReocrOutcome, ScannedTarget, SearchableRequest, StatusLine, UnexaminedReason } from './gates';
import { ocrSurvivors, ocrTextMatches, rectsTouch } from './match';
import { DEFAULT_MIN_CONFIDENCE, OCR_ENGINE, OCR_LANG, OCR_VERSION, RENDER_SCALE } from './recogniser';
import { ocrDocument, type OcrOptions, type OcrProgress, type OcrRun, type PageArea } from './run';

export type RunOcr = (bytes: Uint8Array, options: OcrOptions) => Promise<OcrRun>;

function progressText(prefix: string, suffix: (phase: OcrProgress['phase']) => string) {
  return (onStatus: StatusLine) => (p: OcrProgress) => onStatus(`${prefix} ${p.page} of ${p.pageCount}${suffix(p.phase)}`);
}
const phaseWords = (p: OcrProgress['phase']) => (p === 'render' ? ' (rendering)\u2026' : ' (reading)\u2026');

function unexaminedReason(run: OcrRun, page: number): UnexaminedReason {
  if (run.rotatedPages.includes(page)) return 'malformed-rotate';
  if (run.bornDigitalPages.includes(page)) return 'born-digital';
  if (run.renderFailedPages.includes(page)) return 'render-failed';
  return 'unknown';
}

/**
 * Reads the targets' pages of the output again (confidence 0) and lists the
 * targets still readable: once as the output shows them, for a target
 * still readable under its box; and once with the targets' boxes left out
 * of the reading (painted white), for a piece of a target the bar fell
 * short of. Beside a bar the recogniser reads the bar and the letters left
 * at its edge as one blot ("J" and "e" of a barred "Jane" read as "B");
 * without the bar they read as what they are.
 */
export async function reocrScannedTargets(
  bytes: Uint8Array,
  targets: readonly ScannedTarget[],
  onStatus: StatusLine,
  run: RunOcr = ocrDocument,
): Promise<ReocrOutcome> {
  if (targets.length === 0) return { survivors: [], unexamined: [] };
  const pages = new Set(targets.map((t) => t.page));
  const read = (blankAreas?: readonly PageArea[]) =>
    run(bytes, {
      examinePages: pages,
      minConfidence: 0,
      ...(blankAreas !== undefined ? { blankAreas } : {}),
      onProgress: progressText('Re-checking page', phaseWords)(onStatus),
    });
  const shown = await read();
  const beside = await read(targets.map((t) => ({ page: t.page, ...t.rect })));
  const unexamined = [...pages]
    .sort((a, b) => a - b)
    .filter((page) => !shown.ocredPages.includes(page) || !beside.ocredPages.includes(page))
    .map((page) => ({ page, reason: unexaminedReason(shown.ocredPages.includes(page) ? beside : shown, page) }));
  const found = new Set([
    ...ocrSurvivors([...shown.words, ...shown.fillers], targets, 0),
    ...ocrSurvivors([...beside.words, ...beside.fillers, ...beside.unsure], targets, 0),
  ]);
  const survivors = targets.filter((t) => found.has(t)).map((t) => t.text);
  return { survivors, unexamined };
}

// ----- the searchable layer -----

export interface LayerWord {
  x: number;
  y: number;
  width: number;
  height: number;
  text: string;
}

export type LayerPageReason = 'render_failed' | 'malformed_rotate' | 'cancelled' | 'unknown';

export type LayerPage = { page: number; examined: true; words: LayerWord[] } | { page: number; examined: false; reason: LayerPageReason };

export interface OcrLayerInput {
  asserted: {
    engine: string;
    version: string;
    lang: string;
    min_confidence: number;
    render_scale: number;
    candidate_sha256: string;
  };
  pages: LayerPage[];
}

const layerWord = ({ rect: { x, y, width, height }, text }: OcrWord): LayerWord => ({ x, y, width, height, text });

// The core refuses the whole layer, and with it the output, when a word's
// box comes within this distance of a removed region (its comparison is
// strict). The text it draws for a word near a region it fits inside the
// word's box, so the box alone decides.
const CORE_REGION_MARGIN = 1;
// Room for the core's rounding of sizes and positions to four decimals.
const ROUNDING_ROOM = 0.01;

/** True when the core would refuse |word| as a layer word for lying too close to one of |regions|. */
export function touchesRemoved(a: Rect, regions: readonly Rect[]): boolean {
  const m = CORE_REGION_MARGIN + ROUNDING_ROOM;
  return regions.some((b) => b.x < a.x + a.width + m && b.x + b.width > a.x - m && b.y + b.height > a.y - m && b.y < a.y + a.height + m);
}

/** A layer and how many recognised words it leaves out for touching a removed area. */
export interface BuiltLayer {
  input: OcrLayerInput;
  leftOut: number;
}

/** What the result's note reads: the layer as sent, with the count it left out. */
export type NotedLayer = OcrLayerInput & { leftOut: number };

export function buildOcrLayer(
  run: OcrRun,
  layerPages: ReadonlySet<number>,
  candidateSha256: string,
  options: { minConfidence?: number; cancelled?: boolean; removed?: readonly PageArea[] } = {},
): BuiltLayer {
  const minimum = options.minConfidence ?? DEFAULT_MIN_CONFIDENCE;
  const usable = (w: OcrWord) => w.confidence >= minimum && w.text.trim() !== '';
  let leftOut = 0;
  // A word cut by a bar, or whose box touches one, is left out here: the
  // core's own refusal of such a word is its last guard, and would refuse
  // the whole output. A word clear of the bar, on the line under it or
  // beside it, is kept.
  const clearOfRemoved = (page: number) => {
    const regions = (options.removed ?? []).filter((r) => r.page === page);
    return (w: OcrWord) => {
      if (regions.length === 0 || !touchesRemoved(w.rect, regions)) return true;
      leftOut += 1;
      return false;
    };
  };
  const pages: LayerPage[] = [...layerPages]
    .sort((a, b) => a - b)
    .map((page): LayerPage => {
      if (!run.ocredPages.includes(page)) {
        const reason: LayerPageReason = run.renderFailedPages.includes(page)
          ? 'render_failed'
          : run.rotatedPages.includes(page)
            ? 'malformed_rotate'
            : options.cancelled
              ? 'cancelled'
              : 'unknown';
        return { page, examined: false, reason };
      }
      const clear = clearOfRemoved(page);
      const onPage = (list: readonly OcrWord[]) => list.filter((w) => w.page === page && usable(w) && clear(w)).map(layerWord);
      return { page, examined: true, words: [...onPage(run.words), ...onPage(run.fillers)] };
    });
  const input: OcrLayerInput = {
    asserted: {
      engine: OCR_ENGINE,
      version: OCR_VERSION,
      lang: OCR_LANG,
      min_confidence: minimum,
      render_scale: RENDER_SCALE,
      candidate_sha256: candidateSha256.toLowerCase(),
    },
    pages,
  };
  return { input, leftOut };
}

export interface LayerConfirmation {
  confirmed: number;
  missing: Array<{ page: number; index: number }>;
  unexaminedPages: number[];
}

export async function confirmOcrLayer(
  bytes: Uint8Array,
  layer: OcrLayerInput,
  options: { onProgress?: (p: OcrProgress) => void; run?: RunOcr; removed?: readonly PageArea[] } = {},
): Promise<LayerConfirmation> {
  const examined = layer.pages.filter((p): p is Extract<LayerPage, { examined: true }> => p.examined);
  if (examined.length === 0) return { confirmed: 0, missing: [], unexaminedPages: [] };
  const run = options.run ?? ocrDocument;
  // Read as the layer was made: a layer word lying in a removed area is then
  // never read back, and the layer is refused.
  const ocrOptions: OcrOptions = {
    examinePages: new Set(examined.map((p) => p.page)),
    minConfidence: 0,
    blankAreas: options.removed ?? [],
  };
  if (options.onProgress) ocrOptions.onProgress = options.onProgress;
  const result = await run(bytes, ocrOptions);
  const reread = [...result.words, ...result.fillers];
  const outcome: LayerConfirmation = { confirmed: 0, missing: [], unexaminedPages: [] };
  for (const { page, words } of examined) {
    if (!result.ocredPages.includes(page)) {
      outcome.unexaminedPages.push(page);
      continue;
    }
    const onPage = reread.filter((w) => w.page === page);
    words.forEach((word, index) => {
      const rect: Rect = { x: word.x, y: word.y, width: word.width, height: word.height };
      const found = onPage.some((r) => rectsTouch(r.rect, rect) && ocrTextMatches(r.text, word.text, r.confidence));
      if (found) outcome.confirmed += 1;
      else outcome.missing.push({ page, index });
    });
  }
  return outcome;
}

const NOT_PROVEN = 'the searchable text layer is not proven to match the report';

const pageWord = (pages: readonly number[]) => (pages.length > 1 ? 'pages' : 'page');

export function judgeOcrLayer(layer: OcrLayerInput, candidateSha256: string, confirmation: LayerConfirmation | { error: string }): LayerJudgement {
  if (layer.asserted.candidate_sha256.toLowerCase() !== candidateSha256.toLowerCase())
    return {
      accepted: false,
      confirmed: 0,
      reason: 'the searchable text layer was built from different bytes than the redacted candidate \u2014 the output cannot be trusted',
    };
  if ('error' in confirmation)
    return {
      accepted: false,
      confirmed: 0,
      reason: `could not read the searchable text layer back from the output (${confirmation.error}) \u2014 the layer is not proven to match the report`,
    };
  const { confirmed, missing, unexaminedPages } = confirmation;
  if (unexaminedPages.length > 0) {
    const list = unexaminedPages.map((p) => p + 1).join(', ');
    return {
      accepted: false,
      confirmed,
      reason: `${pageWord(unexaminedPages)} ${list} could not be re-read to confirm the searchable text layer \u2014 the layer is not proven to match the report`,
    };
  }
  if (missing.length > 0) {
    const perPage = new Map<number, number>();
    for (const { page } of missing) perPage.set(page, (perPage.get(page) ?? 0) + 1);
    const parts = [...perPage].map(([page, k]) => `${k} on page ${page + 1}`).join(', ');
    return {
      accepted: false,
      confirmed,
      reason: `${missing.length} recognised word(s) could not be read back from the output (${parts}) \u2014 ${NOT_PROVEN}`,
    };
  }
  const total = layer.pages.reduce((n, p) => n + (p.examined ? p.words.length : 0), 0);
  if (confirmed !== total) return { accepted: false, confirmed, reason: `${confirmed} of ${total} recognised word(s) were read back \u2014 ${NOT_PROVEN}` };
  return { accepted: true, confirmed, reason: '' };
}

export interface SearchableDeps {
  prepareCandidate: typeof prepareCandidate;
  finalizeCandidate: typeof finalizeCandidate;
  abortCandidate: typeof abortCandidate;
  ocrDocument: RunOcr;
  confirmOcrLayer: typeof confirmOcrLayer;
}

export const layerDeps: SearchableDeps = { prepareCandidate, finalizeCandidate, abortCandidate, ocrDocument, confirmOcrLayer };

export const READING_REDACTED = 'Reading the redacted pages to make the output searchable\u2026';
export const CONFIRMING_LAYER = 'Confirming the searchable text layer\u2026';

export async function buildSearchableCandidate(
  request: SearchableRequest,
  deps: SearchableDeps = layerDeps,
): Promise<{ prepared: PreparedDelivery; record: LayerRecord }> {
  const candidate: Candidate = await deps.prepareCandidate(
    request.input,
    request.regions,
    request.drawBox,
    request.sourceName,
    request.labels,
    request.preserveMetadata,
    request.removeLabels,
  );
  try {
    request.onStatus(READING_REDACTED);
    let layer: BuiltLayer;
    try {
      // The candidate's bars are no text: read with the page they join the
      // line of the words kept beside them, and the recogniser loses those
      // words (beside a bar taller than the letters, every word on the
      // page). Left out of the reading, the kept words read as on the
      // source, and nothing in a removed area can enter the layer.
      const run = await deps.ocrDocument(candidate.bytes, {
        examinePages: request.layerPages,
        minConfidence: DEFAULT_MIN_CONFIDENCE,
        blankAreas: request.regions,
        skipOwnText: true,
        onProgress: progressText('Reading redacted page', phaseWords)(request.onStatus),
      });
      layer = buildOcrLayer(run, request.layerPages, candidate.sha256, {
        minConfidence: DEFAULT_MIN_CONFIDENCE,
        removed: request.regions,
      });
    } finally {
      request.onStatus(null);
    }
    const prepared = await deps.finalizeCandidate(candidate.candidateId, request.out, request.anchorTsaUrl, layer.input);
    const noted: NotedLayer = { ...layer.input, leftOut: layer.leftOut };
    return { prepared, record: { layer: noted, candidateSha256: candidate.sha256, removed: request.regions } };
  } catch (error) {
    await deps.abortCandidate(candidate.candidateId).catch(() => undefined);
    throw error;
  }
}

export async function confirmSearchableLayer(
  bytes: Uint8Array,
  record: LayerRecord,
  onStatus: StatusLine,
  deps: Pick<SearchableDeps, 'confirmOcrLayer'> = layerDeps,
): Promise<LayerJudgement> {
  const layer = record.layer as OcrLayerInput;
  onStatus(CONFIRMING_LAYER);
  try {
    const confirmation = await deps
      .confirmOcrLayer(bytes, layer, {
        onProgress: (p) => onStatus(`Confirming searchable text on page ${p.page} of ${p.pageCount}\u2026`),
        removed: record.removed ?? [],
      })
      .catch((error: unknown) => ({ error: errorText(error) }));
    return judgeOcrLayer(layer, record.candidateSha256, confirmation);
  } finally {
    onStatus(null);
  }
}

/** The real layer road, for the one Apply path. */
export const ocrLayer: LayerDeps = {
  buildSearchableCandidate: (request) => buildSearchableCandidate(request),
  confirmSearchableLayer: (bytes, record, onStatus) => confirmSearchableLayer(bytes, record, onStatus),
};
