// A small folder world for planning and execution tests: files are JSON
// descriptions of a PDF, analysed and redacted by fakes that behave like the
// real modules on those descriptions (terms in page text or elsewhere, pages
// without text, images, attachments, passwords).
import type { PreparedDelivery } from '../bridge/delivery';
import type { AuditVerification } from '../bridge/results';
import { sha256Hex } from '../delivery/gates';
import { summaryOf } from '../delivery/fixtures';
import type { DocumentAnalysis, NameListInput, NameListPlan, PlanDeps } from './deps';
import type { FolderRunDeps, OutputVerdict } from './run';
import type { BatchManifest } from './manifest';

export interface FakePdf {
  text?: string;
  password?: boolean;
  unreadable?: number[];
  withoutText?: number[];
  withImages?: number[];
  textlessWithImages?: number[];
  pages?: number;
  attachments?: number;
  /** Its embedded files are only this program's own report and seal (a sealed output). */
  ownAttachments?: boolean;
  outline?: string;
  annotations?: string;
  fields?: string;
  metadata?: string;
  /** Text the search cannot place on a page. */
  unplaceable?: string;
  /** The source this output was made from, for the fake verification. */
  madeFrom?: string;
  sealed?: boolean;
  /** An output's own verdict (Safe to Send when absent). */
  verdict?: OutputVerdict;
  /** A source whose output's report will carry this verdict (a pdfTeX file with links is unsafe). */
  outputVerdict?: OutputVerdict;
}

/** The report view an output of |verdict| carries. */
export function verdictView(verdict: OutputVerdict = 'safe_to_send') {
  return verdict === 'safe_to_send' ? { state: 'safe_to_send', blocking: false } : { state: 'needs_review', blocking: verdict === 'unsafe' };
}

export const pdf = (d: FakePdf) => new TextEncoder().encode(JSON.stringify(d));
const read = (bytes: Uint8Array): FakePdf => JSON.parse(new TextDecoder().decode(bytes)) as FakePdf;

function hits(text: string | undefined, terms: readonly string[]): string[] {
  if (text === undefined) return [];
  return terms.filter((t) => t.trim() !== '' && text.toLowerCase().includes(t.toLowerCase()));
}

export class FakeFolder {
  files = new Map<string, Uint8Array>();
  manifests: BatchManifest[] = [];
  writeFails: string | null = null;
  deliveries = 0;
  commits: { path: string; refuseIfExists: boolean }[] = [];
  drawBoxes: boolean[] = [];
  /** Called before every commit; lets a test add a file "between planning and commit". */
  beforeCommit: (path: string) => void = () => {};
  /** True when the |n|th (from 1) write of that kind finds the folder full. */
  full: (kind: 'record' | 'output', n: number) => boolean = () => false;
  private written = { record: 0, output: 0 };
  clock = 0;

  put(path: string, d: FakePdf | Uint8Array) {
    this.files.set(path, d instanceof Uint8Array ? d : pdf(d));
  }

  pathExists = async (path: string) => this.files.has(path);

  deps(): FolderRunDeps & PlanDeps {
    const pending = new Map<string, { path: string; bytes: Uint8Array }>();
    return {
      readFileBytes: async (path) => {
        const found = this.files.get(path);
        if (found === undefined) throw new Error(`cannot read ${path}`);
        return found;
      },
      sha256Hex,
      analyse: async (bytes, terms): Promise<DocumentAnalysis> => {
        const d = read(bytes);
        if (d.password === true) throw new Error('password-protected');
        const found = hits(d.text, terms);
        return {
          pages: d.pages ?? 1,
          unreadablePages: d.unreadable ?? [],
          pagesWithoutText: d.withoutText ?? [],
          pagesWithImages: d.withImages ?? [],
          textlessPagesWithImages: d.textlessWithImages ?? [],
          surfaces: {
            annotations: hits(d.annotations, terms).length,
            formFields: hits(d.fields, terms).length,
            metadata: hits(d.metadata, terms).length,
            outline: hits(d.outline, terms).length,
            attachments: d.attachments ?? 0,
            annotationAttachments: 0,
          },
          matches: found.map((value, i) => ({ id: `0:${i}`, page: 0, value, rects: [{ x: 1, y: 1, width: 10, height: 5 }], source: 'text' })),
        };
      },
      findRemainingStrings: async (bytes, terms) => {
        const d = read(bytes);
        return hits(`${d.text ?? ''} ${d.unplaceable ?? ''}`, terms);
      },
      // eslint-disable-next-line no-control-regex
      unencodableTexts: (texts) => texts.filter((t) => /[^\u0000-\u00ff]/.test(t)),
      planNameList: (input: NameListInput): NameListPlan => {
        const regions = input.matches.flatMap((m) => m.rects.map((r) => ({ page: m.page, ...r, reason_code: 'NAME_LIST' })));
        const stamps = input.matches.flatMap((m) => {
          const label = input.replacements.get(m.value);
          return label === undefined ? [] : [{ page: m.page, rect: m.rects[0]!, text: label, fit: 'shrink' }];
        });
        return { regions, stamps, substituted: stamps.length, blockers: [] };
      },
      verifyOutput: async (output, source): Promise<AuditVerification> => {
        const d = read(output);
        const ok = d.sealed !== false;
        return {
          found_report: true,
          audit_v2_recognized: true,
          audit_v2_seal_valid: ok,
          audit_v2_validation_error: null,
          audit_v2_overall: ok ? 'pass' : 'fail',
          user_verdict: ok ? verdictView(d.verdict).state : 'needs_review',
          audit_v2_view: ok ? verdictView(d.verdict) : null,
          seal_valid: ok,
          all_passed: ok,
          input_matches_source: d.madeFrom === (await sha256Hex(source)),
        };
      },
      attachmentsClean: async (bytes) => (read(bytes).attachments ?? 0) === 0 || read(bytes).ownAttachments === true,
      removal: {
        sha256Hex,
        redactPdf: async (input, outputPath, _regions, drawBox, _name, _tsa, _pw, labels = []) => {
          this.drawBoxes.push(drawBox);
          const d = read(input);
          let text = d.text ?? '';
          for (const l of labels) text = `${text} ${l.text}`;
          const id = `d-${++this.deliveries}`;
          const made: FakePdf = { text: text.replace(/Alice Smith|Project Kestrel/gi, ''), madeFrom: await sha256Hex(input) };
          if (d.outputVerdict !== undefined) made.verdict = d.outputVerdict;
          const bytes = pdf(made);
          pending.set(id, { path: outputPath, bytes });
          const prepared: PreparedDelivery = {
            deliveryId: id,
            bytes,
            summary: summaryOf({
              output_path: outputPath,
              audit_log_path: `${outputPath}.audit.json`,
              label_tally: { applied: labels.length, unencodable: 0, overflow: 0 },
              audit_v2_view: verdictView(made.verdict),
            }),
          };
          return prepared;
        },
        commitDelivery: async (id, _gates, options) => {
          const p = pending.get(id);
          if (p === undefined) throw new Error('no such delivery');
          this.beforeCommit(p.path);
          this.commits.push({ path: p.path, refuseIfExists: options?.refuseIfExists === true });
          if (this.files.has(p.path)) throw new Error('commit refused: a file already exists at the destination');
          if (this.full('output', ++this.written.output)) throw new Error('write output: No space left on device');
          this.files.set(p.path, p.bytes);
          this.files.set(`${p.path}.audit.json`, new Uint8Array());
          this.files.set(`${p.path}.audit.html`, new Uint8Array());
          const digest = await sha256Hex(p.bytes);
          return summaryOf({
            output_path: p.path,
            audit_log_path: `${p.path}.audit.json`,
            published_sha256: digest,
            audit_v2_view: verdictView(read(p.bytes).verdict),
          });
        },
        abortDelivery: async (id) => {
          pending.delete(id);
        },
      },
      writeManifest: async (content) => {
        if (this.writeFails !== null) throw new Error(this.writeFails);
        if (this.full('record', ++this.written.record)) throw new Error('write failed: No space left on device');
        // The core's rule: the same run only adds rows, but may settle the row of an output it did not publish.
        const last = this.manifests.at(-1);
        if (last !== undefined && last.run.id === content.run.id && last.output_dir === content.output_dir) {
          const published = async (name: string, sha256: string) => {
            for (const [path, bytes] of this.files) if (path.endsWith(`/${name}`) && (await sha256Hex(bytes)) === sha256) return true;
            return false;
          };
          const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
          const kept = last.files.slice(0, -1).every((row, i) => same(row, content.files[i]));
          const tail = last.files.at(-1);
          const settled =
            tail === undefined ||
            same(tail, content.files[last.files.length - 1]) ||
            (tail.output !== null &&
              content.files[last.files.length - 1]?.output === null &&
              !(await published(tail.output.name, tail.output.sha256)) &&
              content.files[last.files.length - 1]?.source.name === tail.source.name);
          if (content.files.length < last.files.length || !kept || !settled) throw new Error('a rewrite of the production manifest may only add rows');
        }
        this.manifests.push(content);
      },
      now: () => new Date(Date.UTC(2026, 11, 16, 9, 0, this.clock++)),
    };
  }
}
