// The seal key store against the in-memory keyring (failures a real Secret
// Service cannot be made to show), Secret Service answers read as GLib
// errors, the configuration directory and its lock file.
#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "freed_memory_watch.hpp"
#include "memory_keyring.hpp"
#include "seal/keystore_internal.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/keystore.hpp"

namespace veskar {
namespace {

using keystore_detail::LockWait;
using keystore_detail::SealKeyStore;
using testing::FreedMemoryWatch;
using testing::MemoryKeyring;

const std::string kService(seal_v2::kKeychainService);
const std::string kAccount(seal_v2::kKeychainSealAccount);

// A stored seed: the bytes a0 a1 ... bf.
std::array<uint8_t, 32> fixture_seed(uint8_t first) {
  std::array<uint8_t, 32> seed{};
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(first + i);
  return seed;
}

std::string hex_of(const std::array<uint8_t, 32>& seed, bool upper = false) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  const char* digits = upper ? kUpper : kLower;
  std::string hex;
  for (uint8_t b : seed) {
    hex += digits[b >> 4];
    hex += digits[b & 0x0f];
  }
  return hex;
}

const std::string kStoredHex = hex_of(fixture_seed(0xa0));
// The seed the tests' randomness source gives to the create path.
const std::array<uint8_t, 32> kCreatedSeed = fixture_seed(0x51);

Status fixed_random(std::span<uint8_t> out) {
  std::copy(kCreatedSeed.begin(), kCreatedSeed.end(), out.begin());
  return {};
}

// seed_needles returns byte strings that give a seed away: 16 characters of
// its text in either case, or 16 of its bytes.
std::vector<std::string> seed_needles() {
  std::vector<std::string> needles;
  for (const auto& seed : {fixture_seed(0xa0), kCreatedSeed}) {
    needles.push_back(hex_of(seed).substr(0, 16));
    needles.push_back(hex_of(seed, true).substr(0, 16));
    needles.push_back(hex_of(seed).substr(48, 16));
    needles.emplace_back(seed.begin(), seed.begin() + 16);
  }
  return needles;
}

std::string key_id_of_seed(const std::array<uint8_t, 32>& seed) {
  auto keys = derive_seal_keys(seed);
  EXPECT_TRUE(keys.ok());
  return keys.ok() ? seal_key_id_hex(*keys) : "";
}

// A private configuration directory for one test.
class ConfigDir {
 public:
  ConfigDir() {
    auto dir = make_work_dir("keystore-test-");
    EXPECT_TRUE(dir.ok());
    dir_ = std::move(dir).value();
  }
  const std::string& root() const { return dir_.path(); }
  std::string config() const { return dir_.file("config/app.veskar"); }

 private:
  WorkDir dir_;
};

SealKeyStore store_for(const ConfigDir& dir, MemoryKeyring& keyring) {
  SealKeyStore store;
  store.config_dir = dir.config();
  store.client = &keyring;
  store.random = &fixed_random;
  return store;
}

const std::string kDenial =
    "VESKAR_KEYSTORE_ACCESS_DENIED: Veskar could not read its seal key because access to your keyring was denied. "
    "This document was sealed with a one-time key instead. Allow access (or unlock the keyring) next time the system "
    "asks, then try again.";

// Every row also shows that the path left no copy of a seed's text or bytes
// in freed memory: the text read, the decoded bytes, the created text and the
// text read back.
TEST(Keystore, KindsAndMessagesOfEachKeyringOutcome) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<KeyringError> open_error;
    std::optional<KeyringError> read_error;
    std::optional<KeyringError> write_error;
    MemoryKeyring::Keeps keeps;
    std::optional<SealKeyErrorKind> kind;  // none: the keys come back
    std::string message;
    int writes;
  };
  using K = SealKeyErrorKind;
  using Keeps = MemoryKeyring::Keeps;
  const std::string unreadable = "the stored seal key is unreadable; it was left unchanged";
  const std::string not_kept = "the keyring did not keep the new seal key";
  const std::vector<Case> cases = {
      {"found", kStoredHex, {}, {}, {}, Keeps::Exactly, {}, "", 0},
      {"found upper case", hex_of(fixture_seed(0xa0), true), {}, {}, {}, Keeps::Exactly, {}, "", 0},
      {"absent: created", {}, {}, {}, {}, Keeps::Exactly, {}, "", 1},
      {"non-hex at the end", kStoredHex.substr(0, 62) + "zg", {}, {}, {}, Keeps::Exactly, K::Unreadable, unreadable, 0},
      {"31 bytes", kStoredHex.substr(0, 62), {}, {}, {}, Keeps::Exactly, K::Unreadable, unreadable, 0},
      {"63 characters", kStoredHex.substr(0, 63), {}, {}, {}, Keeps::Exactly, K::Unreadable, unreadable, 0},
      {"33 bytes", kStoredHex + "00", {}, {}, {}, Keeps::Exactly, K::Unreadable, unreadable, 0},
      {"empty value", "", {}, {}, {}, Keeps::Exactly, K::Unreadable, unreadable, 0},
      {"denied",
       kStoredHex,
       {},
       KeyringError{KeyringAnswer::Locked, "locked"},
       {},
       Keeps::Exactly,
       K::Denied,
       kDenial,
       0},
      {"other read failure",
       kStoredHex,
       {},
       KeyringError{KeyringAnswer::Failed, "the disk is on fire"},
       {},
       Keeps::Exactly,
       K::Keyring,
       "read signing key from the keyring: the disk is on fire",
       0},
      {"service gone while reading",
       kStoredHex,
       {},
       KeyringError{KeyringAnswer::NoService, "no owner"},
       {},
       Keeps::Exactly,
       K::Keyring,
       "read signing key from the keyring: no keyring service is available (no owner)",
       0},
      {"cannot open",
       {},
       KeyringError{KeyringAnswer::NoBus, "no socket"},
       {},
       {},
       Keeps::Exactly,
       K::Keyring,
       "open keyring entry: no keyring service is available (no socket)",
       0},
      {"write refused",
       {},
       {},
       {},
       KeyringError{KeyringAnswer::Failed, "full"},
       Keeps::Exactly,
       K::NotKept,
       not_kept,
       0},
      {"read back different", {}, {}, {}, {}, Keeps::Different, K::NotKept, not_kept, 1},
      {"read back empty", {}, {}, {}, {}, Keeps::Empty, K::NotKept, not_kept, 1},
      {"read back nothing", {}, {}, {}, {}, Keeps::Nothing, K::NotKept, not_kept, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigDir dir;
    MemoryKeyring keyring;
    if (c.stored) keyring.put(kService, kAccount, *c.stored);
    keyring.open_error = c.open_error;
    keyring.read_error = c.read_error;
    keyring.write_error = c.write_error;
    keyring.keeps = c.keeps;
    const SealKeyStore store = store_for(dir, keyring);
    std::optional<Result<SealKeys, SealKeyError>> result;
    {
      FreedMemoryWatch watch(seed_needles());
      result.emplace(keystore_detail::load_or_create_seal_key_with(store));
      EXPECT_EQ(watch.found(), 0) << "a freed block held a seed";
    }
    auto& keys = *result;
    EXPECT_EQ(keyring.writes(), c.writes);
    if (!c.kind) {
      ASSERT_TRUE(keys.ok()) << keys.error().message;
      const auto kept = keyring.get(kService, kAccount);
      ASSERT_TRUE(kept.has_value());
      if (c.stored) {
        EXPECT_EQ(*kept, *c.stored);
        EXPECT_EQ(seal_key_id_hex(*keys), key_id_of_seed(fixture_seed(0xa0)));
      } else {
        EXPECT_EQ(*kept, hex_of(kCreatedSeed)) << "64 lowercase hexadecimal characters";
        EXPECT_EQ(seal_key_id_hex(*keys), key_id_of_seed(kCreatedSeed));
      }
      continue;
    }
    ASSERT_FALSE(keys.ok());
    EXPECT_EQ(keys.error().kind, *c.kind);
    EXPECT_EQ(keys.error().message, c.message);
    if (c.stored) {
      EXPECT_EQ(keyring.get(kService, kAccount), c.stored) << "a failure never changes the keyring";
    }
  }
}

TEST(Keystore, ResolveRandomnessAndDerivationFailuresAreKindSix) {
  ConfigDir dir;
  MemoryKeyring keyring;
  SealKeyStore store = store_for(dir, keyring);

  store.config_dir = fail("no home directory is known");
  auto unresolved = keystore_detail::load_or_create_seal_key_with(store);
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(unresolved.error().kind, SealKeyErrorKind::Other);
  EXPECT_EQ(unresolved.error().message, "resolve config dir: no home directory is known");

  store.config_dir = dir.config();
  store.random = [](std::span<uint8_t>) -> Status { return fail("entropy pool is closed"); };
  auto no_random = keystore_detail::load_or_create_seal_key_with(store);
  ASSERT_FALSE(no_random.ok());
  EXPECT_EQ(no_random.error().kind, SealKeyErrorKind::Other);
  EXPECT_EQ(no_random.error().message, "generate seal key: entropy pool is closed");
  EXPECT_EQ(keyring.writes(), 0);

  keyring.put(kService, kAccount, kStoredHex);
  store.steps.ml_dsa_public_key =
      [](std::span<const uint8_t, 32>) -> Result<std::vector<uint8_t>, SealKeyDerivationError> {
    return fail(SealKeyDerivationError::MlDsaKeygenDisagrees);
  };
  auto underived = keystore_detail::load_or_create_seal_key_with(store);
  ASSERT_FALSE(underived.ok());
  EXPECT_EQ(underived.error().kind, SealKeyErrorKind::Other);
  EXPECT_EQ(underived.error().message, "seal key: MlDsaKeygenDisagrees");
}

// Secret Service answers, as the client receives them, mapped onto what a
// read gives and onto the kind the seal key then fails with.
TEST(Keystore, SecretServiceAnswersMapOntoReadsAndKinds) {
  enum class Read { Found, Absent, Several, Error };
  struct Case {
    const char* name;
    GError* error;  // owned by the row
    bool completed;
    std::vector<bool> items;  // locked flag of each item found
    Read read;
    KeyringAnswer answer;
    bool denied;
  };
  auto error = [](GQuark domain, int code, const char* text) { return g_error_new_literal(domain, code, text); };
  std::vector<Case> cases = {
      {"found unlocked", nullptr, true, {false}, Read::Found, {}, false},
      {"locked after unlocking", nullptr, true, {true}, Read::Error, KeyringAnswer::Locked, true},
      {"two found", nullptr, true, {false, true}, Read::Several, {}, false},
      {"none", nullptr, true, {}, Read::Absent, {}, false},
      {"IsLocked",
       error(SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "Cannot unlock"),
       true,
       {},
       Read::Error,
       KeyringAnswer::Locked,
       true},
      {"dismissed", nullptr, false, {}, Read::Error, KeyringAnswer::Dismissed, true},
      {"cancelled",
       error(G_IO_ERROR, G_IO_ERROR_CANCELLED, "Operation was cancelled"),
       true,
       {},
       Read::Error,
       KeyringAnswer::Cancelled,
       true},
      {"AccessDenied",
       error(G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, "Rejected send message"),
       true,
       {},
       Read::Error,
       KeyringAnswer::AccessDenied,
       true},
      {"ServiceUnknown",
       error(G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, "The name org.freedesktop.secrets was not provided"),
       true,
       {},
       Read::Error,
       KeyringAnswer::NoService,
       false},
      {"no bus",
       error(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Could not connect: No such file or directory"),
       true,
       {},
       Read::Error,
       KeyringAnswer::NoBus,
       false},
      {"protocol",
       error(SECRET_ERROR, SECRET_ERROR_PROTOCOL, "received an invalid secret"),
       true,
       {},
       Read::Error,
       KeyringAnswer::Protocol,
       false},
      {"unknown method",
       error(G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No such method"),
       true,
       {},
       Read::Error,
       KeyringAnswer::Protocol,
       false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    keystore_detail::SearchAnswer answer;
    answer.error = c.error;
    answer.completed = c.completed;
    for (bool locked : c.items) {
      keystore_detail::FoundItem& item = answer.items.emplace_back();
      item.locked = locked;
      item.has_value = !locked;
      if (!locked) item.value = SensitiveText(kStoredHex);
    }
    auto read = keystore_detail::read_search_answer(answer);
    if (c.error != nullptr) g_error_free(c.error);
    if (c.read != Read::Error) {
      ASSERT_TRUE(read.ok()) << read.error().detail;
      const auto state = c.read == Read::Found    ? KeyringValue::State::Found
                         : c.read == Read::Absent ? KeyringValue::State::Absent
                                                  : KeyringValue::State::Several;
      EXPECT_EQ(read->state, state);
      if (c.read == Read::Found) {
        EXPECT_EQ(read->text.view(), kStoredHex);
      }
      continue;
    }
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().answer, c.answer);
    EXPECT_EQ(is_keychain_access_denied(read.error()), c.denied);

    // The same failure, reported by a keyring while reading the seal seed.
    ConfigDir dir;
    MemoryKeyring keyring;
    keyring.put(kService, kAccount, kStoredHex);
    keyring.read_error = read.error();
    auto keys = keystore_detail::load_or_create_seal_key_with(store_for(dir, keyring));
    ASSERT_FALSE(keys.ok());
    EXPECT_EQ(keys.error().kind, c.denied ? SealKeyErrorKind::Denied : SealKeyErrorKind::Keyring);
    if (c.denied) {
      EXPECT_EQ(keys.error().message, kDenial);
    }
    if (c.answer == KeyringAnswer::NoBus || c.answer == KeyringAnswer::NoService ||
        c.answer == KeyringAnswer::Protocol) {
      EXPECT_EQ(keys.error().message.rfind("read signing key from the keyring: no keyring service is available (", 0),
                0u)
          << keys.error().message;
    }
  }
}

TEST(Keystore, DenialTemplateIsSharedByEveryItem) {
  EXPECT_EQ(keyring_denial_message("Veskar could not read its seal key",
                                   "This document was sealed with a one-time key instead."),
            kDenial);
  EXPECT_EQ(keyring_denial_message("Veskar could not read your signing certificate's private key",
                                   "The document was NOT digitally signed."),
            "VESKAR_KEYSTORE_ACCESS_DENIED: Veskar could not read your signing certificate's private key because "
            "access to your keyring was denied. The document was NOT digitally signed. Allow access (or unlock the "
            "keyring) next time the system asks, then try again.");
}

TEST(Keystore, SevenNoticesExactly) {
  const std::vector<std::pair<SealKeyErrorKind, std::string>> notices = {
      {SealKeyErrorKind::Unreadable,
       "Sealed with a one-time key: this app's stored signing key is damaged and cannot be used. Reset it in "
       "Settings \xE2\x86\x92 Signing keys \xE2\x86\x92 Remove signing keys from this machine; a new key is created "
       "on your next redaction. That also removes an imported signing certificate, which you would need to import "
       "again. Until then every output is sealed with a one-time key."},
      {SealKeyErrorKind::Denied,
       "Sealed with a one-time key: the system keyring did not allow access to this app's signing key. Try again, "
       "and allow access if asked."},
      {SealKeyErrorKind::Keyring,
       "Sealed with a one-time key: this app's signing key could not be read from the system keyring. Try again."},
      {SealKeyErrorKind::Busy,
       "Sealed with a one-time key: the signing key was busy (another Veskar window may be waiting for keyring "
       "approval). Try again."},
      {SealKeyErrorKind::NotKept,
       "Sealed with a one-time key: the system keyring did not keep this app's signing key. Try again; if it "
       "happens every time, this system cannot store the key and every output will be sealed with a one-time key."},
      {SealKeyErrorKind::SettingsFolder,
       "Sealed with a one-time key: Veskar cannot write to its settings folder. Fix that folder's permissions, then "
       "try again."},
      {SealKeyErrorKind::Other, "Sealed with a one-time key: the app's signing key was not available."},
  };
  for (size_t i = 0; i < notices.size(); ++i) {
    EXPECT_EQ(static_cast<size_t>(notices[i].first), i) << "the kinds are numbered 0 to 6 in this order";
    EXPECT_EQ(one_time_key_warning(notices[i].first), notices[i].second) << i;
  }
}

TEST(Keystore, SettingsFolderOrOtherFromTheSystemError) {
  const std::vector<std::pair<int, SealKeyErrorKind>> cases = {
      {EACCES, SealKeyErrorKind::SettingsFolder}, {EPERM, SealKeyErrorKind::SettingsFolder},
      {EROFS, SealKeyErrorKind::SettingsFolder},  {ENOTDIR, SealKeyErrorKind::Other},
      {ELOOP, SealKeyErrorKind::Other},           {ENOSPC, SealKeyErrorKind::Other},
  };
  for (const auto& [err, kind] : cases) EXPECT_EQ(seal_key_error_from_io(err), kind) << err;

  // Tests run as root, where permissions do not refuse; a configuration
  // path under a regular file fails for real.
  ConfigDir dir;
  const std::string file = dir.root() + "/plain-file";
  std::ofstream(file) << "not a folder";
  MemoryKeyring keyring;
  SealKeyStore store;
  store.config_dir = file + "/app.veskar";
  store.client = &keyring;
  auto keys = keystore_detail::load_or_create_seal_key_with(store);
  ASSERT_FALSE(keys.ok());
  EXPECT_EQ(keys.error().kind, SealKeyErrorKind::Other);
  EXPECT_EQ(keys.error().message, "create config dir: " + io_error_string(ENOTDIR));
  EXPECT_EQ(keyring.writes(), 0);
}

TEST(Keystore, LockFileIsPrivateKeptAndNeverFollowed) {
  ConfigDir dir;
  const std::string lock_path = dir.config() + "/seal-v2.lock";
  {
    auto lock = keystore_detail::lock_seal_key(dir.config(), LockWait{});
    ASSERT_TRUE(lock.ok()) << lock.error().message;
  }
  struct stat st {};
  ASSERT_EQ(lstat(lock_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Its content is never touched, so a second call does not truncate it.
  std::ofstream(lock_path) << "kept";
  {
    auto lock = keystore_detail::lock_seal_key(dir.config(), LockWait{});
    ASSERT_TRUE(lock.ok());
  }
  std::ifstream in(lock_path);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "kept");

  // A link in its place is refused rather than followed.
  const std::string target = dir.root() + "/elsewhere";
  ASSERT_EQ(unlink(lock_path.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), lock_path.c_str()), 0);
  auto linked = keystore_detail::lock_seal_key(dir.config(), LockWait{});
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().kind, SealKeyErrorKind::Other);
  EXPECT_EQ(linked.error().message, "open seal key lock: " + io_error_string(ELOOP));
  EXPECT_NE(access(target.c_str(), F_OK), 0) << "nothing was created through the link";
}

// A child process that holds the lock file's flock until told to let go.
class LockHolder {
 public:
  explicit LockHolder(const std::string& lock_path) {
    int to_child[2];
    int from_child[2];
    EXPECT_EQ(pipe2(to_child, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(from_child, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      // Child: only system calls from here on.
      const int fd = open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      char c = 'F';
      if (fd >= 0 && flock(fd, LOCK_EX) == 0) c = 'L';
      (void)!write(from_child[1], &c, 1);
      (void)!read(to_child[0], &c, 1);  // a byte or end of file: let go
      close(fd);
      c = 'U';
      (void)!write(from_child[1], &c, 1);
      _exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);
    to_child_ = to_child[1];
    from_child_ = from_child[0];
    char c = 0;
    EXPECT_EQ(read(from_child_, &c, 1), 1);
    EXPECT_EQ(c, 'L') << "the child could not take the lock";
  }

  // release tells the child to close the lock file and waits until it has.
  void release() {
    if (released_) return;
    released_ = true;
    const char c = 'R';
    EXPECT_EQ(write(to_child_, &c, 1), 1);
    char answer = 0;
    EXPECT_EQ(read(from_child_, &answer, 1), 1);
    EXPECT_EQ(answer, 'U');
  }
  bool released() const { return released_; }

  ~LockHolder() {
    close(to_child_);
    close(from_child_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  bool released_ = false;
};

TEST(Keystore, LockHeldByAnotherProcess) {
  ConfigDir dir;
  {
    auto first = keystore_detail::lock_seal_key(dir.config(), LockWait{});  // creates folder and file
    ASSERT_TRUE(first.ok());
  }
  LockHolder holder(dir.config() + "/seal-v2.lock");

  // Held past a short deadline: Busy, and the keyring is never asked.
  LockWait short_wait;
  short_wait.timeout = std::chrono::milliseconds(60);
  auto busy = keystore_detail::lock_seal_key(dir.config(), short_wait);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().kind, SealKeyErrorKind::Busy);
  EXPECT_EQ(busy.error().message, "lock the seal key: lock acquisition failed because the operation would block");

  MemoryKeyring keyring;
  keyring.put(kService, kAccount, kStoredHex);
  SealKeyStore store = store_for(dir, keyring);
  store.wait = short_wait;
  auto keys = keystore_detail::load_or_create_seal_key_with(store);
  ASSERT_FALSE(keys.ok());
  EXPECT_EQ(keys.error().kind, SealKeyErrorKind::Busy);

  // Released before the deadline: the call goes on. The holder lets go the
  // first time the call finds the lock busy, so the wait is really taken.
  store.wait = LockWait{};
  store.wait.on_busy = [&holder] { holder.release(); };
  auto after = keystore_detail::load_or_create_seal_key_with(store);
  EXPECT_TRUE(holder.released());
  ASSERT_TRUE(after.ok()) << after.error().message;
  EXPECT_EQ(seal_key_id_hex(*after), key_id_of_seed(fixture_seed(0xa0)));
}

TEST(Keystore, TwoThreadsAtFirstUseCreateOneSeed) {
  ConfigDir dir;
  MemoryKeyring keyring;
  const SealKeyStore store = store_for(dir, keyring);
  std::optional<Result<SealKeys, SealKeyError>> results[2];
  std::thread first([&] { results[0].emplace(keystore_detail::load_or_create_seal_key_with(store)); });
  std::thread second([&] { results[1].emplace(keystore_detail::load_or_create_seal_key_with(store)); });
  first.join();
  second.join();
  ASSERT_TRUE(results[0]->ok()) << results[0]->error().message;
  ASSERT_TRUE(results[1]->ok()) << results[1]->error().message;
  EXPECT_EQ(keyring.writes(), 1);
  EXPECT_EQ(seal_key_id_hex(**results[0]), seal_key_id_hex(**results[1]));
}

TEST(Keystore, FreedMemoryWatchAndSeedReadWipe) {
  {
    // The watch sees a copy that was not wiped.
    FreedMemoryWatch watch(seed_needles());
    auto* leaked = new std::string(kStoredHex);
    delete leaked;
    EXPECT_EQ(watch.found(), 1);
  }
  // The decoded seed is wiped with the SeedRead that held it.
  alignas(SeedRead) unsigned char storage[sizeof(SeedRead)];
  auto* read = new (storage) SeedRead(fixture_seed(0xa0));
  const size_t at = reinterpret_cast<const unsigned char*>(read->seed().data()) - storage;
  read->~SeedRead();
  EXPECT_TRUE(std::all_of(storage + at, storage + at + 32, [](unsigned char b) { return b == 0; }));
}

TEST(Keystore, StoreAndDeleteHelpers) {
  MemoryKeyring keyring;
  EXPECT_TRUE(store_seal_seed(keyring, "app.veskar.pades-signing-key", "default", "-----BEGIN PRIVATE KEY-----"));
  EXPECT_EQ(keyring.get("app.veskar.pades-signing-key", "default"), "-----BEGIN PRIVATE KEY-----");
  keyring.keeps = MemoryKeyring::Keeps::Empty;
  EXPECT_FALSE(store_seal_seed(keyring, kService, kAccount, kStoredHex));

  EXPECT_TRUE(delete_keychain_entry(keyring, kService, kAccount));
  EXPECT_TRUE(delete_keychain_entry(keyring, kService, kAccount)) << "a missing item counts as removed";
  EXPECT_FALSE(keyring.get(kService, kAccount).has_value());
  keyring.open_error = KeyringError{KeyringAnswer::NoBus, "no socket"};
  EXPECT_FALSE(delete_keychain_entry(keyring, kService, kAccount));
  EXPECT_FALSE(store_seal_seed(keyring, kService, kAccount, kStoredHex));
}

TEST(Keystore, ConfigDirFromXdgConfigHomeOrHome) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  const std::optional<std::string> saved_xdg = old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
  const std::optional<std::string> saved_home = old_home ? std::optional<std::string>(old_home) : std::nullopt;
  setenv("HOME", "/home/someone", 1);
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"/xdg/config", "/xdg/config/app.veskar"},
      {"relative/config", "/home/someone/.config/app.veskar"},
      {"", "/home/someone/.config/app.veskar"},
      {std::nullopt, "/home/someone/.config/app.veskar"},
  };
  for (const auto& [xdg, expected] : cases) {
    if (xdg)
      setenv("XDG_CONFIG_HOME", xdg->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    auto dir = app_config_dir();
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(*dir, expected);
  }
  if (saved_xdg)
    setenv("XDG_CONFIG_HOME", saved_xdg->c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  if (saved_home)
    setenv("HOME", saved_home->c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace
}  // namespace veskar
