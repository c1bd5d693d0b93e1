// The personal-data patterns the interface detects with: the program's one
// table, read at build time from the engine's own file, and its validators.
import table from '../../../redaction-core/src/detect/pii-patterns.json';

interface PatternEntry {
  re: string;
  flags?: string;
  region?: string;
  surfaces?: string[];
  labeled?: boolean;
}

interface KindEntry {
  kind: string;
  label: string;
  display: string;
  region: string;
  checksum?: string;
  autoRedact: boolean;
  /** The reason code a reviewed match gets; null when the person chooses. */
  defaultCode: string | null;
  surfaces?: string[];
  patterns: PatternEntry[];
}

export type Validator = (digits: string) => boolean;

export function luhn(digits: string): boolean {
  if (digits === '') return false;
  let sum = 0;
  for (let i = 0; i < digits.length; i++) {
    let d = Number(digits[digits.length - 1 - i]);
    if (i % 2 === 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return sum % 10 === 0;
}

const weighted = (digits: string, weights: readonly number[]) => weights.reduce((s, w, i) => s + w * Number(digits[i]), 0);

export const VALIDATORS: Record<string, Validator> = {
  luhn,
  tfn: (d) => d.length === 9 && weighted(d, [1, 4, 3, 7, 5, 8, 6, 9, 10]) % 11 === 0,
  abn: (d) => d.length === 11 && (weighted(d, [10, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19]) - 10) % 89 === 0,
  acn: (d) => d.length === 9 && (10 - (weighted(d, [8, 7, 6, 5, 4, 3, 2, 1]) % 10)) % 10 === Number(d[8]),
  medicare: (d) => (d.length === 10 || d.length === 11) && /^[2-6]/.test(d) && weighted(d, [1, 3, 7, 9, 1, 3, 7, 9]) % 10 === Number(d[8]),
  ihi: (d) => d.length === 16 && d.startsWith('800360') && luhn(d),
};

export interface CompiledPattern {
  kind: string;
  label: string;
  region: string;
  labeled: boolean;
  autoRedact: boolean;
  validate: Validator;
  regex: RegExp;
  /** Its place in the flattened list: lower wins a tie. */
  priority: number;
}

const forDesktop = (surfaces?: string[]) => surfaces === undefined || surfaces.includes('desktop');
const acceptAll: Validator = () => true;

export function compilePatterns(kinds: readonly KindEntry[]): CompiledPattern[] {
  const list: CompiledPattern[] = [];
  for (const kind of kinds) {
    let validate = acceptAll;
    if (kind.checksum !== undefined) {
      const found = VALIDATORS[kind.checksum];
      if (found === undefined) throw new Error(`pii-patterns.json: unknown checksum '${kind.checksum}' for kind '${kind.kind}'`);
      validate = found;
    }
    if (!forDesktop(kind.surfaces)) continue;
    for (const p of kind.patterns) {
      if (!forDesktop(p.surfaces)) continue;
      list.push({
        kind: kind.kind,
        label: kind.label,
        region: p.region ?? kind.region ?? 'generic',
        labeled: p.labeled ?? false,
        autoRedact: kind.autoRedact,
        validate,
        regex: new RegExp(p.re, `${p.flags ?? ''}g`),
        priority: list.length,
      });
    }
  }
  return list;
}

export const PII_KINDS = (table as { kinds: KindEntry[] }).kinds;
export const PII_PATTERNS = compilePatterns(PII_KINDS);

/** Each kind's reserved provenance token: its label, upper-cased. */
export const PII_PROVENANCE_TOKENS: readonly string[] = PII_KINDS.map((k) => k.label.toUpperCase());

const DEFAULT_CODES = new Map(PII_KINDS.map((k) => [k.label.toUpperCase(), k.defaultCode]));

export function defaultCodeFor(label: string): string | null {
  return DEFAULT_CODES.get(label.toUpperCase()) ?? null;
}
