// The interface's side of the delivery protocol: what it reports to the core
// about the checks it ran on the pending bytes, and the searchable-layer and
// re-recognition checks that only recognition can answer.
import type { GateKind, GateOutcome } from '../bridge/results';
import type { LayerDeps } from '../ocr/gates';

export type { LayerDeps, LayerJudgement, LayerRecord, SearchableRequest, StatusLine } from '../ocr/gates';

export type GateTargets = Partial<Record<GateKind, number>>;

/** The answer of a flow's check on the pending bytes. */
export type GateCheck = { ok: true; gates: GateKind[]; targets?: GateTargets } | { ok: false; reason: string };

export function gateOutcomes(gates: readonly GateKind[], sha256: string, targets: GateTargets = {}): GateOutcome[] {
  return gates.map((gate) => {
    const outcome: GateOutcome = { gate, passed: true, bytes_sha256: sha256 };
    const count = targets[gate];
    if (count !== undefined) outcome.targets = count;
    return outcome;
  });
}

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

export const SEARCHABLE_UNAVAILABLE =
  'a searchable text layer cannot be made here: text recognition is not available. Turn off searchable output and apply again. Nothing was written.';

// Without recognition no layer can be made or confirmed. The refusal comes
// before anything is prepared, and a confirmation never passes by default.
export const noLayer: LayerDeps = {
  buildSearchableCandidate: () => Promise.reject(new Error(SEARCHABLE_UNAVAILABLE)),
  confirmSearchableLayer: () => Promise.resolve({ accepted: false, reason: SEARCHABLE_UNAVAILABLE, confirmed: 0 }),
};
