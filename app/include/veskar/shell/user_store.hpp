// The interface's per-user store: the library of saved visible signatures
// and the autosaved review sessions (one per document, named by the digest
// of its bytes), kept as opaque text in the folder ".veskar" of the home
// directory whatever VESKAR_STATE_DIR says. Files are private (0600, folders
// 0700), replaced atomically, read once from a descriptor and bounded.
#pragma once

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

// UserStore: where the store lives and what time it is.
struct UserStore {
  // The home directory; the default is home_dir(). Nothing: the store lies
  // in ".veskar" relative to the working directory.
  std::function<std::optional<std::string>()> home;
  std::function<std::chrono::system_clock::time_point()> now;

  std::string veskar_dir() const;       // {home}/.veskar
  std::string signatures_path() const;  // {home}/.veskar/signatures.json
  std::string sessions_dir() const;     // {home}/.veskar/sessions
  // session_file_path: "{key}.json" in sessions_dir for a key of exactly 64
  // characters of "0123456789abcdef", else kInvalidSessionKey.
  Result<std::string> session_file_path(std::string_view key) const;
  std::chrono::system_clock::time_point current_time() const;
};

// read_signatures answers the text of "signatures.json", the empty text when
// there is none, or "read signatures failed: {}".
Result<std::string> read_signatures(const UserStore& store);

// write_signatures replaces "signatures.json" with |contents|; failures
// "mkdir failed: {}", "write failed: {}", "rename failed: {}".
Status write_signatures(const UserStore& store, std::string_view contents);

// read_review_session answers the key's session text, the empty text when
// there is none, or "read session failed: {}".
Result<std::string> read_review_session(const UserStore& store, std::string_view key);

// write_review_session replaces the key's session with |contents|; empty
// contents remove it ("remove session failed: {}"). Folder failures answer
// "create sessions folder failed: {}".
Status write_review_session(const UserStore& store, std::string_view key, std::string_view contents);

// list_review_sessions answers the texts of at most 50 session files in
// listing order, deleting those last modified more than 30 days before now;
// "list sessions failed: {}" when the folder cannot be listed.
Result<std::vector<std::string>> list_review_sessions(const UserStore& store);

// add_user_store_commands puts read_signatures, write_signatures,
// read_review_session, write_review_session and list_review_sessions in
// |router|.
void add_user_store_commands(CommandRouter& router, UserStore store = {});

}  // namespace veskar
