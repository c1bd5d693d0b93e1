// The signing keys against a real keyring (gnome-keyring-daemon on a private
// session bus, started by with_keyring.sh): the uninstall switch of the
// program, the remove_signing_keys command, and a signing identity and
// version-1 seal key kept there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_tool.hpp"
#include "test_pki.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/keystore.hpp"
#include "veskar/shell/app_commands.hpp"
#include "veskar/sign/signing_keys.hpp"

namespace veskar {
namespace {

// Checks how signing keys are kept in, and removed from, a real keyring that the tests share.
// store_all fills three entries and present counts those left; between the two, a test runs the
// removal, either in the program as a child process or through the command router in this process.
// Entries outlive the test that stored them, so the tests that count on stored entries fill them
// first. Another test takes an imported identity and a seal key through loading and removal,
// together with the files beside them.
struct Item {
  std::string_view service, account;
};
// Service and account together name an entry: the first two share a service, the first and third
// share an account, so neither part alone tells the three apart.
constexpr Item kItems[] = {{seal_v2::kKeychainService, seal_v2::kKeychainV1Account},
                           {seal_v2::kKeychainService, seal_v2::kKeychainSealAccount},
                           {seal_v2::kPadesKeychainService, seal_v2::kKeychainV1Account}};

// A failed ASSERT returns from this function only, and the calling test runs on.
void store_all() {
  for (const Item& item : kItems)
    ASSERT_TRUE(store_seal_seed(system_keyring(), item.service, item.account, std::string(64, 'a')));
}

// present counts the three items that are in the keyring.
int present() {
  int count = 0;
  for (const Item& item : kItems) {
    auto entry = system_keyring().open(item.service, item.account);
    EXPECT_TRUE(entry.ok());
    // An entry that cannot be opened or read fails the test and is not counted, so a broken
    // keyring cannot pass for an emptied one.
    if (!entry.ok()) continue;
    auto value = (*entry)->read();
    EXPECT_TRUE(value.ok());
    if (value.ok() && value->state != KeyringValue::State::Absent) ++count;
  }
  return count;
}

testing::ToolRun run_without_display(std::vector<std::string> args) {
  // env takes both display variables out of the child's environment only; this process keeps its
  // own.
  std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", VESKAR_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = testing::run_tool(argv);
  EXPECT_TRUE(run.ok()) << run.error();
  // A tool that could not be run has already failed the test above; the default result spares the
  // caller from reading a missing value.
  return run.ok() ? *run : testing::ToolRun{};
}

std::string remove_signing_keys_answer() {
  CommandRouter router;
  add_app_commands(router, system_keyring());
  std::string answer;
  // The answer is returned right after dispatch, so the handler must have run by then. If it has
  // not, the string is still empty and the comparisons in the tests fail.
  EXPECT_TRUE(router.dispatch("remove_signing_keys", {}, [&](CommandAnswer a) {
    answer = std::holds_alternative<OrderedJson>(a) ? std::get<OrderedJson>(a).dump() : "not JSON";
  }));
  return answer;
}

TEST(UninstallSwitch, DeletesTheThreeItemsAndExits0WithoutAWindow) {
  store_all();
  // Without this check, a store that failed would make the later count of 0 look like a successful
  // removal.
  ASSERT_EQ(present(), 3);
  // Anywhere among the arguments; no display is needed.
  testing::ToolRun run = run_without_display({"/tmp/some.pdf", "--veskar-uninstall-purge-keystore", "--other"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(present(), 0);
  // Nothing to delete is no failure.
  EXPECT_EQ(run_without_display({"--veskar-uninstall-purge-keystore"}).exit_code, 0);
}

TEST(UninstallSwitch, AnyOtherFormIsIgnoredAndTheProgramStarts) {
  store_all();
  // Near misses of the switch: other case, an added value, one letter short, a trailing space and
  // a single dash. Only the exact text may purge.
  for (const char* other :
       {"--VESKAR-UNINSTALL-PURGE-KEYSTORE", "--veskar-uninstall-purge-keystore=1", "--veskar-uninstall-purge-keystor",
        "--veskar-uninstall-purge-keystore ", "-veskar-uninstall-purge-keystore"}) {
    testing::ToolRun run = run_without_display({other});
    // Started normally: it goes on to open its window and finds no display.
    EXPECT_EQ(run.exit_code, 1) << other;
    EXPECT_EQ(run.err, "veskar: cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are unset)\n") << other;
  }
  // Counted once after all five runs: a purge by any one of them would leave fewer than three.
  EXPECT_EQ(present(), 3);
}

TEST(RemoveSigningKeys, AnswersBothRemovedWhetherOrNotTheItemsExisted) {
  store_all();
  EXPECT_EQ(remove_signing_keys_answer(), R"({"seal_key_removed":true,"pades_key_removed":true,"files_removed":true})");
  EXPECT_EQ(present(), 0);
  // The keyring is empty by now, so true means that the item is not there afterwards, not that one
  // was deleted.
  EXPECT_EQ(remove_signing_keys_answer(), R"({"seal_key_removed":true,"pades_key_removed":true,"files_removed":true})");
}

TEST(SigningKeysInKeyring, ImportedIdentityAndSealKeyLiveThereUntilEverythingIsRemoved) {
  // The program's own place: the configuration folder of the private home.
  SigningKeyPlace place = system_signing_key_place();
  ASSERT_TRUE(place.config_dir.ok()) << place.config_dir.error();
  const std::string dir = *place.config_dir;
  testing::PkeyPtr key = testing::make_key(testing::KeyKind::P384);
  testing::X509Ptr cert = testing::make_self_signed(key.get(), testing::CertSpec{.common_name = "Keyring Signer"});
  std::string key_text = testing::pem_private_key(key.get());
  auto imported = import_signing_certificate(place, testing::pem_certificate(cert.get()), key_text);
  ASSERT_TRUE(imported.ok()) << imported.error();
  auto identity = load_signing_identity(place);
  ASSERT_TRUE(identity.ok()) << identity.error();
  EXPECT_EQ(identity->key_algorithm, CertificateKeyAlgorithm::EcdsaP384);
  // EVP_PKEY_eq gives 1 for equal keys but negative values for keys it cannot compare, so a plain
  // truth test would let those pass.
  EXPECT_EQ(EVP_PKEY_eq(identity->key.get(), key.get()), 1);

  auto seal_key = load_or_create_signing_key(place);
  ASSERT_TRUE(seal_key.ok()) << seal_key.error();
  auto again = load_or_create_signing_key(place);
  ASSERT_TRUE(again.ok()) << again.error();
  // Equal public keys show that the second call loaded the stored key instead of creating another.
  EXPECT_EQ(again->public_key(), seal_key->public_key());

  // Key files an older install left beside the chain.
  const std::string files[] = {dir + "/" + std::string(kCertChainFile), dir + "/" + std::string(kOlderSigningKeyFile),
                               dir + "/" + std::string(kOlderSealKeyFile)};
  // Only the two older names are written; files[0], the chain file, stays as the import left it.
  for (const std::string& older : {files[1], files[2]}) {
    std::FILE* f = std::fopen(older.c_str(), "w");
    ASSERT_NE(f, nullptr) << older;
    std::fputs("older key", f);
    std::fclose(f);
  }

  EXPECT_EQ(remove_signing_keys_answer(), R"({"seal_key_removed":true,"pades_key_removed":true,"files_removed":true})");
  for (const std::string& file : files) EXPECT_NE(access(file.c_str(), F_OK), 0) << file << " is still there";
  EXPECT_EQ(present(), 0);
  // The two lookups treat a missing identity differently: loading one fails with a fixed sentence,
  // while asking for the remembered one succeeds with an empty optional.
  auto gone = load_signing_identity(place);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), kNoCertificateSentence);
  auto remembered = remembered_signing_identity(place);
  ASSERT_TRUE(remembered.ok()) << remembered.error();
  EXPECT_FALSE(remembered->has_value());

  // A chain file that cannot be deleted is said, the keyring's items are removed all the same.
  store_all();
  // A folder takes the chain file's place, and the entry inside keeps it from being removed even
  // by a call that deletes empty folders.
  ASSERT_EQ(mkdir(files[0].c_str(), 0700), 0);
  ASSERT_EQ(mkdir((files[0] + "/inside").c_str(), 0700), 0);
  EXPECT_EQ(remove_signing_keys_answer(),
            R"({"seal_key_removed":true,"pades_key_removed":true,"files_removed":false})");
  EXPECT_EQ(present(), 0);
  // The inner folder goes first, as rmdir refuses one that is not empty.
  rmdir((files[0] + "/inside").c_str());
  rmdir(files[0].c_str());
}

TEST(RemoveSigningKeysDeathTest, AnswersBothFalseWithoutASecretService) {
  // The threadsafe style starts the test binary anew for the child instead of only forking, so the
  // child inherits no open bus connection. The address is set inside the child and leaves this
  // process alone. The answer travels over stderr because that is the stream EXPECT_EXIT matches.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process whose session bus does not exist.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/veskar-no-bus", 1);
        std::string answer = remove_signing_keys_answer();
        std::fprintf(stderr, "answer %s\n", answer.c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      ::testing::HasSubstr(R"(answer {"seal_key_removed":false,"pades_key_removed":false,"files_removed":true})"));
}

}  // namespace
}  // namespace veskar
