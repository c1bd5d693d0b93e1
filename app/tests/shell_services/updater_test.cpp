/*
 * Follows an update from the version comparison and the manifest through download, signature check
 * and installation to the restart. A loopback server publishes latest.json and update.bin, a test
 * key signs the file, and the installed program is a small shell script whose output tells which
 * version ran. Some tests call the updater functions directly, others go through the
 * plugin:updater calls, where check answers a number that download_and_install needs. Restarts are
 * run in forked children, because a successful one replaces the process.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>

#include "../support/loopback_https.hpp"
#include "run_tool.hpp"
#include "services_fixture.hpp"
#include "veskar/shell/updater.hpp"

namespace veskar {
namespace {

using testing::args_of;
using testing::base64;
using testing::LoopbackHttps;
using testing::read_file;
using testing::SigningKey;
using testing::write_file;

// Both scripts write one word to the file named by their first argument, so the marker file shows
// which of them was executed.
constexpr const char* kOldProgram = "#!/bin/sh\necho old > \"$1\"\n";
constexpr const char* kNewProgram = "#!/bin/sh\necho new > \"$1\"\n";

// launched_by_restart answers what the program the launcher starts writes
// to |marker| when the page asks "plugin:process|restart" of |s| (whose
// launch passes |marker|), in a child process the restart replaces.
std::string launched_by_restart(testing::Services& s, const std::string& marker) {
  // A marker left by an earlier call would otherwise be read as the result of this one.
  std::filesystem::remove(marker);
  pid_t child = fork();
  if (child == 0) {
    testing::Answer restarted = s.call("plugin:process|restart");
    _exit(restarted.ok() ? 126 : 127);  // reached only when nothing was executed
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  // Status 0 can only come from the script, since the child exits with 126 or 127 if the restart
  // returns.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return read_file(marker);
}

// Each test gets its own server, signing key and installed old program, with settings that point
// the updater at that server.
class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    // The program has a folder to itself, so a count of one entry there proves that no staged file
    // was left behind.
    program_dir = server.dir() + "/install";
    std::filesystem::create_directory(program_dir);
    program = program_dir + "/veskar";
    write_file(program, kOldProgram);
    chmod(program.c_str(), 0755);
    settings.endpoint = std::string("https://") + testing::kTestReleaseHost + "/files/latest.json";
    settings.public_key = key.public_key_setting();
    settings.current_version = "5.0.1";
    settings.trust = server.trust();
  }

  // release publishes |bytes| as the release file with |signature| (the
  // .minisig text) in a manifest of |version|, under the URL |path|.
  void release(const std::string& version, const std::string& signature,
               const std::string& path = "/files/update.bin") {
    // This publishes the manifest only; the file it refers to has to be put on the server
    // separately, as signed_release does.
    server.put("latest.json", testing::release_manifest(testing::kTestReleaseHost, version, signature, path));
  }

  std::string signed_release(const std::string& bytes, bool legacy = false) {
    // The file has to be on disk before the next line, because the key signs it by path.
    server.put("update.bin", bytes);
    return key.sign(server.dir() + "/update.bin", legacy);
  }

  // server must stay ahead of key, whose initialiser uses the server's folder.
  LoopbackHttps server;
  SigningKey key{server.dir(), "release"};
  std::string program_dir, program;
  UpdaterSettings settings;
};

TEST(UpdaterVersions, SemanticOrder) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {{"5.0.1", "5.0.1", 0},
               {"5.0.2", "5.0.1", 1},
               {"10.0.0", "9.9.9", 1},
               {"5.0.1-beta", "5.0.1", -1},
               {"5.0.1-beta.2", "5.0.1-beta.10", -1},
               {"5.0.1+build7", "5.0.1", 0},
               {"5.0.1-alpha", "5.0.1-1", 1}};
  for (const Case& c : cases) {
    Result<int> order = compare_versions(c.a, c.b);
    ASSERT_TRUE(order.ok()) << c.a;
    // The result is reduced to its sign, so compare_versions may return any positive or negative
    // number.
    EXPECT_EQ(*order > 0 ? 1 : *order < 0 ? -1 : 0, c.order) << c.a << " vs " << c.b;
  }
  for (const char* bad : {"", "5", "5.0", "v5.0.1", "5.0.01", "5.0.1-", "5.0.1.2", "5.0.x"})
    EXPECT_EQ(compare_versions(bad, "5.0.1").error(), std::string("invalid version: ") + bad);
}

// The manifest comes from the network: every malformed one is refused with
// a sentence, before any download, and members it does not know are skipped.
TEST(UpdaterManifest, MalformedManifestsAreRefusedWithTheirReason) {
  // One member without the surrounding braces, so cases can place it beside others or repeat it to
  // make a duplicate.
  const std::string good_release = R"("linux-x86_64": {"url": "https://r.example/u.bin", "signature": "s"})";
  struct Case {
    std::string body;
    std::string refusal;  // empty: an offer of 5.0.2
  };
  const Case cases[] = {
      {R"({"version": "5.0.2", "platforms": {)" + good_release + "}}", ""},
      {R"({"version": "5.0.2", "channel": "beta", "platforms": {"other": 1, )" + good_release + "}}", ""},
      {R"({"version": "5.0.0"})", ""},  // not newer: nothing else is read for an offer
      {"[]", "invalid type: sequence"},
      {R"(["5.0.2"])", "invalid type: sequence"},
      {R"({"version": 5})", "invalid type: integer `5`"},
      {R"({"platforms": {}})", "missing `version`"},
      {R"({"version": "5.x"})", "invalid version: 5.x"},
      {R"({"version": "5.0.2"})", "missing `platforms`"},
      {R"({"version": "5.0.2", "platforms": []})", "invalid type: sequence"},
      {R"({"version": "5.0.2", "platforms": {}})", "no release for linux-x86_64"},
      {R"({"version": "5.0.2", "platforms": {"linux-x86_64": {"url": "https://r.example/u.bin"}}})",
       "missing `signature`"},
      {R"({"version": "5.0.2", "platforms": {"linux-x86_64": {"signature": "s"}}})", "missing `url`"},
      {R"({"version": "5.0.2", "platforms": {"linux-x86_64": {"url": 1, "signature": "s"}}})",
       "invalid type: integer `1`"},
      {R"({"version": "5.0.2", "platforms": {)" + good_release + ", " + good_release + "}}", "duplicate field"},
      {R"({"version": "5.0.2", "platforms": {)" + good_release + "}} x", "trailing"},
      {R"({"version": "5.0.2", "platforms": {)" + good_release, "EOF"},
  };
  for (const Case& c : cases) {
    Result<std::optional<UpdateOffer>> read = read_release_manifest(c.body, "5.0.1");
    if (c.refusal.empty()) {
      ASSERT_TRUE(read.ok()) << c.body << ": " << read.error();
      // The 5.0.0 case is read without error but holds no offer, so there is nothing more to
      // compare.
      if (read->has_value()) {
        EXPECT_EQ((*read)->version, "5.0.2");
        EXPECT_EQ((*read)->url, "https://r.example/u.bin");
      }
      continue;
    }
    ASSERT_FALSE(read.ok()) << c.body;
    EXPECT_EQ(read.error().rfind("invalid release manifest: ", 0), 0u) << read.error();
    // Only part of the reason is compared, which leaves its position text, if there is any, out of
    // the check.
    EXPECT_NE(read.error().find(c.refusal), std::string::npos) << c.body << " gave: " << read.error();
  }
}

TEST_F(Updater, ANewerVersionIsOfferedWithItsNotesAndEqualOrOlderGivesNone) {
  // One signature serves every manifest below, because checking for an update neither downloads
  // the file nor verifies it.
  std::string sig = signed_release("new");
  for (const char* version : {"5.0.2", "5.1.0", "10.0.0"}) {
    release(version, sig);
    Result<std::optional<UpdateOffer>> offer = check_for_update(settings);
    ASSERT_TRUE(offer.ok()) << offer.error();
    ASSERT_TRUE(offer->has_value()) << version;
    EXPECT_EQ((*offer)->version, version);
    EXPECT_EQ((*offer)->notes, "Faster redaction.\nFixes.");
  }
  // 5.0.1-rc.1 counts as older than the running 5.0.1, being a pre-release of it.
  for (const char* version : {"5.0.1", "5.0.0", "4.99.99", "5.0.1-rc.1"}) {
    release(version, sig);
    Result<std::optional<UpdateOffer>> offer = check_for_update(settings);
    ASSERT_TRUE(offer.ok()) << offer.error();
    EXPECT_FALSE(offer->has_value()) << version;
  }
  // Column 30 is the closing quote of the second "version" key: the first pair with its comma ends
  // at column 20, and the second key spans 22 to 30.
  server.put("latest.json", R"({"version": "5.0.2", "version": "5.0.3", "platforms": {}})");
  EXPECT_EQ(check_for_update(settings).error(),
            "invalid release manifest: duplicate field `version` at line 1 column 30");
  // That is 1048577 spaces, one more than the bound. The answer names the size and not bad JSON,
  // so the limit applies before parsing.
  server.put("latest.json", std::string((1 << 20) + 1, ' '));
  EXPECT_EQ(check_for_update(settings).error(), "response body exceeds 1048576 bytes");
}

TEST_F(Updater, ProgressStartsWithTheLengthAndItsChunksSumToTheSize) {
  std::string bytes(300000, '\0');
  // As 7 is odd, i * 7 cut to one byte passes through all 256 values before repeating, so the data
  // includes NUL and high bytes.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::string sig = signed_release(bytes);
  for (const char* path : {"/files/update.bin", "/nolength/update.bin"}) {
    // The second path serves the same file without a length, and Started must then carry an empty
    // object instead of a guess.
    bool with_length = std::string(path).rfind("/files", 0) == 0;
    release("5.1.0", sig, path);
    Result<std::optional<UpdateOffer>> offer = check_for_update(settings);
    ASSERT_TRUE(offer.ok() && offer->has_value());
    std::vector<OrderedJson> events;
    Result<std::string> got = download_update(**offer, settings, [&](const OrderedJson& e) { events.push_back(e); });
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, bytes);
    // Started, at least one Progress and Finished. This is an ASSERT because front() and back()
    // below need a non-empty list.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    if (with_length)
      EXPECT_EQ(events.front()["data"], OrderedJson({{"contentLength", bytes.size()}}));
    else
      EXPECT_EQ(events.front()["data"], OrderedJson::object());
    uint64_t sum = 0;
    // Skips the first and last events, which are Started and Finished, so just the chunk lengths
    // are summed.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["event"], "Progress");
      sum += events[i]["data"]["chunkLength"].get<uint64_t>();
    }
    EXPECT_EQ(sum, bytes.size());
    EXPECT_EQ(events.back()["event"], "Finished");
  }
}

TEST_F(Updater, LegacyAndPrehashedSignaturesBothVerify) {
  Result<MinisignPublicKey> pk = read_minisign_public_key(settings.public_key);
  ASSERT_TRUE(pk.ok()) << pk.error();
  std::string file = server.dir() + "/payload";
  write_file(file, "release bytes");
  for (bool legacy : {false, true}) {
    std::string sig = key.sign(file, legacy);
    // The second line of a signature is Base64 that begins with the algorithm's two letters. "Ed"
    // is 0x45 0x64, whose first six-bit groups are 17 and 22, giving R and W; "ED" is 0x45 0x44,
    // giving 17 and 20, R and U.
    EXPECT_EQ(sig.substr(sig.find('\n') + 1, 2), legacy ? "RW" : "RU");  // "Ed" or "ED" in Base64
    EXPECT_TRUE(verify_minisign("release bytes", sig, *pk).ok()) << legacy;
    EXPECT_EQ(verify_minisign("release bytes!", sig, *pk).error(), "the update's signature does not verify");
  }
}

TEST_F(Updater, EveryBadReleaseIsRefusedAndTheProgramIsLeftByteIdentical) {
  SigningKey other(server.dir(), "other");
  // A working new program, so a bad release that did get installed would show up as "new" after
  // the restart.
  std::string good = "#!/bin/sh\necho new > \"$1\"\n";
  struct Case {
    const char* name;
    // Run just before each check, since all the cases overwrite the same latest.json and
    // update.bin.
    std::function<void()> publish;
    std::string error;
  };
  std::vector<Case> cases = {
      {"another key",
       [&] {
         server.put("update.bin", good);
         release("5.1.0", other.sign(server.dir() + "/update.bin"));
       },
       "the update is signed with another key"},
      {"altered trusted comment",
       [&] {
         std::string sig = signed_release(good);
         // Searching from the newline skips the "untrusted comment: " on the first line, and the +
         // 1 steps over that newline. The signature over the file stays intact, so only the
         // comment's own check can fail.
         size_t at = sig.find("\ntrusted comment: ") + 1;
         sig.replace(at, std::string("trusted comment: veskar 5.1.0").size(), "trusted comment: veskar 9.9.9");
         release("5.1.0", sig);
       },
       "the update's trusted comment does not verify"},
      {"flipped byte",
       [&] {
         std::string sig = signed_release(good);
         std::string flipped = good;
         // Turns the n of /bin into an o. The signature was made over the unflipped bytes, and the
         // altered file replaces them on the server afterwards.
         flipped[5] ^= 1;
         server.put("update.bin", flipped);
         release("5.1.0", sig);
       },
       "the update's signature does not verify"},
      {"truncated download", [&] { release("5.1.0", signed_release(good), "/truncated/update.bin"); },
       "http request failed: "},
      {"http URL",
       [&] {
         std::string sig = signed_release(good);
         release("5.1.0", sig);
         std::string manifest = read_file(server.dir() + "/latest.json");
         manifest.replace(manifest.find("https://releases"), 8, "http://");
         server.put("latest.json", manifest);
       },
       "the update URL must use HTTPS: http://releases.veskar.test/files/update.bin"},
  };
  std::string marker = server.dir() + "/marker";
  ShellServiceSettings service_settings;
  service_settings.updater = settings;
  // The second argument is the marker path, which the script receives as $1.
  service_settings.launch = ProgramLaunch{program, {program, marker}};
  testing::Services s(service_settings);
  for (Case& c : cases) {
    c.publish();
    testing::Answer checked = s.call("plugin:updater|check");
    ASSERT_TRUE(checked.ok()) << c.name << ": " << checked.error();
    ASSERT_EQ(checked.json()["version"], "5.1.0");
    testing::Answer installed = s.call("plugin:updater|download_and_install",
                                       args_of(("{\"rid\": " + checked.json()["rid"].dump() + "}").c_str()));
    // Compares the beginning only, because "http request failed: " is followed by details of the
    // transfer.
    EXPECT_EQ(installed.error().substr(0, c.error.size()), c.error) << c.name << ": " << installed.error();
    EXPECT_EQ(read_file(program), kOldProgram) << c.name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program_dir), {}), 1) << c.name;
    // Beyond the unchanged bytes, this shows that the old program can still be started after the
    // refused update.
    EXPECT_EQ(launched_by_restart(s, marker), "old\n") << c.name;
  }
}

TEST_F(Updater, NoNewerReleaseAndNoServerOfferNothingToInstall) {
  ShellServiceSettings service_settings;
  service_settings.updater = settings;
  service_settings.launch.path = program;
  std::string sig = signed_release(kNewProgram);
  for (const char* version : {"5.0.1", "5.0.0", "5.0.1-rc.1"}) {
    release(version, sig);
    testing::Services s(service_settings);
    testing::Answer checked = s.call("plugin:updater|check");
    ASSERT_TRUE(checked.ok()) << version << ": " << checked.error();
    // No offer is a successful answer holding JSON null, not an error.
    EXPECT_TRUE(checked.json().is_null()) << version << ": " << checked.json().dump();
  }
  // A handle no check answered installs nothing.
  testing::Services s(service_settings);
  EXPECT_EQ(s.call("plugin:updater|download_and_install", args_of(R"({"rid": 1})")).error(), "unknown update 1");

  // The release host resolves to a loopback port where nothing listens.
  int closed = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(closed, 0);
  // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads it
  // back. Since listen is never called, connections are refused, and keeping the socket open until
  // after the check stops another process from taking the port.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(getsockname(closed, reinterpret_cast<sockaddr*>(&at), &length), 0);
  std::string port = std::to_string(ntohs(at.sin_port));
  service_settings.updater.trust.connect_to = {std::string(testing::kTestReleaseHost) + ":443:127.0.0.1:" + port};
  testing::Services unreachable(service_settings);
  testing::Answer checked = unreachable.call("plugin:updater|check");
  close(closed);
  std::string refused = checked.error();
  // The elapsed time in the middle of the message varies, so its beginning and end are compared
  // separately.
  EXPECT_EQ(refused.rfind("http request failed: Failed to connect to 127.0.0.1 port " + port + " after ", 0), 0u)
      << refused;
  EXPECT_TRUE(refused.ends_with(": Couldn't connect to server")) << refused;
  EXPECT_EQ(read_file(program), kOldProgram);
}

TEST_F(Updater, AGoodUpdateReplacesTheProgramAndRestartExecutesTheNewFile) {
  ShellServiceSettings service_settings;
  service_settings.updater = settings;
  service_settings.launch.path = program;
  testing::Services s(service_settings);
  // The argument is evaluated first, so update.bin is in place and signed before the manifest that
  // names it is published.
  release("5.1.0", signed_release(kNewProgram));
  testing::Answer checked = s.call("plugin:updater|check");
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_EQ(checked.json()["body"], "Faster redaction.\nFixes.");
  EXPECT_EQ(checked.json()["currentVersion"], "5.0.1");
  testing::Answer installed = s.call("plugin:updater|download_and_install",
                                     args_of(("{\"rid\": " + checked.json()["rid"].dump() + "}").c_str()));
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(read_file(program), kNewProgram);
  struct stat st {};
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  // The new file must keep the old one's mode, or it could not be executed. The mask drops the
  // file type bits and keeps permissions and the special bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program_dir), {}), 1);  // nothing staged is left

  // Restart as the window asks it: the recorded path, now the new program.
  std::string marker = server.dir() + "/marker";
  // The Services above was made with a launch that has no arguments, so a new one is needed to
  // pass the marker.
  service_settings.launch = ProgramLaunch{program, {program, marker}};
  testing::Services restarting(service_settings);
  EXPECT_EQ(launched_by_restart(restarting, marker), "new\n");

  // The clean-up runs before the new program is executed.
  std::string cleaned = server.dir() + "/cleaned";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ProgramLaunch launch{program, {program, marker}};
    // restart_program returns only when it fails, so the child's exit codes below again mean that
    // nothing was executed.
    Status failed = restart_program(launch, [&] { write_file(cleaned, "yes"); });
    _exit(failed.ok() ? 126 : 127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(cleaned), "yes");
  EXPECT_EQ(read_file(marker), "new\n");
}

TEST_F(Updater, AFolderTheUserCannotWriteFailsTheInstall) {
  ASSERT_EQ(chmod(program_dir.c_str(), 0555), 0);
  // The server's folder is created by mkdtemp with access for its owner only. Opening it lets the
  // other user reach the install folder, so the failure comes from writing there and not from the
  // path.
  ASSERT_EQ(chmod(server.dir().c_str(), 0755), 0);
  // As a user without the right to write there (root is made an ordinary user first).
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because after giving up root the process may no longer change
    // it. Exit code 2 sets a failed switch apart from a wrong result, and the child takes the
    // switch because it cannot be undone.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    Status installed = install_update(kNewProgram, program);
    bool expected =
        !installed.ok() &&
        installed.error().rfind("the update cannot be installed: cannot write in " + program_dir + ": ", 0) == 0;
    // _exit ends the child at once; returning would let it run on through the tests and destroy
    // the fixture, deleting the folder the parent still uses.
    _exit(expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(program), kOldProgram);
  // Write access is given back so that the server's destructor can delete the program when the
  // tests do not run as root.
  chmod(program_dir.c_str(), 0755);
}

}  // namespace
}  // namespace veskar
