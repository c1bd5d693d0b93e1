// Review sessions: the unfinished work on a document (pending regions,
// annotations, placed signatures, measurements, selection), stored in the
// core's per-user store under the SHA-256 of the document's bytes and offered
// back when the same bytes are opened again. Nothing marked may vanish
// unannounced: every region that cannot come back is counted and its page named.

import { PDFDocument } from 'pdf-lib';
import { readReviewSessionText, listReviewSessionTexts, writeReviewSessionText } from '../bridge/userStore';
import { showMessageBox } from '../bridge/shell';
import { showMessageDialog } from '../dialogs/messages';
import { normaliseAnnotation, ANNOTATION_KINDS, type Annotation } from '../edit/annotations';
import { readOwnAnnotations } from '../edit/annotationPdf';
import type { PlacedSignature } from '../edit/signatures';
import { validSignature } from '../edit/signatures';
import { validateExemptionCode, type PendingRegion } from '../find/reasonCodes';
import type { Calibration, Measurement, TabSnapshot } from '../tabs/document';

export interface ReviewSession {
  v: 1;
  /** 64 lowercase hexadecimal characters; also the storage key. */
  sourceHash: string;
  sourcePath: string;
  savedAt: string;
  regions: PendingRegion[];
  selected: number[];
  annotations: Annotation[];
  placedSigs: PlacedSignature[];
  measurements: Measurement[];
  calibration: Calibration | null;
}

export interface DroppedRegions {
  count: number;
  /** 0-based, ascending, each once. */
  pages: number[];
}

export type ParsedSession = ReviewSession & { dropped?: DroppedRegions };

const AUTOSAVE_DELAY_MS = 1500;
export { AUTOSAVE_DELAY_MS };

const UNITS: readonly string[] = ['in', 'cm', 'mm', 'm', 'ft'];
const MODES: readonly string[] = ['distance', 'perimeter', 'area'];

type Loose = Record<string, unknown>;
const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isObject = (v: unknown): v is Loose => typeof v === 'object' && v !== null && !Array.isArray(v);
const isRect = (v: unknown): boolean => isObject(v) && isFiniteNumber(v.x) && isFiniteNumber(v.y) && isFiniteNumber(v.width) && isFiniteNumber(v.height);
const isPair = (v: unknown) => Array.isArray(v) && v.length === 2 && isFiniteNumber(v[0]) && isFiniteNumber(v[1]);

function validRegion(r: unknown): r is PendingRegion {
  if (!isObject(r) || !isFiniteNumber(r.page) || !isRect(r.rect)) return false;
  if (r.source !== undefined && r.source !== 'ocr') return false;
  if (r.text !== undefined && typeof r.text !== 'string') return false;
  // The code travels into the audit report unchecked by the core: one that
  // would be refused when typed is refused here too.
  if (r.userCode !== undefined && r.userCode !== null) {
    if (typeof r.userCode !== 'string' || !validateExemptionCode(r.userCode).valid) return false;
  }
  if (r.corrected !== undefined && r.corrected !== true) return false;
  if (r.machineText !== undefined && typeof r.machineText !== 'string') return false;
  if ((r.corrected === true) !== (r.machineText !== undefined)) return false;
  if (r.corrected === true && r.source !== 'ocr') return false;
  return true;
}

function validAnnotation(a: unknown): Annotation | null {
  if (!isObject(a) || typeof a.id !== 'string' || !isFiniteNumber(a.page) || !ANNOTATION_KINDS.includes(a.kind as string)) return null;
  return normaliseAnnotation(a);
}

function validPlacement(p: unknown): PlacedSignature | null {
  if (!isObject(p) || !isFiniteNumber(p.page) || !isRect(p.rect)) return null;
  const signature = validSignature(p.signature);
  if (signature === null) return null;
  return { ...(p as unknown as PlacedSignature), signature };
}

function validMeasurement(m: unknown): m is Measurement {
  return (
    isObject(m) && typeof m.id === 'string' && isFiniteNumber(m.page) && MODES.includes(m.mode as string) && Array.isArray(m.points) && m.points.every(isPair)
  );
}

const nonNull = <T>(v: T | null): v is T => v !== null;

export function parseReviewSession(text: string): ParsedSession | null {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(raw) || raw.v !== 1) return null;
  if (typeof raw.sourceHash !== 'string' || typeof raw.sourcePath !== 'string' || typeof raw.savedAt !== 'string') return null;
  const lists = ['regions', 'selected', 'annotations', 'placedSigs', 'measurements'] as const;
  if (!lists.every((k) => Array.isArray(raw[k]))) return null;
  const c = raw.calibration;
  const calibration = isObject(c) && isFiniteNumber(c.pointsPerMeter) && UNITS.includes(c.unit as string) ? (c as unknown as Calibration) : null;

  const regions: PendingRegion[] = [];
  const droppedPages = new Set<number>();
  let droppedCount = 0;
  for (const r of raw.regions as unknown[]) {
    if (validRegion(r)) {
      regions.push(r);
      continue;
    }
    droppedCount++;
    const page = isObject(r) ? r.page : undefined;
    if (isFiniteNumber(page)) droppedPages.add(page);
  }
  const session: ParsedSession = {
    v: 1,
    sourceHash: raw.sourceHash,
    sourcePath: raw.sourcePath,
    savedAt: raw.savedAt,
    regions,
    selected: (raw.selected as unknown[]).filter(isFiniteNumber),
    annotations: (raw.annotations as unknown[]).map(validAnnotation).filter(nonNull),
    placedSigs: (raw.placedSigs as unknown[]).map(validPlacement).filter(nonNull),
    measurements: (raw.measurements as unknown[]).filter(validMeasurement),
    calibration,
  };
  if (droppedCount > 0) session.dropped = { count: droppedCount, pages: [...droppedPages].sort((a, b) => a - b) };
  return session;
}

/**
 * The region as a session stores it: its box, page and codes, never the text
 * a search, the detector or the recogniser read under it (names, card
 * numbers, dates of birth sit in clear in a file that outlives the work by
 * weeks). A recognised region keeps its provenance; with its readings gone
 * it carries no usable text, so the scanned-region check asks for a fresh
 * reading before such a region is applied again.
 */
export function storedRegion(r: PendingRegion): PendingRegion {
  const kept: PendingRegion = { page: r.page, rect: { x: r.rect.x, y: r.rect.y, width: r.rect.width, height: r.rect.height } };
  if (r.source !== undefined) kept.source = r.source;
  if (r.userCode !== undefined) kept.userCode = r.userCode;
  if (r.corrected === true) {
    kept.corrected = true;
    kept.machineText = '';
  }
  if (r.proposalId !== undefined) kept.proposalId = r.proposalId;
  return kept;
}

const sameBox = (a: Pick<PendingRegion, 'page' | 'rect'>, b: Pick<PendingRegion, 'page' | 'rect'>) =>
  a.page === b.page && a.rect.x === b.rect.x && a.rect.y === b.rect.y && a.rect.width === b.rect.width && a.rect.height === b.rect.height;

/** Selection and calibration alone are no work worth offering back. */
export function isEmptySession(s: Pick<ReviewSession, 'regions' | 'annotations' | 'placedSigs' | 'measurements'>): boolean {
  return s.regions.length === 0 && s.annotations.length === 0 && s.placedSigs.length === 0 && s.measurements.length === 0;
}

// ---------------------------------------------------------------- storage

export interface SessionStorage {
  read(key: string): Promise<string>;
  write(key: string, contents: string): Promise<void>;
  list(): Promise<string[]>;
}

export const coreSessionStorage: SessionStorage = {
  read: readReviewSessionText,
  write: writeReviewSessionText,
  list: listReviewSessionTexts,
};

/** Writes and clears run one after another in the order asked; a failed one does not stop the rest. */
export class SessionStore {
  private tail: Promise<unknown> = Promise.resolve();
  // Sessions whose restore question was closed unanswered: kept as stored until it is answered.
  private readonly kept = new Set<string>();
  // Per source hash, the boxes a delivery wrote into an output: never stored for that source again.
  private readonly delivered = new Map<string, Array<Pick<PendingRegion, 'page' | 'rect'>>>();
  // Saves that ended sessions, counted, and for each path the count at its last one.
  private saves = 0;
  private readonly savedAt = new Map<string, number>();
  constructor(private readonly storage: SessionStorage = coreSessionStorage) {}

  /** Keeps the session under |key| as stored: this run's autosaves neither replace nor clear it. */
  keep(key: string): void {
    this.kept.add(key);
  }

  isKept(key: string): boolean {
    return this.kept.has(key);
  }

  private queued(key: string, contents: string): Promise<void> {
    const run = this.tail.then(() => this.storage.write(key, contents));
    this.tail = run.catch(() => undefined);
    return run;
  }

  /** The session stored under |key|, or null when there is none or it does not parse. */
  async read(key: string): Promise<ParsedSession | null> {
    const text = await this.storage.read(key);
    return text === '' ? null : parseReviewSession(text);
  }

  /** A mark taken with the document an autosave is to store: see write. */
  mark(): number {
    return this.saves;
  }

  /**
   * Stores |session|. With the |since| mark taken when its document was the
   * tab's, a session for a path a save has ended after that mark is not
   * stored: the save holds that work, and the session, hashed from bytes
   * the file no longer has, would only meet the file "changed" when it is
   * opened again.
   */
  write(session: ReviewSession, since?: number): Promise<void> {
    if (since !== undefined && (this.savedAt.get(session.sourcePath) ?? -1) > since) return Promise.resolve();
    const ended = this.delivered.get(session.sourceHash) ?? [];
    const regions = session.regions.filter((r) => !ended.some((d) => sameBox(d, r))).map(storedRegion);
    const stored = { ...session, regions };
    if (isEmptySession(stored)) return this.clear(session.sourceHash);
    return this.queued(session.sourceHash, JSON.stringify(stored));
  }

  /**
   * Ends the session of the source |key| for what a delivery wrote into its
   * output: the delivered boxes, and the annotations and placed signatures
   * now drawn into that output. What is left (boxes the delivery did not
   * carry, measurements) stays; nothing left clears the session.
   */
  endDelivered(key: string, carried: ReadonlyArray<Pick<PendingRegion, 'page' | 'rect'>>): Promise<void> {
    this.delivered.set(key, [...(this.delivered.get(key) ?? []), ...carried]);
    const run = this.tail.then(async () => {
      const text = await this.storage.read(key);
      const session = text === '' ? null : parseReviewSession(text);
      if (session === null) return;
      const { dropped: _dropped, ...rest } = session;
      const left: ReviewSession = {
        ...rest,
        regions: session.regions.filter((r) => !carried.some((d) => sameBox(d, r))).map(storedRegion),
        annotations: [],
        placedSigs: [],
      };
      await this.storage.write(key, isEmptySession(left) ? '' : JSON.stringify(left));
    });
    this.tail = run.catch(() => undefined);
    return run;
  }

  clear(key: string): Promise<void> {
    return this.queued(key, '');
  }

  /**
   * Clears every session stored for one of |paths|, after the writes asked
   * before it: one written by an autosave that was still on its way is
   * cleared too.
   */
  clearPaths(paths: readonly string[]): Promise<void> {
    this.saves++;
    for (const path of paths) this.savedAt.set(path, this.saves);
    const run = this.tail.then(async () => {
      const stale = (await this.list()).filter((s) => paths.includes(s.sourcePath));
      for (const s of stale) await this.storage.write(s.sourceHash, '');
    });
    this.tail = run.catch(() => undefined);
    return run;
  }

  async list(): Promise<ParsedSession[]> {
    return (await this.storage.list()).map(parseReviewSession).filter(nonNull);
  }
}

export const reviewSessions = new SessionStore();

export const readReviewSession = (key: string) => reviewSessions.read(key);
export const writeReviewSession = (session: ReviewSession) => reviewSessions.write(session);
export const clearReviewSession = (key: string) => reviewSessions.clear(key);
export const listReviewSessions = () => reviewSessions.list();

/**
 * Ends the sessions kept for |paths| once a save has written their work into
 * a file: the saved file carries it now, and a session left behind for a
 * path whose bytes the save replaced or the tab left would only meet its
 * file changed when it is opened again. Failures are logged and ignored.
 */
/**
 * Ends the session of the document a delivery was made from, for what the
 * delivery wrote: reopening that source never offers the delivered work back
 * as pending. Failures are logged and ignored.
 */
export async function endDeliveredWork(
  source: Uint8Array,
  carried: ReadonlyArray<Pick<PendingRegion, 'page' | 'rect'>>,
  deps: SessionDeps = windowSessionDeps,
): Promise<void> {
  try {
    await deps.store.endDelivered(await deps.sha256(source), carried);
  } catch (error) {
    deps.log('review session: ending the delivered work failed', error);
  }
}

export function endSessionsOfSavedWork(paths: readonly string[], deps: SessionDeps = windowSessionDeps): Promise<void> {
  return deps.store.clearPaths(paths).catch((error: unknown) => deps.log('review session: clearing failed', error));
}

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// ---------------------------------------------------------------- autosave

export interface SessionDeps {
  store: SessionStore;
  sha256(bytes: Uint8Array): Promise<string>;
  now(): Date;
  log(message: string, error: unknown): void;
}

export const windowSessionDeps: SessionDeps = {
  store: reviewSessions,
  sha256: sha256Hex,
  now: () => new Date(),
  log: (message, error) => console.warn(message, error),
};

export type SessionWork = Pick<TabSnapshot, 'pdf' | 'regions' | 'selected' | 'annotations' | 'placedSigs' | 'measurements' | 'calibration' | 'sourceHash'>;

/**
 * Saves the document's unfinished work, or clears the stored session when
 * there is none. Answers the hash it stored under (null when hashing failed).
 * Every failure is logged and otherwise ignored: saving never interrupts.
 */
export async function saveReviewSession(
  doc: SessionWork,
  deps: SessionDeps = windowSessionDeps,
  knownHash: string | null = null,
  /** The store's mark when |doc| was taken as the tab's work (see SessionStore.write). */
  since: number = deps.store.mark(),
): Promise<string | null> {
  // A document whose session was neither offered back nor saved yet has
  // nothing to say about the stored one: clearing it now would wipe a saved
  // review before the user was ever asked about it.
  if (doc.sourceHash === null && isEmptySession(doc)) return null;
  let hash = knownHash;
  if (hash === null) {
    try {
      hash = await deps.sha256(doc.pdf.bytes);
    } catch (error) {
      deps.log('review session: hashing the document failed', error);
      return null;
    }
  }
  // A session whose restore question was closed unanswered stays as it is until it is answered.
  if (deps.store.isKept(hash)) return hash;
  const session: ReviewSession = {
    v: 1,
    sourceHash: hash,
    sourcePath: doc.pdf.path,
    savedAt: deps.now().toISOString(),
    regions: doc.regions,
    selected: doc.selected,
    annotations: doc.annotations,
    placedSigs: doc.placedSigs,
    measurements: doc.measurements,
    calibration: doc.calibration,
  };
  try {
    if (isEmptySession(session)) await deps.store.clear(hash);
    else await deps.store.write(session, since);
  } catch (error) {
    deps.log('review session: saving failed', error);
  }
  return hash;
}

// ---------------------------------------------------------------- restore

let restoresRunning = 0;

/** Autosave holds off while a restore is being offered. */
export function sessionRestoreInProgress(): boolean {
  return restoresRunning > 0;
}

export interface RestoredWork {
  regions: PendingRegion[];
  annotations: Annotation[];
  placedSigs: PlacedSignature[];
  measurements: Measurement[];
  selected: number[];
  calibration: Calibration | null;
  hadAnnotations: boolean;
}

export interface SessionOffer {
  /** The opened bytes' SHA-256, for the tab to remember; null when hashing failed. */
  sourceHash: string | null;
  /** What the user chose to bring back; null when nothing was restored. */
  restored: RestoredWork | null;
  /** For the warning banner and the status line. */
  warning: string | null;
}

/** Restore, Discard, or the question closed with neither: the session is kept for later. */
export type RestoreAnswer = 'restore' | 'discard' | 'keep';

export interface RestoreDeps extends SessionDeps {
  ask(question: string): Promise<RestoreAnswer>;
  tell(message: string): Promise<void>;
  pageCount(bytes: Uint8Array): Promise<number>;
  /** The own annotations the opened file already carries. */
  ownAnnotations(bytes: Uint8Array): Promise<Annotation[]>;
}

/** The answer of the restore box: only its Discard button discards. */
export function restoreAnswer(label: string | null): RestoreAnswer {
  if (label === 'Restore') return 'restore';
  if (label === 'Discard') return 'discard';
  return 'keep';
}

export const windowRestoreDeps: RestoreDeps = {
  ...windowSessionDeps,
  ask: async (question) => restoreAnswer(await showMessageBox({ message: question, title: 'Review session', buttons: ['Restore', 'Discard'] })),
  tell: async (message) => {
    await showMessageDialog(message, { title: 'Review session', kind: 'warning' });
  },
  pageCount: async (bytes) => (await PDFDocument.load(bytes, { updateMetadata: false, ignoreEncryption: true })).getPageCount(),
  ownAnnotations: readOwnAnnotations,
};

// Numbers as a file stores them: an annotation read back from a saved file is the one that was written.
const settled = (a: Annotation) => JSON.stringify(a, (_key, v: unknown) => (typeof v === 'number' ? Math.round(v * 100) / 100 : v));

/** The session's annotations that the file does not already carry, as they are. */
function beyondFile(session: ParsedSession, inFile: readonly Annotation[]): Annotation[] {
  const carried = new Set(inFile.map(settled));
  return session.annotations.filter((a) => !carried.has(settled(a)));
}

const counted = (n: number, noun: string) => `${n} ${noun}${n === 1 ? '' : 's'}`;

export function restoreQuestion(s: Pick<ReviewSession, 'regions' | 'annotations' | 'placedSigs'>): string {
  return (
    'Restore your previous review session for this file? (' +
    `${counted(s.regions.length, 'pending redaction')}, ${counted(s.annotations.length, 'annotation')}, ` +
    `${counted(s.placedSigs.length, 'placed signature')})`
  );
}

export function droppedRegionsWarning(d: DroppedRegions): string {
  return (
    `${d.count} pending redaction(s) on page(s) ${d.pages.map((p) => p + 1).join(', ')} could not be restored and were dropped. ` +
    'Re-check those pages before applying.'
  );
}

export const CHANGED_FILE_MESSAGE = "A saved review session exists for this file, but the file has changed since — it can't be restored.";

/** The session's work that fits a document of |pages| pages (null: not known, nothing dropped). */
function fitToDocument(s: ParsedSession, pages: number | null): { work: Omit<RestoredWork, 'hadAnnotations'>; dropped: DroppedRegions | null } {
  const inside = (page: number) => pages === null || (Number.isInteger(page) && page >= 0 && page < pages);
  const regions = s.regions.filter((r) => inside(r.page));
  const droppedPages = new Set(s.dropped?.pages ?? []);
  for (const r of s.regions) if (!inside(r.page)) droppedPages.add(r.page);
  const count = (s.dropped?.count ?? 0) + (s.regions.length - regions.length);
  return {
    work: {
      regions,
      annotations: s.annotations.filter((a) => inside(a.page)),
      placedSigs: s.placedSigs.filter((p) => inside(p.page)),
      measurements: s.measurements.filter((m) => inside(m.page)),
      selected: s.selected.filter(inside),
      calibration: s.calibration,
    },
    dropped: count > 0 ? { count, pages: [...droppedPages].sort((a, b) => a - b) } : null,
  };
}

/**
 * Offers back the review session saved for these bytes, when one was: the
 * routine every way of opening a PDF or converted e-mail ends in. The caller
 * applies `restored` to the new tab and shows `warning`.
 */
export async function offerSessionRestore(opened: { path: string; bytes: Uint8Array }, deps: RestoreDeps = windowRestoreDeps): Promise<SessionOffer> {
  restoresRunning++;
  try {
    let hash: string;
    try {
      hash = await deps.sha256(opened.bytes);
    } catch (error) {
      deps.log('review session: hashing the document failed', error);
      return { sourceHash: null, restored: null, warning: null };
    }
    let session: ParsedSession | null = null;
    try {
      session = await deps.store.read(hash);
    } catch (error) {
      deps.log('review session: reading failed', error);
    }
    let inFile: Annotation[] = [];
    if (session !== null && session.annotations.length > 0) {
      try {
        inFile = await deps.ownAnnotations(opened.bytes);
      } catch (error) {
        deps.log('review session: reading the file\u2019s annotations failed', error);
      }
    }
    // Annotations the file already carries (a file this program saved) are not work to offer back.
    const offered = session === null ? null : { ...session, annotations: beyondFile(session, inFile) };
    if (offered !== null && !isEmptySession(offered)) {
      const answer = await deps.ask(restoreQuestion(offered));
      if (answer === 'keep') {
        deps.store.keep(hash);
        return { sourceHash: hash, restored: null, warning: null };
      }
      if (answer === 'discard') {
        await deps.store.clear(hash).catch((error: unknown) => deps.log('review session: clearing failed', error));
        return { sourceHash: hash, restored: null, warning: null };
      }
      let pages: number | null = null;
      try {
        pages = await deps.pageCount(opened.bytes);
      } catch (error) {
        deps.log('review session: counting pages failed', error);
      }
      // The file's own annotations come back with the session's, which replace any of the same id.
      const fresh = new Set(offered.annotations.map((a) => a.id));
      const { work, dropped } = fitToDocument({ ...offered, annotations: [...inFile.filter((a) => !fresh.has(a.id)), ...offered.annotations] }, pages);
      let own = inFile.length > 0;
      if (!own && work.annotations.length === 0) own = (await deps.ownAnnotations(opened.bytes).catch(() => [])).length > 0;
      return {
        sourceHash: hash,
        restored: { ...work, hadAnnotations: work.annotations.length > 0 || own },
        warning: dropped === null ? null : droppedRegionsWarning(dropped),
      };
    }
    if (session !== null) return { sourceHash: hash, restored: null, warning: null };
    await offerNothingForChangedFile(opened.path, hash, deps);
    return { sourceHash: hash, restored: null, warning: null };
  } finally {
    restoresRunning--;
  }
}

async function offerNothingForChangedFile(path: string, hash: string, deps: RestoreDeps): Promise<void> {
  let stored: ParsedSession[];
  try {
    stored = await deps.store.list();
  } catch (error) {
    deps.log('review session: listing failed', error);
    return;
  }
  const stale = stored.filter((s) => s.sourcePath === path && s.sourceHash !== hash);
  if (stale.length === 0) return;
  await deps.tell(CHANGED_FILE_MESSAGE);
  for (const s of stale) await deps.store.clear(s.sourceHash).catch((error: unknown) => deps.log('review session: clearing failed', error));
}

/** The tab with restored work in place. */
export function withRestoredWork<T extends TabSnapshot>(doc: T, offer: SessionOffer): T {
  const next = { ...doc, sourceHash: offer.sourceHash };
  if (offer.restored === null) return next;
  const r = offer.restored;
  return {
    ...next,
    regions: r.regions,
    annotations: r.annotations,
    placedSigs: r.placedSigs,
    measurements: r.measurements,
    selected: r.selected,
    calibration: r.calibration,
    hadAnnotations: doc.hadAnnotations || r.hadAnnotations,
  };
}
