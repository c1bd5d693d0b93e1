#include "veskar/base/private_fs.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace veskar {
namespace fs = std::filesystem;

std::string io_error_string(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return text;
}

Status check_private_dir(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return fail(path + ": " + io_error_string(errno));
  if (S_ISLNK(st.st_mode)) return fail(path + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return fail(path + " is not a directory");
  if (st.st_uid != geteuid()) return fail(path + " belongs to another user");
  if ((st.st_mode & 077) != 0) return fail(path + " is accessible to other users");
  return {};
}

namespace {

// private_subdir creates |dir| (mode 0700) when missing and checks it.
Result<std::string> private_subdir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot create the private temporary directory " + dir + ": " + io_error_string(errno));
  if (Status s = check_private_dir(dir); !s.ok()) return fail("unsafe private temporary directory: " + s.error());
  return dir;
}

}  // namespace

Result<std::string> per_user_temp_dir() {
  // The runtime directory holds the session's sockets: work files live in a
  // folder of their own inside it, which alone may ever be handed on.
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] == '/') {
    if (check_private_dir(xdg).ok()) return private_subdir(std::string(xdg) + "/veskar");
  }
  return private_subdir("/tmp/veskar-" + std::to_string(geteuid()));
}

WorkDir& WorkDir::operator=(WorkDir&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

WorkDir::~WorkDir() { release(); }

std::string WorkDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

void WorkDir::release() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  path_.clear();
}

Result<WorkDir> make_work_dir(std::string_view prefix) {
  auto base = per_user_temp_dir();
  if (!base.ok()) return fail(base.error());
  std::string templ = *base + "/" + std::string(prefix) + "XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) return fail("cannot create a work directory: " + io_error_string(errno));
  return WorkDir(templ);
}

int write_sync_close(int fd, std::span<const uint8_t> data) {
  size_t done = 0;
  int err = 0;
  while (done < data.size() && err == 0) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += size_t(n);
  }
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  return err;
}

Status write_new_private_file(const std::string& path, std::span<const uint8_t> data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(path + ": " + io_error_string(errno));
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      unlink(path.c_str());
      return fail(path + ": " + io_error_string(err));
    }
    done += size_t(n);
  }
  if (close(fd) != 0) {
    const int err = errno;
    unlink(path.c_str());
    return fail(path + ": " + io_error_string(err));
  }
  return {};
}

unsigned published_file_mode() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return 0600;
  unsigned mask = 0;
  bool found = false;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "Umask: %o", &mask) == 1) {
      found = true;
      break;
    }
  }
  std::fclose(status);
  return found ? (0666 & ~mask & 0777) : 0600;
}

Result<std::vector<uint8_t>> read_whole_file(const std::string& path, uint64_t max_bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(path + ": " + io_error_string(errno));
  std::vector<uint8_t> out;
  // A regular file is read into one buffer of its size (and a byte to see
  // its end), not a doubling one that would hold up to twice the file; the
  // buffer still grows if the file does while it is read.
  const uint64_t limit = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0) {
    out.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size) + 1, limit)));
  }
  for (;;) {
    if (out.size() == out.capacity()) {
      out.reserve(static_cast<size_t>(std::min<uint64_t>(std::max<size_t>(out.capacity() * 2, 65536), limit)));
    }
    const size_t used = out.size();
    const size_t room = out.capacity() - used;
    out.resize(out.capacity());
    const ssize_t n = read(fd, out.data() + used, room);
    if (n < 0) {
      out.resize(used);
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      return fail(path + ": " + io_error_string(err));
    }
    out.resize(used + static_cast<size_t>(n));
    if (n == 0) break;
    if (out.size() > max_bytes) {
      close(fd);
      return fail(path + ": file exceeds " + std::to_string(max_bytes) + " bytes");
    }
  }
  close(fd);
  return out;
}

Result<std::string, RegularReadError> read_regular_file(const std::string& path, uint64_t max_bytes,
                                                        const struct stat* expected) {
  using E = RegularReadError;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // ELOOP: a link stands at the name; ENXIO: a socket, which cannot be opened.
    if (err == ELOOP || err == ENXIO) return fail(E{E::kNotRegular, 0});
    return fail(E{E::kSystem, err});
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return fail(E{E::kSystem, err});
  }
  if (!S_ISREG(st.st_mode) ||
      (expected != nullptr && (st.st_dev != expected->st_dev || st.st_ino != expected->st_ino))) {
    close(fd);
    return fail(E{E::kNotRegular, 0});
  }
  if (uint64_t(st.st_size) > max_bytes) {
    close(fd);
    return fail(E{E::kTooLarge, 0});
  }
  std::string out;
  out.reserve(size_t(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      return fail(E{E::kSystem, err});
    }
    if (n == 0) break;
    // The file may have grown since fstat.
    if (out.size() + uint64_t(n) > max_bytes) {
      close(fd);
      return fail(E{E::kTooLarge, 0});
    }
    out.append(buf, size_t(n));
  }
  close(fd);
  return out;
}

Status create_private_dir(const std::string& path) {
  // Parents are made as the process umask allows; the folder itself is made
  // 0700 at once and opened without following a link, so a planted link is
  // refused rather than having its target's mode changed.
  std::error_code ec;
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) return fail("create " + path + ": " + ec.message());
  const bool made = mkdir(path.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return fail("create " + path + ": " + io_error_string(errno));
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail("create " + path + ": it is a symbolic link");
    return fail("create " + path + ": " + io_error_string(err));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return fail("create " + path + ": " + io_error_string(err));
  }
  // A folder someone else owns, or one others could write into before we
  // came, may already hold their files: it is refused, never repaired.
  if (st.st_uid != geteuid()) {
    close(fd);
    return fail("create " + path + ": it belongs to another user");
  }
  if (!made && (st.st_mode & 022) != 0) {
    close(fd);
    return fail("create " + path + ": it is writable by other users");
  }
  // The folder counts as private only once it is: a mode that could not be
  // narrowed is a refusal, not a folder used as it stands.
  const int chmod_err = fchmod(fd, 0700) != 0 ? errno : 0;
  const bool checked = fstat(fd, &st) == 0;
  close(fd);
  if (!checked || (st.st_mode & 077) != 0) {
    return fail("create " + path + ": " +
                (chmod_err != 0 ? io_error_string(chmod_err) : "it is accessible to other users"));
  }
  return {};
}

Status rename_or_discard(const std::string& tmp, const std::string& target) {
  if (std::rename(tmp.c_str(), target.c_str()) == 0) return {};
  const int err = errno;
  (void)unlink(tmp.c_str());
  return fail("rename " + target + ": " + io_error_string(err));
}

Status replace_private_file(const std::string& path, std::span<const uint8_t> data) {
  const fs::path target(path);
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
  if (target.has_parent_path()) {
    if (Status made = create_private_dir(folder); !made) return made;
  }
  std::string tmp = path + ".tmp-XXXXXX";
  // mkostemp opens with O_CREAT|O_EXCL and mode 0600: a name planted in the
  // meantime is never reused.
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail(path + ": " + io_error_string(errno));
  if (const int err = write_sync_close(fd, data); err != 0) {
    (void)unlink(tmp.c_str());
    return fail(path + ": " + io_error_string(err));
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    (void)unlink(tmp.c_str());
    return fail(path + ": " + io_error_string(err));
  }
  // The rename is durable only once the folder's entry is on disk.
  const int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return fail(path + ": " + io_error_string(errno));
  const int err = fsync(dir_fd) != 0 ? errno : 0;
  close(dir_fd);
  if (err != 0) return fail(path + ": " + io_error_string(err));
  return {};
}

std::optional<std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::string(home);
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
      found->pw_dir[0] != '\0')
    return std::string(found->pw_dir);
  return std::nullopt;
}

std::optional<std::string> state_dir() {
  if (const char* dir = std::getenv("VESKAR_STATE_DIR"); dir != nullptr && dir[0] != '\0') return std::string(dir);
  if (auto home = home_dir()) return *home + "/.veskar";
  return std::nullopt;
}

Result<std::string> app_config_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::string(xdg) + "/app.veskar";
  if (auto home = home_dir()) return *home + "/.config/app.veskar";
  return fail("no home directory is known");
}

}  // namespace veskar
