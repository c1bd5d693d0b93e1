// The file-system calls of the safe-publish routine, as one replaceable table.
// Production code always uses system_file_ops(); a test swaps single entries
// to make one call fail with a chosen errno, or sets before_step to act (from
// another thread or process) between two steps of the routine.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>

#include "veskar/base/result.hpp"

namespace veskar::publish {

// FileOps: each entry behaves like the system call it is named after:
// -1 (or a negative count) with errno set on failure.
struct FileOps {
  std::function<int(const char* path, struct stat* st)> lstat;
  std::function<int(int fd, struct stat* st)> fstat;
  std::function<int(const char* path, int flags, mode_t mode)> open;
  std::function<ssize_t(int fd, const void* data, size_t size)> write;
  std::function<int(int fd)> fsync;
  std::function<off_t(int fd, off_t offset, int whence)> lseek;
  std::function<ssize_t(int fd, void* data, size_t size)> read;
  std::function<int(int fd, mode_t mode)> fchmod;
  std::function<int(const char* from, const char* to)> rename;
  // rename_noreplace is renameat2(RENAME_NOREPLACE) relative to the current
  // directory: EEXIST when |to| exists, EINVAL where the volume refuses the flag.
  std::function<int(const char* from, const char* to)> rename_noreplace;
  std::function<int(const char* from, const char* to)> link;
  std::function<int(const char* path)> unlink;
  std::function<int(int fd)> close;
  // random fills its buffer from the operating system's random source.
  std::function<Status(std::span<uint8_t> out)> random;
  // before_step, when set, runs before each numbered step (1 to 15) of the
  // routine, on the publishing thread.
  std::function<void(int step)> before_step;
};

// system_file_ops returns the table of the real system calls.
const FileOps& system_file_ops();

}  // namespace veskar::publish
