// The shell's updater: reads the release manifest from the release host,
// offers a release only when its version sorts above the running one,
// downloads it within a bound, verifies its minisign signature against the
// compiled-in key before anything is written, and installs it by staging the
// new executable beside the program's file and renaming it over it. Restart
// runs the exit clean-up and executes the program path recorded at start-up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/base/semver.hpp"  // compare_versions: the order of releases
#include "veskar/shell/http_client.hpp"

namespace veskar {

// MinisignPublicKey: the key id and Ed25519 key of a minisign public key.
struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// read_minisign_public_key reads |base64_text|, the Base64 of a minisign
// .pub file (an untrusted comment line, then the key line), as the updater's
// setting carries it. Failure: "invalid update public key: {why}".
Result<MinisignPublicKey> read_minisign_public_key(std::string_view base64_text);

// verify_minisign accepts |data| when |signature| (the text of a .minisig
// file) is a legacy ("Ed") or prehashed ("ED", BLAKE2b-512) signature of it
// under |key| and its global signature covers the trusted comment.
// Failures: "invalid update signature: {why}", "the update is signed with
// another key", "the update's signature does not verify", "the update's
// trusted comment does not verify".
Status verify_minisign(std::string_view data, std::string_view signature, const MinisignPublicKey& key);

inline constexpr std::string_view kUpdateTarget = "linux-x86_64";

struct UpdaterSettings {
  std::string endpoint;         // "https://{release host}/stable/latest.json"
  std::string public_key;       // Base64 of the minisign .pub text
  std::string current_version;  // the running program's
  size_t max_manifest = size_t(1) << 20;
  size_t max_download = size_t(512) << 20;
  HttpTrust trust;
};

// program_updater_settings: the compiled-in endpoint and key, against the
// running version "5.0.1".
UpdaterSettings program_updater_settings();

// UpdateOffer: a release newer than the running program. |signature| is
// the Base64 of the release file's .minisig text, as the manifest gives it.
struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// check_for_update reads the release manifest ({version, notes, pub_date,
// platforms: {"linux-x86_64": {url, signature}}}, at most max_manifest bytes,
// by the strict JSON reader) and returns the offer, or none when the
// manifest's version does not sort above the running one. Failures:
// "the update server answered {status}", "invalid release manifest: {why}"
// and the exchange's own.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings);

// read_release_manifest is check_for_update's reading of the manifest's
// text |body| against the running |current_version|.
Result<std::optional<UpdateOffer>> read_release_manifest(std::string_view body, std::string_view current_version);

// UpdateEvent: {"event": "Started", "data": {"contentLength": N}} (no
// member without a length), then {"event": "Progress", "data":
// {"chunkLength": N}} per chunk, then {"event": "Finished"}.
using UpdateProgress = std::function<void(const OrderedJson& event)>;

// download_update fetches |offer|'s file over HTTPS within max_download
// and returns its bytes only after their signature verified. Failures:
// "the update URL must use HTTPS: {url}", "the update server answered
// {status}", the signature's and the exchange's own.
Result<std::string> download_update(const UpdateOffer& offer, const UpdaterSettings& settings,
                                    const UpdateProgress& progress);

// install_update writes |bytes| to a new file beside |program_path|, with
// the program's permission bits, syncs it and renames it over the program
// (then syncs the folder), so the program file is either the old or the new
// one. Failure: "the update cannot be installed: {why}" (e.g. a folder the
// user cannot write, as in a system-wide install); the program is untouched.
Status install_update(std::string_view bytes, const std::string& program_path);

// ProgramLaunch: how this process was started: the program's path as
// resolved at start-up and its arguments.
struct ProgramLaunch {
  std::string path;
  std::vector<std::string> argv;
};

// record_program_launch notes the running program's path (read from
// /proc/self/exe now, before any update can replace the file) and
// arguments; program_launch returns what was noted.
void record_program_launch(int argc, char** argv);
const ProgramLaunch& program_launch();

// restart_program runs |clean_up| and then replaces the process with
// |launch|'s program (with /proc/self/exe only when that path is gone). It
// returns only when the exec failed: "restart failed: {why}".
Status restart_program(const ProgramLaunch& launch, const std::function<void()>& clean_up);

}  // namespace veskar
