// The seal key store against a real keyring: gnome-keyring-daemon on a
// private session bus, started by with_keyring.sh, with HOME and the XDG
// folders in a private temporary directory. The program also runs as its own
// child ("--load-seal-key") so that several processes can use the key at once
// and one can see a bus address that points nowhere.
#include <fcntl.h>
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "veskar/base/private_fs.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/keystore.hpp"

extern char** environ;

namespace veskar {
namespace {

// Both tests and child runs look the item up under this service and account pair, which the tests
// share through the fixture's cleanup.
const std::string kService(seal_v2::kKeychainService);
const std::string kAccount(seal_v2::kKeychainSealAccount);
// Set once by main before any test runs; LoadingChild gives it to posix_spawn as the path and as
// argv[0].
std::string g_program;

// A child run of this program with "--load-seal-key"; it prints
// "ok {key id}" or "error {kind} {message}".
class LoadingChild {
 public:
  // The constructor returns as soon as the child is started, so two objects built one after the
  // other run side by side. Call finish once on each: it drains the pipe, closes it and reaps the
  // process.
  explicit LoadingChild(const std::vector<std::string>& env_overrides = {}) {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of spawned programs; only the copy that adddup2 puts on
    // the child's stdout survives the exec.
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      bool replaced = false;
      // Names are compared up to the "=", so an inherited DBUS_SESSION_BUS_ADDRESS is dropped when
      // an override sets that name. Without this the child would get the variable twice.
      for (const std::string& o : env_overrides)
        replaced |= entry.substr(0, entry.find('=')) == o.substr(0, o.find('='));
      if (!replaced) env.emplace_back(entry);
    }
    env.insert(env.end(), env_overrides.begin(), env_overrides.end());
    std::vector<char*> envp;
    // The pointers refer to the strings in env, so env must not change or go away before
    // posix_spawn has returned.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string flag = "--load-seal-key";
    char* argv[] = {g_program.data(), flag.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    EXPECT_EQ(posix_spawn(&pid_, g_program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // End of file arrives only when every write end is closed, so finish would block forever if
    // the parent kept this one open.
    close(out[1]);
    out_ = out[0];
  }

  // finish returns what the child printed, once it has exited.
  std::string finish() {
    std::string text;
    char buf[512];
    // The loop reads until end of file and retries a read that a signal interrupted. Draining the
    // pipe before waitpid means a child cannot hang on a full pipe while the parent waits for it.
    for (ssize_t n; (n = read(out_, buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      text.append(buf, size_t(n));
    }
    close(out_);
    int status = 0;
    waitpid(pid_, &status, 0);
    // A key that cannot be loaded still exits with 0, so another status or a signal means that the
    // child itself broke down.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// stored_value returns what the keyring holds for the seal seed.
KeyringValue stored_value() {
  auto entry = system_keyring().open(kService, kAccount);
  EXPECT_TRUE(entry.ok()) << (entry.ok() ? "" : entry.error().detail);
  // A failed open or read marks the test as failed but lets it go on with a default value.
  if (!entry) return {};
  auto value = (*entry)->read();
  EXPECT_TRUE(value.ok()) << (value.ok() ? "" : value.error().detail);
  return value.ok() ? std::move(value).value() : KeyringValue{};
}

// Puts a value under the seal key's entry without going through the key store's own create path. A
// fatal failure here returns from this helper only; the calling test goes on, marked as failed.
void write_value(std::string_view value) {
  auto entry = system_keyring().open(kService, kAccount);
  ASSERT_TRUE(entry.ok()) << entry.error().detail;
  auto written = (*entry)->write(value);
  ASSERT_TRUE(written.ok()) << written.error().detail;
}

class KeystoreSession : public ::testing::Test {
 protected:
  // Deleting before as well as after means that an item left by an interrupted run cannot reach a
  // test. When this assertion fails, gtest skips the test body.
  void SetUp() override { ASSERT_TRUE(delete_keychain_entry(system_keyring(), kService, kAccount)); }
  void TearDown() override { EXPECT_TRUE(delete_keychain_entry(system_keyring(), kService, kAccount)); }
};

TEST_F(KeystoreSession, FirstUseStoresTheSeedAndLaterCallsFindIt) {
  EXPECT_EQ(stored_value().state, KeyringValue::State::Absent);
  auto first = load_or_create_seal_key();
  ASSERT_TRUE(first.ok()) << first.error().message;
  const std::string key_id = seal_key_id_hex(*first);

  const KeyringValue stored = stored_value();
  ASSERT_EQ(stored.state, KeyringValue::State::Found);
  // 64 lower-case hex digits are 32 bytes of seed.
  ASSERT_EQ(stored.text.size(), 64u);
  for (char c : stored.text) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << stored.text.view();

  auto second = load_or_create_seal_key();
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(seal_key_id_hex(*second), key_id);

  // The same seed in upper case is the same key.
  std::string upper(stored.text.view());
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // This replaces the stored text, so the third load has to parse upper case, and the last check
  // shows that the loader did not write its own lower-case form back.
  write_value(upper);
  auto third = load_or_create_seal_key();
  ASSERT_TRUE(third.ok()) << third.error().message;
  EXPECT_EQ(seal_key_id_hex(*third), key_id);
  EXPECT_EQ(stored_value().text.view(), upper) << "a readable seed is never rewritten";
}

TEST_F(KeystoreSession, AnUnreadableValueIsReportedAndLeftUnchanged) {
  // 63 valid hex digits, one short of a full seed, so the length alone makes the value unreadable.
  const std::string damaged(63, 'a');
  write_value(damaged);
  auto keys = load_or_create_seal_key();
  ASSERT_FALSE(keys.ok());
  EXPECT_EQ(keys.error().kind, SealKeyErrorKind::Unreadable);
  EXPECT_EQ(keys.error().message, "the stored seal key is unreadable; it was left unchanged");
  const KeyringValue after = stored_value();
  EXPECT_EQ(after.state, KeyringValue::State::Found);
  EXPECT_EQ(after.text.view(), damaged);
}

TEST_F(KeystoreSession, TwoItemsAreUnreadableAndDeletingRemovesBoth) {
  write_value(std::string(64, 'b'));
  // A second item with the same attributes, in the session collection.
  GError* error = nullptr;
  SecretService* service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  // The table has no destroy functions, because its keys and values are borrowed: literals and the
  // file's constants, which outlive it.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(kService.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(kAccount.c_str()));
  SecretValue* value = secret_value_new(std::string(64, 'c').c_str(), 64, "text/plain");
  const gboolean stored = secret_service_store_sync(service, nullptr, attributes, SECRET_COLLECTION_SESSION,
                                                    "second seal seed", value, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  // Asserted after the three unrefs, since a fatal failure returns at once and would skip them.
  ASSERT_TRUE(stored) << (error != nullptr ? error->message : "");

  EXPECT_EQ(stored_value().state, KeyringValue::State::Several);
  auto keys = load_or_create_seal_key();
  ASSERT_FALSE(keys.ok());
  EXPECT_EQ(keys.error().kind, SealKeyErrorKind::Unreadable);
  EXPECT_EQ(stored_value().state, KeyringValue::State::Several) << "neither item was replaced";

  // Removing just one of the two items would leave the state at Found, so Absent proves that both
  // are gone.
  EXPECT_TRUE(delete_keychain_entry(system_keyring(), kService, kAccount));
  EXPECT_EQ(stored_value().state, KeyringValue::State::Absent);
}

// Both children start before either is waited for, so they can meet in the create path.
TEST_F(KeystoreSession, TwoProcessesAtFirstUseMakeOneItem) {
  LoadingChild first;
  LoadingChild second;
  const std::string a = first.finish();
  const std::string b = second.finish();
  // Checked before the comparison, because two equal error lines would also match each other.
  ASSERT_EQ(a.rfind("ok ", 0), 0u) << a;
  EXPECT_EQ(a, b);

  auto read = read_seal_seed(system_keyring(), kAccount, "who", "consequence");
  ASSERT_TRUE(read.ok()) << read.error().message;
  ASSERT_EQ(read->state(), SeedRead::State::Found) << "exactly one item holds the seed";
  // Deriving the id again from the stored seed ties the printed id to what the keyring kept, not
  // just to a key both children held in memory.
  auto keys = derive_seal_keys(read->seed());
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(a, "ok " + seal_key_id_hex(*keys));
}

// A plain TEST, since the child never reaches the keyring and there is no item to clear. The path
// lies in a fresh directory, so no bus listens there.
TEST(KeystoreNoBus, ABusAddressPointingNowhereIsKindTwo) {
  auto dir = make_work_dir("keystore-nobus-");
  ASSERT_TRUE(dir.ok());
  LoadingChild child({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir->file("nowhere")});
  const std::string out = child.finish();
  // Only the start is compared; what follows the bracket is detail that may vary.
  EXPECT_EQ(out.rfind("error 2 open keyring entry: no keyring service is available (", 0), 0u) << out;
}

// Returns 0 for both outcomes, because the parent judges by the printed line, whose number is the
// error kind's integer value.
int load_and_print() {
  auto keys = load_or_create_seal_key();
  if (keys) {
    std::printf("ok %s\n", seal_key_id_hex(*keys).c_str());
  } else {
    std::printf("error %d %s\n", static_cast<int>(keys.error().kind), keys.error().message.c_str());
  }
  return 0;
}

}  // namespace
}  // namespace veskar

int main(int argc, char** argv) {
  // Stays in use if readlink fails; the link names this same program in the child too.
  veskar::g_program = "/proc/self/exe";
  char resolved[4096];
  // readlink adds no terminator, so the path is taken by its returned length.
  if (const ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1); n > 0) {
    veskar::g_program.assign(resolved, size_t(n));
  }
  // Handled before gtest starts, so the child's output is the one line that the parent compares.
  if (argc == 2 && std::string_view(argv[1]) == "--load-seal-key") return veskar::load_and_print();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
