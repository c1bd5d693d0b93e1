// The stand-in for the core in the browser layer: a window.veskar installed
// before the page's own scripts, whose commands answer from a fixture table
// and record their calls. It answers only names in STUB_ANSWERS, and the
// contract test holds every one of them to the real program's lists, so the
// stub can never answer a command the real router lacks.

export type PlainAnswer = { value: unknown } | { bytes: string } | { error: string };
/**
 * A command whose arguments include nested records also names the keys the
 * core reads in each ("records"): a call missing one is refused as the core
 * refuses it, and the contract test holds these keys to the program's.
 */
export type RecordKeys = { records: Record<string, string[]> };
/**
 * The real core's answer: the call goes, its byte arguments as base64, to
 * the binding CORE_BINDING that the test exposed to the page (core.ts runs
 * the router's real commands behind it).
 */
export type CoreAnswer = { core: true };
/** An answer chosen by one text argument of the call, e.g. the path of a file. */
export type StubAnswer = PlainAnswer | (PlainAnswer & RecordKeys) | { byArg: string; cases: Record<string, PlainAnswer>; otherwise: PlainAnswer } | CoreAnswer;

/** What crosses the binding to the real core: the call, and what it answered. */
export interface CoreCall {
  cmd: string;
  args: Record<string, unknown>;
  bytes: Record<string, string>;
}
export type CoreReply = { json: unknown } | { bytes: string } | { error: string };
export const CORE_BINDING = '__veskarCore';

export const STUB_ANSWERS = {
  list_recent_file_names: { value: ['contract.pdf', 'minutes.eml'] },
  open_recent_file: { value: null },
  take_pending_open_paths: { value: [] },
  pick_open_path: { value: null },
  read_file_bytes: { error: 'read refused' },
  set_unsaved_state: { value: null },
  open_help_page: { value: null },
  set_accept_in_app: { value: null },
  remove_signing_keys: { value: { seal_key_removed: true, pades_key_removed: true, files_removed: true } },
  'plugin:event|listen': { value: null },
  'plugin:event|unlisten': { value: null },
  'plugin:dialog|message': { value: null },
  'plugin:app|version': { value: '5.0.1' },
  menu_sync: { value: null },
  path_exists: { value: false },
  pick_save_path: { value: null },
  open_output_sidecar: { value: null },
  redact_pdf: { error: 'no delivery in this stub' },
  prepare_candidate: { error: 'no candidate in this stub' },
  candidate_bytes: { error: 'no candidate in this stub' },
  finalize_candidate: { error: 'no candidate in this stub' },
  abort_candidate: { value: null },
  pending_delivery_bytes: { error: 'no delivery in this stub' },
  commit_delivery: { error: 'no delivery in this stub' },
  abort_delivery: { value: null },
  decrypt_pdf: { error: 'no decryption in this stub' },
  verify_protected_output: { error: 'no decryption in this stub' },
  signing_identity: { value: null },
  remove_signing_identity: { value: null },
  verify_audit: { value: { found_report: false, seal_valid: false, all_passed: false } },
  verify_anchor: { value: { anchor_valid: false, claims_anchored: false } },
  verify_signature: { value: { found_signature: false } },
  export_certificate: { value: null },
  'plugin:opener|reveal_item_in_dir': { value: null },
  read_signatures: { value: '' },
  write_signatures: { value: null },
  read_review_session: { value: '' },
  write_review_session: { value: null },
  list_review_sessions: { value: [] },
  'plugin:window|destroy': { value: null },
  'plugin:process|exit': { value: null },
  'plugin:opener|open_url': { value: null },
  check_pdf: { value: { state: 'safe_to_send', summary: 'Nothing hidden was found.' } },
  cancel_check: { value: null },
  save_check_report: { error: 'no check of this file' },
  pick_save_dir: { value: null },
  write_file_bytes: { value: { stripped_veskar_evidence: false } },
  print_pdf: { value: { native: true, stripped_veskar_evidence: false } },
  print_will_hand_off: { value: false },
  import_signing_certificate: {
    value: { subject_common_name: 'Test Signer', key_algorithm: 'ECDSA P-256', warnings: [] },
    records: { input: ['certificateChainPem', 'privateKeyPkcs8Pem'] },
  },
  sign_pdf: { error: 'no signing in this stub' },
  proposals_list: { value: [] },
  proposals_resolve: { value: null },
  connected_clients_list: { value: [] },
  proposals_presence_ok: { value: true },
  proposals_state_dir: { value: '/home/reviewer/.local/state/veskar' },
  'plugin:updater|check': { value: null },
  pick_source_dir: { value: null },
  list_pdfs_under: { value: [] },
  read_batch_manifest: { value: null },
  batch_terms_mac: { value: null },
  write_batch_manifest: { error: 'no record in this stub' },
  verify_batch_manifest: { error: 'no record in this stub' },
  output_attachments_clean: { value: true },
  open_output_folder: { value: null },
  probe_output_folder: { value: null },
} satisfies Record<string, StubAnswer>;

/** verify_audit's answer for a file whose version-2 report and seal verify, Safe to Send, with |fields| beside. */
export function verifiedSafe(fields: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    found_report: true,
    seal_valid: true,
    all_passed: true,
    audit_v2_recognized: true,
    audit_v2_seal_valid: true,
    audit_v2_validation_error: null,
    audit_v2_overall: 'pass',
    user_verdict: 'safe_to_send',
    ...fields,
  };
}

export type StubCommand = keyof typeof STUB_ANSWERS;
export type StubFixtures = Partial<Record<StubCommand, StubAnswer>>;

export interface StubCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface StubState {
  calls: StubCall[];
  violations: string[];
  /** The files written, base64, for outside tools to judge. */
  written: Array<{ path: string; contents: string }>;
  emit(event: string, payload: unknown): void;
  /** Calls of |cmd| from now on wait, recorded, until release. */
  hold(cmd: string): void;
  release(cmd: string): void;
  /** Answers |cmd| from now on with |answer|. */
  answer(cmd: string, answer: StubAnswer): void;
}

declare global {
  interface Window {
    __stub: StubState;
  }
}

/** Runs in the page, before its scripts: serialised by the browser driver, so it must stand alone. */
export function installStub(answers: Record<string, StubAnswer>): void {
  const calls: StubCall[] = [];
  const violations: string[] = [];
  const written: StubState['written'] = [];
  const held = new Map<string, Array<() => void>>();
  const listeners = new Map<number, { event: string; handler: (e: { event: string; payload: unknown }) => void }>();
  let nextListener = 1;
  // Byte arguments are recorded by their length: the bridge sends them apart.
  const recorded = (args: unknown) =>
    JSON.parse(JSON.stringify(args ?? {}, (_k, v: unknown) => (v instanceof Uint8Array ? { bytes: v.length } : v))) as Record<string, unknown>;
  const invoke = async (cmd: string, args?: Record<string, unknown>): Promise<unknown> => {
    calls.push({ cmd, args: recorded(args) });
    const queue = held.get(cmd);
    if (queue !== undefined) await new Promise<void>((go) => queue.push(go));
    if (cmd === 'write_file_bytes' && args?.contents instanceof Uint8Array) {
      let binary = '';
      for (let i = 0; i < args.contents.length; i += 0x8000) binary += String.fromCharCode(...args.contents.subarray(i, i + 0x8000));
      written.push({ path: String(args.path), contents: btoa(binary) });
    }
    const given = answers[cmd];
    if (given === undefined) throw new Error(`Command ${cmd} not found`);
    if ('core' in given) {
      // The binding's name is repeated here: this function runs alone in the page.
      const core = (window as unknown as { __veskarCore?: (call: CoreCall) => Promise<CoreReply> }).__veskarCore;
      if (core === undefined) throw new Error(`no real core is bound to answer ${cmd}`);
      const plain: Record<string, unknown> = {};
      const bytes: Record<string, string> = {};
      for (const [key, value] of Object.entries(args ?? {})) {
        if (!(value instanceof Uint8Array)) {
          plain[key] = value;
          continue;
        }
        let binary = '';
        for (let i = 0; i < value.length; i += 0x8000) binary += String.fromCharCode(...value.subarray(i, i + 0x8000));
        bytes[key] = btoa(binary);
      }
      const reply = await core({ cmd, args: plain, bytes });
      if ('error' in reply) throw new Error(reply.error);
      if ('bytes' in reply) return Uint8Array.from(atob(reply.bytes), (c) => c.charCodeAt(0)).buffer;
      return reply.json;
    }
    if ('records' in given)
      for (const [arg, keys] of Object.entries(given.records)) {
        const record = (args?.[arg] ?? {}) as Record<string, unknown>;
        const missing = keys.find((key) => typeof record[key] !== 'string');
        if (missing !== undefined) throw new Error(`invalid args \`${arg}\` for command \`${cmd}\`: missing field \`${missing}\``);
      }
    const answer = 'byArg' in given ? (given.cases[String(args?.[given.byArg])] ?? given.otherwise) : given;
    if ('error' in answer) throw new Error(answer.error);
    if ('bytes' in answer) return Uint8Array.from(atob(answer.bytes), (c) => c.charCodeAt(0)).buffer;
    if (cmd === 'plugin:event|listen') return nextListener++;
    return answer.value;
  };
  const listen = async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
    const id = (await invoke('plugin:event|listen', { event })) as number;
    listeners.set(id, { event, handler });
    return () => {
      listeners.delete(id);
      return invoke('plugin:event|unlisten', { event, eventId: id });
    };
  };
  Object.defineProperty(window, 'veskar', { value: Object.freeze({ invoke, listen }), enumerable: false });
  Object.defineProperty(window, '__stub', {
    value: {
      calls,
      violations,
      written,
      emit(event: string, payload: unknown) {
        for (const l of [...listeners.values()]) if (l.event === event) l.handler({ event, payload });
      },
      hold(cmd: string) {
        if (!held.has(cmd)) held.set(cmd, []);
      },
      release(cmd: string) {
        const queue = held.get(cmd) ?? [];
        held.delete(cmd);
        for (const go of queue) go();
      },
      answer(cmd: string, answer: StubAnswer) {
        answers[cmd] = answer;
      },
    },
    enumerable: false,
  });
  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
}
