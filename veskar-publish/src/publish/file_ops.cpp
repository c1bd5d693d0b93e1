/*
 * Binds each file call of the publish routine to the matching system call, in one table built on
 * first use and shared from then on. The wrappers add no retry and no translation: results and
 * errno pass through unchanged, and the routine reads errno to tell EEXIST, ENOENT and EINTR
 * apart.
 */
#include "veskar/publish/file_ops.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "veskar/base/random.hpp"

namespace veskar::publish {

const FileOps& system_file_ops() {
  static const FileOps ops = [] {
    FileOps o;
    o.lstat = [](const char* path, struct stat* st) { return ::lstat(path, st); };
    o.fstat = [](int fd, struct stat* st) { return ::fstat(fd, st); };
    o.open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
    o.write = [](int fd, const void* data, size_t size) { return ::write(fd, data, size); };
    o.fsync = [](int fd) { return ::fsync(fd); };
    o.lseek = [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); };
    o.read = [](int fd, void* data, size_t size) { return ::read(fd, data, size); };
    o.fchmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode); };
    o.rename = [](const char* from, const char* to) { return ::rename(from, to); };
    // The kernel tests for the target and renames in one call, so a file created meanwhile gives
    // EEXIST instead of being replaced.
    o.rename_noreplace = [](const char* from, const char* to) {
      return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    };
    // Flag 0 links the name itself instead of following a symbolic link standing there.
    o.link = [](const char* from, const char* to) { return ::linkat(AT_FDCWD, from, AT_FDCWD, to, 0); };
    o.unlink = [](const char* path) { return ::unlink(path); };
    o.close = [](int fd) { return ::close(fd); };
    o.random = [](std::span<uint8_t> out) { return os_random_bytes(out); };
    return o;
  }();
  return ops;
}

}  // namespace veskar::publish
