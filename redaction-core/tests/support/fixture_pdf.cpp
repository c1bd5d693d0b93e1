/*
 * Builds small PDF files in memory for tests. The writers append to one growing byte string and
 * record an entry for each object they list; xref_table or xref_stream ends the section by taking
 * those entries from end_section, which completes the free list and applies wanted offset errors.
 * Both also move the last section's position into prev_xref_, so trailer has to follow its
 * xref_table and startxref comes last. Misuse adds a test failure, but the builder goes on
 * writing. expand_pdf_template drives the same builder from marked-up text, and the functions
 * after it produce ready-made documents.
 */
#include "fixture_pdf.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <charconv>
#include <cstdio>

namespace veskar::testing {
namespace {

std::string num_text(uint64_t n) { return std::to_string(n); }

// fits reports whether |value| can be written in |width| bytes; a zero width
// holds only the field's default.
bool fits(uint64_t value, int width, uint64_t default_value) {
  if (width == 0) return value == default_value;
  // Returning here keeps the shift below 64 bits, where it would be undefined. Below that, a width
  // of 2 takes values up to 65535.
  if (width >= 8) return true;
  return value < (uint64_t{1} << (8 * width));
}

void put_be(std::string& out, uint64_t value, int width) {
  // The value goes out high byte first, so 300 in two bytes becomes 0x01 0x2C. Widths above 8 are
  // padded in front with zero bytes, because shifting a 64-bit value by 64 or more is undefined.
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>(i >= 8 ? 0 : (value >> (8 * i)) & 0xFF));
}

// runs splits ascending object numbers into "first count" pairs.
std::vector<std::pair<int, int>> runs(const std::vector<int>& nums) {
  // A number extends the last run only when it equals first + count. The input 0, 1, 2, 5, 6 gives
  // (0, 3) and (5, 2); unsorted input would merely be cut into more runs.
  std::vector<std::pair<int, int>> out;
  for (int n : nums) {
    if (!out.empty() && out.back().first + out.back().second == n) {
      ++out.back().second;
    } else {
      out.emplace_back(n, 1);
    }
  }
  return out;
}

template <class T>
bool parse_whole(std::string_view text, T& out) {
  // std::from_chars takes a minus sign but no plus sign, so a leading plus is dropped to let
  // templates write offsets such as +3.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The number must fill the whole text: "12x" stops at the x and is refused, as is a value too
  // large for T.
  return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

std::vector<std::string_view> split_words(std::string_view text) {
  // The words are views into the caller's text and live no longer than it does. Only spaces and
  // tabs separate them, so a line break stays inside a word.
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

}  // namespace

std::string flate_compress(std::string_view data) {
  // compressBound gives the worst-case size, so the output always has room. compress2 then
  // overwrites size with the length really used, and the string is cut to that.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                     static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) {
    ADD_FAILURE() << "flate_compress: zlib error " << rc;
    return {};
  }
  out.resize(size);
  return out;
}

std::string flate_bomb(size_t size) {
  z_stream z{};
  deflateInit(&z, 9);
  std::string zeros(1 << 20, '\0');
  std::string block(64 << 10, '\0');
  z.next_in = reinterpret_cast<Bytef*>(zeros.data());
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(block.data());
  z.avail_out = static_cast<uInt>(block.size());
  // A full flush ends on a byte boundary and makes the compressor forget earlier input, so what
  // follows the header can be repeated without back-references reaching into the wrong data. The
  // stream is never finished, so it carries no last block and no checksum.
  deflate(&z, Z_FULL_FLUSH);
  block.resize(block.size() - z.avail_out);
  deflateEnd(&z);
  std::string out = block.substr(0, 2);  // the zlib header
  // Whole copies are appended until the target is reached, so the result can exceed size by less
  // than one copy. A size of 2 or less yields the header alone.
  const std::string body = block.substr(2);
  while (out.size() < size) out += body;
  return out;
}

FixturePdf::FixturePdf(std::string_view header) : out_(header) {}

FixturePdf& FixturePdf::raw(std::string_view bytes) {
  out_.append(bytes);
  return *this;
}

// Numbers must be positive because object 0 belongs to end_section, which adds it itself. On a
// duplicate the first entry stays, and max_num_ grows only for accepted entries, so /Size follows
// what was listed.
void FixturePdf::add_entry(int num, Entry entry) {
  if (num <= 0) {
    ADD_FAILURE() << "FixturePdf: object number " << num << " is not positive";
    return;
  }
  if (!section_.emplace(num, entry).second) {
    ADD_FAILURE() << "FixturePdf: object " << num << " appears twice in one section";
    return;
  }
  max_num_ = std::max(max_num_, num);
}

FixturePdf& FixturePdf::object_header(int num, int gen) {
  // The offset is read before anything is appended, so it points at the first digit of the object
  // number, which is where a cross-reference must lead.
  add_entry(num, Entry{1, out_.size(), static_cast<uint64_t>(gen)});
  offsets_[num] = out_.size();
  out_ += num_text(num) + " " + num_text(gen) + " obj\n";
  return *this;
}

FixturePdf& FixturePdf::object(int num, std::string_view body, int gen) {
  object_header(num, gen);
  out_.append(body);
  out_ += "\nendobj\n";
  return *this;
}

FixturePdf& FixturePdf::stream(int num, std::string_view dict_entries, std::string_view data, Compress compress,
                               int gen) {
  // Encoding comes first because /Length has to count the bytes stored in the file, not the bytes
  // of the data passed in.
  const std::string encoded = compress == Compress::Flate ? flate_compress(data) : std::string(data);
  std::string dict = "<<";
  if (!dict_entries.empty()) dict += " " + std::string(dict_entries);
  if (compress == Compress::Flate) dict += " /Filter /FlateDecode";
  dict += " /Length " + num_text(encoded.size()) + " >>";
  object_header(num, gen);
  out_ += dict + "\nstream\n" + encoded + "\nendstream\nendobj\n";
  return *this;
}

FixturePdf& FixturePdf::packed(int num, std::string_view body) {
  pending_packed_.emplace_back(num, std::string(body));
  return *this;
}

// Joins the queued bodies behind a list of "number offset" pairs, with offsets counted from
// /First. Objects 7 and 8 with bodies "<<>>" and "5" give the header "7 0 8 5" plus a newline, so
// /First is 8 and the second body starts 5 bytes after it.
FixturePdf& FixturePdf::object_stream(int num, Compress compress) {
  std::string header;
  std::string bodies;
  for (size_t i = 0; i < pending_packed_.size(); ++i) {
    const auto& [n, body] = pending_packed_[i];
    if (i > 0) {
      header += ' ';
      // The separator is added before the offset is taken below, so the offset names the body
      // itself and not the line break in front of it.
      bodies += '\n';
    }
    header += num_text(n) + " " + num_text(bodies.size());
    bodies += body;
    // A packed object has no file offset of its own: its entry holds the containing stream's
    // number and its index there. offsets_ is left alone, so offset_of does not learn of it.
    add_entry(n, Entry{2, static_cast<uint64_t>(num), i});
  }
  header += '\n';
  const std::string dict =
      "/Type /ObjStm /N " + num_text(pending_packed_.size()) + " /First " + num_text(header.size());
  pending_packed_.clear();
  return stream(num, dict, header + bodies, compress);
}

FixturePdf& FixturePdf::free_object(int num, int next_gen) {
  // The link to the next free object stays 0 here, since it depends on which others are free;
  // end_section fills it in.
  add_entry(num, Entry{0, 0, static_cast<uint64_t>(next_gen)});
  return *this;
}

FixturePdf& FixturePdf::misplace(int num, int64_t delta) {
  // Only noted here, so it may be called before or after the object is written. A second call for
  // the same number replaces the first delta.
  misplaced_[num] = delta;
  return *this;
}

// Gives the true position even for a misplaced object, and still knows objects from sections
// already ended.
std::optional<size_t> FixturePdf::offset_of(int num) const {
  auto it = offsets_.find(num);
  if (it == offsets_.end()) return std::nullopt;
  return it->second;
}

// Closes the section for both kinds of cross-reference. The queues are emptied even after a
// reported failure, so one mistake does not leak into the next section.
std::map<int, FixturePdf::Entry> FixturePdf::end_section(bool table) {
  std::map<int, Entry> entries = std::move(section_);
  section_.clear();
  bool any_free = false;
  for (const auto& [num, e] : entries) any_free |= e.type == 0;
  // The first section needs object 0 in any case; a later one needs it only when it frees
  // something, because the chain has to start from its head.
  if (first_section_ || any_free) entries.emplace(0, Entry{0, 0, 65535});
  first_section_ = false;

  // Free entries chain in ascending order from object 0.
  Entry* previous_free = nullptr;
  // The map iterates in ascending order, so each free entry is linked from the one before it. With
  // 3 and 7 free, object 0 points to 3, 3 to 7, and 7 keeps 0, which closes the list.
  for (auto& [num, e] : entries) {
    if (e.type != 0) continue;
    if (previous_free) previous_free->field2 = static_cast<uint64_t>(num);
    e.field2 = 0;
    previous_free = &e;
  }
  for (const auto& [num, e] : entries) {
    if (table && e.type == 2) {
      ADD_FAILURE() << "FixturePdf: object " << num
                    << " is in an object stream; a cross-reference table cannot list it";
    }
  }
  // Only an object written at an offset in this section can be moved; free and packed entries hold
  // other things in field2.
  for (const auto& [num, delta] : misplaced_) {
    auto it = entries.find(num);
    if (it == entries.end() || it->second.type != 1) {
      ADD_FAILURE() << "FixturePdf: misplaced object " << num << " is not written in this section";
      continue;
    }
    it->second.field2 = static_cast<uint64_t>(static_cast<int64_t>(it->second.field2) + delta);
  }
  misplaced_.clear();
  if (!pending_packed_.empty()) {
    ADD_FAILURE() << "FixturePdf: packed objects were never written into an object stream";
    pending_packed_.clear();
  }
  return entries;
}

FixturePdf& FixturePdf::xref_table() {
  // Position of the "xref" keyword, which startxref and a later section's /Prev will name.
  const uint64_t pos = out_.size();
  const std::map<int, Entry> entries = end_section(true);
  // The former last section becomes the previous one. After the first section this is still empty,
  // so no /Prev is written.
  prev_xref_ = last_xref_;
  last_xref_ = pos;

  std::vector<int> nums;
  for (const auto& [num, e] : entries) nums.push_back(num);
  out_ += "xref\n";
  size_t k = 0;
  for (const auto& [first, count] : runs(nums)) {
    out_ += num_text(first) + " " + num_text(count) + "\n";
    for (int i = 0; i < count; ++i, ++k) {
      const Entry& e = entries.at(nums[k]);
      char line[64];
      // Each row must be exactly 20 bytes, since readers may compute a row's place: 10 digits,
      // space, 5 digits, space, letter, then space and newline as the two-byte line end. An object
      // right after the default header gives "0000000015 00000 n".
      std::snprintf(line, sizeof line, "%010llu %05llu %c \n", static_cast<unsigned long long>(e.field2),
                    static_cast<unsigned long long>(e.field3), e.type == 0 ? 'f' : 'n');
      out_ += line;
    }
  }
  return *this;
}

FixturePdf& FixturePdf::trailer(std::string_view entries) {
  // /Size counts from the highest number listed in any section so far, not just in this one.
  out_ += "trailer\n<< /Size " + num_text(size_entry());
  if (prev_xref_) out_ += " /Prev " + num_text(*prev_xref_);
  if (!entries.empty()) out_ += " " + std::string(entries);
  out_ += " >>\n";
  return *this;
}

FixturePdf& FixturePdf::xref_stream(int num, std::string_view entries, XrefStreamForm form) {
  const uint64_t pos = out_.size();
  // The stream lists itself, so its entry has to be in place before end_section takes the entries;
  // this also raises /Size to cover its number.
  add_entry(num, Entry{1, pos, 0});
  offsets_[num] = pos;
  const std::map<int, Entry> table = end_section(false);
  prev_xref_ = last_xref_;
  last_xref_ = pos;
  const auto& w = form.widths;

  std::string rows;
  std::vector<int> nums;
  for (const auto& [n, e] : table) {
    nums.push_back(n);
    const uint64_t values[3] = {static_cast<uint64_t>(e.type), e.field2, e.field3};
    // With a width of 0 a reader assumes type 1 and zero for the other two fields, so only those
    // values may be left out. Object 0 carries 65535 in the third field, which needs a width of at
    // least 2.
    const uint64_t defaults[3] = {1, 0, 0};
    for (int f = 0; f < 3; ++f) {
      if (w[f] < 0 || !fits(values[f], w[f], defaults[f])) {
        ADD_FAILURE() << "FixturePdf: field " << f + 1 << " of object " << n << " does not fit /W width " << w[f];
      }
      put_be(rows, values[f], std::max(w[f], 0));
    }
  }
  const size_t columns = static_cast<size_t>(std::max(w[0], 0) + std::max(w[1], 0) + std::max(w[2], 0));
  if (form.png_up_predictor) {
    if (form.compress != Compress::Flate) ADD_FAILURE() << "FixturePdf: a predictor needs Flate";
    std::string predicted;
    // The row above the first counts as all zeros, so the first row is stored unchanged.
    std::string previous(columns, '\0');
    for (size_t r = 0; columns > 0 && r < rows.size() / columns; ++r) {
      // Each predicted row starts with a tag byte, 2 for the Up filter, which /Columns does not
      // count. Differences wrap at 256: a 3 below a 5 is stored as 254.
      predicted.push_back('\x02');
      for (size_t c = 0; c < columns; ++c) {
        const char byte = rows[r * columns + c];
        predicted.push_back(static_cast<char>(static_cast<uint8_t>(byte) - static_cast<uint8_t>(previous[c])));
        previous[c] = byte;
      }
    }
    rows = std::move(predicted);
  }
  std::string dict = "<< /Type /XRef /Size " + num_text(size_entry()) + " /W [" + num_text(w[0]) + " " +
                     num_text(w[1]) + " " + num_text(w[2]) + "]";
  if (form.write_index) {
    dict += " /Index [";
    bool first = true;
    for (const auto& [start, count] : runs(nums)) {
      dict += (first ? "" : " ") + num_text(start) + " " + num_text(count);
      first = false;
    }
    dict += "]";
  } else if (nums.front() != 0 || nums.back() != max_num_ || static_cast<int>(nums.size()) != max_num_ + 1) {
    ADD_FAILURE() << "FixturePdf: without /Index the section must list objects 0 to " << max_num_;
  }
  if (prev_xref_) dict += " /Prev " + num_text(*prev_xref_);
  const std::string data = form.compress == Compress::Flate ? flate_compress(rows) : rows;
  if (form.compress == Compress::Flate) dict += " /Filter /FlateDecode";
  if (form.png_up_predictor) dict += " /DecodeParms << /Predictor 12 /Columns " + num_text(columns) + " >>";
  dict += " /Length " + num_text(data.size());
  if (!entries.empty()) dict += " " + std::string(entries);
  dict += " >>";
  // Written directly instead of through stream(), which would list the object a second time.
  // Nothing was appended since pos was taken, so the recorded offset still holds.
  out_ += num_text(num) + " 0 obj\n" + dict + "\nstream\n" + data + "\nendstream\nendobj\n";
  return *this;
}

FixturePdf& FixturePdf::startxref(int64_t off_by) {
  if (!last_xref_) ADD_FAILURE() << "FixturePdf: startxref before any cross-reference section";
  // The sum is signed, so off_by can point before the section. Without any section the target
  // counts from 0.
  const int64_t target = static_cast<int64_t>(last_xref_.value_or(0)) + off_by;
  out_ += "startxref\n" + std::to_string(target) + "\n%%EOF\n";
  return *this;
}

// Alternates between copying literal text and running one marker on the builder; i is always the
// first byte not yet consumed. The first bad marker ends the expansion with a failure and no
// partial result.
Result<std::string> expand_pdf_template(std::string_view text) {
  FixturePdf pdf("");
  size_t i = 0;
  while (true) {
    const size_t open = text.find("{{", i);
    if (open == std::string_view::npos) {
      pdf.raw(text.substr(i));
      break;
    }
    pdf.raw(text.substr(i, open - i));
    const size_t close = text.find("}}", open);
    if (close == std::string_view::npos)
      return fail("template marker at byte " + std::to_string(open) + " is not closed");
    const std::string_view marker = text.substr(open + 2, close - open - 2);
    const auto words = split_words(marker);
    size_t after = close + 2;
    const auto bad = [&] { return fail("bad template marker {{" + std::string(marker) + "}}"); };
    if (words.empty()) return bad();
    const std::string_view name = words[0];
    bool ends_line = true;
    if (name == "object") {
      int num = 0, gen = 0;
      if (words.size() < 3 || words.size() > 4 || !parse_whole(words[1], num) || !parse_whole(words[2], gen))
        return bad();
      if (words.size() == 4) {
        int64_t delta = 0;
        constexpr std::string_view kOff = "xref-off-by=";
        if (!words[3].starts_with(kOff) || !parse_whole(words[3].substr(kOff.size()), delta)) return bad();
        pdf.misplace(num, delta);
      }
      pdf.object_header(num, gen);
    } else if (name == "streamlen") {
      if (words.size() != 1) return bad();
      // The first "stream" after the marker is taken as the keyword, so the rest of the dictionary
      // must not contain that word.
      size_t keyword = text.find("stream", after);
      if (keyword == std::string_view::npos)
        return fail("{{streamlen}} at byte " + std::to_string(open) + " has no stream after it");
      size_t start = keyword + 6;
      if (text.substr(start, 2) == "\r\n") {
        start += 2;
      } else if (text.substr(start, 1) == "\n") {
        start += 1;
      } else {
        return fail("{{streamlen}}: \"stream\" must end its line");
      }
      size_t end = text.find("endstream", start);
      if (end == std::string_view::npos) return fail("{{streamlen}}: no \"endstream\" after the stream");
      // The length is counted on the unexpanded text, and a marker inside would change size when
      // expanded.
      if (text.substr(start, end - start).find("{{") != std::string_view::npos) {
        return fail("{{streamlen}}: stream data may not hold template markers");
      }
      // The line break before "endstream" is not data: for "stream\nabc\nendstream" the result is
      // 3. At most one break is dropped, whether LF, CR or both.
      if (end > start && text[end - 1] == '\n') --end;
      if (end > start && text[end - 1] == '\r') --end;
      pdf.raw(std::to_string(end - start));
      // The length stands in the middle of a dictionary, so a line break after it is kept as
      // ordinary text.
      ends_line = false;
    } else if (name == "xref") {
      if (words.size() != 1) return bad();
      pdf.xref_table();
    } else if (name == "trailer") {
      // Cut from the marker itself instead of joined from the words, so spacing inside the entries
      // survives.
      std::string_view entries = marker.substr(marker.find("trailer") + 7);
      while (!entries.empty() && (entries.front() == ' ' || entries.front() == '\t')) entries.remove_prefix(1);
      while (!entries.empty() && (entries.back() == ' ' || entries.back() == '\t')) entries.remove_suffix(1);
      pdf.trailer(entries.empty() ? std::string_view("/Root 1 0 R") : entries);
    } else if (name == "startxref") {
      int64_t off_by = 0;
      constexpr std::string_view kOff = "off-by=";
      if (words.size() > 2) return bad();
      if (words.size() == 2 && (!words[1].starts_with(kOff) || !parse_whole(words[1].substr(kOff.size()), off_by))) {
        return bad();
      }
      pdf.startxref(off_by);
    } else {
      return fail("unknown template marker {{" + std::string(marker) + "}}");
    }
    // The builder's output for these markers already ends its line, so the template's own newline
    // would leave an empty one.
    if (ends_line && after < text.size() && text[after] == '\n') ++after;
    i = after;
  }
  return pdf.str();
}

std::string one_page_document(std::string_view text) {
  return one_page_with_content("BT /F1 12 Tf 72 720 Td (" + std::string(text) + ") Tj ET");
}

// The content is stored uncompressed and stream() works out its /Length, so any bytes can be
// given.
std::string one_page_with_content(std::string_view content, std::string_view resources) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3,
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
              "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>" +
                  (resources.empty() ? std::string() : " " + std::string(resources)) + " >> >>")
      .stream(4, "", std::string(content));
  return pdf.xref_table().trailer().startxref().str();
}

std::string many_objects_listing(size_t in_use) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  // The table goes through raw because the builder would list just the three objects it wrote. Its
  // position is therefore taken by hand.
  const size_t table = pdf.size();
  // One more than in_use, for object 0: 1000 objects give the subsection "0 1001" and /Size 1001,
  // at 20 bytes a row.
  std::string rows = "xref\n0 " + std::to_string(in_use + 1) + "\n0000000000 65535 f \n";
  rows.reserve(rows.size() + in_use * 20);
  for (size_t k = 0; k < in_use; ++k) rows += "0000000009 00000 n \n";
  pdf.raw(rows + "trailer\n<< /Size " + std::to_string(in_use + 1) + " /Root 1 0 R >>\nstartxref\n" +
          std::to_string(table) + "\n%%EOF\n");
  return pdf.str();
}

}  // namespace veskar::testing
