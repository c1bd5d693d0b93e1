// Fuzz target: the per-user store's files as any process of the user can
// leave them: the signature library and a review session hold any bytes.
// Text the store reads is exactly what the file holds, and the session list
// holds it too; bytes that are not UTF-8 are refused by the readers and
// left out of the list, and so is a session that claims to be sealed: no
// bytes but the store's own seal open under the key.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "veskar/base/utf8.hpp"
#include "veskar/shell/user_store.hpp"

namespace {

// user_store_fuzz_home: a home folder of this process in the temporary
// folder.
const std::string& user_store_fuzz_home() {
  static const std::string home = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/veskar-store-fuzz-" +
           std::to_string(getpid());
  }();
  return home;
}

void user_store_fuzz_write(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  veskar::UserStore store;
  store.home = [] { return std::optional<std::string>(user_store_fuzz_home()); };
  store.now = [] { return std::chrono::system_clock::now(); };
  store.session_key = [] { return veskar::Result<veskar::SessionSealKey>(veskar::SessionSealKey({1, 2, 3})); };
  const std::string key(64, 'a');
  auto session_path = store.session_file_path(key);
  if (!session_path.ok()) __builtin_trap();
  user_store_fuzz_write(store.signatures_path(), bytes);
  user_store_fuzz_write(*session_path, bytes);

  auto signatures = veskar::read_signatures(store);
  auto session = veskar::read_review_session(store, key);
  auto listed = veskar::list_review_sessions(store);
  std::filesystem::remove_all(user_store_fuzz_home());
  const bool text = veskar::valid_utf8(bytes);
  const bool session_text = text && !bytes.starts_with(veskar::kSealedSessionPrefix);
  if (signatures.ok() != text || session.ok() != session_text || !listed.ok()) __builtin_trap();
  if (text && *signatures != bytes) __builtin_trap();
  if (session_text && *session != bytes) __builtin_trap();
  if (listed->size() != (session_text ? 1u : 0u) || (session_text && (*listed)[0] != bytes)) __builtin_trap();
  return 0;
}
