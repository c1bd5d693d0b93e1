// Pieces of the qpdf runner that tests reach directly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veskar/base/result.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace veskar::qpdf_internal {

// parse_qpdf_timeout returns the timeout QPDF_TIMEOUT_SECS's value |text|
// gives: an optional "+" and decimal digits fitting 64 bits, else 120 s
// (also when unset, |text| absent).
QpdfTimeout parse_qpdf_timeout(std::optional<std::string_view> text);

// read_pipe_capped reads |fd| until end of file (Data: every byte read), a
// read error (Failed: the system's text), |cap| + 1 bytes (Overflow), or
// until the event descriptor |cancel_fd| becomes readable (Failed: "reading
// cancelled"); it takes |fd| and closes it before returning.
PipeRead read_pipe_capped(int fd, size_t cap, int cancel_fd);

// read_pipe_to_sink reads |fd| as read_pipe_capped does, but hands the bytes
// to |sink| as they arrive and keeps none (Data is then empty); a sink that
// refuses them ends the read (Failed: kPipeSinkRefused).
PipeRead read_pipe_to_sink(int fd, size_t cap, int cancel_fd, PipeSink& sink);

// read_output_file reads the file a run had qpdf write its output to: Data
// (empty when there is no such file), Overflow when it holds more than |cap|
// bytes, Failed (the system's text) when it cannot be read or is not a
// regular file; a link in its place is not followed.
PipeRead read_output_file(const std::string& path, size_t cap);

// qpdf_in_directory returns the first entry of |dir|, in listing order, named
// "qpdf" or "qpdf-*" (not "*.dylib") that is a regular executable file.
std::optional<std::string> qpdf_in_directory(const std::string& dir);

// PasswordPayload: the standard-input payload of a decryption, the password
// followed by one line feed, in a buffer of its own that is zeroed when
// dropped (or earlier through wipe).
class PasswordPayload {
 public:
  explicit PasswordPayload(std::span<const uint8_t> password);
  ~PasswordPayload() { wipe(); }
  PasswordPayload(const PasswordPayload&) = delete;
  PasswordPayload& operator=(const PasswordPayload&) = delete;

  std::span<const uint8_t> bytes() const { return {buf_.get(), size_}; }
  // wipe overwrites the whole buffer with zeros; the buffer stays allocated.
  void wipe();

 private:
  std::unique_ptr<uint8_t[]> buf_;
  size_t size_ = 0;
};

// JobFile: qpdf's job JSON held in a file of its own that serves as qpdf's
// standard input: a memory file, or, where memory files cannot be made (or
// |memory| is false), the new 0600 file "veskar-job.json" in |spill_dir|.
// Either is zeroed over its whole length when wiped or dropped; the named
// file is removed then too.
class JobFile {
 public:
  // open writes |json| to the file and rewinds it. Failure: the system's text.
  static Result<std::unique_ptr<JobFile>> open(std::span<const uint8_t> json, const std::string& spill_dir,
                                               bool memory = true);
  ~JobFile();
  JobFile(const JobFile&) = delete;
  JobFile& operator=(const JobFile&) = delete;

  int fd() const { return fd_; }
  // path is the named file's path, empty for a memory file.
  const std::string& path() const { return path_; }
  // wipe overwrites the contents with zeros and removes the named file; the
  // descriptor stays open until the object is dropped.
  void wipe();

 private:
  JobFile(int fd, std::string path, size_t size) : fd_(fd), path_(std::move(path)), size_(size) {}

  int fd_ = -1;
  std::string path_;
  size_t size_ = 0;
  bool wiped_ = false;
};

}  // namespace veskar::qpdf_internal
