// The fonts the editor embeds, fetched from the interface's own assets once per
// run of the program. A failed fetch is not remembered: the next use retries.

export const FREETEXT_FONT_URL = '/assets/LiberationSans-Regular.ttf';
export const SIGNATURE_FONT_URL = '/assets/DancingScript-Regular.woff';

export interface EditFonts {
  freetext(): Promise<Uint8Array>;
  signature(): Promise<Uint8Array>;
}

function fetchedOnce(url: string, what: string): () => Promise<Uint8Array> {
  let cached: Promise<Uint8Array> | null = null;
  return () => {
    cached ??= (async () => {
      const answer = await fetch(url);
      if (!answer.ok) throw new Error(`${what} font fetch failed: HTTP ${answer.status}`);
      return new Uint8Array(await answer.arrayBuffer());
    })().catch((error: unknown) => {
      cached = null;
      throw error;
    });
    return cached;
  };
}

export function assetFonts(): EditFonts {
  return { freetext: fetchedOnce(FREETEXT_FONT_URL, 'freetext'), signature: fetchedOnce(SIGNATURE_FONT_URL, 'signature') };
}

/** The program's fonts, shared by every document. */
export const editFonts: EditFonts = assetFonts();
