// Where an open hands over to the document's own annotations and to the
// autosaved review sessions. Both belong to those features; an open only
// calls them, and they may be absent or fail without stopping it.
import type { Annotation } from '../tabs/document';

export interface ReviewHooks {
  /** The annotations this program wrote into the document earlier, read back from its bytes. */
  readOwnAnnotations(bytes: Uint8Array): Promise<Annotation[]>;
  /** Offers the saved review of exactly these bytes, opened as the tab of |path|. */
  offerSessionRestore(bytes: Uint8Array, path: string): Promise<void>;
}

export const noReviewHooks: ReviewHooks = {
  readOwnAnnotations: async () => [],
  offerSessionRestore: async () => undefined,
};
