/*
 * Turns PDF objects and whole documents into PDF syntax. Values are appended to a string by a
 * recursive walk that picks the text form from the object's kind. A save writes the header, then
 * each kept object while noting its byte offset, then a cross-reference table built from those
 * offsets, the trailer and the pointer back to the table. The same code serves memory and file
 * targets, because the output buffer counts bytes already flushed as well as those still held.
 * Errors come back as status values, and a caller must then discard whatever was already appended.
 */
#include "veskar/pdf/writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "pdf/lexer.hpp"

namespace veskar {

// writer_append_real appends format_real's text of |value| to |out|, with no
// string of its own: content holds a real in most operations.
static void writer_append_real(std::string& out, float value) {
  // NaN, the infinities and negative zero also become 0.0, since PDF numbers have no spelling for
  // the non-finite ones.
  if (!std::isfinite(value) || value == 0.0f) {
    out += "0.0";
    return;
  }
  char buf[128];
  // Fixed notation is forced because PDF has no exponent form. The shortest digits that read back
  // as the same float are produced, and even the smallest float fits well within 128 characters.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  out += text;
  // A whole value such as 3 comes out of to_chars as "3"; the suffix makes it "3.0", so it reads
  // back as a real and not an integer.
  if (text.find('.') == std::string_view::npos) out += ".0";
}

static void writer_append_integer(std::string& out, int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

std::string format_real(float value) {
  std::string s;
  writer_append_real(s, value);
  return s;
}

// Bytes outside printable ASCII, delimiters and '#' itself become '#' plus two hex digits, so "A
// B" gives /A#20B. Without escaping '#', a literal "#20" in a name would read back as a space.
std::string format_name(std::string_view bytes) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() + 1);
  out.push_back('/');
  for (unsigned char c : bytes) {
    if (c < 0x21 || c > 0x7E || c == '#' || pdf_detail::is_delim(c)) {
      out.push_back('#');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

static void write_literal(std::string& out, std::string_view bytes) {
  out.push_back('(');
  // Bytes that stand for themselves go out in runs.
  size_t run = 0;
  // |run| marks the first byte not yet copied. For a(b, the parenthesis at index 1 copies "a",
  // moves |run| to 2 and adds the escape; the append after the loop then copies "b".
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '(' && c != ')' && c != '\\') continue;
    out.append(bytes.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '(':
        out += "\\(";
        break;
      case ')':
        out += "\\)";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      // A bare carriage return inside a literal string is read as a line feed, so it has to be
      // escaped to survive.
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default: {
        // Three octal digits are written even for small values, so that a digit following in the
        // string is not taken into the escape. Byte 0xE9 (233) splits into 3, 5 and 1 and gives
        // \351.
        const char esc[4] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                             static_cast<char>('0' + (c & 7))};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(bytes.data() + run, bytes.size() - run);
  out.push_back(')');
}

static void write_hex(std::string& out, std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  out.push_back('<');
  for (unsigned char c : bytes) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  out.push_back('>');
}

// |depth| is the number of containers around |v|. An array or dictionary that would be level
// kMaxNesting + 1 is refused, which bounds the recursion; scalars inside the deepest container are
// still written. On failure |out| keeps the text appended so far.
static PdfStatus write_at(std::string& out, const Object& v, bool refs, size_t depth) {
  switch (v.kind()) {
    case ObjectKind::Null:
      out += "null";
      return {};
    case ObjectKind::Boolean:
      // The accessors here and below are dereferenced unchecked because the switch has already
      // established the kind.
      out += *v.as_bool() ? "true" : "false";
      return {};
    case ObjectKind::Integer:
      writer_append_integer(out, *v.as_integer());
      return {};
    case ObjectKind::Real:
      writer_append_real(out, *v.as_real());
      return {};
    case ObjectKind::String: {
      const PdfString* s = v.as_string();
      if (s->hex) {
        write_hex(out, s->bytes);
      } else {
        write_literal(out, s->bytes);
      }
      return {};
    }
    case ObjectKind::Name:
      out += format_name(*v.as_name());
      return {};
    case ObjectKind::Reference: {
      if (!refs) return fail(PdfError::type("a reference cannot be written here"));
      ObjectId id = *v.as_reference();
      out += std::to_string(id.number);
      out.push_back(' ');
      out += std::to_string(id.generation);
      out += " R";
      return {};
    }
    case ObjectKind::Array: {
      if (depth + 1 > kMaxNesting) {
        return fail(PdfError::limit("objects nested deeper than " + std::to_string(kMaxNesting) + " levels"));
      }
      out.push_back('[');
      bool first = true;
      for (const Object& e : *v.as_array()) {
        if (!first) out.push_back(' ');
        first = false;
        auto st = write_at(out, e, refs, depth + 1);
        if (!st) return st;
      }
      out.push_back(']');
      return {};
    }
    case ObjectKind::Dictionary: {
      if (depth + 1 > kMaxNesting) {
        return fail(PdfError::limit("objects nested deeper than " + std::to_string(kMaxNesting) + " levels"));
      }
      out += "<<";
      for (const DictEntry& e : v.as_dict()->entries()) {
        out.push_back(' ');
        out += format_name(e.key);
        out.push_back(' ');
        auto st = write_at(out, e.value, refs, depth + 1);
        if (!st) return st;
      }
      out += " >>";
      return {};
    }
    case ObjectKind::Stream:
      // Stream data needs its own object framing, which save_into supplies; it passes only the
      // stream's dictionary through here.
      return fail(PdfError::type("a stream can only be written as an object of its own"));
  }
  return {};
}

PdfStatus write_value(std::string& out, const Object& value, bool allow_references) {
  return write_at(out, value, allow_references, 0);
}

namespace {

// The file writer's buffer: serialised objects gather here and go to the file
// once this much has built up, so that only one buffer and the largest single
// non-stream object are held besides the document, never the whole file.
constexpr size_t kFileBuffer = size_t{1} << 16;

// SaveOutput is where the document's bytes go: into |buf| alone when there is
// no file, else through |buf| to the file, with stream data written straight
// from the document. Offsets count every byte either way, so both give the
// same bytes.
class SaveOutput {
 public:
  SaveOutput() = default;
  // Keeps a pointer to |path|, which must outlive this object. The descriptor stays the caller's
  // to close.
  SaveOutput(int fd, const std::string& path) : fd_(fd), path_(&path) { buf.reserve(kFileBuffer); }

  std::string buf;

  // Position of the next byte in the finished output. It stays correct across a flush, as bytes
  // leaving |buf| are added to flushed_.
  uint64_t offset() const { return flushed_ + buf.size(); }

  PdfStatus maybe_flush() {
    if (fd_ < 0 || buf.size() < kFileBuffer) return {};
    return flush();
  }

  PdfStatus flush() {
    if (fd_ < 0) return {};
    auto st = write_all(buf);
    if (!st) return st;
    flushed_ += buf.size();
    buf.clear();
    return {};
  }

  // The buffer is flushed first so that the text before the data, such as the dictionary and the
  // stream keyword, reaches the file ahead of it.
  PdfStatus append_large(std::string_view data) {
    if (fd_ < 0) {
      buf.append(data);
      return {};
    }
    auto st = flush();
    if (!st) return st;
    st = write_all(data);
    if (!st) return st;
    flushed_ += data.size();
    return {};
  }

 private:
  PdfStatus write_all(std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
      // write may accept fewer bytes than asked, so the loop resumes at |done|; an interrupted
      // call is simply repeated.
      const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(PdfError::io("write " + *path_ + ": " + std::strerror(errno)));
      }
      done += static_cast<size_t>(n);
    }
    return {};
  }

  // A negative descriptor means memory only: nothing is flushed and |buf| ends up holding the
  // whole document.
  int fd_ = -1;
  const std::string* path_ = nullptr;
  uint64_t flushed_ = 0;
};

PdfStatus save_into(const Document& doc, SaveOutput& o) {
  if (doc.encrypted()) return fail(PdfError::type("the document is encrypted and cannot be written"));
  // An alias of the output's buffer, so a flush empties |out| too. Positions must therefore come
  // from offset(), not from out.size().
  std::string& out = o.buf;
  // The comment line of four bytes above 127 tells transfer tools that the file is binary.
  out += "%PDF-" + doc.version() + "\n%\xBF\xF7\xA2\xFE\n";
  uint32_t size = 1;
  std::vector<std::pair<uint32_t, std::pair<uint64_t, uint16_t>>> rows;  // number → (offset, generation)
  rows.reserve(doc.objects().size());
  uint32_t last_number = 0;
  bool any = false;
  // Relies on objects arriving in ascending number order: the duplicate check compares neighbours
  // only, the last number is taken as the highest, and the table loops walk |rows| in step with
  // the numbers.
  for (const auto& [id, obj] : doc.objects()) {
    if (doc.is_dropped_on_save(id)) continue;
    if (id.number == 0) return fail(PdfError::type("object number 0 cannot be written"));
    // The table has a row for each number up to the highest, used or not, so this cap also bounds
    // its size when numbers are sparse.
    if (id.number > kMaxXrefEntries) {
      return fail(PdfError::limit("object number " + std::to_string(id.number) + " is above the writable " +
                                  std::to_string(kMaxXrefEntries)));
    }
    if (any && id.number == last_number) {
      return fail(PdfError::type("two objects share the number " + std::to_string(id.number)));
    }
    any = true;
    last_number = id.number;
    // The offset must be taken before the object's header is appended, because the table has to
    // point at the object number.
    rows.push_back({id.number, {o.offset(), id.generation}});
    out += std::to_string(id.number) + " " + std::to_string(id.generation) + " obj\n";
    if (const Stream* s = obj.as_stream()) {
      // The dictionary is copied because |doc| is const. Length is set from the bytes actually
      // held, replacing a stale value or a reference to another object.
      Object dict_copy(s->dict);
      dict_copy.as_dict()->set("Length", Object::integer(static_cast<int64_t>(s->data.size())));
      auto st = write_value(out, dict_copy);
      if (!st) return fail(PdfError{st.error().kind, "object " + object_id_text(id) + ": " + st.error().detail});
      out += "\nstream\n";
      if (auto put = o.append_large(s->data); !put) return put;
      out += "\nendstream\nendobj\n";
    } else {
      auto st = write_value(out, obj);
      if (!st) return fail(PdfError{st.error().kind, "object " + object_id_text(id) + ": " + st.error().detail});
      out += "\nendobj\n";
    }
    if (auto flushed = o.maybe_flush(); !flushed) return flushed;
  }
  // Size is the highest number plus one, counting entry 0. With no objects it stays 1 and the
  // table holds entry 0 alone.
  if (any) size = last_number + 1;
  const uint64_t xref_at = o.offset();
  out += "xref\n0 " + std::to_string(size) + "\n";
  // Free entries are chained: each points at the next free number, the last
  // back to 0.
  std::vector<uint32_t> free_numbers;
  {
    // Collects the gaps. Objects 1, 3 and 5 give size 6 and free numbers 2 and 4, so the rows
    // below link 0 to 2, 2 to 4 and 4 to 0.
    size_t r = 0;
    for (uint32_t n = 1; n < size; ++n) {
      if (r < rows.size() && rows[r].first == n) {
        ++r;
      } else {
        free_numbers.push_back(n);
      }
    }
  }
  char line[32];
  size_t next_free = 0;
  size_t r = 0;
  for (uint32_t n = 0; n < size; ++n) {
    if (r < rows.size() && rows[r].first == n) {
      uint64_t off = rows[r].second.first;
      // The offset field is ten digits wide. A longer number would break the fixed 20-byte row
      // that readers use to seek straight to an entry.
      if (off > 9999999999ULL) return fail(PdfError::limit("file too large for a classic cross-reference table"));
      std::snprintf(line, sizeof line, "%010llu %05u n \n", static_cast<unsigned long long>(off),
                    static_cast<unsigned>(rows[r].second.second));
      ++r;
    } else {
      uint32_t link = 0;
      if (n == 0) {
        link = free_numbers.empty() ? 0 : free_numbers[0];
      } else {
        // Free rows come up in the same order as |free_numbers|, so after the increment
        // |next_free| indexes the successor of |n|.
        ++next_free;
        link = next_free < free_numbers.size() ? free_numbers[next_free] : 0;
      }
      // Entry 0 heads the free list and carries generation 65535, as the format requires.
      std::snprintf(line, sizeof line, "%010u %05u f \n", static_cast<unsigned>(link), n == 0 ? 65535u : 0u);
    }
    out += line;
    if (auto flushed = o.maybe_flush(); !flushed) return flushed;
  }
  Dictionary trailer;
  trailer.set("Size", Object::integer(size));
  for (const DictEntry& e : doc.trailer().entries()) {
    // Size is computed afresh, and Prev and XRefStm are byte offsets into the file the document
    // came from. This output has one complete table, so they would point at the wrong place.
    if (e.key == "Size" || e.key == "Prev" || e.key == "XRefStm") continue;
    trailer.set(e.key, e.value);
  }
  out += "trailer\n";
  auto st = write_value(out, Object(std::move(trailer)));
  if (!st) return fail(PdfError{st.error().kind, "trailer: " + st.error().detail});
  out += "\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  // Sends the remaining tail to the file; for a memory target it does nothing and the text stays
  // in |buf|.
  return o.flush();
}

// save_to_path streams the document into |path| opened with |flags| (always
// write-only, mode 0600, no link followed). A save that fails part-way
// removes the file, so that no partial document is left to be taken for one.
PdfStatus save_to_path(const Document& doc, const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
  if (fd < 0) return fail(PdfError::io("open " + path + ": " + std::strerror(errno)));
  SaveOutput o(fd, path);
  auto st = save_into(doc, o);
  if (!st) {
    ::close(fd);
    ::unlink(path.c_str());
    return st;
  }
  // Closing can report a write error that was delayed until then, so success is returned only
  // after it.
  if (::close(fd) != 0) {
    // Saved first because unlink may overwrite errno.
    const int err = errno;
    ::unlink(path.c_str());
    return fail(PdfError::io("close " + path + ": " + std::strerror(err)));
  }
  return {};
}

}  // namespace

Result<std::string, PdfError> save_document(const Document& doc) {
  SaveOutput o;
  auto st = save_into(doc, o);
  if (!st) return fail(st.take_error());
  // A member is not moved implicitly on return, so without std::move the whole document would be
  // copied.
  return std::move(o.buf);
}

PdfStatus save_document_to_file(const Document& doc, const std::string& path) {
  return save_to_path(doc, path, O_TRUNC);
}

// With O_EXCL, open fails if |path| exists. That return comes before either unlink, so the
// existing file is left as it was.
PdfStatus save_document_to_new_file(const Document& doc, const std::string& path) {
  return save_to_path(doc, path, O_EXCL);
}

}  // namespace veskar
