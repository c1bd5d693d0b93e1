// The interface's per-user store: the library of saved visible signatures
// and the autosaved review sessions (one per document, named by the digest
// of its bytes), kept as opaque text in the folder ".veskar" of the home
// directory whatever VESKAR_STATE_DIR says. Files are private (0600, folders
// 0700), replaced atomically, read once from a descriptor and bounded.
//
// A review session holds what the person typed and placed on a document
// (notes with card numbers or addresses in them, signatures' names): it is
// sealed before it reaches the disk, with a key derived from the install's
// seal keys, which live in the keyring only. A session file written before
// sessions were sealed is read as it is and sealed when next written.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/router/command_router.hpp"

namespace veskar {

// The largest text the store reads or writes: larger writes are refused
// with nothing changed, so a file the store cannot read back never exists.
inline constexpr uint64_t kUserStoreFileLimit = uint64_t{16} << 20;
inline constexpr size_t kMaxListedSessions = 50;
inline constexpr std::chrono::seconds kSessionLifetime{2'592'000};  // 30 days
inline constexpr const char* kInvalidSessionKey = "invalid session key";

// The start of a sealed session file; Base64 follows: a 24-byte nonce, then
// the XChaCha20-Poly1305 ciphertext of the session's text, whose associated
// data is the session's key (a file renamed to another key does not open).
inline constexpr std::string_view kSealedSessionPrefix = "veskar-sealed-session/1 ";

// SessionSealKey: the 32 bytes sessions are sealed with; wiped when released.
class SessionSealKey {
 public:
  SessionSealKey() = default;
  explicit SessionSealKey(const std::array<uint8_t, 32>& bytes) : bytes_(bytes) {}
  SessionSealKey(const SessionSealKey&) = delete;
  SessionSealKey& operator=(const SessionSealKey&) = delete;
  SessionSealKey(SessionSealKey&& other) noexcept;
  SessionSealKey& operator=(SessionSealKey&& other) noexcept;
  ~SessionSealKey();
  const std::array<uint8_t, 32>& bytes() const { return bytes_; }

 private:
  std::array<uint8_t, 32> bytes_{};
};

// install_session_key derives this install's session key: HKDF-SHA-512
// over the ML-DSA-87 seed of the install's seal keys (load_or_create_seal_key,
// which creates them on first use) with labels of its own. Fails with the
// seal key store's sentence.
Result<SessionSealKey> install_session_key();

// UserStore: where the store lives and what time it is.
struct UserStore {
  // The home directory; the default is home_dir(). Nothing: the store lies
  // in ".veskar" relative to the working directory.
  std::function<std::optional<std::string>()> home;
  std::function<std::chrono::system_clock::time_point()> now;
  // The key sessions are sealed with, asked only when a session is written
  // or a sealed one read; the default is install_session_key.
  std::function<Result<SessionSealKey>()> session_key;

  std::string veskar_dir() const;       // {home}/.veskar
  std::string signatures_path() const;  // {home}/.veskar/signatures.json
  std::string sessions_dir() const;     // {home}/.veskar/sessions
  // session_file_path: "{key}.json" in sessions_dir for a key of exactly 64
  // characters of "0123456789abcdef", else kInvalidSessionKey.
  Result<std::string> session_file_path(std::string_view key) const;
  std::chrono::system_clock::time_point current_time() const;
  Result<SessionSealKey> sealing_key() const;
};

// read_signatures answers the text of "signatures.json", the empty text when
// there is none, or "read signatures failed: {}".
Result<std::string> read_signatures(const UserStore& store);

// write_signatures replaces "signatures.json" with |contents|; failures
// "mkdir failed: {}", "write failed: {}", "rename failed: {}".
Status write_signatures(const UserStore& store, std::string_view contents);

// read_review_session answers the key's session text (opened when sealed),
// the empty text when there is none, or "read session failed: {}".
Result<std::string> read_review_session(const UserStore& store, std::string_view key);

// write_review_session seals |contents| and replaces the key's session with
// it; empty contents remove it ("remove session failed: {}"). Folder
// failures answer "create sessions folder failed: {}"; without the key,
// "write session failed: the key that protects review sessions is not
// available: {}" and nothing is written.
Status write_review_session(const UserStore& store, std::string_view key, std::string_view contents);

// list_review_sessions answers the texts of at most 50 session files in
// listing order (sealed ones opened; one that does not open is left out),
// deleting those last modified more than 30 days before now; "list sessions
// failed: {}" when the folder cannot be listed.
Result<std::vector<std::string>> list_review_sessions(const UserStore& store);

// add_user_store_commands puts read_signatures, write_signatures,
// read_review_session, write_review_session and list_review_sessions in
// |router|.
void add_user_store_commands(CommandRouter& router, UserStore store = {});

}  // namespace veskar
