// The install's seal seed in the user's keyring: read it, create and store it
// on first use, never replace or lose a stored value, serialise all of this
// between processes and threads with a lock file, and give every failure a
// kind so that callers can seal with a one-time key and say why.
//
// The keyring is the Secret Service (through libsecret), reached only through
// KeyringClient: one narrow client that opens an item by service and account
// and reads, writes or deletes it, telling "no such item" apart from
// failures. The signing keys use the same client and the same seed helpers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "veskar/base/result.hpp"
#include "veskar/base/wiping_allocator.hpp"
#include "veskar/seal/keys.hpp"

namespace veskar {

// ---- The keyring client -------------------------------------------------------

// KeyringAnswer: what the Secret Service answered when a call failed.
enum class KeyringAnswer : uint8_t {
  Locked,        // the item or its collection stayed locked (IsLocked, or still locked after unlocking)
  Dismissed,     // the user dismissed the unlock prompt
  Cancelled,     // the prompt or the call was cancelled
  AccessDenied,  // the bus or the service refused access
  NoBus,         // no session bus could be reached
  NoService,     // no keyring service answers on the bus
  Protocol,      // the service answered something this client cannot use
  Failed,        // any other failure
};

// KeyringError: a failed keyring call; |detail| is the service's or the
// library's own text.
struct KeyringError {
  KeyringAnswer answer = KeyringAnswer::Failed;
  std::string detail;
};

// is_keychain_access_denied returns true when |error| means that access was
// denied: a locked item, a dismissed or cancelled prompt, or AccessDenied.
// No bus, no service, a protocol error and every other failure are not a
// denial (and "no such item" is not a failure at all).
bool is_keychain_access_denied(const KeyringError& error);

// keyring_error_text returns the text of |error| for messages: "no keyring
// service is available ({detail})" when there is no bus, no service or a
// protocol error, else the detail.
std::string keyring_error_text(const KeyringError& error);

// KeyringValue: what reading an item found. |text| is wiped when released.
struct KeyringValue {
  enum class State : uint8_t { Found, Absent, Several };
  State state = State::Absent;
  SensitiveText text;  // the value when Found
};

// KeyringEntry: an open handle on the items of one (service, account).
class KeyringEntry {
 public:
  virtual ~KeyringEntry() = default;
  // read returns Found with the value, Absent when no item matches, Several
  // when more than one item matches (then no value is read), or the failure.
  virtual Result<KeyringValue, KeyringError> read() = 0;
  // write stores |value| as the item's value, replacing a stored one.
  virtual Result<void, KeyringError> write(std::string_view value) = 0;
  // remove deletes every matching item; success means none remains.
  virtual Result<void, KeyringError> remove() = 0;
};

// KeyringClient opens handles on keyring items.
class KeyringClient {
 public:
  virtual ~KeyringClient() = default;
  // open returns a new handle on the items with |service| and |account|, or
  // the failure to reach the keyring.
  virtual Result<std::unique_ptr<KeyringEntry>, KeyringError> open(std::string_view service,
                                                                   std::string_view account) = 0;
};

// system_keyring returns the Secret Service client of this session (items
// with the attributes "service" and "account", written to the default
// collection). There is no plaintext fallback.
KeyringClient& system_keyring();

// ---- Seeds in the keyring -------------------------------------------------------

// keyring_denial_message fills the denial template shared by every keyring
// item: "VESKAR_KEYSTORE_ACCESS_DENIED: {who} because access to your keyring
// was denied. {consequence} Allow access (or unlock the keyring) next time the
// system asks, then try again."
std::string keyring_denial_message(std::string_view who, std::string_view consequence);

// SeedRead: what read_seal_seed found. The seed is wiped when released.
class SeedRead {
 public:
  enum class State : uint8_t { Found, Unreadable, Absent };

  explicit SeedRead(State state) : state_(state) {}
  explicit SeedRead(const std::array<uint8_t, 32>& seed) : state_(State::Found), seed_(seed) {}
  SeedRead(const SeedRead&) = delete;
  SeedRead& operator=(const SeedRead&) = delete;
  SeedRead(SeedRead&& other) noexcept;
  SeedRead& operator=(SeedRead&& other) noexcept;
  ~SeedRead();

  State state() const { return state_; }
  // seed is the 32 bytes when Found, zeros otherwise.
  const std::array<uint8_t, 32>& seed() const { return seed_; }

 private:
  State state_;
  std::array<uint8_t, 32> seed_{};
};

// SeedReadError: a read that failed; |denied| when the keyring refused access.
struct SeedReadError {
  bool denied = false;
  std::string message;
};

// read_seal_seed reads the item (service "app.veskar.signing-key", |account|)
// through |client|: Found when its value is 64 hexadecimal characters (either
// case); Unreadable when it is anything else or when several items match;
// Absent when none does. Failures: "open keyring entry: {}" when the item
// cannot be opened; on a denial the denial message made of |who| and
// |consequence|; else "read signing key from the keyring: {}". Only reads; the
// text read and the decoded bytes are wiped on every path.
Result<SeedRead, SeedReadError> read_seal_seed(KeyringClient& client, std::string_view account, std::string_view who,
                                               std::string_view consequence);

// store_seal_seed writes |value| to the item (|service|, |account|), then
// reads it back through a new handle; true only when every step succeeded and
// the value read equals |value| byte for byte. Nothing is deleted or retried;
// the text read back is wiped.
bool store_seal_seed(KeyringClient& client, std::string_view service, std::string_view account, std::string_view value);

// delete_keychain_entry deletes every item (|service|, |account|); true when
// none remains afterwards (also when there was none), false when the keyring
// cannot be opened or a deletion failed.
bool delete_keychain_entry(KeyringClient& client, std::string_view service, std::string_view account);

// ---- The install's seal key -------------------------------------------------------

// SealKeyErrorKind: why the install's seal key is not available.
enum class SealKeyErrorKind : uint8_t {
  Unreadable = 0,      // the stored seed is unreadable; it was left in place
  Denied = 1,          // the keyring denied access
  Keyring = 2,         // the item could not be opened or read for another reason
  Busy = 3,            // another caller held the lock until the deadline
  NotKept = 4,         // a new seed was stored but the keyring did not give it back
  SettingsFolder = 5,  // the configuration folder or lock file: permission denied or read-only
  Other = 6,           // any other failure
};

// SealKeyError: the kind and the one sentence of a failure.
struct SealKeyError {
  SealKeyErrorKind kind = SealKeyErrorKind::Other;
  std::string message;
};

// one_time_key_warning returns the sentence callers show when they sealed
// with a one-time key after a failure of |kind|.
std::string_view one_time_key_warning(SealKeyErrorKind kind);

// seal_key_error_from_io returns SettingsFolder for a permission failure or a
// read-only file system (EACCES, EPERM, EROFS) and Other for every other
// errno value.
SealKeyErrorKind seal_key_error_from_io(int err);

// load_or_create_seal_key returns this install's seal keys. Under the lock
// "seal-v2.lock" in the application configuration directory (tried every
// 25 ms for up to 10 seconds) it reads the seed from the keyring; when there
// is none it creates 32 random bytes and stores them as 64 lowercase
// hexadecimal characters, confirming them by reading them back. A stored value
// it cannot read is never replaced. The lock is released before the keys are
// derived. Every failure is a SealKeyError; the keyring is written only when
// the item was absent.
Result<SealKeys, SealKeyError> load_or_create_seal_key();

}  // namespace veskar
