// Apply & verify: the road by which the regions marked on the open document
// become a sealed, verified file. The core prepares the output and holds it;
// this flow checks exactly those bytes, commits or aborts, and on success the
// tab shows the published file. A failed check never leaves a file behind.
import { decryptPdf } from '../bridge/core';
import { abortDelivery, commitDelivery, redactPdf, type PreparedDelivery } from '../bridge/delivery';
import { baseName } from '../bridge/paths';
import type { RedactionSummary } from '../bridge/results';
import { fullPageRegions, type PageViewBox, type PendingRegion, type RegionInput } from '../find/reasonCodes';
import type { Annotation, PlacedSignature } from '../tabs/document';
import { ocrLayer, reocrScannedTargets } from '../ocr/checks';
import { readComments } from '../comments/readComments';
import { showMessageDialog } from '../dialogs/messages';
import { CONTINUE_UNSIGNED, signedFieldNames, STOP, unsignedOutputQuestion, withoutSignatures } from '../pages/signed';
import { gateOutcomes, sha256Hex, type GateCheck, type LayerDeps, type LayerRecord, type StatusLine } from './gates';
import { ENCRYPTED_REMOVAL, errorText, runRemoval, type RemovalRequest } from './runRemoval';
import { checkScannedTargets, isScannedRegion, rereadScanned, type ReocrScannedTargets, type ScannedTarget } from './scanned';

export { RECHECKING_SCANNED } from './scanned';

export const KEYCHAIN_MARKER = 'VESKAR_KEYSTORE_ACCESS_DENIED';
export const MISSING_PASSWORD = 'Enter a password, or turn off password-protect, before exporting.';
export const ENCRYPTED_FOLDER_RUN =
  'Redact a folder can\'t produce password-protected files yet: the check that the original text is gone can\'t read encrypted output. Turn off "Encrypt output" before running a folder, or encrypt the results afterwards. Nothing was written.';

export function securityWarning(reason: string): string {
  return `\u26a0 SECURITY WARNING\n\n${reason}\n\nNothing was saved: the unverified output was never written to disk. Redo the redaction over the flagged content and apply again.`;
}

export function withoutKeychainMarker(text: string): string {
  return text.split(`${KEYCHAIN_MARKER}: `).join('').split(KEYCHAIN_MARKER).join('');
}

/** The settings an output is made with, read when the user applies. */
export interface ApplySettings {
  drawBox: boolean;
  /** Null when timestamp proof is off. */
  anchorTsaUrl: string | null;
  preserveMetadata: boolean;
  removeLabels: boolean;
  encrypt: boolean;
  password: string;
  searchable: boolean;
}

/** What the result panel shows; a failed delivery carries the prepared summary. */
export interface ShownResult {
  summary: RedactionSummary;
  failed: boolean;
  layer?: unknown;
  /** Comments made in other applications that the output no longer holds. */
  removedComments?: number;
  /** What of the person's own markup the output left out where regions cover it, as the result says it. */
  leftOutMarkup?: string;
  /** The document bytes this result describes: the published output, or the document a failed delivery was made from. */
  forBytes?: Uint8Array;
}

/** The bytes and regions an output was made from, for "Redact this occurrence too". */
export interface DeliveryRecord {
  summary: RedactionSummary;
  input: Uint8Array;
  regions: RegionInput[];
}

export interface Published {
  path: string;
  /** What the tab now shows: the published bytes (decrypted when the output is password-protected). */
  bytes: Uint8Array;
  /** The regions the delivery carried: only these leave the pending list. */
  carried: RegionInput[];
}

/** The window's side: the open document and what a delivery changes in it. */
export interface ApplyEditor {
  document(): { path: string; bytes: Uint8Array } | null;
  pendingRegions(): readonly PendingRegion[];
  annotations(): { list: readonly Annotation[]; written: boolean };
  placedSignatures(): readonly PlacedSignature[];
  /** 0-based pages holding recognised words. */
  recognisedPages(): readonly number[];
  /** Selected pages, 0-based. */
  selectedPages(): readonly number[];
  busy(): boolean;
  setBusy(on: boolean): void;
  setResult(result: ShownResult | null): void;
  setLastDelivery(record: DeliveryRecord | null): void;
  /** Pushes the pre-redaction state as one undo step and shows the published output. */
  publish(published: Published): void;
  /** Typed form values waiting to be applied are applied first (asked); false: no output now. */
  settleTypedValues?(): Promise<boolean>;
  status: StatusLine;
}

export interface ApplyServices {
  pickOutputPath(sourcePath: string): Promise<string | null>;
  /** Whether placed signature images may cover text; asked only when some are placed. */
  confirmImagesOverText(): Promise<boolean>;
  /**
   * The input of a redaction: the own annotations (null: none written in this
   * document) drawn into the pages but for what |regions| cover, and the
   * placed signatures burned in.
   */
  burn(
    bytes: Uint8Array,
    annotations: readonly Annotation[] | null,
    signatures: readonly PlacedSignature[],
    regions: readonly RegionInput[],
  ): Promise<BurnedInput>;
  /** How many comments made in other applications the bytes hold: every one is removed from a redacted output. */
  otherComments(bytes: Uint8Array): Promise<number>;
  /** The names of the signature fields that hold a signature. */
  signedFields(bytes: Uint8Array): Promise<string[]>;
  /** Whether the output of a signed document may be made without its signatures; asked before anything else. */
  askUnsignedOutput(names: readonly string[]): Promise<boolean>;
  /** The bytes without their signatures. */
  withoutSignatures(bytes: Uint8Array): Promise<Uint8Array>;
  pageViewBoxes(bytes: Uint8Array, pages: readonly number[]): Promise<PageViewBox[]>;
  redactPdf: typeof redactPdf;
  commitDelivery: typeof commitDelivery;
  abortDelivery: typeof abortDelivery;
  decryptPdf: typeof decryptPdf;
  sha256Hex: typeof sha256Hex;
  layer: LayerDeps;
  reocr: ReocrScannedTargets;
  alert(text: string): Promise<unknown>;
}

/** A redaction's input, and the sentence naming what of the person's own markup it leaves out (null: nothing). */
export interface BurnedInput {
  bytes: Uint8Array;
  leftOut: string | null;
}

export const BURN_UNAVAILABLE = 'annotations and placed signatures cannot be burned into a redacted output here; remove them and apply again';

/** Nothing to burn in: the document's bytes as they are. Anything else refuses rather than dropping it. */
export async function burnNothing(bytes: Uint8Array, annotations: readonly Annotation[] | null, signatures: readonly PlacedSignature[]): Promise<BurnedInput> {
  if ((annotations?.length ?? 0) > 0 || signatures.length > 0) throw new Error(BURN_UNAVAILABLE);
  return { bytes, leftOut: null };
}

export type Gate = (bytes: Uint8Array) => Promise<GateCheck>;

/** What replace and name-list removal hand over; the rest comes from the open document and the settings. */
export type StampRequest = Pick<
  RemovalRequest,
  'out' | 'regionInputs' | 'stamps' | 'verifySurvivors' | 'survivorFailure' | 'verifyThrewFailure' | 'stampTallyFailure' | 'pictured'
>;

export type StampOutcome = { ok: true; summary: RedactionSummary; applied: number; unencodable: number; overflow: number } | { ok: false };

/** What Apply & verify made: the sealed output and its summary. */
export type Delivered = { bytes: Uint8Array; summary: RedactionSummary };

export interface ApplyFlow {
  applyAndVerify(regions: RegionInput[], gate?: Gate, layerPages?: ReadonlySet<number>): Promise<Delivered | null>;
  layerPagesFor(regions: readonly RegionInput[]): ReadonlySet<number> | undefined;
  applyWithScannedCheck(regions: RegionInput[], targets: readonly ScannedTarget[], lacking?: number): Promise<Delivered | null>;
  applyPending(): Promise<Delivered | null>;
  redactFullPages(): Promise<unknown>;
  failDelivery(summary: RedactionSummary, reason: string, deliveryId: string): Promise<void>;
  showGateFailure(summary: RedactionSummary, reason: string): Promise<void>;
  removeAndStamp(request: StampRequest): Promise<StampOutcome>;
  /** True when the flow may go on; otherwise the user was told why not. */
  refuseEncryptedRemoval(): Promise<boolean>;
  refuseEncryptedFolderRun(): Promise<boolean>;
}

export function createApplyFlow(
  editor: ApplyEditor,
  readSettings: () => ApplySettings,
  services: ApplyServices,
  regionInputs: (regions: readonly PendingRegion[]) => RegionInput[],
  targetsOf: (regions: readonly PendingRegion[]) => { targets: ScannedTarget[]; lacking: number },
): ApplyFlow {
  const showGateFailure = async (summary: RedactionSummary, reason: string) => {
    editor.setResult({
      summary: { ...summary, all_passed: false, audit_v2_view: null, warnings: [...summary.warnings, `Post-redaction gate: ${reason}`] },
      failed: true,
    });
    await services.alert(securityWarning(reason));
  };

  const failDelivery = async (summary: RedactionSummary, reason: string, deliveryId: string) => {
    await services.abortDelivery(deliveryId, reason).catch(() => undefined);
    await showGateFailure(summary, reason);
  };

  const layerPagesFor = (regions: readonly RegionInput[]) => {
    if (!readSettings().searchable) return undefined;
    const pages = new Set<number>(editor.recognisedPages());
    for (const region of regions) if (isScannedRegion(region)) pages.add(region.page);
    return pages.size > 0 ? pages : undefined;
  };

  // The checks read the pending bytes; a password-protected output is read
  // through the core's decryption, and when that fails the check refuses.
  const readableForGate = async (bytes: Uint8Array, password: string | null): Promise<Uint8Array> =>
    password === null ? bytes : services.decryptPdf(bytes, password);

  const applyAndVerify: ApplyFlow['applyAndVerify'] = async (regions, gate, layerPages) => {
    if (editor.document() === null || regions.length === 0 || editor.busy()) return null;
    // Typed form values go into the output applied, or nothing is made.
    if (editor.settleTypedValues !== undefined && !(await editor.settleTypedValues())) return null;
    const doc = editor.document();
    if (doc === null || editor.busy()) return null;
    // Busy from the first press, through the save dialog and the questions,
    // to the end: a second press meanwhile finds the window working (Apply
    // held) instead of starting a second delivery of the same regions.
    editor.setBusy(true);
    try {
      return await deliver(doc, regions, gate, layerPages);
    } finally {
      editor.setBusy(false);
    }
  };

  const deliver = async (
    doc: { path: string; bytes: Uint8Array },
    regions: RegionInput[],
    gate: Gate | undefined,
    layerPages: ReadonlySet<number> | undefined,
  ): Promise<Delivered | null> => {
    const settings = readSettings();
    if (settings.encrypt && settings.password === '') {
      await services.alert(MISSING_PASSWORD);
      return null;
    }
    // A signed document's output cannot carry its signature: said, and
    // chosen, before a file name is asked for.
    const signed = await services.signedFields(doc.bytes);
    if (signed.length > 0 && !(await services.askUnsignedOutput(signed))) return null;
    const out = await services.pickOutputPath(doc.path);
    if (out === null) return null;
    const signatures = editor.placedSignatures();
    if (signatures.length > 0 && !(await services.confirmImagesOverText())) return null;

    editor.setResult(null);
    let pendingId: string | null = null;
    try {
      const { list, written } = editor.annotations();
      const burned = await services.burn(doc.bytes, written ? list : null, signatures, regions);
      const input = signed.length > 0 ? await services.withoutSignatures(burned.bytes) : burned.bytes;
      const removedComments = await services.otherComments(input);
      const password = settings.encrypt ? settings.password : null;
      const sourceName = baseName(doc.path);
      let prepared: PreparedDelivery;
      let record: LayerRecord | null = null;
      if (layerPages !== undefined && layerPages.size > 0 && !settings.encrypt) {
        const built = await services.layer.buildSearchableCandidate({
          input,
          regions,
          drawBox: settings.drawBox,
          sourceName,
          labels: [],
          preserveMetadata: settings.preserveMetadata,
          removeLabels: settings.removeLabels,
          out,
          anchorTsaUrl: settings.anchorTsaUrl,
          layerPages,
          onStatus: editor.status,
        });
        prepared = built.prepared;
        record = built.record;
      } else {
        prepared = await services.redactPdf(
          input,
          out,
          regions,
          settings.drawBox,
          sourceName,
          settings.anchorTsaUrl,
          password,
          [],
          settings.preserveMetadata,
          settings.removeLabels,
        );
      }
      pendingId = prepared.deliveryId;
      const digest = await services.sha256Hex(prepared.bytes);
      let result: GateCheck = { ok: true, gates: [] };
      if (gate !== undefined) {
        let readable: Uint8Array | null = null;
        try {
          readable = await readableForGate(prepared.bytes, password);
        } catch (error) {
          result = { ok: false, reason: `the password-protected output could not be opened for checking (${errorText(error)})` };
        }
        if (readable !== null) result = await gate(readable);
      }
      if (result.ok && record !== null) {
        const judged = await services.layer.confirmSearchableLayer(prepared.bytes, record, editor.status);
        result = judged.accepted
          ? {
              ok: true,
              gates: [...result.gates, 'ocr_layer_bound'],
              targets: { ...result.targets, ocr_layer_bound: judged.confirmed },
            }
          : { ok: false, reason: judged.reason };
      }
      if (!result.ok) {
        pendingId = null;
        await failDelivery(prepared.summary, result.reason, prepared.deliveryId);
        return null;
      }
      const summary = await services.commitDelivery(prepared.deliveryId, gateOutcomes(result.gates, digest, result.targets), {
        refuseIfExists: false,
      });
      pendingId = null;
      editor.setLastDelivery({ summary, input, regions });
      const shown: ShownResult = { summary, failed: false, removedComments };
      if (burned.leftOut !== null) shown.leftOutMarkup = burned.leftOut;
      if (record !== null) shown.layer = record.layer;
      editor.setResult(shown);
      let tabBytes = prepared.bytes;
      if (password !== null) {
        try {
          tabBytes = await services.decryptPdf(prepared.bytes, password);
        } catch (error) {
          await services.alert(`The protected output was saved, but it could not be opened here: ${errorText(error)}`);
          return { bytes: prepared.bytes, summary };
        }
      }
      editor.publish({ path: out, bytes: tabBytes, carried: regions });
      return { bytes: prepared.bytes, summary };
    } catch (error) {
      if (pendingId !== null) await services.abortDelivery(pendingId, errorText(error)).catch(() => undefined);
      await services.alert(`Redaction failed: ${withoutKeychainMarker(errorText(error))}`);
      return null;
    }
  };

  const applyWithScannedCheck: ApplyFlow['applyWithScannedCheck'] = async (regions, targets, lacking = 0) => {
    const n = regions.filter(isScannedRegion).length;
    const layerPages = layerPagesFor(regions);
    if (n === 0 && targets.length === 0) return applyAndVerify(regions, undefined, layerPages);
    const missing = lacking > 0 ? lacking : n > 0 && targets.length === 0 ? n : 0;
    const check = checkScannedTargets(n, missing);
    if (!check.ok) return applyAndVerify(regions, () => Promise.resolve({ ok: false, reason: check.reason }));
    const gate: Gate = async (bytes) => {
      const judged = await rereadScanned(bytes, targets, services.reocr, editor.status);
      return judged.accepted ? { ok: true, gates: ['scanned_reocr'], targets: { scanned_reocr: n } } : { ok: false, reason: judged.reason };
    };
    return applyAndVerify(regions, gate, layerPages);
  };

  const pendingTargets = () => targetsOf(editor.pendingRegions());

  const applyPending = async () => {
    const { targets, lacking } = pendingTargets();
    let regions: RegionInput[];
    try {
      regions = regionInputs(editor.pendingRegions());
    } catch (error) {
      await services.alert(`Redaction failed: ${errorText(error)}`);
      return null;
    }
    return applyWithScannedCheck(regions, targets, lacking);
  };

  const redactFullPages = async () => {
    const doc = editor.document();
    const selected = [...editor.selectedPages()].sort((a, b) => a - b);
    if (doc === null || selected.length === 0) return null;
    let regions: RegionInput[];
    try {
      const boxes = await services.pageViewBoxes(doc.bytes, selected);
      regions = [...fullPageRegions(boxes), ...regionInputs(editor.pendingRegions())];
    } catch (error) {
      await services.alert(`Redaction failed: ${errorText(error)}`);
      return null;
    }
    const { targets, lacking } = pendingTargets();
    return applyWithScannedCheck(regions, targets, lacking);
  };

  const removeAndStamp = async (request: StampRequest): Promise<StampOutcome> => {
    const doc = editor.document();
    if (doc === null) return { ok: false };
    const settings = readSettings();
    const { list, written } = editor.annotations();
    const burned = await services.burn(doc.bytes, written ? list : null, editor.placedSignatures(), request.regionInputs);
    const input = burned.bytes;
    const removedComments = await services.otherComments(input);
    const removal: RemovalRequest = {
      ...request,
      input,
      sourceName: baseName(doc.path),
      anchorTsaUrl: settings.anchorTsaUrl,
      preserveMetadata: settings.preserveMetadata,
      removeLabels: settings.removeLabels,
      encryptPassword: settings.encrypt ? settings.password : null,
      onStatus: editor.status,
    };
    const pages = settings.encrypt ? undefined : layerPagesFor(request.regionInputs);
    if (pages !== undefined) removal.layerPages = pages;
    const outcome = await runRemoval(removal, services);
    if (!outcome.ok) {
      await showGateFailure(outcome.summary, outcome.reason);
      return { ok: false };
    }
    editor.setLastDelivery({ summary: outcome.summary, input, regions: [...request.regionInputs] });
    const shown: ShownResult = { summary: outcome.summary, failed: false, removedComments };
    if (burned.leftOut !== null) shown.leftOutMarkup = burned.leftOut;
    if (outcome.layer !== undefined) shown.layer = outcome.layer;
    editor.setResult(shown);
    // Replace and name lists keep the boxes the user marked by hand.
    editor.publish({ path: request.out, bytes: outcome.bytes, carried: [] });
    return { ok: true, summary: outcome.summary, ...outcome.tally };
  };

  const refuseWith = (text: string) => async () => {
    if (!readSettings().encrypt) return true;
    await services.alert(text);
    return false;
  };

  return {
    applyAndVerify,
    layerPagesFor,
    applyWithScannedCheck,
    applyPending,
    redactFullPages,
    failDelivery,
    showGateFailure,
    removeAndStamp,
    refuseEncryptedRemoval: refuseWith(ENCRYPTED_REMOVAL),
    refuseEncryptedFolderRun: refuseWith(ENCRYPTED_FOLDER_RUN),
  };
}

export const defaultApplyServices = (overrides: Partial<ApplyServices> = {}): ApplyServices => ({
  pickOutputPath: () => Promise.resolve(null),
  confirmImagesOverText: () => Promise.resolve(false),
  burn: burnNothing,
  otherComments: async (bytes) => {
    try {
      return (await readComments(bytes)).length;
    } catch (error) {
      // The engine read the same bytes: a count that fails here only goes unsaid.
      console.warn('comments not counted:', error);
      return 0;
    }
  },
  signedFields: signedFieldNames,
  askUnsignedOutput: async (names) => {
    const answer = await showMessageDialog(unsignedOutputQuestion(names), {
      title: 'Signed document',
      kind: 'warning',
      buttons: { ok: CONTINUE_UNSIGNED, cancel: STOP },
    });
    return answer === 'Ok' || answer === CONTINUE_UNSIGNED;
  },
  withoutSignatures,
  pageViewBoxes: () => Promise.reject(new Error('the pages could not be read')),
  redactPdf,
  commitDelivery,
  abortDelivery,
  decryptPdf,
  sha256Hex,
  layer: ocrLayer,
  reocr: (bytes, targets, onStatus) => reocrScannedTargets(bytes, targets, onStatus),
  alert: () => Promise.resolve(),
  ...overrides,
});
