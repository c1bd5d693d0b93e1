// Review sessions: the unfinished work on a document (pending regions,
// annotations, placed signatures, measurements, selection), stored in the
// core's per-user store under the SHA-256 of the document's bytes and offered
// back when the same bytes are opened again. Nothing marked may vanish
// unannounced: every region that cannot come back is counted and its page named.

import { PDFDocument } from 'pdf-lib';
import { readReviewSessionText, listReviewSessionTexts, writeReviewSessionText } from '../bridge/userStore';
import { showMessageBox } from '../bridge/shell';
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
  /**
   * Each page's crop box and rotation ([x, y, width, height, degrees]) of
   * the bytes the work was done on: when the file on disk changes only in
   * layout (re-saved, object streams rebuilt), equal boxes say the work
   * still lands where it was made. Absent in sessions stored before.
   */
  pageBoxes?: PageBox[];
}

export type PageBox = [number, number, number, number, number];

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
const isPageBox = (v: unknown): v is PageBox => Array.isArray(v) && v.length === 5 && v.every(isFiniteNumber);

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
  if (Array.isArray(raw.pageBoxes) && raw.pageBoxes.every(isPageBox)) session.pageBoxes = raw.pageBoxes;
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

/** What a delivery wrote into its output, by what the tab held: never offered back as pending work. */
export interface DeliveredWork {
  boxes: ReadonlyArray<Pick<PendingRegion, 'page' | 'rect'>>;
  annotationIds: readonly string[];
  signatureIds: readonly string[];
}

const byId = <T extends { id: string }>(first: readonly T[], second: readonly T[]): T[] => {
  const ids = new Set(first.map((x) => x.id));
  return [...first, ...second.filter((x) => !ids.has(x.id))];
};

/**
 * The tab's work with a kept session's beside it: the kept session was
 * never answered, so nothing of it may be lost, and nothing of the tab's
 * own work either. The tab's version of anything both hold wins.
 */
export function mergeSessions(kept: ReviewSession, tab: ReviewSession): ReviewSession {
  return {
    ...tab,
    regions: [...tab.regions, ...kept.regions.filter((k) => !tab.regions.some((r) => sameBox(r, k)))],
    annotations: byId(tab.annotations, kept.annotations),
    placedSigs: byId(tab.placedSigs, kept.placedSigs),
    measurements: byId(tab.measurements, kept.measurements),
    selected: [...new Set([...tab.selected, ...kept.selected])],
    calibration: tab.calibration ?? kept.calibration,
  };
}

/** |s| without what a delivery wrote. */
function withoutDelivered<T extends ReviewSession>(s: T, ended: readonly DeliveredWork[]): T {
  const boxes = ended.flatMap((d) => d.boxes);
  const annotations = new Set(ended.flatMap((d) => d.annotationIds));
  const signatures = new Set(ended.flatMap((d) => d.signatureIds));
  return {
    ...s,
    regions: s.regions.filter((r) => !boxes.some((d) => sameBox(d, r))),
    annotations: s.annotations.filter((a) => !annotations.has(a.id)),
    placedSigs: s.placedSigs.filter((p) => !signatures.has(p.id)),
  };
}

/** Writes and clears run one after another in the order asked; a failed one does not stop the rest. */
export class SessionStore {
  private tail: Promise<unknown> = Promise.resolve();
  // Sessions whose restore question was closed unanswered, as stored: kept
  // until it is answered, with the tab's new work written beside them.
  private readonly kept = new Map<string, ReviewSession>();
  // What deliveries wrote, by source hash and by source path: never stored for that source again.
  private readonly deliveredByHash = new Map<string, DeliveredWork[]>();
  private readonly deliveredByPath = new Map<string, DeliveredWork[]>();
  // Sessions the person discarded: no autosave still on its way brings them back.
  private readonly discarded = new Set<string>();
  // Saves that ended sessions, counted, and for each path the count at its last one.
  private saves = 0;
  private readonly savedAt = new Map<string, number>();
  constructor(private readonly storage: SessionStorage = coreSessionStorage) {}

  /** Keeps the session under |key| as |stored|: this run's autosaves write beside it, never over it. */
  keep(key: string, stored: ReviewSession): void {
    const { dropped: _dropped, ...session } = stored as ParsedSession;
    this.kept.set(key, session);
  }

  isKept(key: string): boolean {
    return this.kept.has(key);
  }

  private queued(key: string, contents: string): Promise<void> {
    const run = this.tail.then(() => this.storage.write(key, contents));
    this.tail = run.catch(() => undefined);
    return run;
  }

  private endedFor(session: Pick<ReviewSession, 'sourceHash' | 'sourcePath'>): DeliveredWork[] {
    return [...(this.deliveredByHash.get(session.sourceHash) ?? []), ...(this.deliveredByPath.get(session.sourcePath) ?? [])];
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
   * Stores |session|, beside the kept session of its key when there is one.
   * With the |since| mark taken when its document was the tab's, a session
   * for a path a save has ended after that mark is not stored: the save
   * holds that work, and the session, hashed from bytes the file no longer
   * has, would only meet the file "changed" when it is opened again.
   */
  write(session: ReviewSession, since?: number): Promise<void> {
    if (since !== undefined && (this.savedAt.get(session.sourcePath) ?? -1) > since) return Promise.resolve();
    if (this.discarded.has(session.sourceHash)) return Promise.resolve();
    const kept = this.kept.get(session.sourceHash);
    const whole = withoutDelivered(kept === undefined ? session : mergeSessions(kept, session), this.endedFor(session));
    const stored = { ...whole, regions: whole.regions.map(storedRegion) };
    if (isEmptySession(stored)) return this.queued(session.sourceHash, '');
    return this.queued(session.sourceHash, JSON.stringify(stored));
  }

  /**
   * Ends what a delivery wrote into its output in every session of the
   * source it was made from: the one under each of |keys| (the bytes the tab
   * held, and the bytes it was opened with) and every other one stored for
   * |path|, whichever bytes the tab held when it was written. What is left
   * (boxes the delivery did not carry, measurements, a kept session's own
   * work) stays; nothing left clears the session.
   */
  endDelivered(keys: readonly string[], path: string, work: DeliveredWork): Promise<void> {
    for (const key of keys) this.deliveredByHash.set(key, [...(this.deliveredByHash.get(key) ?? []), work]);
    this.deliveredByPath.set(path, [...(this.deliveredByPath.get(path) ?? []), work]);
    for (const [key, session] of this.kept) if (keys.includes(key) || session.sourcePath === path) this.kept.set(key, withoutDelivered(session, [work]));
    const run = this.tail.then(async () => {
      const texts = await this.storage.list();
      const seen = new Set<string>();
      for (const session of texts.map(parseReviewSession).filter(nonNull)) {
        if (!keys.includes(session.sourceHash) && session.sourcePath !== path) continue;
        seen.add(session.sourceHash);
        const { dropped: _dropped, ...rest } = withoutDelivered(session, [work]);
        await this.storage.write(session.sourceHash, isEmptySession(rest) ? '' : JSON.stringify({ ...rest, regions: rest.regions.map(storedRegion) }));
      }
      // A session the listing left out (the store lists a bounded number) is read by its key.
      for (const key of keys.filter((k) => !seen.has(k))) {
        const session = await this.read(key);
        if (session === null) continue;
        const { dropped: _dropped, ...rest } = withoutDelivered(session, [work]);
        await this.storage.write(key, isEmptySession(rest) ? '' : JSON.stringify({ ...rest, regions: rest.regions.map(storedRegion) }));
      }
    });
    this.tail = run.catch(() => undefined);
    return run;
  }

  clear(key: string): Promise<void> {
    this.kept.delete(key);
    return this.queued(key, '');
  }

  /**
   * Discards the sessions under |keys| for good: the person chose to let
   * their work go, so neither a kept session nor an autosave still on its
   * way may bring it back.
   */
  discard(keys: readonly string[]): Promise<void> {
    for (const key of keys) this.discarded.add(key);
    return Promise.all(keys.map((key) => this.clear(key))).then(() => undefined);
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
      for (const s of stale) {
        // A kept session's own work is in no file: it goes back to what was kept.
        const kept = this.kept.get(s.sourceHash);
        await this.storage.write(s.sourceHash, kept === undefined ? '' : JSON.stringify({ ...kept, regions: kept.regions.map(storedRegion) }));
      }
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

/** The source a delivery was made from, as its tab held it. */
export interface DeliveredSource {
  pdf: { path: string; bytes: Uint8Array };
  /** The hash the tab remembered (of the bytes it was opened with, or its last autosave). */
  sourceHash: string | null;
}

/**
 * Ends the sessions of the document a delivery was made from, for what the
 * delivery wrote, whichever bytes the tab held: reopening that source never
 * offers the delivered work back as pending. Failures are logged and ignored.
 */
export async function endDeliveredWork(source: DeliveredSource, work: DeliveredWork, deps: SessionDeps = windowSessionDeps): Promise<void> {
  try {
    const keys = [await deps.sha256(source.pdf.bytes)];
    if (source.sourceHash !== null && !keys.includes(source.sourceHash)) keys.push(source.sourceHash);
    await deps.store.endDelivered(keys, source.pdf.path, work);
  } catch (error) {
    deps.log('review session: ending the delivered work failed', error);
  }
}

/**
 * Discards the review sessions of |docs| (the window's documents, when the
 * person chose to discard their work and close): each under the hash the
 * tab remembered and the hash of the bytes it holds. Failures are logged.
 */
export async function discardSessionsOf(docs: ReadonlyArray<Pick<SessionWork, 'pdf' | 'sourceHash'>>, deps: SessionDeps = windowSessionDeps): Promise<void> {
  const keys = new Set<string>();
  for (const doc of docs) {
    if (doc.sourceHash !== null) keys.add(doc.sourceHash);
    try {
      keys.add(await deps.sha256(doc.pdf.bytes));
    } catch (error) {
      deps.log('review session: hashing the document failed', error);
    }
  }
  await deps.store.discard([...keys]).catch((error: unknown) => deps.log('review session: discarding failed', error));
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
  /** Each page's crop box and rotation; absent: sessions are stored without them. */
  pageBoxes?(bytes: Uint8Array): Promise<PageBox[]>;
}

/** Each page's crop box and rotation, as pdf-lib reads the document. */
export async function readPageBoxes(bytes: Uint8Array): Promise<PageBox[]> {
  const doc = await PDFDocument.load(bytes, { updateMetadata: false, ignoreEncryption: true });
  return doc.getPages().map((page) => {
    const crop = page.getCropBox();
    const r = (((page.getRotation().angle % 360) + 360) % 360) as number;
    return [crop.x, crop.y, crop.width, crop.height, r];
  });
}

// One reading per version of a document: every edit makes new bytes, and an
// autosave of the same bytes reads nothing again.
const boxesRead = new WeakMap<Uint8Array, Promise<PageBox[]>>();
function cachedPageBoxes(bytes: Uint8Array): Promise<PageBox[]> {
  let read = boxesRead.get(bytes);
  if (read === undefined) {
    read = readPageBoxes(bytes);
    boxesRead.set(bytes, read);
    read.catch(() => boxesRead.delete(bytes));
  }
  return read;
}

export const windowSessionDeps: SessionDeps = {
  store: reviewSessions,
  sha256: sha256Hex,
  now: () => new Date(),
  log: (message, error) => console.warn(message, error),
  pageBoxes: cachedPageBoxes,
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
  if (!isEmptySession(session) && deps.pageBoxes !== undefined) {
    try {
      session.pageBoxes = await deps.pageBoxes(doc.pdf.bytes);
    } catch (error) {
      // Stored without them: a changed file then cannot take this session back.
      deps.log('review session: reading the page boxes failed', error);
    }
  }
  try {
    // A kept session is written with this work beside it; nothing left clears the stored one.
    await deps.store.write(session, since);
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
  /** The restore question, its first button labelled |restoreLabel|, its second "Discard". */
  ask(question: string, restoreLabel: string): Promise<RestoreAnswer>;
  /** A session that cannot come back: true only when the person chose to discard it. */
  askDiscard(message: string): Promise<boolean>;
  pageCount(bytes: Uint8Array): Promise<number>;
  /** The own annotations the opened file already carries. */
  ownAnnotations(bytes: Uint8Array): Promise<Annotation[]>;
}

export const RESTORE = 'Restore';
export const RESTORE_ONTO_CHANGED = 'Restore onto the changed file';
export const DISCARD = 'Discard';
export const KEEP = 'Keep';

/** The answer of the restore box: only its Discard button discards. */
export function restoreAnswer(label: string | null, restoreLabel: string = RESTORE): RestoreAnswer {
  if (label === restoreLabel) return 'restore';
  if (label === DISCARD) return 'discard';
  return 'keep';
}

export const windowRestoreDeps: RestoreDeps = {
  ...windowSessionDeps,
  ask: async (question, restoreLabel) =>
    restoreAnswer(await showMessageBox({ message: question, title: 'Review session', buttons: [restoreLabel, DISCARD] }), restoreLabel),
  askDiscard: async (message) => (await showMessageBox({ message, title: 'Review session', kind: 'warning', buttons: [KEEP, DISCARD] })) === DISCARD,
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

function workCounts(s: Pick<ReviewSession, 'regions' | 'annotations' | 'placedSigs'>): string {
  return `${counted(s.regions.length, 'pending redaction')}, ${counted(s.annotations.length, 'annotation')}, ${counted(s.placedSigs.length, 'placed signature')}`;
}

export function restoreQuestion(s: Pick<ReviewSession, 'regions' | 'annotations' | 'placedSigs'>): string {
  return `Restore your previous review session for this file? (${workCounts(s)})`;
}

/** The question for a session of the same path whose file changed only in how its bytes are laid out. */
export function changedFileQuestion(s: Pick<ReviewSession, 'regions' | 'annotations' | 'placedSigs'>): string {
  return (
    'A saved review session exists for this file, but the file has changed since. Its pages and page sizes are the same as they were: ' +
    `restore the session onto the changed file? (${workCounts(s)})`
  );
}

export function droppedRegionsWarning(d: DroppedRegions): string {
  return (
    `${d.count} pending redaction(s) on page(s) ${d.pages.map((p) => p + 1).join(', ')} could not be restored and were dropped. ` +
    'Re-check those pages before applying.'
  );
}

export const CHANGED_FILE_MESSAGE = "A saved review session exists for this file, but the file has changed since — it can't be restored.";

/** Said with Keep and Discard when the changed file's pages are not the ones the work was marked on. */
export const CHANGED_PAGES_MESSAGE = `${CHANGED_FILE_MESSAGE} Its pages are not the ones the work was marked on. Keep the session (it comes back when the earlier file is opened again), or discard it?`;

/** Shown once work came back onto a file that changed since it was marked. */
export const RESTORED_ONTO_CHANGED_WARNING =
  'The review session was restored onto a changed file: check that each pending box still covers what it should before applying.';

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

/** Two layouts hold the same pages: as many, each of the same box and turn, to a hundredth of a point. */
export function samePageBoxes(a: readonly PageBox[], b: readonly PageBox[]): boolean {
  return a.length === b.length && a.every((box, i) => box.every((v, j) => Math.abs(v - b[i]![j]!) < 0.01));
}

/** The file's own annotations read back, or none when they cannot be read. */
async function annotationsIn(bytes: Uint8Array, deps: RestoreDeps): Promise<Annotation[]> {
  try {
    return await deps.ownAnnotations(bytes);
  } catch (error) {
    deps.log('review session: reading the file\u2019s annotations failed', error);
    return [];
  }
}

/** What comes back of |offered| into a tab of |bytes|, with the warning of what could not. */
async function restoredWork(
  offered: ParsedSession,
  inFile: readonly Annotation[],
  bytes: Uint8Array,
  deps: RestoreDeps,
): Promise<{ restored: RestoredWork; dropped: DroppedRegions | null }> {
  let pages: number | null = null;
  try {
    pages = await deps.pageCount(bytes);
  } catch (error) {
    deps.log('review session: counting pages failed', error);
  }
  // The file's own annotations come back with the session's, which replace any of the same id.
  const fresh = new Set(offered.annotations.map((a) => a.id));
  const { work, dropped } = fitToDocument({ ...offered, annotations: [...inFile.filter((a) => !fresh.has(a.id)), ...offered.annotations] }, pages);
  let own = inFile.length > 0;
  if (!own && work.annotations.length === 0) own = (await deps.ownAnnotations(bytes).catch(() => [])).length > 0;
  return { restored: { ...work, hadAnnotations: work.annotations.length > 0 || own }, dropped };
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
    const inFile = session !== null && session.annotations.length > 0 ? await annotationsIn(opened.bytes, deps) : [];
    // Annotations the file already carries (a file this program saved) are not work to offer back.
    const offered = session === null ? null : { ...session, annotations: beyondFile(session, inFile) };
    if (session !== null && offered !== null && !isEmptySession(offered)) {
      const answer = await deps.ask(restoreQuestion(offered), RESTORE);
      if (answer === 'keep') {
        deps.store.keep(hash, session);
        return { sourceHash: hash, restored: null, warning: null };
      }
      if (answer === 'discard') {
        await deps.store.clear(hash).catch((error: unknown) => deps.log('review session: clearing failed', error));
        return { sourceHash: hash, restored: null, warning: null };
      }
      const { restored, dropped } = await restoredWork(offered, inFile, opened.bytes, deps);
      return { sourceHash: hash, restored, warning: dropped === null ? null : droppedRegionsWarning(dropped) };
    }
    if (session !== null) return { sourceHash: hash, restored: null, warning: null };
    const changed = await offerChangedFileSession(opened, hash, deps);
    return { sourceHash: hash, restored: changed?.restored ?? null, warning: changed?.warning ?? null };
  } finally {
    restoresRunning--;
  }
}

/**
 * A session stored for the same path under other bytes: the file changed
 * since the work was marked. When its pages are the same boxes as the
 * work's, the person may restore it onto the changed file (it is then
 * stored under the new bytes at once) or discard it; otherwise keep or
 * discard it. Closing the question keeps it: only Discard ends work.
 */
async function offerChangedFileSession(
  opened: { path: string; bytes: Uint8Array },
  hash: string,
  deps: RestoreDeps,
): Promise<{ restored: RestoredWork; warning: string } | null> {
  let stored: ParsedSession[];
  try {
    stored = await deps.store.list();
  } catch (error) {
    deps.log('review session: listing failed', error);
    return null;
  }
  const stale = stored.filter((s) => s.sourcePath === opened.path && s.sourceHash !== hash).sort((a, b) => (a.savedAt < b.savedAt ? 1 : -1));
  const clear = (key: string) => deps.store.clear(key).catch((error: unknown) => deps.log('review session: clearing failed', error));
  // The newest is asked about; one with no work left is only tidied away.
  for (const s of stale.filter(isEmptySession)) await clear(s.sourceHash);
  const session = stale.find((s) => !isEmptySession(s));
  if (session === undefined) return null;
  let boxes: PageBox[] | null = null;
  try {
    boxes = deps.pageBoxes === undefined ? null : await deps.pageBoxes(opened.bytes);
  } catch (error) {
    deps.log('review session: reading the page boxes failed', error);
  }
  if (boxes === null || session.pageBoxes === undefined || !samePageBoxes(boxes, session.pageBoxes)) {
    if (await deps.askDiscard(CHANGED_PAGES_MESSAGE)) await clear(session.sourceHash);
    return null;
  }
  const answer = await deps.ask(changedFileQuestion(session), RESTORE_ONTO_CHANGED);
  if (answer === 'keep') return null;
  if (answer === 'discard') {
    await clear(session.sourceHash);
    return null;
  }
  const inFile = session.annotations.length > 0 ? await annotationsIn(opened.bytes, deps) : [];
  const { restored, dropped } = await restoredWork({ ...session, annotations: beyondFile(session, inFile) }, inFile, opened.bytes, deps);
  // The work now belongs to the changed file's bytes: stored under them before the old one goes.
  const { dropped: _dropped, ...moved } = session;
  try {
    const { hadAnnotations: _had, ...work } = restored;
    await deps.store.write({ ...moved, ...work, sourceHash: hash, savedAt: deps.now().toISOString(), pageBoxes: boxes });
    await deps.store.clear(session.sourceHash);
  } catch (error) {
    deps.log('review session: moving the session onto the changed file failed', error);
  }
  const warnings = [RESTORED_ONTO_CHANGED_WARNING, ...(dropped === null ? [] : [droppedRegionsWarning(dropped)])];
  return { restored, warning: warnings.join(' ') };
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
