/*
 * Fetches a release manifest, downloads and verifies a newer build, puts it in place of the
 * program file and starts the program again. Control runs from check_for_update, whose offer goes
 * to download_update, to install_update and then restart_program. Only download_update checks the
 * minisign signature, so install_update must be handed the bytes it returned. The launch path and
 * arguments sit in one process-wide record that record_program_launch fills; that has to happen
 * before an install replaces the file, because the restart relies on the path read then.
 */
#include "veskar/shell/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "veskar/base/json_record.hpp"
#include "veskar/config/app_context.hpp"
#include "veskar/config/shell_permissions.hpp"

namespace veskar {
namespace {

// Decodes padded standard Base64 and demands that the whole text is used. No characters are
// ignored, so a space or line break inside the text makes it fail. The buffer is rounded up
// generously: 56 characters give 56 / 4 * 3 + 3 = 45 bytes of room for 42 decoded ones, and the
// resize then cuts it to the real length.
std::optional<std::string> base64_bytes(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium reports success even if it stopped early, so the
  // comparison with the end of the text is what refuses trailing characters.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// lines splits |text| at "\n", dropping a "\r" before it.
std::vector<std::string_view> lines(std::string_view text) {
  // The views point into |text|, whose storage must outlive them. Empty text gives no rows, and a
  // final "\n" adds no empty row: "a\nb\n" gives two.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init answers 1 when the library was already initialised, so only a negative value is a
  // failure. The static keeps the first answer for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string errno_text(int error) { return std::strerror(error); }

bool https_without_credentials(const std::string& url) {
  CURLU* parsed = curl_url();
  // The parser sees a C string and would stop at a NUL, judging a shorter URL than the one held in
  // |url|; such a text is refused first.
  bool ok = parsed != nullptr && url.find('\0') == std::string::npos &&
            curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  char* user = nullptr;
  char* password = nullptr;
  ok = ok && curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && std::string_view(scheme) == "https" &&
       curl_url_get(parsed, CURLUPART_USER, &user, 0) == CURLUE_NO_USER &&
       curl_url_get(parsed, CURLUPART_PASSWORD, &password, 0) == CURLUE_NO_PASSWORD;
  // The && chain can stop at any step. The pointers start as null and libcurl's free functions
  // accept null, so one clean-up serves every outcome.
  curl_free(scheme);
  curl_free(user);
  curl_free(password);
  curl_url_cleanup(parsed);
  return ok;
}

}  // namespace

// The argument is the Base64 of a whole minisign public key file, and the key line inside it is
// Base64 again, hence two decoding steps.
Result<MinisignPublicKey> read_minisign_public_key(std::string_view base64_text) {
  if (!sodium_ready()) return fail("invalid update public key: libsodium cannot be initialised");
  std::optional<std::string> text = base64_bytes(base64_text);
  if (!text) return fail("invalid update public key: not Base64");
  std::vector<std::string_view> rows = lines(*text);
  if (rows.size() < 2 || rows[0].substr(0, kUntrusted.size()) != kUntrusted)
    return fail("invalid update public key: expected a comment line and a key line");
  std::optional<std::string> key = base64_bytes(rows[1]);
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key; the two
  // copies below depend on this size check.
  if (!key || key->size() != 42 || key->substr(0, 2) != "Ed")
    return fail("invalid update public key: the key line is not an Ed25519 minisign key");
  MinisignPublicKey out;
  std::memcpy(out.key_id.data(), key->data() + 2, 8);
  std::memcpy(out.key.data(), key->data() + 10, 32);
  return out;
}

// |signature| is the decoded four-line minisign text, not its Base64 wrapping. Two signatures must
// hold under the same key: one over the data, one over the first signature together with the
// trusted comment.
Status verify_minisign(std::string_view data, std::string_view signature, const MinisignPublicKey& key) {
  if (!sodium_ready()) return fail("invalid update signature: libsodium cannot be initialised");
  std::vector<std::string_view> rows = lines(signature);
  if (rows.size() < 4 || rows[0].substr(0, kUntrusted.size()) != kUntrusted ||
      rows[2].substr(0, kTrusted.size()) != kTrusted)
    return fail("invalid update signature: expected four lines");
  std::optional<std::string> sig = base64_bytes(rows[1]);
  std::optional<std::string> global = base64_bytes(rows[3]);
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The fixed
  // offsets used below need these sizes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return fail("invalid update signature: malformed signature line");
  std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return fail("invalid update signature: unknown algorithm");
  // The key id only selects the clearer error message for a different key; the signature checks
  // below give the verdict.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return fail("the update is signed with another key");
  auto* signature_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  unsigned char digest[crypto_generichash_BYTES_MAX];
  const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
  size_t message_size = data.size();
  // "Ed" signs the data itself, while "ED" signs its 64-byte BLAKE2b digest. The digest buffer
  // must therefore stay alive until the verification below.
  if (algorithm == "ED") {
    crypto_generichash(digest, sizeof digest, message, message_size, nullptr, 0);
    message = digest;
    message_size = sizeof digest;
  }
  if (crypto_sign_verify_detached(signature_bytes, message, message_size, key.key.data()) != 0)
    return fail("the update's signature does not verify");
  // The second signature covers the 64 raw signature bytes, without algorithm and key id, followed
  // by the comment without its prefix. A comment of "timestamp:1" gives 64 + 11 = 75 bytes.
  std::string covered(sig->substr(10, 64));
  covered += rows[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                                  key.key.data()) != 0)
    return fail("the update's trusted comment does not verify");
  return {};
}

UpdaterSettings program_updater_settings() {
  UpdaterSettings settings;
  settings.endpoint = "https://" + std::string(kReleaseHost) + "/stable/latest.json";
  settings.public_key = std::string(kUpdatePublicKey);
  settings.current_version = std::string(kProgramVersion);
  return settings;
}

// There are three outcomes: an error, an empty optional when the manifest's version is not newer,
// or an offer to pass to download_update.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings) {
  HttpOptions options;
  options.max_response_body = settings.max_manifest;
  options.trust = settings.trust;
  Result<HttpResponse> response = http_exchange({"GET", settings.endpoint, {}, {}}, options);
  if (!response) return fail(response.error());
  if (response->status != 200) return fail("the update server answered " + std::to_string(response->status));
  return read_release_manifest(response->body, settings.current_version);
}

namespace {

using json_record::Field;
using json_record::Read;
using json_record::Reader;
using json_record::take;

// What the release manifest says, as read; which members were given decides
// the refusals, in the sentences the updater has always given.
struct ReleaseManifest {
  // Members stay unset until they are met, which lets the checks after reading name what is
  // missing.
  std::optional<std::string> version, notes, pub_date;
  bool has_platforms = false;
  bool has_target = false;
  std::optional<std::string> url, signature;
};

// The one platform entry the program installs; a manifest may list others.
Read<void> read_release_platforms(Reader& rd, ReleaseManifest& out) {
  static constexpr Field kTargets[] = {{kUpdateTarget, false}};
  static constexpr Field kRelease[] = {{"url", false}, {"signature", false}};
  auto given = rd.record({"struct Platforms", kTargets, false, true}, [&](size_t) -> Read<void> {
    // Set before the entry's members are read, so an entry without a URL is reported as a missing
    // `url` and not as a missing release.
    out.has_target = true;
    auto release = rd.record({"struct Release", kRelease, false, true}, [&](size_t i) -> Read<void> {
      // The index follows the order of kRelease: 0 is the URL, 1 the signature.
      return take(rd.optional_text(), i == 0 ? out.url : out.signature);
    });
    if (!release) return fail(release.take_error());
    return {};
  });
  if (!given) return fail(given.take_error());
  return {};
}

}  // namespace

// The manifest arrives from the network: it is read by the one strict record
// reader (a repeated key, a value of another type or trailing bytes refuse
// it), lenient only about members it does not know, so that a later manifest
// may add some.
Result<std::optional<UpdateOffer>> read_release_manifest(std::string_view body, std::string_view current_version) {
  auto refuse = [](const std::string& why) { return fail("invalid release manifest: " + why); };
  // The switch below uses positions in this array, so the two must be reordered together.
  static constexpr Field kFields[] = {{"version", false}, {"notes", false}, {"pub_date", false}, {"platforms", false}};
  ReleaseManifest m;
  Reader rd(body);
  auto given = rd.record({"struct ReleaseManifest", kFields, false, true}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.optional_text(), m.version);
      case 1:
        return take(rd.optional_text(), m.notes);
      case 2:
        return take(rd.optional_text(), m.pub_date);
      default:
        m.has_platforms = true;
        return read_release_platforms(rd, m);
    }
  });
  if (!given) return refuse(json_record::sentence(given.error()));
  if (auto end = rd.finish(); !end) return refuse(json_record::sentence(end.error()));
  if (!m.version) return refuse("missing `version`");
  // Versions are compared before the platform checks. With 1.2.0 running and 1.2.0 in the
  // manifest, the answer is "no update" even if no build for this target is listed.
  Result<int> order = compare_versions(*m.version, current_version);
  if (!order) return refuse(order.error());
  if (*order <= 0) return std::optional<UpdateOffer>();
  if (!m.has_platforms) return refuse("missing `platforms`");
  if (!m.has_target) return refuse("no release for " + std::string(kUpdateTarget));
  if (!m.url) return refuse("missing `url`");
  if (!m.signature) return refuse("missing `signature`");
  UpdateOffer offer;
  offer.version = *m.version;
  offer.current_version = std::string(current_version);
  offer.notes = m.notes.value_or("");
  // An empty date is treated like an absent one.
  if (m.pub_date && !m.pub_date->empty()) offer.pub_date = *m.pub_date;
  offer.url = *m.url;
  offer.signature = *m.signature;
  return std::optional<UpdateOffer>(std::move(offer));
}

Result<std::string> download_update(const UpdateOffer& offer, const UpdaterSettings& settings,
                                    const UpdateProgress& progress) {
  // The key, signature encoding and URL are all checked before the request, so a bad offer costs
  // no download.
  Result<MinisignPublicKey> key = read_minisign_public_key(settings.public_key);
  if (!key) return fail(key.error());
  std::optional<std::string> signature = base64_bytes(offer.signature);
  if (!signature) return fail("invalid update signature: not Base64");
  // Any host may serve the file, since its signature decides; but only
  // over HTTPS and without credentials in the URL.
  if (!https_without_credentials(offer.url)) return fail("the update URL must use HTTPS: " + offer.url);
  HttpOptions options;
  options.max_response_body = settings.max_download;
  options.trust = settings.trust;
  // contentLength is left out when no length is known, so a receiver of these events must cope
  // without it.
  options.on_start = [&](std::optional<uint64_t> length) {
    if (!progress) return;
    OrderedJson data = OrderedJson::object();
    if (length) data["contentLength"] = *length;
    progress(OrderedJson{{"event", "Started"}, {"data", std::move(data)}});
  };
  options.on_chunk = [&](size_t chunk) {
    if (progress) progress(OrderedJson{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
  };
  Result<HttpResponse> response = http_exchange({"GET", offer.url, {}, {}}, options);
  if (!response) return fail(response.error());
  if (response->status != 200) return fail("the update server answered " + std::to_string(response->status));
  // The body is returned only after this check, and "Finished" is sent only then; a receiver may
  // see progress events and still get an error.
  if (Status verified = verify_minisign(response->body, *signature, *key); !verified) return fail(verified.error());
  if (progress) progress(OrderedJson{{"event", "Finished"}});
  return std::move(response->body);
}

Status install_update(std::string_view bytes, const std::string& program_path) {
  auto refuse = [](const std::string& why) { return fail("the update cannot be installed: " + why); };
  size_t slash = program_path.find_last_of('/');
  if (program_path.empty() || program_path[0] != '/' || slash == std::string::npos)
    return refuse("the program path is not absolute: " + program_path);
  // "/opt/app/prog" gives the folder "/opt/app" and a staged name starting
  // "/opt/app/.prog.update-". For "/prog" the slash is at 0, and the folder must be "/" instead of
  // an empty text.
  std::string dir = slash == 0 ? "/" : program_path.substr(0, slash);
  struct stat old {};
  if (stat(program_path.c_str(), &old) != 0) return refuse(program_path + ": " + errno_text(errno));
  std::string staged = dir + "/." + program_path.substr(slash + 1) + ".update-XXXXXX";
  // The staged file sits beside the program because rename works only within one filesystem.
  // mkostemp writes the chosen name into |staged|, which later steps use.
  int fd = mkostemp(staged.data(), O_CLOEXEC);
  if (fd < 0) return refuse("cannot write in " + dir + ": " + errno_text(errno));
  // Callers build |why| before this runs, so their errno text is read before close and unlink can
  // change it.
  auto abandon = [&](const std::string& why) {
    close(fd);
    unlink(staged.c_str());
    return refuse(why);
  };
  // write may take fewer bytes than asked: of 10 bytes, a first call taking 4 leaves 6 for the
  // next round.
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon("cannot write " + staged + ": " + errno_text(errno));
    done += static_cast<size_t>(n);
  }
  // mkostemp creates the file with mode 0600, which could not be executed. The mask drops the file
  // type bits: 0100755 becomes 0755.
  if (fchmod(fd, old.st_mode & 07777) != 0)
    return abandon("cannot set the mode of " + staged + ": " + errno_text(errno));
  // The data must reach the disk before the rename, or a crash could leave the program's name on
  // an incomplete file.
  if (fsync(fd) != 0) return abandon("cannot sync " + staged + ": " + errno_text(errno));
  // The descriptor must not be closed twice, so this failure does not go through abandon.
  if (close(fd) != 0) {
    unlink(staged.c_str());
    return refuse("cannot write " + staged + ": " + errno_text(errno));
  }
  // rename swaps the name in one step; the running process keeps its old image.
  if (rename(staged.c_str(), program_path.c_str()) != 0) {
    // unlink may overwrite errno, so the reason is kept first.
    int error = errno;
    unlink(staged.c_str());
    return refuse("cannot replace " + program_path + ": " + errno_text(error));
  }
  // The rename is durable only once the folder is.
  int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failures here are not reported, since the new program is already in place.
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
  return {};
}

namespace {
ProgramLaunch& launch_record() {
  static ProgramLaunch launch;
  return launch;
}
}  // namespace

// Call this before any install: once the file is replaced, Linux gives the link's text with "
// (deleted)" added. A second call overwrites the first record.
void record_program_launch(int argc, char** argv) {
  ProgramLaunch& launch = launch_record();
  char path[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  // readlink adds no terminator, so the length comes from its result. On failure the path stays
  // empty and restart_program uses /proc/self/exe.
  launch.path = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
  launch.argv.clear();
  for (int i = 0; i < argc; ++i)
    if (argv[i] != nullptr) launch.argv.emplace_back(argv[i]);
}

const ProgramLaunch& program_launch() { return launch_record(); }

// On success this does not return, because execv replaces the process without running destructors;
// |clean_up| therefore goes first. If execv fails, the clean-up has already been done.
Status restart_program(const ProgramLaunch& launch, const std::function<void()>& clean_up) {
  if (clean_up) clean_up();
  std::vector<char*> argv;
  // The pointers borrow the strings in |launch|, which must stay unchanged until execv. execv
  // needs the closing null pointer added below.
  for (const std::string& arg : launch.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(launch.path.c_str()));
  argv.push_back(nullptr);
  struct stat st {};
  // The recorded path names the program as installed, also after an update
  // replaced its file; /proc/self/exe would still name the old image.
  const char* path =
      !launch.path.empty() && stat(launch.path.c_str(), &st) == 0 ? launch.path.c_str() : "/proc/self/exe";
  execv(path, argv.data());
  return fail("restart failed: " + errno_text(errno));
}

}  // namespace veskar
