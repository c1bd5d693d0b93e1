// Private files and directories: the per-user temporary directory, work
// directories that vanish with their owner, files only the user can read, and
// the state-directory helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"

struct stat;

namespace veskar {

// io_error_string returns the system's text for errno value |err|.
std::string io_error_string(int err);

// per_user_temp_dir returns the folder "veskar" inside $XDG_RUNTIME_DIR when
// that is an existing directory owned by this user, not a symbolic link and
// not accessible to others; otherwise /tmp/veskar-<uid>. Either folder is
// created with mode 0700 when missing; an existing one that is a link,
// belongs to another user or is open to others is refused, never repaired.
Result<std::string> per_user_temp_dir();

// check_private_dir returns success when |path| is a real directory (not a
// link) owned by the current user with no group or other permission bits.
Status check_private_dir(const std::string& path);

// WorkDir: a private directory made with mkdtemp under the per-user temporary
// directory, removed with everything in it when the owner drops it.
class WorkDir {
 public:
  WorkDir() = default;
  explicit WorkDir(std::string path) : path_(std::move(path)) {}
  WorkDir(WorkDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  WorkDir& operator=(WorkDir&& other) noexcept;
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  ~WorkDir();

  const std::string& path() const { return path_; }
  // file returns the path of |name| inside the directory.
  std::string file(std::string_view name) const;
  // release removes the directory now (errors ignored).
  void release();

 private:
  std::string path_;
};

// make_work_dir creates "<per-user temp>/<prefix>XXXXXX" with mode 0700.
Result<WorkDir> make_work_dir(std::string_view prefix);

// write_sync_close writes all of |data| to |fd|, syncs it to disk and closes
// it, so that a rename after it publishes the whole file or nothing; returns
// 0 or the first error number met. The descriptor is closed either way.
int write_sync_close(int fd, std::span<const uint8_t> data);

// write_new_private_file creates |path| (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600)
// and writes |data| to it; an existing file or link at |path| is refused.
Status write_new_private_file(const std::string& path, std::span<const uint8_t> data);

// published_file_mode returns the permission bits of a file published for
// the user (outputs, reports, certificates, sidecars): 0666 less the
// process's file-creation mask. Staging and temporary files stay 0600 until
// their bytes are verified. The mask is read from /proc/self/status, because
// umask() can only be read by changing it under every other thread; when it
// cannot be read the answer is 0600, the private mode.
unsigned published_file_mode();

// read_whole_file reads |path| up to |max_bytes|; a longer file fails with
// "{path}: file exceeds {max_bytes} bytes".
Result<std::vector<uint8_t>> read_whole_file(const std::string& path, uint64_t max_bytes);

// RegularReadError: why read_regular_file read nothing. |err| is the
// system's error number for kSystem, else 0.
struct RegularReadError {
  enum Kind { kSystem, kNotRegular, kTooLarge } kind = kSystem;
  int err = 0;
};

// read_regular_file reads |path| once from one descriptor: opened without
// following a final link and without blocking (a FIFO or a device answers
// at once), kept only when fstat shows a regular file and, when |expected|
// is given, the same device and inode as it; at most |max_bytes| are read,
// a longer file is kTooLarge. A link, socket or other non-regular file is
// kNotRegular; every other failure kSystem with its error number.
Result<std::string, RegularReadError> read_regular_file(const std::string& path, uint64_t max_bytes,
                                                        const struct stat* expected = nullptr);

// create_private_dir creates |path| with every missing parent and sets the
// folder's own mode to 0700; a folder that does not end up with no group or
// other permission bits is refused. Failure: "create {}: {}"; a symbolic
// link at |path| is refused, its target
// left untouched, and so is an existing folder of another user or one that
// group or others may write ("it belongs to another user", "it is writable
// by other users").
Status create_private_dir(const std::string& path);

// rename_or_discard moves |tmp| over |target|; when the move fails it removes
// |tmp| (ignoring a failure to remove) and fails with "rename {}: {}" naming
// the target.
Status rename_or_discard(const std::string& tmp, const std::string& target);

// replace_private_file writes |data| to |path| so that a crash leaves the
// old file or the new one, never a part: the folder is made with
// create_private_dir (0700), the bytes go to a new temporary file beside
// |path| (O_EXCL|O_NOFOLLOW, mode 0600) that is synced and renamed over
// |path|, then the folder is synced. A link at |path| is replaced, never
// followed. Failure: "{path}: {reason}" or create_private_dir's sentence.
Status replace_private_file(const std::string& path, std::span<const uint8_t> data);

// home_dir returns $HOME, else the user database entry, else nothing.
std::optional<std::string> home_dir();

// state_dir returns $VESKAR_STATE_DIR when set and not empty (taken as it is),
// else ".veskar" in the home directory, else nothing.
std::optional<std::string> state_dir();

// app_config_dir returns the application configuration directory:
// "$XDG_CONFIG_HOME/app.veskar" when XDG_CONFIG_HOME is an absolute path,
// else ".config/app.veskar" in the home directory. A relative or empty
// XDG_CONFIG_HOME is ignored, as the base-directory rules say. Fails with
// "no home directory is known" when neither gives a directory. Nothing is
// created.
Result<std::string> app_config_dir();

}  // namespace veskar
