/*
 * Keeps the install's seal key seed in the system keyring as 64 hexadecimal digits and derives the
 * keys from it on each load. The load takes a file lock, reads the entry, creates and stores a
 * seed if there is none, then releases the lock and derives. The lock joins reading and creating
 * into one step; without it two processes could both find no entry and store different seeds. An
 * entry that is damaged or ambiguous is reported and not overwritten. Failures carry a
 * SealKeyErrorKind, which one_time_key_warning turns into a sentence for the user.
 */
#include "veskar/seal/keystore.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include "seal/keystore_internal.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/seal/constants.hpp"

namespace veskar {
namespace {

// The two sentences of the seal key's denial message.
constexpr std::string_view kSealKeyWho = "Veskar could not read its seal key";
constexpr std::string_view kSealKeyConsequence = "This document was sealed with a one-time key instead.";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// decode_seed reads |text| as exactly 32 bytes of hexadecimal (either case)
// into |seed|; false for any other text, with |seed| left zero.
bool decode_seed(std::string_view text, std::array<uint8_t, 32>& seed) {
  // This return does not touch seed, so the caller must pass it in already zeroed.
  if (text.size() != 2 * seed.size()) {
    return false;
  }
  for (size_t i = 0; i < seed.size(); ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      // The bytes before the bad digit are already decoded, so that part of the secret is wiped.
      secure_wipe(seed.data(), seed.size());
      return false;
    }
    // The first digit is the high half: "a3" gives 10 << 4 | 3 = 0xA3.
    seed[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

SealKeyError seal_key_error(SealKeyErrorKind kind, std::string message) { return {kind, std::move(message)}; }

// make_config_dir creates |path| and its missing parents with the default
// permissions (0777 before the umask); 0 or the errno of the failing step.
int make_config_dir(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a directory counts as one; anything else at this path is
  // ENOTDIR.
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  // Parents are made first. For "/a/b/c" with only "/a" present, the recursion reaches "/a", finds
  // it, and then "/a/b" and "/a/b/c" are created on the way back. It stops at a leading slash or
  // at a name without one.
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (const int err = make_config_dir(path.substr(0, slash)); err != 0) return err;
  }
  if (mkdir(path.c_str(), 0777) == 0) return 0;
  // Saved at once, because the stat below may change errno.
  const int err = errno;
  // Another process may have made it meanwhile.
  if (err == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return err;
}

}  // namespace

// ---- Keyring errors ---------------------------------------------------------------

bool is_keychain_access_denied(const KeyringError& error) {
  // Denied covers a locked keyring and a prompt that was dismissed, cancelled or refused, where
  // allowing access next time can help. The other answers mean that the service was not reached or
  // the call failed, so the denial message would mislead.
  switch (error.answer) {
    case KeyringAnswer::Locked:
    case KeyringAnswer::Dismissed:
    case KeyringAnswer::Cancelled:
    case KeyringAnswer::AccessDenied:
      return true;
    case KeyringAnswer::NoBus:
    case KeyringAnswer::NoService:
    case KeyringAnswer::Protocol:
    case KeyringAnswer::Failed:
      return false;
  }
  return false;
}

std::string keyring_error_text(const KeyringError& error) {
  switch (error.answer) {
    case KeyringAnswer::NoBus:
    case KeyringAnswer::NoService:
    case KeyringAnswer::Protocol:
      return "no keyring service is available (" + error.detail + ")";
    default:
      return error.detail;
  }
}

// |who| is a clause without a final period, since the text goes on with "because access to your
// keyring was denied."; |consequence| is a full sentence with its own.
std::string keyring_denial_message(std::string_view who, std::string_view consequence) {
  std::string message(seal_v2::kKeystoreDeniedMarker);
  message += ": ";
  message += who;
  message += " because access to your keyring was denied. ";
  message += consequence;
  message += " Allow access (or unlock the keyring) next time the system asks, then try again.";
  return message;
}

// ---- Seeds ----------------------------------------------------------------------------

SeedRead::SeedRead(SeedRead&& other) noexcept : state_(other.state_), seed_(other.seed_) {
  // The member initialisers copied the array, so the source is wiped here. Its state_ is left as
  // it was: a moved-from Found still says Found but holds a zero seed.
  secure_wipe(other.seed_.data(), other.seed_.size());
}

SeedRead& SeedRead::operator=(SeedRead&& other) noexcept {
  // On a self-move the wipe below would destroy the only copy of the seed.
  if (this != &other) {
    state_ = other.state_;
    seed_ = other.seed_;
    secure_wipe(other.seed_.data(), other.seed_.size());
  }
  return *this;
}

SeedRead::~SeedRead() { secure_wipe(seed_.data(), seed_.size()); }

// Absent is the one result that lets the caller create a seed. Unreadable covers both several
// matching entries and text that is not 64 hexadecimal digits, so neither is mistaken for a
// missing key.
Result<SeedRead, SeedReadError> read_seal_seed(KeyringClient& client, std::string_view account, std::string_view who,
                                               std::string_view consequence) {
  auto entry = client.open(seal_v2::kKeychainService, account);
  // A failed open is reported as not denied, whatever its answer; only a failed read is tested for
  // denial.
  if (!entry) return fail(SeedReadError{false, "open keyring entry: " + keyring_error_text(entry.error())});
  auto value = (*entry)->read();
  if (!value) {
    if (is_keychain_access_denied(value.error()))
      return fail(SeedReadError{true, keyring_denial_message(who, consequence)});
    return fail(SeedReadError{false, "read signing key from the keyring: " + keyring_error_text(value.error())});
  }
  switch (value->state) {
    case KeyringValue::State::Absent:
      return SeedRead(SeedRead::State::Absent);
    case KeyringValue::State::Several:
      return SeedRead(SeedRead::State::Unreadable);
    case KeyringValue::State::Found:
      break;
  }
  std::array<uint8_t, 32> seed{};
  const bool decoded = decode_seed(value->text.view(), seed);
  SeedRead read = decoded ? SeedRead(seed) : SeedRead(SeedRead::State::Unreadable);
  // The SeedRead has its own copy and wipes it when destroyed, so only this local one remains to
  // be cleared.
  secure_wipe(seed.data(), seed.size());
  return read;
}

bool store_seal_seed(KeyringClient& client, std::string_view service, std::string_view account,
                     std::string_view value) {
  {
    // The inner block ends the writing handle's life before the entry is opened again.
    auto entry = client.open(service, account);
    if (!entry || !(*entry)->write(value)) return false;
  }
  // A new handle, so that what is compared is what the keyring kept.
  auto fresh = client.open(service, account);
  if (!fresh) return false;
  auto back = (*fresh)->read();
  // Several also fails here even if the text was written, because a later read_seal_seed would
  // call such an entry Unreadable.
  return back.ok() && back->state == KeyringValue::State::Found && back->text.view() == value;
}

bool delete_keychain_entry(KeyringClient& client, std::string_view service, std::string_view account) {
  auto entry = client.open(service, account);
  // False does not tell a failed open from a failed removal.
  return entry.ok() && (*entry)->remove().ok();
}

// ---- The install's seal key -------------------------------------------------------------

std::string_view one_time_key_warning(SealKeyErrorKind kind) {
  switch (kind) {
    case SealKeyErrorKind::Unreadable:
      return "Sealed with a one-time key: this app's stored signing key is damaged and cannot be used. Reset it in "
             "Settings \u2192 Signing keys \u2192 Remove signing keys from this machine; a new key is created on "
             "your next redaction. That also removes an imported signing certificate, which you would need to "
             "import again. Until then every output is sealed with a one-time key.";
    case SealKeyErrorKind::Denied:
      return "Sealed with a one-time key: the system keyring did not allow access to this app's signing key. Try "
             "again, and allow access if asked.";
    case SealKeyErrorKind::Keyring:
      return "Sealed with a one-time key: this app's signing key could not be read from the system keyring. Try "
             "again.";
    case SealKeyErrorKind::Busy:
      return "Sealed with a one-time key: the signing key was busy (another Veskar window may be waiting for keyring "
             "approval). Try again.";
    case SealKeyErrorKind::NotKept:
      return "Sealed with a one-time key: the system keyring did not keep this app's signing key. Try again; if it "
             "happens every time, this system cannot store the key and every output will be sealed with a one-time "
             "key.";
    case SealKeyErrorKind::SettingsFolder:
      return "Sealed with a one-time key: Veskar cannot write to its settings folder. Fix that folder's permissions, "
             "then try again.";
    // Other, like a value outside the enumerators, ends in the general sentence below.
    case SealKeyErrorKind::Other:
      break;
  }
  return "Sealed with a one-time key: the app's signing key was not available.";
}

SealKeyErrorKind seal_key_error_from_io(int err) {
  // Missing permission or a read-only file system is something the user can correct on the folder.
  // Other errors, such as a full disk (ENOSPC), become Other.
  return err == EACCES || err == EPERM || err == EROFS ? SealKeyErrorKind::SettingsFolder : SealKeyErrorKind::Other;
}

namespace keystore_detail {

SealKeyLock::~SealKeyLock() {
  // A moved-from lock has fd_ = -1 and is skipped, so the descriptor is closed once, by its last
  // owner.
  if (fd_ >= 0) close(fd_);
}

Result<SealKeyLock, SealKeyError> lock_seal_key(const std::string& config_dir, const LockWait& wait) {
  if (const int err = make_config_dir(config_dir); err != 0)
    return fail(seal_key_error(seal_key_error_from_io(err), "create config dir: " + io_error_string(err)));
  const std::string path = config_dir + "/" + std::string(seal_v2::kSealKeyLockFile);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int err = errno;
    return fail(seal_key_error(seal_key_error_from_io(err), "open seal key lock: " + io_error_string(err)));
  }
  // Owns the descriptor from here on, so the error returns below close it too.
  SealKeyLock lock(fd);
  // A steady clock keeps the wait the same length when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + wait.timeout;
  for (;;) {
    // LOCK_NB makes flock return at once, so this loop and not the kernel decides how long to
    // wait.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    // An interrupted call says nothing about the lock, so it is repeated without a pause.
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      return fail(
          seal_key_error(SealKeyErrorKind::Other, "lock the seal key: lock acquisition failed due to I/O error"));
    }
    // Checked after the attempt, so even a zero timeout tries once. The last sleep may run past
    // the deadline, and one more attempt follows it.
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(seal_key_error(SealKeyErrorKind::Busy,
                                 "lock the seal key: lock acquisition failed because the operation would block"));
    }
    if (wait.on_busy) wait.on_busy();
    std::this_thread::sleep_for(wait.retry);
  }
}

// store.client must be set by the caller, since its default is null and it is dereferenced below.
// The other fields have defaults, but the one for config_dir is an error.
Result<SealKeys, SealKeyError> load_or_create_seal_key_with(const SealKeyStore& store) {
  if (!store.config_dir)
    return fail(seal_key_error(SealKeyErrorKind::Other, "resolve config dir: " + store.config_dir.error()));
  // The working copy of the seed, wiped however this ends.
  std::array<uint8_t, 32> seed{};
  struct SeedWiper {
    std::array<uint8_t, 32>& seed;
    ~SeedWiper() { secure_wipe(seed.data(), seed.size()); }
  } wiper{seed};
  {
    // Held from the read until the new seed has been stored and checked, so a second process that
    // waits here then finds that seed instead of an absent entry.
    auto lock = lock_seal_key(*store.config_dir, store.wait);
    if (!lock) return fail(lock.take_error());
    auto read = read_seal_seed(*store.client, seal_v2::kKeychainSealAccount, kSealKeyWho, kSealKeyConsequence);
    if (!read) {
      SeedReadError error = read.take_error();
      return fail(seal_key_error(error.denied ? SealKeyErrorKind::Denied : SealKeyErrorKind::Keyring,
                                 std::move(error.message)));
    }
    switch (read->state()) {
      // Returns before anything is written; a fresh seed here would replace the install's key with
      // a different one.
      case SeedRead::State::Unreadable:
        return fail(
            seal_key_error(SealKeyErrorKind::Unreadable, "the stored seal key is unreadable; it was left unchanged"));
      case SeedRead::State::Found:
        seed = read->seed();
        break;
      case SeedRead::State::Absent: {
        if (Status made = store.random(seed); !made)
          return fail(seal_key_error(SealKeyErrorKind::Other, "generate seal key: " + made.error()));
        // The hexadecimal text is as secret as the seed, so it is kept in a SensitiveText and not
        // in a plain string.
        SensitiveText hex(2 * seed.size(), '\0');
        static constexpr char kDigits[] = "0123456789abcdef";
        for (size_t i = 0; i < seed.size(); ++i) {
          // High half first, the order decode_seed expects: 0xA3 becomes 'a' then '3'.
          hex[2 * i] = kDigits[seed[i] >> 4];
          hex[2 * i + 1] = kDigits[seed[i] & 0x0f];
        }
        // A seed that cannot be read back is not used, because the next load would not find it and
        // would end up with another key.
        if (!store_seal_seed(*store.client, seal_v2::kKeychainService, seal_v2::kKeychainSealAccount, hex.view()))
          return fail(seal_key_error(SealKeyErrorKind::NotKept, "the keyring did not keep the new seal key"));
        break;
      }
    }
  }  // the lock is released here, before the slow derivation
  seal_keys_detail::DerivationScratch scratch;
  // The same seed gives the same keys, so the seed is all that has to be stored.
  auto keys = seal_keys_detail::derive_seal_keys_with(seed, store.steps, scratch);
  if (!keys)
    return fail(seal_key_error(SealKeyErrorKind::Other,
                               std::string("seal key: ") + seal_key_derivation_error_name(keys.error())));
  return std::move(keys).value();
}

}  // namespace keystore_detail

Result<SealKeys, SealKeyError> load_or_create_seal_key() {
  // Randomness, lock timing and derivation steps keep the defaults of SealKeyStore; only the
  // directory and the client are filled in.
  keystore_detail::SealKeyStore store;
  store.config_dir = app_config_dir();
  store.client = &system_keyring();
  return keystore_detail::load_or_create_seal_key_with(store);
}

}  // namespace veskar
