// Entry of the bundled ML-DSA-87 verifier that the seal library runs inside
// JavaScriptCore. It exposes one global function and nothing else; any
// exception (malformed key, oversized context) is a rejection.
import { ml_dsa87 } from '@noble/post-quantum/ml-dsa.js';

globalThis.veskarMlDsa87Verify = function (publicKey, signature, message, context) {
  try {
    return ml_dsa87.verify(signature, message, publicKey, { context }) === true;
  } catch (e) {
    return false;
  }
};
