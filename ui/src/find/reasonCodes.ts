// The reason code travels with every region into the audit report, where later
// readers parse it: provenance[|code][=>label]. The core copies it into the
// report as it is and reads only its provenance (with the same grammar: one
// table of cases tests both parsers), so nothing that fails these rules may
// reach a region.

import type { RegionInput } from '../bridge/delivery';
import type { PendingRegion, Rect } from '../model/shapes';
import type { SearchMatch } from './model';
import { PII_PROVENANCE_TOKENS } from './piiPatterns';

export type { PendingRegion, RegionInput };

export interface ReasonCodeParts {
  provenance: string;
  userCode: string | null;
  substitution: string | null;
  malformed: boolean;
}

export interface ExemptionCode {
  id: string;
  label: string;
  builtIn: boolean;
}

export interface Validation {
  valid: boolean;
  reason: string;
}

const CODE_DELIMITER = '|';
const SUBSTITUTE_DELIMITER = '=>';

/** Tokens a reason code may not use: how a region was made, and every personal-data kind. */
export const PROVENANCE_TOKENS: readonly string[] = [
  'MANUAL',
  'OCR',
  'OCR_CORRECTED',
  'AI_PROPOSAL',
  'FULL_PAGE',
  'REPLACE',
  'NAME_LIST',
  ...PII_PROVENANCE_TOKENS,
];

export const BUILT_IN_CODES: readonly ExemptionCode[] = [
  { id: 'FOI_S47F', label: 'FOI s 47F — personal privacy', builtIn: true },
  { id: 'FOI_S42', label: 'FOI s 42 — legal professional privilege', builtIn: true },
  { id: 'FOI_S45', label: 'FOI s 45 — trade secrets / commercial value', builtIn: true },
  { id: 'FOI_S37', label: 'FOI s 37 — law enforcement / public safety', builtIn: true },
  { id: 'FOI_S33', label: 'FOI s 33 — national security / defence / international relations', builtIn: true },
  { id: 'PRIVILEGE', label: 'Legal professional privilege (general)', builtIn: true },
  { id: 'PII', label: 'Personal information', builtIn: true },
  { id: 'CONFIDENTIAL', label: 'Confidential / commercially sensitive', builtIn: true },
];

export const EXEMPTION_CODES_KEY = 'veskar.exemptionCodes.v2';

export function composeReasonCode(provenance: string, code?: string | null, substitute?: string | null): string {
  let text = provenance;
  if (code) text += CODE_DELIMITER + code;
  if (substitute) text += SUBSTITUTE_DELIMITER + substitute;
  return text;
}

export function parseReasonCode(value: unknown): ReasonCodeParts {
  if (typeof value !== 'string' || value === '') {
    return { provenance: typeof value === 'string' ? value : '', userCode: null, substitution: null, malformed: true };
  }
  let head = value;
  let substitution: string | null = null;
  let malformed = false;
  const arrow = value.indexOf(SUBSTITUTE_DELIMITER);
  if (arrow >= 0) {
    head = value.slice(0, arrow);
    const tail = value.slice(arrow + SUBSTITUTE_DELIMITER.length);
    substitution = tail === '' ? null : tail;
    malformed = head === '' || tail === '' || tail.includes(SUBSTITUTE_DELIMITER);
  }
  const bar = head.indexOf(CODE_DELIMITER);
  if (bar < 0) {
    return { provenance: head === '' ? value : head, userCode: null, substitution, malformed: malformed || head === '' };
  }
  const before = head.slice(0, bar);
  const after = head.slice(bar + 1);
  return {
    provenance: before === '' ? head : before,
    userCode: after === '' ? null : after,
    substitution,
    malformed: malformed || before === '' || after === '' || after.includes(CODE_DELIMITER),
  };
}

const CODE_PATTERN = /^[A-Z0-9][A-Z0-9_.-]{0,63}$/;
const valid: Validation = { valid: true, reason: '' };
const refuse = (reason: string): Validation => ({ valid: false, reason });

export function validateExemptionCode(text: string): Validation {
  if (text === '') return refuse("Code can't be empty.");
  if (text.includes(CODE_DELIMITER)) return refuse('Code can\'t contain "|" — that\'s the reason-code delimiter.');
  if (!CODE_PATTERN.test(text)) {
    return refuse('Code must start with a letter or digit and contain only A-Z, 0-9, underscore, hyphen or dot (max 64 characters).');
  }
  if (PROVENANCE_TOKENS.includes(text)) {
    return refuse(`"${text}" is a reserved provenance token and can't be used as an exemption code.`);
  }
  return valid;
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;

export function validateSubstitute(text: string): Validation {
  if (text.trim() === '') return refuse("Replacement can't be empty.");
  if (text !== text.trim()) return refuse("Replacement can't start or end with whitespace.");
  if (text.includes(SUBSTITUTE_DELIMITER)) {
    return refuse('Replacement can\'t contain "=>" — that\'s the substitution delimiter.');
  }
  if (text.includes(CODE_DELIMITER)) return refuse('Replacement can\'t contain "|" — that\'s the reason-code delimiter.');
  if (CONTROL.test(text)) return refuse("Replacement can't contain control characters or line breaks.");
  if (text.length > 64) return refuse('Replacement must be 64 characters or fewer.');
  return valid;
}

function isStoredCode(entry: unknown): entry is ExemptionCode {
  if (typeof entry !== 'object' || entry === null) return false;
  const { id, label, builtIn } = entry as Record<string, unknown>;
  // An id that would not pass the manager never reaches a reason code, even
  // when someone edited the stored list by hand.
  return typeof id === 'string' && typeof label === 'string' && typeof builtIn === 'boolean' && validateExemptionCode(id).valid;
}

/**
 * The person's edits of the code list, kept as changes over the built-in
 * list so that a code this program adds later reaches them too.
 */
export interface CodeChanges {
  added: { id: string; label: string }[];
  renamed: Record<string, string>;
  removed: string[];
}

/** The whole list the previous version stored; read once and kept as changes. */
export const EXEMPTION_CODES_V1_KEY = 'veskar.exemptionCodes.v1';
/** The built-in ids the previous version had: a stored whole list without one of them means the person removed it. */
const V1_BUILT_IN_IDS: readonly string[] = ['FOI_S47F', 'FOI_S42', 'FOI_S45', 'FOI_S37', 'FOI_S33', 'PRIVILEGE', 'PII', 'CONFIDENTIAL'];

/** |codes| as changes over the built-in list; a built-in id outside |known| is never counted as removed. */
export function changesFrom(codes: readonly ExemptionCode[], known: readonly string[] = BUILT_IN_CODES.map((c) => c.id)): CodeChanges {
  const builtIns = new Map(BUILT_IN_CODES.map((c) => [c.id, c.label]));
  const kept = new Set<string>();
  const changes: CodeChanges = { added: [], renamed: {}, removed: [] };
  for (const code of codes) {
    const builtInLabel = code.builtIn ? builtIns.get(code.id) : undefined;
    if (builtInLabel === undefined) {
      changes.added.push({ id: code.id, label: code.label });
      continue;
    }
    kept.add(code.id);
    if (code.label !== builtInLabel) changes.renamed[code.id] = code.label;
  }
  const added = new Set(changes.added.map((c) => c.id));
  for (const id of builtIns.keys()) if (known.includes(id) && (!kept.has(id) || added.has(id))) changes.removed.push(id);
  for (const id of changes.removed) delete changes.renamed[id];
  return changes;
}

/** The built-in list with the person's changes laid over it. */
export function applyChanges(changes: CodeChanges): ExemptionCode[] {
  const removed = new Set(changes.removed);
  const list = BUILT_IN_CODES.filter((c) => !removed.has(c.id)).map((c) => ({ ...c, label: changes.renamed[c.id] ?? c.label }));
  for (const { id, label } of changes.added) if (!list.some((c) => c.id === id)) list.push({ id, label, builtIn: false });
  return list;
}

function readChanges(raw: string): CodeChanges | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
  const { added, renamed, removed } = parsed as Record<string, unknown>;
  const valid = (id: unknown): id is string => typeof id === 'string' && validateExemptionCode(id).valid;
  const label = (text: unknown): text is string => typeof text === 'string' && text.trim() !== '';
  return {
    added: Array.isArray(added)
      ? added
          .filter((a): a is { id: string; label: string } => typeof a === 'object' && a !== null && valid(a.id) && label(a.label))
          .map(({ id, label }) => ({ id, label }))
      : [],
    renamed:
      typeof renamed === 'object' && renamed !== null && !Array.isArray(renamed)
        ? Object.fromEntries(Object.entries(renamed).filter(([id, text]) => valid(id) && label(text)))
        : {},
    removed: Array.isArray(removed) ? removed.filter(valid) : [],
  };
}

/** What the previous version showed for its stored whole list. */
function readWholeList(raw: string): ExemptionCode[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [...BUILT_IN_CODES];
  }
  if (!Array.isArray(parsed)) return [...BUILT_IN_CODES];
  const kept = parsed.filter(isStoredCode).map(({ id, label, builtIn }) => ({ id, label, builtIn }));
  return kept.length > 0 ? kept : [...BUILT_IN_CODES];
}

export function readExemptionCodes(storage: Storage | undefined = globalThis.localStorage): ExemptionCode[] {
  try {
    const raw = storage?.getItem(EXEMPTION_CODES_KEY);
    if (raw !== null && raw !== undefined) return applyChanges(readChanges(raw) ?? { added: [], renamed: {}, removed: [] });
    const old = storage?.getItem(EXEMPTION_CODES_V1_KEY);
    if (old === null || old === undefined) return [...BUILT_IN_CODES];
    // The list exactly as the person saw it, plus any built-in added since.
    const changes = changesFrom(readWholeList(old), V1_BUILT_IN_IDS);
    try {
      storage?.setItem(EXEMPTION_CODES_KEY, JSON.stringify(changes));
    } catch {
      // Not kept this time; the old list is read again next time.
    }
    return applyChanges(changes);
  } catch {
    return [...BUILT_IN_CODES];
  }
}

export function writeExemptionCodes(codes: readonly ExemptionCode[], storage: Storage | undefined = globalThis.localStorage) {
  try {
    storage?.setItem(EXEMPTION_CODES_KEY, JSON.stringify(changesFrom(codes)));
  } catch {
    // Storage may be full or refused; the list stays in memory for this run.
  }
}

export interface CodeListChange {
  codes: ExemptionCode[];
  error?: string;
}

export function addExemptionCode(list: readonly ExemptionCode[], id: string, label: string): CodeListChange {
  const check = validateExemptionCode(id);
  if (!check.valid) return { codes: [...list], error: check.reason };
  if (list.some((code) => code.id === id)) return { codes: [...list], error: `A code "${id}" already exists.` };
  if (label.trim() === '') return { codes: [...list], error: "Label can't be empty." };
  return { codes: [...list, { id, label: label.trim(), builtIn: false }] };
}

export function renameExemptionCode(list: readonly ExemptionCode[], id: string, label: string): CodeListChange {
  if (label.trim() === '') return { codes: [...list], error: "Label can't be empty." };
  if (!list.some((code) => code.id === id)) return { codes: [...list], error: `No code "${id}" found.` };
  return { codes: list.map((code) => (code.id === id ? { ...code, label: label.trim() } : code)) };
}

export function removeExemptionCode(list: readonly ExemptionCode[], id: string): CodeListChange {
  if (!list.some((code) => code.id === id)) return { codes: [...list], error: `No code "${id}" found.` };
  return { codes: list.filter((code) => code.id !== id) };
}

function provenanceOf(region: PendingRegion): string {
  if (region.source === 'ocr') return region.corrected ? 'OCR_CORRECTED' : 'OCR';
  if (region.proposalId !== undefined) return 'AI_PROPOSAL';
  return 'MANUAL';
}

/**
 * Throws when a region carries a code that fails validation: the core copies
 * the reason code into the audit report as it is, so a bad code must stop the
 * run here rather than be written where report readers parse it.
 */
export function toRegionInputs(regions: readonly PendingRegion[]): RegionInput[] {
  return regions.map((region) => {
    const code = region.userCode ?? null;
    if (code !== null && code !== '') {
      const check = validateExemptionCode(code);
      if (!check.valid) throw new Error(check.reason);
    }
    const { x, y, width, height } = region.rect;
    return { page: region.page, x, y, width, height, reason_code: composeReasonCode(provenanceOf(region), code) };
  });
}

export interface PageViewBox {
  index: number;
  viewBox: [number, number, number, number];
}

export function fullPageRegions(pages: readonly PageViewBox[]): RegionInput[] {
  return pages.map(({ index, viewBox: [x0, y0, x1, y1] }) => ({
    page: index,
    x: x0,
    y: y0,
    width: x1 - x0,
    height: y1 - y0,
    reason_code: 'FULL_PAGE',
  }));
}

export function matchRegions(match: SearchMatch, reasonCode: string): RegionInput[] {
  return match.rects.map(({ x, y, width, height }) => ({ page: match.page, x, y, width, height, reason_code: reasonCode }));
}

/** New boxes drawn on a page, each given the default code when one is chosen. */
export function pendingFromRects(page: number, rects: readonly Rect[], defaultCode: string | null): PendingRegion[] {
  return rects.map((rect) => (defaultCode ? { page, rect, userCode: defaultCode } : { page, rect }));
}
