// One-time libgcrypt initialisation shared by every seal module that uses it.
#pragma once

namespace veskar {

// ensure_gcrypt_ready initialises libgcrypt once per process (version check,
// no secure memory pool, initialisation finished). Aborts when the installed
// library is older than the one built against.
void ensure_gcrypt_ready();

}  // namespace veskar
