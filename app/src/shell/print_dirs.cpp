#include "veskar/shell/print_dirs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "veskar/base/private_fs.hpp"

namespace veskar {
namespace {

constexpr std::string_view kPrintDirPrefix = "veskar-print-";
constexpr std::chrono::seconds kStaleAfter{86'400};

// entry_names lists |dir_fd|'s entries other than "." and "..", or nothing
// when it cannot be listed. |dir_fd| stays open and owned by the caller.
std::optional<std::vector<std::string>> entry_names(int dir_fd) {
  int fd = dup(dir_fd);
  if (fd < 0) return std::nullopt;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return std::nullopt;
  }
  rewinddir(dir);
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  return names;
}

// owner_alive: only a process that certainly does not exist counts as gone.
bool owner_alive(uint32_t pid) {
  if (pid > static_cast<uint32_t>(INT_MAX)) return true;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::chrono::system_clock::time_point mtime_of(const struct stat& st) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// folder_time: the newest modification time among the folder's direct
// entries, or the folder's own when none can be read.
std::chrono::system_clock::time_point folder_time(int folder_fd, const struct stat& folder) {
  std::optional<std::chrono::system_clock::time_point> newest;
  if (auto names = entry_names(folder_fd)) {
    for (const std::string& name : *names) {
      struct stat st {};
      if (fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!newest || mtime_of(st) > *newest) newest = mtime_of(st);
    }
  }
  return newest ? *newest : mtime_of(folder);
}

}  // namespace

Guarded<std::optional<std::string>>& print_temp_dir() {
  static Guarded<std::optional<std::string>> dir;
  return dir;
}

std::optional<uint32_t> print_dir_owner(std::string_view name) {
  if (name.size() < kPrintDirPrefix.size() + 1 || name.substr(0, kPrintDirPrefix.size()) != kPrintDirPrefix)
    return std::nullopt;
  std::string_view digits = name.substr(kPrintDirPrefix.size());
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

bool remove_tree_at(int dir_fd, const std::string& name) {
  if (unlinkat(dir_fd, name.c_str(), 0) == 0) return true;
  if (errno != EISDIR && errno != EPERM) return errno == ENOENT;
  int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool all = true;
  if (auto names = entry_names(fd)) {
    for (const std::string& entry : *names) all = remove_tree_at(fd, entry) && all;
  } else {
    all = false;
  }
  close(fd);
  return unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0 && all;
}

void clean_stale_print_dirs(const std::string& temp_dir, std::chrono::system_clock::time_point now) {
  int dir_fd = open(temp_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  std::optional<std::vector<std::string>> names = entry_names(dir_fd);
  for (const std::string& name : names ? *names : std::vector<std::string>{}) {
    std::optional<uint32_t> owner = print_dir_owner(name);
    if (!owner) continue;
    // Only this user's own real folders: a link or another user's folder of
    // the same name is never ours to remove.
    struct stat seen {};
    if (fstatat(dir_fd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seen.st_mode) ||
        seen.st_uid != geteuid())
      continue;
    int folder_fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder_fd < 0) continue;
    struct stat folder {};
    // The folder opened must be the one inspected, not one swapped in since.
    bool same = fstat(folder_fd, &folder) == 0 && folder.st_dev == seen.st_dev && folder.st_ino == seen.st_ino;
    std::chrono::system_clock::time_point time = folder_time(folder_fd, folder);
    close(folder_fd);
    if (!same) continue;
    bool alive = owner_alive(*owner);
    // A time in the future cannot be aged: the folder is kept while its owner lives.
    bool fresh = time > now || now - time <= kStaleAfter;
    if (alive && fresh) continue;
    remove_tree_at(dir_fd, name);
  }
  close(dir_fd);
}

void clean_stale_print_dirs() {
  Result<std::string> dir = per_user_temp_dir();
  if (dir) clean_stale_print_dirs(*dir, std::chrono::system_clock::now());
}

}  // namespace veskar
