/*
 * Keeps the signatures text and the review sessions in a ".veskar" folder, and offers them as
 * router commands. Signatures are stored as given, while sessions are sealed with
 * XChaCha20-Poly1305 under a key derived from the install's own seed. New text reaches the disk
 * through store_replace, and reads share one size limit and require UTF-8. A session's key
 * argument serves as both its file name and the name bound into the seal, so the two must stay
 * equal. Listing sessions also deletes expired ones.
 */
#include "veskar/shell/user_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "veskar/base/base64.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/base/random.hpp"
#include "veskar/base/utf8.hpp"
#include "veskar/seal/keystore.hpp"

namespace veskar {
namespace {

std::string store_limit_text() { return "file exceeds " + std::to_string(kUserStoreFileLimit) + " bytes"; }

// store_read_text reads one store file as text: the empty text when it does
// not exist; links, FIFOs and other non-regular files are refused, never
// followed or waited on.
Result<std::string> store_read_text(const std::string& path, std::string_view failure) {
  auto read = read_regular_file(path, kUserStoreFileLimit);
  if (!read) {
    const RegularReadError& why = read.error();
    // A missing file and an empty one look the same to callers; both mean nothing is stored.
    if (why.kind == RegularReadError::kSystem && why.err == ENOENT) return std::string();
    std::string reason = why.kind == RegularReadError::kNotRegular ? std::string("not a regular file")
                         : why.kind == RegularReadError::kTooLarge ? store_limit_text()
                                                                   : io_error_string(why.err);
    return fail(std::string(failure) + reason);
  }
  // The text ends up in a JSON answer, which has to be UTF-8.
  if (!valid_utf8(*read)) return fail(std::string(failure) + "stream did not contain valid UTF-8");
  return std::move(*read);
}

// store_replace puts |contents| at |target| so that a crash leaves the old
// text or the new one: a private temporary file "{target}.XXXXXX.tmp" beside
// it (a unique name, so a leftover blocks nothing and is never listed) is
// written, synced and renamed over the target. Something other than a
// regular file standing at the target is refused and left alone.
Status store_replace(const std::string& target, std::string_view contents) {
  // The size is checked before the disk is touched; both write functions use this to get the
  // refusal without creating folders.
  if (contents.size() > kUserStoreFileLimit)
    return fail("write failed: the text exceeds " + std::to_string(kUserStoreFileLimit) + " bytes");
  struct stat st {};
  // lstat looks at a link itself, so a link at the target is refused here. A missing target makes
  // lstat fail and passes, which is how a first write goes through.
  if (lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return fail("write failed: " + target + " is not a regular file");
  std::string tmp = target + ".XXXXXX.tmp";
  // The 4 is the length of ".tmp", which mkostemps skips to find the X characters. The chosen name
  // is written into |tmp|.
  const int fd = mkostemps(tmp.data(), 4, O_CLOEXEC);
  if (fd < 0) return fail("write failed: " + io_error_string(errno));
  if (const int err = write_sync_close(fd, {reinterpret_cast<const uint8_t*>(contents.data()), contents.size()});
      err != 0) {
    (void)unlink(tmp.c_str());
    return fail("write failed: " + io_error_string(err));
  }
  if (Status moved = rename_or_discard(tmp, target); !moved) return fail("rename failed: " + moved.error());
  const size_t slash = target.rfind('/');
  // "a/b.json" gives the folder "a"; a bare file name gives the current folder.
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
  if (const int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    // The new text is in place either way; the sync only makes it durable.
    (void)fsync(dir_fd);
    close(dir_fd);
  }
  return {};
}

// The labels of the session key's derivation: fixed for good, since every
// sealed session on disk opens only with the key they give.
constexpr std::string_view kSessionKeySalt{"veskar-session-salt1", 20};
// The number is the byte count of the text without its terminator, and the text and the count must
// agree.
constexpr std::string_view kSessionKeyInfo{"veskar-review-session-key-1", 27};
// The nonce takes 24 bytes and the tag 16, so a sealed payload has at least 40 bytes even for an
// empty text.
constexpr size_t kSessionNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kSessionTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

const uint8_t* session_bytes_of(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

bool session_sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// seal_session_text: the file text of |text| sealed under |key| for the
// session |name|.
Result<std::string> seal_session_text(const SessionSealKey& key, std::string_view name, std::string_view text) {
  if (!session_sodium_ready()) return fail(std::string("the sealing library could not start"));
  // The layout is nonce, ciphertext, tag: a text of 100 bytes needs 24 + 100 + 16 = 140.
  // open_session_text relies on the same order.
  std::vector<uint8_t> sealed(kSessionNonceBytes + text.size() + kSessionTagBytes);
  // Each sealing draws a new nonce, since repeating one under the same key would break the
  // cipher's secrecy. At 24 bytes a random nonce is long enough not to need a counter.
  if (Status drawn = os_random_bytes({sealed.data(), kSessionNonceBytes}); !drawn) return fail(drawn.take_error());
  unsigned long long written = 0;
  // The session name goes in as additional data: it is authenticated but not stored. A sealed file
  // copied to another session's name therefore does not open.
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + kSessionNonceBytes, &written, session_bytes_of(text),
                                             text.size(), session_bytes_of(name), name.size(), nullptr, sealed.data(),
                                             key.bytes().data());
  sealed.resize(kSessionNonceBytes + written);
  // The prefix is how open_session_text tells a sealed file from a plain one.
  return std::string(kSealedSessionPrefix) + base64_encode(sealed);
}

// open_session_text: the session text a file holds; a file from before
// sessions were sealed holds it as it is. Nothing when a sealed file does not
// open under the key |key_of| answers for the session |name|.
Result<std::string> open_session_text(std::string stored, std::string_view name,
                                      const std::function<Result<SessionSealKey>()>& key_of) {
  // A plain file returns here without the key being asked for.
  if (!std::string_view(stored).starts_with(kSealedSessionPrefix)) return stored;
  auto bytes = base64_decode(std::string_view(stored).substr(kSealedSessionPrefix.size()));
  // The length check must come before the subtraction below, which would wrap around for fewer
  // than 40 bytes.
  if (!bytes || bytes->size() < kSessionNonceBytes + kSessionTagBytes || !session_sodium_ready())
    return fail(std::string("the session file is damaged"));
  Result<SessionSealKey> key = key_of();
  if (!key) return fail("the key that protects review sessions is not available: " + key.error());
  // This is the reverse of sealing: 140 bytes leave 100 for the text.
  SensitiveText text(bytes->size() - kSessionNonceBytes - kSessionTagBytes, '\0');
  unsigned long long opened = 0;
  // Decryption starts after the nonce and fails as a whole if the key, the name or a stored byte
  // differs from the time of sealing.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<uint8_t*>(text.data()), &opened, nullptr,
                                                 bytes->data() + kSessionNonceBytes, bytes->size() - kSessionNonceBytes,
                                                 session_bytes_of(name), name.size(), bytes->data(),
                                                 key->bytes().data()) != 0)
    return fail(std::string("the session does not open with this install's key"));
  // The caller's check saw only the Base64 form, so the opened text needs its own.
  if (!valid_utf8(text)) return fail(std::string("stream did not contain valid UTF-8"));
  return std::string(text.data(), text.size());
}

// Accepts exactly 64 lowercase hexadecimal digits. The key becomes part of a path, and this rule
// leaves no room for a slash or a dot; refusing capitals keeps one spelling per session.
bool session_key_ok(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// listed_as_session: the name's extension (after its last dot, a leading
// dot not counting) is exactly "json".
bool listed_as_session(std::string_view name) {
  // "a.json" is listed. ".json" is not, as its only dot is at 0, and neither is
  // "a.json.XXXXXX.tmp", the form of store_replace's temporary files.
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json";
}

// closedir also closes the descriptor under the stream, so a descriptor given to the stream must
// not be closed separately.
struct StoreDirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

// Moving copies the bytes and wipes the source, so the key does not linger there. A moved-from key
// must not be used for sealing.
SessionSealKey::SessionSealKey(SessionSealKey&& other) noexcept : bytes_(other.bytes_) {
  secure_wipe(other.bytes_.data(), other.bytes_.size());
}

SessionSealKey& SessionSealKey::operator=(SessionSealKey&& other) noexcept {
  // Without this test, assigning a key to itself would wipe it.
  if (this != &other) {
    bytes_ = other.bytes_;
    secure_wipe(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

SessionSealKey::~SessionSealKey() { secure_wipe(bytes_.data(), bytes_.size()); }

// The result depends only on the seed and the two fixed labels, so the same install gets the same
// key each time. If the seed is replaced, sessions sealed earlier no longer open.
Result<SessionSealKey> install_session_key() {
  Result<SealKeys, SealKeyError> keys = load_or_create_seal_key();
  if (!keys) return fail(keys.error().message);
  // HKDF-SHA-512: extract with the salt over the install's ML-DSA-87 seed
  // (the per-install secret a key set holds), expand one block with the info.
  std::array<uint8_t, crypto_auth_hmacsha512_BYTES> prk{};
  std::array<uint8_t, crypto_auth_hmacsha512_BYTES> okm{};
  crypto_auth_hmacsha512_state state;
  crypto_auth_hmacsha512_init(&state, session_bytes_of(kSessionKeySalt), kSessionKeySalt.size());
  crypto_auth_hmacsha512_update(&state, keys->ml_dsa_seed.data(), keys->ml_dsa_seed.size());
  crypto_auth_hmacsha512_final(&state, prk.data());
  // HKDF's first output block is an HMAC over the info followed by the byte 1. That block has 64
  // bytes and 32 are needed, so no second block is computed.
  const uint8_t counter = 1;
  crypto_auth_hmacsha512_init(&state, prk.data(), prk.size());
  crypto_auth_hmacsha512_update(&state, session_bytes_of(kSessionKeyInfo), kSessionKeyInfo.size());
  crypto_auth_hmacsha512_update(&state, &counter, 1);
  crypto_auth_hmacsha512_final(&state, okm.data());
  std::array<uint8_t, 32> bytes{};
  std::copy_n(okm.begin(), bytes.size(), bytes.begin());
  SessionSealKey key(bytes);
  // The key object holds its own copy by now, so the working buffers and the HMAC state are wiped
  // before returning.
  secure_wipe(bytes.data(), bytes.size());
  secure_wipe(prk.data(), prk.size());
  secure_wipe(okm.data(), okm.size());
  secure_wipe(&state, sizeof state);
  return key;
}

// A set |home| function takes the place of the system lookup. If no home folder is found, the path
// is relative to the current folder.
std::string UserStore::veskar_dir() const {
  std::optional<std::string> dir = home ? home() : home_dir();
  return dir ? *dir + "/.veskar" : std::string(".veskar");
}

std::string UserStore::signatures_path() const { return veskar_dir() + "/signatures.json"; }

std::string UserStore::sessions_dir() const { return veskar_dir() + "/sessions"; }

// Reading and writing a session both get their path here, so an invalid key is refused before any
// file is touched.
Result<std::string> UserStore::session_file_path(std::string_view key) const {
  if (!session_key_ok(key)) return fail(kInvalidSessionKey);
  return sessions_dir() + "/" + std::string(key) + ".json";
}

std::chrono::system_clock::time_point UserStore::current_time() const {
  return now ? now() : std::chrono::system_clock::now();
}

// A set |session_key| function replaces the install key, and install_session_key is then not
// called.
Result<SessionSealKey> UserStore::sealing_key() const { return session_key ? session_key() : install_session_key(); }

Result<std::string> read_signatures(const UserStore& store) {
  return store_read_text(store.signatures_path(), "read signatures failed: ");
}

Status write_signatures(const UserStore& store, std::string_view contents) {
  // store_replace refuses text of this size, so the call only fetches its error and no folder is
  // made for a write that cannot succeed.
  if (contents.size() > kUserStoreFileLimit) return store_replace(store.signatures_path(), contents);
  if (Status made = create_private_dir(store.veskar_dir()); !made) return fail("mkdir failed: " + made.error());
  return store_replace(store.signatures_path(), contents);
}

Result<std::string> read_review_session(const UserStore& store, std::string_view key) {
  Result<std::string> path = store.session_file_path(key);
  if (!path) return fail(path.error());
  Result<std::string> stored = store_read_text(*path, "read session failed: ");
  // A missing or empty session returns as empty text, without the key being loaded or created.
  if (!stored || stored->empty()) return stored;
  Result<std::string> text = open_session_text(std::move(*stored), key, [&] { return store.sealing_key(); });
  if (!text) return fail("read session failed: " + text.error());
  return text;
}

Status write_review_session(const UserStore& store, std::string_view key, std::string_view contents) {
  Result<std::string> path = store.session_file_path(key);
  if (!path) return fail(path.error());
  // Writing empty contents removes the session. A file that is already gone counts as success, so
  // removal can be repeated.
  if (contents.empty()) {
    if (unlink(path->c_str()) != 0 && errno != ENOENT) return fail("remove session failed: " + io_error_string(errno));
    return {};
  }
  if (contents.size() > kUserStoreFileLimit) return store_replace(*path, contents);
  // The key and the sealing come before the folders, so a failure in either leaves the disk store
  // as it was.
  Result<SessionSealKey> sealing = store.sealing_key();
  if (!sealing)
    return fail("write session failed: the key that protects review sessions is not available: " + sealing.error());
  Result<std::string> sealed = seal_session_text(*sealing, key, contents);
  if (!sealed) return fail("write session failed: " + sealed.error());
  // The order matters: the sessions folder lies inside the first one.
  for (const std::string& folder : {store.veskar_dir(), store.sessions_dir()}) {
    if (Status made = create_private_dir(folder); !made) return fail("create sessions folder failed: " + made.error());
  }
  return store_replace(*path, *sealed);
}

// Returns the texts in the order readdir gives them, without names. A folder that does not exist
// means no sessions, not an error.
Result<std::vector<std::string>> list_review_sessions(const UserStore& store) {
  const auto now = store.current_time();
  const std::string folder = store.sessions_dir();
  // Both folders are opened without following a link: expiry deletes files,
  // and only the store's own may ever be deleted.
  const int store_fd = open(store.veskar_dir().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (store_fd < 0) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return fail("list sessions failed: " + io_error_string(errno));
  }
  // Opening relative to the descriptor ties this step to the folder just opened, even if its path
  // changes meanwhile.
  const int sessions_fd = openat(store_fd, "sessions", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // close may change errno, so the result of openat is kept first.
  const int open_err = errno;
  close(store_fd);
  if (sessions_fd < 0) {
    if (open_err == ENOENT) return std::vector<std::string>{};
    return fail("list sessions failed: " + io_error_string(open_err));
  }
  // On success the stream owns the descriptor; on failure it is still ours, which is why the
  // branch below closes it.
  std::unique_ptr<DIR, StoreDirCloser> dir(fdopendir(sessions_fd));
  if (!dir) {
    const int err = errno;
    close(sessions_fd);
    return fail("list sessions failed: " + io_error_string(err));
  }
  // Borrowed from the stream and valid only while |dir| lives; it must not be closed here.
  const int dir_fd = dirfd(dir.get());
  std::vector<std::string> texts;
  // The key is asked once, and only when a sealed session is met.
  std::optional<Result<SessionSealKey>> key;
  const auto key_of = [&]() -> Result<SessionSealKey> {
    // A failed request is remembered too, so each later sealed session is skipped without asking
    // again.
    if (!key) key.emplace(store.sealing_key());
    if (!*key) return fail((*key).error());
    // Builds a separate key from the stored bytes; moving the stored one out would wipe it for the
    // next session.
    return SessionSealKey((*key)->bytes());
  };
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (!listed_as_session(name)) continue;
    struct stat st {};
    // Only regular files are sessions: a link is neither followed nor
    // expired, whatever it points at.
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto modified =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // Age counts from the last modification, so rewriting a session renews it. The test comes
    // before reading, so damaged files expire as well. A time in the future gives a negative age
    // and the file stays.
    if (now - modified > kSessionLifetime) {
      (void)unlinkat(dir_fd, name.c_str(), 0);
      continue;
    }
    // The loop goes on instead of stopping, so expired files after this point are still deleted.
    if (texts.size() >= kMaxListedSessions) continue;
    auto read = read_regular_file(folder + "/" + name, kUserStoreFileLimit, &st);
    // One unreadable session is left out and does not fail the whole list.
    if (!read || !valid_utf8(*read)) continue;
    // Drops the 5 characters of ".json", turning a 69-character file name into the 64-character
    // name used in sealing.
    const std::string_view session = std::string_view(name).substr(0, name.size() - 5);
    if (Result<std::string> text = open_session_text(std::move(*read), session, key_of); text)
      texts.push_back(std::move(*text));
  }
  return texts;
}

// Each handler captures its own copy of |store|, so none depends on this function's argument after
// it returns.
void add_user_store_commands(CommandRouter& router, UserStore store) {
  router.add({"read_signatures", CommandRuns::Main, [store](const ArgReader&) -> Result<CommandAnswer> {
                Result<std::string> text = read_signatures(store);
                if (!text) return fail(text.error());
                return CommandAnswer{OrderedJson(std::move(*text))};
              }});
  router.add({"write_signatures",
              CommandRuns::Main,
              [store](const ArgReader& args) -> Result<CommandAnswer> {
                Result<std::string> contents = args.text("contents");
                if (!contents) return fail(contents.error());
                if (Status written = write_signatures(store, *contents); !written) return fail(written.error());
                // A successful write answers with JSON null.
                return CommandAnswer{OrderedJson()};
              },
              {{"contents", kUserStoreFileLimit}}});
  router.add({"read_review_session", CommandRuns::Main, [store](const ArgReader& args) -> Result<CommandAnswer> {
                Result<std::string> key = args.text("key");
                if (!key) return fail(key.error());
                Result<std::string> text = read_review_session(store, *key);
                if (!text) return fail(text.error());
                return CommandAnswer{OrderedJson(std::move(*text))};
              }});
  // Empty contents pass through unchanged and remove the session.
  router.add({"write_review_session",
              CommandRuns::Main,
              [store](const ArgReader& args) -> Result<CommandAnswer> {
                Result<std::string> key = args.text("key");
                if (!key) return fail(key.error());
                Result<std::string> contents = args.text("contents");
                if (!contents) return fail(contents.error());
                if (Status written = write_review_session(store, *key, *contents); !written)
                  return fail(written.error());
                return CommandAnswer{OrderedJson()};
              },
              {{"contents", kUserStoreFileLimit}}});
  router.add({"list_review_sessions", CommandRuns::Main, [store](const ArgReader&) -> Result<CommandAnswer> {
                Result<std::vector<std::string>> texts = list_review_sessions(store);
                if (!texts) return fail(texts.error());
                OrderedJson answer = OrderedJson::array();
                for (std::string& text : *texts) answer.push_back(std::move(text));
                return CommandAnswer{std::move(answer)};
              }});
}

}  // namespace veskar
