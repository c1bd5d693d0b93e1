#include "veskar/shell/updater.hpp"

#include <fcntl.h>
#include <curl/curl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "veskar/config/app_context.hpp"
#include "veskar/config/shell_permissions.hpp"

namespace veskar {
namespace {

std::optional<std::string> base64_bytes(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// lines splits |text| at "\n", dropping a "\r" before it.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Result<std::string> text_member(const Json& object, const char* key, bool required) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (required) return fail(std::string("invalid release manifest: missing `") + key + "`");
    return std::string();
  }
  if (!it->is_string()) return fail(std::string("invalid release manifest: `") + key + "` must be a string");
  return it->get<std::string>();
}

std::string errno_text(int error) { return std::strerror(error); }

bool https_without_credentials(const std::string& url) {
  CURLU* parsed = curl_url();
  bool ok = parsed != nullptr && url.find('\0') == std::string::npos &&
            curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  char* user = nullptr;
  char* password = nullptr;
  ok = ok && curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && std::string_view(scheme) == "https" &&
       curl_url_get(parsed, CURLUPART_USER, &user, 0) == CURLUE_NO_USER &&
       curl_url_get(parsed, CURLUPART_PASSWORD, &password, 0) == CURLUE_NO_PASSWORD;
  curl_free(scheme);
  curl_free(user);
  curl_free(password);
  curl_url_cleanup(parsed);
  return ok;
}

}  // namespace

Result<MinisignPublicKey> read_minisign_public_key(std::string_view base64_text) {
  if (!sodium_ready()) return fail("invalid update public key: libsodium cannot be initialised");
  std::optional<std::string> text = base64_bytes(base64_text);
  if (!text) return fail("invalid update public key: not Base64");
  std::vector<std::string_view> rows = lines(*text);
  if (rows.size() < 2 || rows[0].substr(0, kUntrusted.size()) != kUntrusted)
    return fail("invalid update public key: expected a comment line and a key line");
  std::optional<std::string> key = base64_bytes(rows[1]);
  if (!key || key->size() != 42 || key->substr(0, 2) != "Ed")
    return fail("invalid update public key: the key line is not an Ed25519 minisign key");
  MinisignPublicKey out;
  std::memcpy(out.key_id.data(), key->data() + 2, 8);
  std::memcpy(out.key.data(), key->data() + 10, 32);
  return out;
}

Status verify_minisign(std::string_view data, std::string_view signature, const MinisignPublicKey& key) {
  if (!sodium_ready()) return fail("invalid update signature: libsodium cannot be initialised");
  std::vector<std::string_view> rows = lines(signature);
  if (rows.size() < 4 || rows[0].substr(0, kUntrusted.size()) != kUntrusted ||
      rows[2].substr(0, kTrusted.size()) != kTrusted)
    return fail("invalid update signature: expected four lines");
  std::optional<std::string> sig = base64_bytes(rows[1]);
  std::optional<std::string> global = base64_bytes(rows[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return fail("invalid update signature: malformed signature line");
  std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return fail("invalid update signature: unknown algorithm");
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return fail("the update is signed with another key");
  auto* signature_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  unsigned char digest[crypto_generichash_BYTES_MAX];
  const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
  size_t message_size = data.size();
  if (algorithm == "ED") {
    crypto_generichash(digest, sizeof digest, message, message_size, nullptr, 0);
    message = digest;
    message_size = sizeof digest;
  }
  if (crypto_sign_verify_detached(signature_bytes, message, message_size, key.key.data()) != 0)
    return fail("the update's signature does not verify");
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

Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings) {
  HttpOptions options;
  options.max_response_body = settings.max_manifest;
  options.trust = settings.trust;
  Result<HttpResponse> response = http_exchange({"GET", settings.endpoint, {}, {}}, options);
  if (!response) return fail(response.error());
  if (response->status != 200) return fail("the update server answered " + std::to_string(response->status));
  return read_release_manifest(response->body, settings.current_version);
}

Result<std::optional<UpdateOffer>> read_release_manifest(std::string_view body, std::string_view current_version) {
  Result<Json, JsonError> manifest = parse_json(body);
  if (!manifest) return fail("invalid release manifest: " + json_error_text(manifest.error()));
  if (!manifest->is_object()) return fail("invalid release manifest: expected an object");
  Result<std::string> version = text_member(*manifest, "version", true);
  if (!version) return fail(version.error());
  Result<int> order = compare_versions(*version, current_version);
  if (!order) return fail("invalid release manifest: " + order.error());
  if (*order <= 0) return std::optional<UpdateOffer>();
  UpdateOffer offer;
  offer.version = *version;
  offer.current_version = std::string(current_version);
  Result<std::string> notes = text_member(*manifest, "notes", false);
  if (!notes) return fail(notes.error());
  offer.notes = *notes;
  Result<std::string> date = text_member(*manifest, "pub_date", false);
  if (!date) return fail(date.error());
  if (!date->empty()) offer.pub_date = *date;
  auto platforms = manifest->find("platforms");
  if (platforms == manifest->end() || !platforms->is_object())
    return fail("invalid release manifest: missing `platforms`");
  auto target = platforms->find(std::string(kUpdateTarget));
  if (target == platforms->end() || !target->is_object())
    return fail("invalid release manifest: no release for " + std::string(kUpdateTarget));
  Result<std::string> url = text_member(*target, "url", true);
  if (!url) return fail(url.error());
  Result<std::string> signature = text_member(*target, "signature", true);
  if (!signature) return fail(signature.error());
  offer.url = *url;
  offer.signature = *signature;
  return std::optional<UpdateOffer>(std::move(offer));
}

Result<std::string> download_update(const UpdateOffer& offer, const UpdaterSettings& settings,
                                    const UpdateProgress& progress) {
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
  if (Status verified = verify_minisign(response->body, *signature, *key); !verified) return fail(verified.error());
  if (progress) progress(OrderedJson{{"event", "Finished"}});
  return std::move(response->body);
}

Status install_update(std::string_view bytes, const std::string& program_path) {
  auto refuse = [](const std::string& why) { return fail("the update cannot be installed: " + why); };
  size_t slash = program_path.find_last_of('/');
  if (program_path.empty() || program_path[0] != '/' || slash == std::string::npos)
    return refuse("the program path is not absolute: " + program_path);
  std::string dir = slash == 0 ? "/" : program_path.substr(0, slash);
  struct stat old {};
  if (stat(program_path.c_str(), &old) != 0) return refuse(program_path + ": " + errno_text(errno));
  std::string staged = dir + "/." + program_path.substr(slash + 1) + ".update-XXXXXX";
  int fd = mkostemp(staged.data(), O_CLOEXEC);
  if (fd < 0) return refuse("cannot write in " + dir + ": " + errno_text(errno));
  auto abandon = [&](const std::string& why) {
    close(fd);
    unlink(staged.c_str());
    return refuse(why);
  };
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon("cannot write " + staged + ": " + errno_text(errno));
    done += static_cast<size_t>(n);
  }
  if (fchmod(fd, old.st_mode & 07777) != 0) return abandon("cannot set the mode of " + staged + ": " + errno_text(errno));
  if (fsync(fd) != 0) return abandon("cannot sync " + staged + ": " + errno_text(errno));
  if (close(fd) != 0) {
    unlink(staged.c_str());
    return refuse("cannot write " + staged + ": " + errno_text(errno));
  }
  if (rename(staged.c_str(), program_path.c_str()) != 0) {
    int error = errno;
    unlink(staged.c_str());
    return refuse("cannot replace " + program_path + ": " + errno_text(error));
  }
  // The rename is durable only once the folder is.
  int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

void record_program_launch(int argc, char** argv) {
  ProgramLaunch& launch = launch_record();
  char path[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  launch.path = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
  launch.argv.clear();
  for (int i = 0; i < argc; ++i)
    if (argv[i] != nullptr) launch.argv.emplace_back(argv[i]);
}

const ProgramLaunch& program_launch() { return launch_record(); }

Status restart_program(const ProgramLaunch& launch, const std::function<void()>& clean_up) {
  if (clean_up) clean_up();
  std::vector<char*> argv;
  for (const std::string& arg : launch.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(launch.path.c_str()));
  argv.push_back(nullptr);
  struct stat st {};
  // The recorded path names the program as installed, also after an update
  // replaced its file; /proc/self/exe would still name the old image.
  const char* path = !launch.path.empty() && stat(launch.path.c_str(), &st) == 0 ? launch.path.c_str() : "/proc/self/exe";
  execv(path, argv.data());
  return fail("restart failed: " + errno_text(errno));
}

}  // namespace veskar
