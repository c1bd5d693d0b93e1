#include "veskar/publish/safe_publish.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"

namespace veskar::publish {
namespace {

constexpr size_t kRereadChunk = 65536;

// Identity: the (device, inode) pair that tells our staged file from any
// other file that may come to stand under one of its names.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
};

bool is_file(const struct stat& st, const Identity& id) {
  return S_ISREG(st.st_mode) && st.st_dev == id.dev && st.st_ino == id.ino;
}

std::string error_text(int err) { return io_error_string(err); }

// Publish: one call of the routine, with the descriptor and names it owns.
class Publish {
 public:
  Publish(const std::string& destination, std::span<const uint8_t> bytes, bool never_replace, const FileOps& ops)
      : dest_(destination), bytes_(bytes), never_replace_(never_replace), ops_(ops) {}

  Status run(const PostCheck& check);

 private:
  void step(int n) const {
    if (ops_.before_step) ops_.before_step(n);
  }
  // lstat_errno runs lstat on |path|: 0, or the errno of its failure.
  int lstat_errno(const std::string& path, struct stat& st) const {
    return ops_.lstat(path.c_str(), &st) == 0 ? 0 : errno;
  }
  void close_staged() {
    if (fd_ >= 0) (void)ops_.close(fd_);
    fd_ = -1;
  }
  // abandon ends phase B: closes the descriptor, removes the staging name and
  // says so when it cannot.
  Failure<std::string> abandon(std::string sentence);
  Status write_and_sync();
  // read_back reads the staged file into read_buf_; the read stops one byte
  // past the written length, which is enough to see the file is longer.
  Status read_back();
  Status place();
  Status no_replace_place();
  // verify_destination is step 12: nothing, or its sentence.
  std::optional<std::string> verify_destination(std::span<const uint8_t> verified) const;
  // remove_second_name is step 13: nothing, or its sentence.
  std::optional<std::string> remove_second_name() const;
  std::string withdraw(const std::string& reason) const;
  void sync_folder() const;

  const std::string dest_;
  const std::span<const uint8_t> bytes_;
  const bool never_replace_;
  const FileOps& ops_;
  std::string folder_;
  std::string staging_;
  int fd_ = -1;
  Identity id_;
  std::unique_ptr<uint8_t[]> read_buf_;
  size_t read_len_ = 0;
};

Failure<std::string> Publish::abandon(std::string sentence) {
  close_staged();
  if (ops_.unlink(staging_.c_str()) != 0 && errno != ENOENT) {
    const int err = errno;
    sentence += "; the unpublished staged file at " + staging_ + " could not be removed (" + error_text(err) +
                ") and must not be used";
  }
  return fail(std::move(sentence));
}

Status Publish::write_and_sync() {
  step(5);
  struct stat st {};
  if (ops_.fstat(fd_, &st) != 0) return fail("write failed: " + error_text(errno));
  id_ = Identity{st.st_dev, st.st_ino};

  step(6);
  size_t done = 0;
  while (done < bytes_.size()) {
    const ssize_t n = ops_.write(fd_, bytes_.data() + done, bytes_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write failed: " + error_text(errno));
    }
    if (n == 0) return fail("write failed: failed to write whole buffer");
    done += size_t(n);
  }

  step(7);
  while (ops_.fsync(fd_) != 0) {
    if (errno != EINTR) return fail("write failed: " + error_text(errno));
  }
  return {};
}

Status Publish::read_back() {
  step(8);
  if (ops_.lseek(fd_, 0, SEEK_SET) != 0) return fail("reread failed: " + error_text(errno));
  const size_t limit = bytes_.size() + 1;
  read_buf_.reset(new uint8_t[limit]);
  read_len_ = 0;
  while (read_len_ < limit) {
    const ssize_t n = ops_.read(fd_, read_buf_.get() + read_len_, limit - read_len_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("reread failed: " + error_text(errno));
    }
    if (n == 0) break;
    read_len_ += size_t(n);
  }
  return {};
}

Status Publish::no_replace_place() {
  // renameat2 places without replacing in one call; where the volume refuses
  // the flag a hard link does the same, leaving the staging name as a second
  // name that step 13 removes.
  if (ops_.rename_noreplace(staging_.c_str(), dest_.c_str()) == 0) return {};
  if (errno == EEXIST) return fail(kAlreadyExists);
  if (ops_.link(staging_.c_str(), dest_.c_str()) == 0) return {};
  const int link_err = errno;
  if (link_err == EEXIST) return fail(kAlreadyExists);
  struct stat st {};
  const int stat_err = lstat_errno(dest_, st);
  if (stat_err == 0) return fail(kAlreadyExists);
  if (stat_err != ENOENT)
    return fail("refusing to publish: the destination could not be inspected (" + error_text(stat_err) +
                ") and hard links are unavailable here (" + error_text(link_err) + ")");
  // Without links nothing can place the file without a window in which a
  // file created in between would be replaced; that is the last resort.
  if (ops_.rename(staging_.c_str(), dest_.c_str()) != 0)
    return fail("rename failed: " + error_text(errno) +
                " (no-replace publish fell back to rename because hard links are unavailable here: " +
                error_text(link_err) + ")");
  return {};
}

Status Publish::place() {
  step(11);
  if (never_replace_) return no_replace_place();
  if (ops_.rename(staging_.c_str(), dest_.c_str()) != 0) return fail("rename failed: " + error_text(errno));
  return {};
}

std::optional<std::string> Publish::verify_destination(std::span<const uint8_t> verified) const {
  step(12);
  struct stat st {};
  if (const int err = lstat_errno(dest_, st); err != 0)
    return "the destination could not be inspected: " + error_text(err);
  if (!is_file(st, id_)) return std::string("the file at the destination is not the file that was verified");

  const int fd = ops_.open(dest_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return "the destination could not be reread: " + error_text(errno);
  struct Closer {
    const FileOps& ops;
    int fd;
    ~Closer() { (void)ops.close(fd); }
  } closer{ops_, fd};
  if (ops_.fstat(fd, &st) != 0) return "the destination could not be reread: " + error_text(errno);
  if (!is_file(st, id_)) return std::string("the file opened at the destination is not the file that was verified");
  if (ops_.lseek(fd, 0, SEEK_SET) != 0) return "the destination could not be reread: " + error_text(errno);

  const std::string changed = "the published file's content changed after it was verified";
  std::array<uint8_t, kRereadChunk> chunk;
  size_t offset = 0;
  for (;;) {
    const ssize_t n = ops_.read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return "the destination could not be reread: " + error_text(errno);
    }
    if (n == 0) break;
    if (size_t(n) > verified.size() - offset) return changed;
    if (!std::equal(chunk.begin(), chunk.begin() + n, verified.begin() + offset)) return changed;
    offset += size_t(n);
  }
  if (offset != verified.size()) return changed;
  return std::nullopt;
}

std::optional<std::string> Publish::remove_second_name() const {
  step(13);
  struct stat st {};
  const int err = lstat_errno(staging_, st);
  if (err == ENOENT) return std::nullopt;
  if (err != 0)
    return "the output was published, but whether a copy remains at " + staging_ + " could not be determined (" +
           error_text(err) + ")";
  if (!is_file(st, id_)) return std::nullopt;  // someone else's file: not ours to remove
  if (ops_.unlink(staging_.c_str()) != 0 && errno != ENOENT)
    return "the output was published, but a second name for it remains at " + staging_ + " and could not be removed (" +
           error_text(errno) + ")";
  return std::nullopt;
}

std::string Publish::withdraw(const std::string& reason) const {
  step(14);
  const std::string head = kRefusingPrefix + reason;
  struct stat st {};
  const int err = lstat_errno(dest_, st);
  if (err == ENOENT) return head + "; nothing remains at the destination";
  if (err != 0)
    return head + "; the destination could not be inspected (" + error_text(err) +
           ") and was left in place — the file at " + dest_ + " must not be used";
  if (!is_file(st, id_))
    return head + "; the file now at " + dest_ +
           " was not created by this save and was left in place — it must not be used";
  if (ops_.unlink(dest_.c_str()) != 0)
    return head + "; removing it failed (" + error_text(errno) + ") — the file at " + dest_ + " must not be used";
  return head + "; it was removed";
}

void Publish::sync_folder() const {
  step(15);
  const int dir = ops_.open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir < 0) return;
  while (ops_.fsync(dir) != 0 && errno == EINTR) {
  }
  (void)ops_.close(dir);
}

Status Publish::run(const PostCheck& check) {
  // Phase A: nothing exists yet.
  step(1);
  struct stat st {};
  if (ops_.lstat(dest_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(kNotRegularFile);
    if (never_replace_) return fail(kAlreadyExists);
  }

  step(2);
  folder_ = staging_folder(dest_);

  step(3);
  std::array<uint8_t, 8> random{};
  if (Status drawn = ops_.random(random); !drawn.ok()) return fail("staging name: " + drawn.error());
  staging_ = folder_ + (folder_.back() == '/' ? "" : "/") + ".veskar-" + hex_lower(random) + ".tmp";

  step(4);
  // Private and exclusive until verified: another user must not read bytes
  // that may yet be refused, and no link planted at the name is followed.
  fd_ = ops_.open(staging_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return fail("write failed: " + error_text(errno));

  // Phase B: the staged file exists under the staging name.
  if (Status s = write_and_sync(); !s.ok()) return abandon(s.take_error());
  if (Status s = read_back(); !s.ok()) return abandon(s.take_error());
  step(9);
  const std::span<const uint8_t> verified(read_buf_.get(), read_len_);
  if (Status s = check(verified); !s.ok()) return abandon(kRefusingPrefix + s.take_error());
  if (ops_.fchmod(fd_, published_file_mode()) != 0) return abandon("write failed: " + error_text(errno));

  step(10);
  if (const int err = lstat_errno(staging_, st); err != 0) return abandon(kRefusingPrefix + error_text(err));
  // A file put under the staging name after ours was written is never
  // placed: its bytes were not checked. The name is ours (random, hidden), so
  // it is taken away like any abandoned staging name.
  if (!is_file(st, id_)) return abandon(std::string(kRefusingPrefix) + kStagedFileReplaced);
  if (Status s = place(); !s.ok()) return abandon(s.take_error());

  // Phase C: the file has a name at the destination.
  std::optional<std::string> unverified = verify_destination(verified);
  std::optional<std::string> second_name = remove_second_name();
  Status result;
  if (unverified) {
    std::string sentence = withdraw(*unverified);
    if (second_name) sentence += "; " + *second_name;
    result = fail(std::move(sentence));
  } else if (second_name) {
    result = fail(std::move(*second_name));
  }
  sync_folder();
  close_staged();
  return result;
}

}  // namespace

std::string staging_folder(const std::string& destination) {
  const std::string parent = std::filesystem::path(destination).parent_path().string();
  return parent.empty() ? std::string(".") : parent;
}

Status publish_checked(const std::string& destination, std::span<const uint8_t> bytes, bool never_replace,
                       const PostCheck& check, const FileOps& ops) {
  return Publish(destination, bytes, never_replace, ops).run(check);
}

}  // namespace veskar::publish
