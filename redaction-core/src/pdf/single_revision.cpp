#include "veskar/pdf/single_revision.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "veskar/pdf/raw_lexer.hpp"

namespace veskar {

namespace {

constexpr std::string_view kV1SealLine = "%%VESKAR-SEAL v1 ";
constexpr std::string_view kV2SealLine = "%%VESKAR-SEAL v2 ";
constexpr size_t kMaxOffsetDigits = 20;

bool is_decimal_digit(uint8_t c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(uint8_t c) { return is_decimal_digit(c) || (c >= 'a' && c <= 'f'); }

uint8_t byte_at(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

// parse_digits reads the ASCII digits |d| as an unsigned 64-bit value; none
// on overflow.
std::optional<uint64_t> parse_digits(std::string_view d) {
  uint64_t v = 0;
  for (char ch : d) {
    uint64_t digit = static_cast<uint64_t>(ch - '0');
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// header_end_with is obj_header_end over |bytes| from |start|, with the ends
// of digit and white-space runs supplied by the caller.
template <class DigitEnd, class WhiteEnd>
std::optional<size_t> header_end_with(std::string_view bytes, size_t start, DigitEnd digit_end, WhiteEnd white_end) {
  const size_t n = bytes.size();
  size_t d1 = digit_end(start);
  if (d1 == start || d1 >= n || !is_pdf_white(byte_at(bytes, d1))) return std::nullopt;
  size_t w1 = white_end(d1);
  size_t d2 = digit_end(w1);
  if (d2 == w1 || d2 >= n || !is_pdf_white(byte_at(bytes, d2))) return std::nullopt;
  size_t w2 = white_end(d2);
  if (!starts_at(bytes, w2, "obj")) return std::nullopt;
  size_t after = w2 + 3;
  if (after < n && !is_pdf_white(byte_at(bytes, after)) && bytes[after] != '<') return std::nullopt;
  return after;
}

// RunEnds remembers the runs of one byte class already scanned, so that many
// queries into one long run cost the run's length once, not once per query.
class RunEnds {
 public:
  RunEnds(std::string_view data, bool (*in_class)(uint8_t)) : data_(data), in_class_(in_class) {}

  // end_from returns the first position at or after |k| whose byte is not in
  // the class (or the end of the data).
  size_t end_from(size_t k) {
    if (k >= data_.size()) return data_.size();
    auto next = known_.upper_bound(k);
    if (next != known_.begin()) {
      auto prev = std::prev(next);
      if (k < prev->second) return prev->second;
    }
    size_t i = k;
    while (i < data_.size() && in_class_(byte_at(data_, i))) {
      if (next != known_.end() && i == next->first) {
        i = next->second;
        known_.erase(next);
        break;
      }
      ++i;
    }
    if (i > k) known_[k] = i;
    return i;
  }

 private:
  std::string_view data_;
  bool (*in_class_)(uint8_t);
  std::map<size_t, size_t> known_;  // start of a scanned run -> its end
};

// TerminatorTest tests every "startxref" of one file. The offsets they name
// may point anywhere, many to the same place or into one long run, so the
// target checks share caches and the whole count stays near linear.
class TerminatorTest {
 public:
  explicit TerminatorTest(std::string_view data)
      : data_(data), digits_(data, is_decimal_digit), white_(data, is_pdf_white) {}

  bool at(size_t pos) {
    size_t p = pos + 9;
    p = skip_pdf_white(data_, p);
    size_t d = p;
    while (d < data_.size() && is_decimal_digit(byte_at(data_, d)) && d - p <= kMaxOffsetDigits) ++d;
    if (d == p || d - p > kMaxOffsetDigits) return false;
    auto offset = parse_digits(data_.substr(p, d - p));
    if (!offset || *offset >= data_.size()) return false;
    if (d >= data_.size() || !is_pdf_white(byte_at(data_, d))) return false;
    size_t e = skip_pdf_white(data_, d);
    if (!starts_at(data_, e, "%%EOF")) return false;
    return target_ok(static_cast<size_t>(*offset));
  }

 private:
  bool target_ok(size_t offset) {
    if (auto it = memo_.find(offset); it != memo_.end()) return it->second;
    bool ok = compute_target(offset);
    memo_.emplace(offset, ok);
    return ok;
  }

  bool compute_target(size_t offset) {
    size_t p = white_.end_from(offset);
    if (starts_at(data_, p, "xref")) return true;
    auto h = header_end_with(
        data_, p, [this](size_t k) { return digits_.end_from(k); }, [this](size_t k) { return white_.end_from(k); });
    if (!h) return false;
    if (!positions_ready_) {
      positions_of("stream", streams_);
      positions_of("/XRef", xrefs_);
      positions_ready_ = true;
    }
    auto s = std::lower_bound(streams_.begin(), streams_.end(), *h);
    if (s == streams_.end()) return false;
    auto x = std::lower_bound(xrefs_.begin(), xrefs_.end(), *h);
    return x != xrefs_.end() && *x + 5 <= *s;
  }

  void positions_of(std::string_view needle, std::vector<size_t>& out) {
    for (size_t at = data_.find(needle); at != std::string_view::npos; at = data_.find(needle, at + 1)) {
      out.push_back(at);
    }
  }

  std::string_view data_;
  RunEnds digits_;
  RunEnds white_;
  std::unordered_map<size_t, bool> memo_;
  bool positions_ready_ = false;
  std::vector<size_t> streams_;
  std::vector<size_t> xrefs_;
};

// seal_run_end returns the end of the run of bytes from |from| that pass
// |keep|, when that run is |min| to |max| bytes long; else none.
template <typename Keep>
std::optional<size_t> seal_run_end(std::string_view text, size_t from, size_t min, size_t max, Keep keep) {
  size_t end = from;
  while (end < text.size() && end - from < max && keep(byte_at(text, end))) ++end;
  if (end - from < min) return std::nullopt;
  return end;
}

// exact_seal_line tells whether |line| (without its line feeds) is a seal
// tail line exactly as the sealers write it: the version-1 key and
// signature in lower-case hexadecimal, or the version-2 region offset and
// length in decimal without leading zeros, each pair separated by one space.
bool exact_seal_line(std::string_view line) {
  auto pair = [&](size_t from, size_t min1, size_t max1, size_t min2, size_t max2, auto keep) {
    auto first = seal_run_end(line, from, min1, max1, keep);
    if (!first || *first >= line.size() || line[*first] != ' ') return false;
    auto second = seal_run_end(line, *first + 1, min2, max2, keep);
    return second && *second == line.size();
  };
  if (line.starts_with(kV1SealLine)) return pair(kV1SealLine.size(), 64, 64, 128, 128, is_lower_hex);
  if (line.starts_with(kV2SealLine)) {
    const size_t space = line.find(' ', kV2SealLine.size());
    const auto leading_zero = [&](size_t at) { return at < line.size() && line[at] == '0'; };
    return !leading_zero(kV2SealLine.size()) && space != std::string_view::npos && !leading_zero(space + 1) &&
           pair(kV2SealLine.size(), 1, kMaxOffsetDigits, 1, kMaxOffsetDigits, is_decimal_digit);
  }
  return false;
}

// revisions_key_integer returns the unsigned integer written after the name
// |key| in |text| (the name ending at white space or a delimiter), or none.
std::optional<uint64_t> revisions_key_integer(std::string_view text, std::string_view key) {
  for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    const size_t after = at + key.size();
    if (after >= text.size() || !is_pdf_white(byte_at(text, after))) continue;
    const size_t d = skip_pdf_white(text, after);
    size_t e = d;
    while (e < text.size() && is_decimal_digit(byte_at(text, e)) && e - d <= kMaxOffsetDigits) ++e;
    if (e == d || e - d > kMaxOffsetDigits) return std::nullopt;
    return parse_digits(text.substr(d, e - d));
  }
  return std::nullopt;
}

// ClassicSection: the object numbers a classic cross-reference table lists
// (object 0 left out) and the text of its trailer dictionary.
struct ClassicSection {
  std::set<uint64_t> numbers;
  std::string_view trailer;
};

// read_classic_section reads the table at |offset| of |data|: subsection
// headers and 20-byte rows up to "trailer", then the trailer up to its
// startxref. None when any part is not in that form.
std::optional<ClassicSection> read_classic_section(std::string_view data, size_t offset) {
  size_t p = skip_pdf_white(data, offset);
  if (!starts_at(data, p, "xref")) return std::nullopt;
  p += 4;
  ClassicSection section;
  for (;;) {
    p = skip_pdf_white(data, p);
    if (starts_at(data, p, "trailer")) break;
    size_t e = p;
    while (e < data.size() && is_decimal_digit(byte_at(data, e)) && e - p <= kMaxOffsetDigits) ++e;
    const auto first = e > p ? parse_digits(data.substr(p, e - p)) : std::nullopt;
    if (!first || e >= data.size() || byte_at(data, e) != ' ') return std::nullopt;
    p = e + 1;
    e = p;
    while (e < data.size() && is_decimal_digit(byte_at(data, e)) && e - p <= kMaxOffsetDigits) ++e;
    const auto count = e > p ? parse_digits(data.substr(p, e - p)) : std::nullopt;
    if (!count) return std::nullopt;
    p = e;
    while (p < data.size() && (byte_at(data, p) == ' ' || byte_at(data, p) == '\r')) ++p;
    if (p >= data.size() || byte_at(data, p) != '\n') return std::nullopt;
    ++p;
    if (*count > (data.size() - p) / 20) return std::nullopt;
    for (uint64_t i = 0; i < *count; ++i, p += 20) {
      const uint8_t kind = byte_at(data, p + 17);
      if (kind != 'n' && kind != 'f') return std::nullopt;
      const uint64_t number = *first + i;
      if (number != 0) section.numbers.insert(number);
    }
  }
  const size_t body = p + 7;
  const auto frame = find_bytes(data, "startxref", body);
  if (!frame) return std::nullopt;
  section.trailer = data.substr(body, *frame - body);
  return section;
}

// LinearizationDict: the file's first object when it is a linearization
// dictionary, and where that object ends.
struct LinearizationDict {
  std::string_view text;
  size_t end = 0;  // just after its "endobj"
};

// linearization_dictionary returns the file's first object when it is a
// linearization dictionary recording exactly the file's length and a hint
// stream, so that nothing was appended after the file was written.
std::optional<LinearizationDict> linearization_dictionary(std::string_view data) {
  size_t p = 0;
  while (p < data.size() && byte_at(data, p) == '%') {
    const size_t eol = data.find_first_of("\r\n", p);
    if (eol == std::string_view::npos) return std::nullopt;
    p = skip_pdf_white(data, eol);
  }
  const auto header = obj_header_end(data.substr(p));
  if (!header) return std::nullopt;
  const auto end = find_bytes(data, "endobj", p + *header);
  if (!end) return std::nullopt;
  const std::string_view first_object = data.substr(p + *header, *end - (p + *header));
  if (first_object.find("/Linearized") == std::string_view::npos) return std::nullopt;
  if (revisions_key_integer(first_object, "/L") != data.size()) return std::nullopt;
  if (first_object.find("/H") == std::string_view::npos) return std::nullopt;
  return LinearizationDict{first_object, *end + 6};
}

// hint_stream_offset returns the first number of the dictionary's /H array:
// where the primary hint stream starts.
std::optional<uint64_t> hint_stream_offset(std::string_view dict) {
  for (size_t at = dict.find("/H"); at != std::string_view::npos; at = dict.find("/H", at + 1)) {
    size_t p = skip_pdf_white(dict, at + 2);
    if (p >= dict.size() || byte_at(dict, p) != '[') continue;
    p = skip_pdf_white(dict, p + 1);
    size_t e = p;
    while (e < dict.size() && is_decimal_digit(byte_at(dict, e)) && e - p <= kMaxOffsetDigits) ++e;
    return e > p ? parse_digits(dict.substr(p, e - p)) : std::nullopt;
  }
  return std::nullopt;
}

// stream_object_at: whether an object whose value is a stream starts at
// |offset| (a dictionary, then "stream" before any "endobj").
bool stream_object_at(std::string_view data, size_t offset) {
  const size_t p = skip_pdf_white(data, offset);
  const auto h = obj_header_end(data.substr(p));
  if (!h) return false;
  const size_t value = skip_pdf_white(data, p + *h);
  if (!starts_at(data, value, "<<")) return false;
  const auto s = find_bytes(data, "stream", value);
  const auto e = find_bytes(data, "endobj", value);
  return s && (!e || *s < *e);
}

// linearized_layout: whether the sections sit where linearization puts
// them, so that the first-page section is not an update appended to an
// earlier file in disguise: it follows the linearization dictionary
// directly, the hint stream it names is a stream lying between it and the
// main section, and the main section's frame is the file's last.
bool linearized_layout(std::string_view data, const LinearizationDict& lin, size_t first_page, size_t main) {
  if (skip_pdf_white(data, lin.end) != skip_pdf_white(data, first_page) || main <= first_page) return false;
  const auto hint = hint_stream_offset(lin.text);
  if (!hint || *hint <= first_page || *hint >= main || !stream_object_at(data, static_cast<size_t>(*hint))) {
    return false;
  }
  const auto frame = find_bytes(data, "startxref", main);
  return frame && *frame == data.rfind("startxref");
}

// linearized_single_revision proves that a linearized file (a first-page
// table whose trailer's /Prev names the main table) holds one revision: the
// linearization dictionary, the file's first object, records exactly the
// file's length, so nothing was appended after it was written; the
// sections lie as linearization lays them out; the main table has no /Prev
// of its own; and no object is listed in both tables, so none of them
// shadows an earlier version of another.
bool linearized_single_revision(std::string_view data, size_t first_page_table) {
  const std::optional<LinearizationDict> lin = linearization_dictionary(data);
  if (!lin) return false;
  const auto first_page = read_classic_section(data, first_page_table);
  if (!first_page || first_page->trailer.find("/XRefStm") != std::string_view::npos) return false;
  const auto prev = revisions_key_integer(first_page->trailer, "/Prev");
  if (!prev || *prev >= data.size() || *prev == first_page_table) return false;
  if (!linearized_layout(data, *lin, first_page_table, static_cast<size_t>(*prev))) return false;
  const auto main = read_classic_section(data, static_cast<size_t>(*prev));
  if (!main || main->trailer.find("/Prev") != std::string_view::npos ||
      main->trailer.find("/XRefStm") != std::string_view::npos) {
    return false;
  }
  for (uint64_t number : first_page->numbers) {
    if (main->numbers.contains(number)) return false;
  }
  return true;
}

// xref_stream_dictionary returns the dictionary text of the cross-reference
// stream object at |offset|, none when there is none.
std::optional<std::string_view> xref_stream_dictionary(std::string_view data, size_t offset) {
  const size_t p = skip_pdf_white(data, offset);
  const auto h = obj_header_end(data.substr(p));
  if (!h) return std::nullopt;
  const auto s = find_bytes(data, "stream", p + *h);
  if (!s) return std::nullopt;
  const std::string_view dict = data.substr(p + *h, *s - (p + *h));
  if (dict.find("/XRef") == std::string_view::npos) return std::nullopt;
  return dict;
}

// A section listing more subsections than this is not taken for a
// linearized file's (which lists one or two).
constexpr size_t kMaxLinearizedRanges = 64;

// xref_stream_ranges returns the object number ranges [first, first +
// count) that a cross-reference stream's /Index (or, without one, [0 /Size])
// lists; none when they cannot be read.
std::optional<std::vector<std::pair<uint64_t, uint64_t>>> xref_stream_ranges(std::string_view dict) {
  std::vector<uint64_t> numbers;
  const size_t index = dict.find("/Index");
  if (index == std::string_view::npos) {
    const auto size = revisions_key_integer(dict, "/Size");
    if (!size) return std::nullopt;
    numbers = {0, *size};
  } else {
    size_t p = skip_pdf_white(dict, index + 6);
    if (p >= dict.size() || byte_at(dict, p) != '[') return std::nullopt;
    for (p = skip_pdf_white(dict, p + 1); p < dict.size() && byte_at(dict, p) != ']'; p = skip_pdf_white(dict, p)) {
      size_t e = p;
      while (e < dict.size() && is_decimal_digit(byte_at(dict, e)) && e - p <= kMaxOffsetDigits) ++e;
      const auto n = e > p ? parse_digits(dict.substr(p, e - p)) : std::nullopt;
      if (!n) return std::nullopt;
      numbers.push_back(*n);
      p = e;
    }
    if (p >= dict.size() || numbers.size() % 2 != 0 || numbers.size() > 2 * kMaxLinearizedRanges) return std::nullopt;
  }
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (size_t k = 0; k + 1 < numbers.size(); k += 2) {
    if (numbers[k + 1] > UINT64_MAX - numbers[k]) return std::nullopt;
    ranges.emplace_back(numbers[k], numbers[k] + numbers[k + 1]);
  }
  return ranges;
}

// ranges_share_object: whether two lists of ranges hold a common object
// number other than 0 (the head of the free list, in every section).
bool ranges_share_object(const std::vector<std::pair<uint64_t, uint64_t>>& a,
                         const std::vector<std::pair<uint64_t, uint64_t>>& b) {
  for (const auto& [a0, a1] : a) {
    for (const auto& [b0, b1] : b) {
      const uint64_t lo = std::max({a0, b0, uint64_t{1}});
      if (lo < std::min(a1, b1)) return true;
    }
  }
  return false;
}

// linearized_stream_single_revision is linearized_single_revision for a
// file whose two sections are cross-reference streams: the sections lie as
// linearization lays them out, the first-page stream's /Prev names the main
// stream, which has no /Prev, and no object number is listed in both.
bool linearized_stream_single_revision(std::string_view data, size_t first_page_offset, std::string_view first_page) {
  const std::optional<LinearizationDict> lin = linearization_dictionary(data);
  if (!lin) return false;
  const auto prev = revisions_key_integer(first_page, "/Prev");
  if (!prev || *prev >= data.size()) return false;
  if (!linearized_layout(data, *lin, first_page_offset, static_cast<size_t>(*prev))) return false;
  const auto main = xref_stream_dictionary(data, static_cast<size_t>(*prev));
  if (!main || main->find("/Prev") != std::string_view::npos || *main == first_page) return false;
  const auto first_ranges = xref_stream_ranges(first_page);
  const auto main_ranges = xref_stream_ranges(*main);
  return first_ranges && main_ranges && !ranges_share_object(*first_ranges, *main_ranges);
}

RevisionProofFailure proof_failure(std::string message, bool earlier_revision = false) {
  return RevisionProofFailure{std::move(message), earlier_revision};
}

}  // namespace

std::optional<size_t> seal_tail_start(std::string_view bytes) {
  if (bytes.size() < 2 || bytes.back() != '\n') return std::nullopt;
  const size_t start = bytes.rfind('\n', bytes.size() - 2);
  if (start == std::string_view::npos) return std::nullopt;
  if (!exact_seal_line(bytes.substr(start + 1, bytes.size() - start - 2))) return std::nullopt;
  return start;
}

size_t skip_pdf_white(std::string_view bytes, size_t pos) {
  while (pos < bytes.size() && is_pdf_white(byte_at(bytes, pos))) ++pos;
  return std::min(pos, bytes.size());
}

std::optional<size_t> obj_header_end(std::string_view bytes) {
  auto digit_end = [&](size_t k) {
    while (k < bytes.size() && is_decimal_digit(byte_at(bytes, k))) ++k;
    return k;
  };
  auto white_end = [&](size_t k) { return skip_pdf_white(bytes, k); };
  return header_end_with(bytes, 0, digit_end, white_end);
}

std::optional<size_t> find_bytes(std::string_view haystack, std::string_view needle, size_t from) {
  size_t at = haystack.find(needle, from);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

bool is_revision_terminator(std::string_view data, size_t pos) {
  if (!starts_at(data, pos, "startxref")) return false;
  TerminatorTest test(data);
  return test.at(pos);
}

Result<void, RevisionProofFailure> prove_single_revision(std::string_view bytes) {
  if (bytes.size() < 5 || !starts_at(bytes, 0, "%PDF-")) {
    return fail(proof_failure("file does not start with the %PDF- header"));
  }
  std::string_view data = bytes;
  if (auto tail = seal_tail_start(bytes)) data = bytes.substr(0, *tail);

  size_t end = data.size();
  while (end > 0 && is_pdf_white(byte_at(data, end - 1))) --end;
  if (end < 5 || data.compare(end - 5, 5, "%%EOF") != 0) {
    return fail(proof_failure("no %%EOF at end of file (truncated file or trailing junk after the final EOF marker)"));
  }
  size_t q = end - 5;
  while (q > 0 && is_pdf_white(byte_at(data, q - 1))) --q;
  size_t d = q;
  while (d > 0 && is_decimal_digit(byte_at(data, d - 1))) --d;
  if (d == q) return fail(proof_failure("malformed startxref tail: no offset digits before the final %%EOF"));
  if (q - d > kMaxOffsetDigits) {
    return fail(proof_failure("malformed startxref tail: startxref offset exceeds 20 digits"));
  }
  if (d == 0 || !is_pdf_white(byte_at(data, d - 1))) {
    return fail(proof_failure("malformed startxref tail: no whitespace between startxref and its offset"));
  }
  size_t k = d;
  while (k > 0 && is_pdf_white(byte_at(data, k - 1))) --k;
  if (k < 9 || data.compare(k - 9, 9, "startxref") != 0) {
    return fail(proof_failure("malformed startxref tail: startxref keyword missing before the final %%EOF"));
  }
  auto offset = parse_digits(data.substr(d, q - d));
  if (!offset) return fail(proof_failure("malformed startxref tail: startxref offset overflows size_t"));
  if (*offset >= data.size()) {
    return fail(proof_failure("startxref offset " + std::to_string(*offset) + " points past end of file (" +
                              std::to_string(data.size()) + " bytes)"));
  }

  const std::string off_text = std::to_string(*offset);
  size_t p = skip_pdf_white(data, static_cast<size_t>(*offset));
  if (starts_at(data, p, "xref")) {
    auto trailer = find_bytes(data, "trailer", p);
    if (!trailer) return fail(proof_failure("classic xref section has no trailer"));
    auto frame = find_bytes(data, "startxref", *trailer + 7);
    if (!frame) return fail(proof_failure("classic xref trailer is not followed by a startxref frame"));
    std::string_view text = data.substr(*trailer + 7, *frame - (*trailer + 7));
    if (text.find("/Prev") != std::string_view::npos &&
        !linearized_single_revision(data, static_cast<size_t>(*offset))) {
      return fail(proof_failure("trailer carries /Prev — a prior incremental revision survived", true));
    }
    if (text.find("/XRefStm") != std::string_view::npos) {
      return fail(proof_failure("trailer carries /XRefStm — hybrid-reference file, cannot prove single revision"));
    }
  } else {
    auto h = obj_header_end(data.substr(p));
    if (!h) {
      return fail(proof_failure("startxref offset " + off_text + " does not point at an xref table or xref stream"));
    }
    size_t header_end = p + *h;
    auto s = find_bytes(data, "stream", header_end);
    if (!s) return fail(proof_failure("object at startxref offset " + off_text + " has no stream keyword"));
    std::string_view text = data.substr(header_end, *s - header_end);
    if (text.find("/XRef") == std::string_view::npos) {
      return fail(proof_failure("startxref does not point at an xref structure (object at offset " + off_text +
                                " lacks /Type /XRef)"));
    }
    if (text.find("/Prev") != std::string_view::npos &&
        !linearized_stream_single_revision(data, static_cast<size_t>(*offset), text)) {
      return fail(proof_failure("xref stream carries /Prev — a prior incremental revision survived", true));
    }
  }

  TerminatorTest test(data);
  size_t count = 0;
  for (auto at = find_bytes(data, "startxref"); at; at = find_bytes(data, "startxref", *at + 9)) {
    if (test.at(*at)) ++count;
  }
  if (count == 0) return fail(proof_failure("no valid revision terminator found in file"));
  if (count > 1) {
    return fail(
        proof_failure(std::to_string(count) + " revision terminators found — incremental revisions survived", true));
  }
  return {};
}

}  // namespace veskar
