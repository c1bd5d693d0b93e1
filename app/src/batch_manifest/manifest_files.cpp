#include "veskar/batch_manifest/manifest_files.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/router/command_router.hpp"

namespace veskar::batch {
namespace {

constexpr size_t kHashBlock = 8192;

// Descriptor closes what it holds.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// open_regular opens |path| for reading without following a final link and
// without blocking, and keeps it only when the descriptor is a regular
// file. Answers the descriptor, or the errno of the failure, with ELOOP
// standing for "there, but not a regular file".
struct Opened {
  int fd = -1;
  int err = 0;
  struct stat st {};
};

Opened open_regular(const std::string& path) {
  Opened out;
  out.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (out.fd < 0) {
    out.err = errno;
    // A socket cannot be opened (ENXIO); like a link, it is something else
    // than a regular file standing at the name.
    if (out.err == ENXIO) out.err = ELOOP;
    return out;
  }
  if (::fstat(out.fd, &out.st) != 0) {
    out.err = errno;
    ::close(out.fd);
    out.fd = -1;
    return out;
  }
  if (!S_ISREG(out.st.st_mode)) {
    ::close(out.fd);
    out.fd = -1;
    out.err = ELOOP;
  }
  return out;
}

// read_some reads into |data|, retrying a read a signal interrupted.
ssize_t read_some(int fd, void* data, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool plain_output_name(std::string_view name) { return is_plain_name(name); }

// hash_output answers the lowercase hex SHA-256 of the regular file at
// |path| read to its end in fixed blocks, or none when it cannot be.
std::optional<std::string> hash_output(const std::string& path) {
  Opened opened = open_regular(path);
  if (opened.fd < 0) return std::nullopt;
  Descriptor fd(opened.fd);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  uint8_t block[kHashBlock];
  for (;;) {
    const ssize_t n = read_some(fd.get(), block, sizeof block);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), block, size_t(n)) != 1) return std::nullopt;
  }
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
  return hex_lower(std::span<const uint8_t>(digest, length));
}

}  // namespace

std::string kept_manifest_name(std::string_view run_id) {
  return "production-manifest." + std::string(run_id) + ".json";
}

Result<std::optional<std::vector<uint8_t>>> read_manifest_file(const std::string& path) {
  Opened opened = open_regular(path);
  if (opened.fd < 0) {
    if (opened.err == ENOENT) return std::optional<std::vector<uint8_t>>();
    if (opened.err == ELOOP) return fail(kManifestNotRegular);
    return fail(kManifestUnreadablePrefix + io_error_string(opened.err));
  }
  Descriptor fd(opened.fd);
  if (uint64_t(opened.st.st_size) > kMaxManifestFileBytes) return fail(kManifestTooLarge);
  // The size may change under us; the read itself stops one byte past the
  // limit, which is enough to know the file is too large.
  std::vector<uint8_t> bytes(size_t(opened.st.st_size) + 1);
  size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (bytes.size() > kMaxManifestFileBytes) return fail(kManifestTooLarge);
      bytes.resize(std::min<size_t>(bytes.size() * 2, kMaxManifestFileBytes + 1));
    }
    const ssize_t n = read_some(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0) return fail(kManifestUnreadablePrefix + io_error_string(errno));
    if (n == 0) break;
    have += size_t(n);
  }
  if (have > kMaxManifestFileBytes) return fail(kManifestTooLarge);
  bytes.resize(have);
  return std::optional<std::vector<uint8_t>>(std::move(bytes));
}

std::vector<OutputPresence> check_output_presence(const std::vector<FileRow>& rows, const std::string& folder) {
  std::vector<OutputPresence> out;
  for (const FileRow& row : rows) {
    if (!row.output) continue;
    OutputPresence entry{row.index, row.output->name};
    // A manifest names outputs, never paths: anything else would let the
    // record steer a read outside its folder.
    if (plain_output_name(row.output->name)) {
      const std::string path = folder.empty() ? row.output->name : folder + "/" + row.output->name;
      if (std::optional<std::string> digest = hash_output(path)) {
        entry.present = true;
        entry.sha256_matches = *digest == row.output->sha256;
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::string serialize_production_manifest(const BatchManifest& manifest) { return manifest_json(manifest).dump(); }

}  // namespace veskar::batch
