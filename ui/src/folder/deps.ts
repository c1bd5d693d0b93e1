// What a folder run asks of the rest of the interface, by the shapes the
// document analysis, the survivor check and the name-list planner answer.
// Planning and execution take these as arguments, so they run against fakes
// in tests and against the real modules in the window.
import type { AuditVerification } from '../bridge/results';
import type { Rect, SearchMatch } from '../find/model';
import type { RegionInput } from '../find/reasonCodes';
import type { Stamp } from '../delivery/runRemoval';

export interface Surfaces {
  annotations: number;
  formFields: number;
  metadata: number;
  outline: number;
  /** Embedded files plus file-attachment annotations. */
  attachments: number;
  annotationAttachments: number;
  /** Surfaces holding strings nested deeper than could be read. */
  unread?: ReadonlyArray<'annotations' | 'formFields' | 'metadata' | 'outline'>;
}

export interface DocumentAnalysis {
  pages: number;
  /** 0-based page lists. */
  unreadablePages: number[];
  pagesWithoutText: number[];
  pagesWithImages: number[];
  /** Absent when the analysis could not tell. */
  textlessPagesWithImages?: number[];
  surfaces: Surfaces;
  matches: SearchMatch[];
}

export interface TermOptions {
  caseSensitive: boolean;
  wholeWord: boolean;
}

/** The error the analysis raises for a PDF that needs a password. */
export function isPasswordProtected(error: unknown): boolean {
  return error instanceof Error && (error.name === 'PasswordProtected' || error.message === 'password-protected');
}

export interface NameListPlan {
  regions: RegionInput[];
  stamps: Stamp[];
  substituted: number;
  blockers: string[];
}

export interface NameListInput {
  terms: readonly string[];
  replacements: ReadonlyMap<string, string>;
  matches: readonly SearchMatch[];
  caseSensitive: boolean;
}

export interface AnalysisDeps {
  readFileBytes(path: string): Promise<Uint8Array>;
  sha256Hex(bytes: Uint8Array): Promise<string>;
  analyse(bytes: Uint8Array, terms: readonly string[], options: TermOptions): Promise<DocumentAnalysis>;
  findRemainingStrings(bytes: Uint8Array, terms: readonly string[]): Promise<string[]>;
}

export interface PlanDeps extends AnalysisDeps {
  verifyOutput(output: Uint8Array, source: Uint8Array): Promise<AuditVerification>;
  attachmentsClean(bytes: Uint8Array): Promise<boolean>;
}

export type { Rect };
