// Seams of the seal key store: the lock with its deadline, the entry with its
// configuration directory, keyring client, randomness and derivation given,
// and the reading of Secret Service answers into keyring results.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "seal/keys_internal.hpp"
#include "veskar/base/result.hpp"
#include "veskar/base/wiping_allocator.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/keystore.hpp"

namespace veskar::keystore_detail {

// LockWait: how long to try for the lock and how often.
struct LockWait {
  std::chrono::milliseconds timeout = seal_v2::kSealKeyLockTimeout;
  std::chrono::milliseconds retry = seal_v2::kSealKeyLockRetry;
  // on_busy, when set, runs each time the lock was found busy, before the wait.
  std::function<void()> on_busy;
};

// SealKeyLock holds the open lock file; destroying it closes the file, which
// releases the lock.
class SealKeyLock {
 public:
  explicit SealKeyLock(int fd) : fd_(fd) {}
  SealKeyLock(SealKeyLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SealKeyLock& operator=(SealKeyLock&&) = delete;
  SealKeyLock(const SealKeyLock&) = delete;
  ~SealKeyLock();

 private:
  int fd_;
};

// lock_seal_key creates |config_dir| with its missing parents, opens
// "seal-v2.lock" in it (created 0600 when missing, never truncated, links not
// followed, close-on-exec) and takes an exclusive flock on it, trying again
// every |wait.retry| until |wait.timeout| after the first attempt. Failures:
// "create config dir: {}" and "open seal key lock: {}" (kind by
// seal_key_error_from_io), Busy "lock the seal key: lock acquisition failed
// because the operation would block", Other "lock the seal key: lock
// acquisition failed due to I/O error".
Result<SealKeyLock, SealKeyError> lock_seal_key(const std::string& config_dir, const LockWait& wait);

// SealKeyStore: what load_or_create_seal_key works with.
struct SealKeyStore {
  Result<std::string> config_dir = fail("no configuration directory");
  KeyringClient* client = nullptr;
  LockWait wait;
  seal_keys_detail::RandomSource random = &os_random_bytes;
  seal_keys_detail::DerivationSteps steps = seal_keys_detail::real_steps();
};

// load_or_create_seal_key_with is load_or_create_seal_key on |store|.
Result<SealKeys, SealKeyError> load_or_create_seal_key_with(const SealKeyStore& store);

// ---- Secret Service answers ------------------------------------------------------

// keyring_answer_of classifies a failed Secret Service call by its error; a
// call that failed without an error is how libsecret reports a dismissed
// prompt.
KeyringAnswer keyring_answer_of(const GError* error);

// keyring_error_of is the KeyringError of a failed call.
KeyringError keyring_error_of(const GError* error);

// FoundItem: one item a search found, after its attempt to unlock it.
struct FoundItem {
  bool locked = false;
  bool has_value = false;
  SensitiveText value;
};

// SearchAnswer: what a search for one (service, account) answered.
struct SearchAnswer {
  const GError* error = nullptr;  // set when the search failed
  bool completed = true;          // false when it failed without an error
  std::vector<FoundItem> items;
};

// read_search_answer turns |answer| into the read's result: the failure of
// the call; Absent when nothing matched; Several when more than one item
// matched; Locked when the one item stayed locked; its value otherwise.
Result<KeyringValue, KeyringError> read_search_answer(SearchAnswer& answer);

}  // namespace veskar::keystore_detail
