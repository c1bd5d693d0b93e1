#include "seal/gcrypt_init.hpp"

#include <gcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace veskar {

void ensure_gcrypt_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
      std::fputs("libgcrypt is older than the version the program was built with\n", stderr);
      std::abort();
    }
    // Seal secrets are wiped by their owners; libgcrypt's locked pool adds
    // nothing here and needs privileges.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

}  // namespace veskar
