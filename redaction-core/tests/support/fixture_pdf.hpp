// Hand-made fixture PDFs: a builder that writes objects in order and records
// their offsets, so cross-reference tables and streams, trailers and startxref
// come out right (or wrong on purpose), and a template expander over it for
// fixtures that read best as text.
//
// A whole file with a classic table:
//
//   FixturePdf pdf;
//   pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
//      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
//      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
//      .xref_table().trailer().startxref();
//
// Faults beyond misplace() and startxref(off_by) are written by hand with
// raw(): e.g. a /Prev loop is a trailer naming size() taken just before
// xref_table(); a first xref_stream may carry its own /Prev in |entries|.
//
// Misuse (an object twice in one section, a value too wide for its field, an
// object stream left unwritten) is reported as a non-fatal test failure.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"

namespace veskar::testing {

// kFixtureHeader: the default first two lines (version and binary comment).
inline constexpr std::string_view kFixtureHeader = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";

enum class Compress { No, Flate };

// XrefStreamForm: how a cross-reference stream is encoded.
struct XrefStreamForm {
  std::array<int, 3> widths{1, 4, 2};  // /W
  Compress compress = Compress::Flate;
  bool png_up_predictor = false;  // /DecodeParms << /Predictor 12 /Columns sum(W) >>
  bool write_index = true;        // false: /Index left out, so the section must hold 0 .. Size-1
};

class FixturePdf {
 public:
  // FixturePdf starts a file with |header| (may be empty, or broken on purpose).
  explicit FixturePdf(std::string_view header = kFixtureHeader);

  // raw appends |bytes| as they are.
  FixturePdf& raw(std::string_view bytes);

  // object writes "N G obj\n<body>\nendobj\n" and lists it in this section.
  FixturePdf& object(int num, std::string_view body, int gen = 0);

  // object_header writes only "N G obj\n" and lists the object at that
  // offset; the caller writes the body and "endobj".
  FixturePdf& object_header(int num, int gen = 0);

  // stream writes a stream object "<< |dict_entries| /Length L >>" (plus
  // /Filter /FlateDecode when compressed) with |data| as its content.
  FixturePdf& stream(int num, std::string_view dict_entries, std::string_view data, Compress compress = Compress::No,
                     int gen = 0);

  // packed queues object |num| (generation 0) for the next object_stream.
  FixturePdf& packed(int num, std::string_view body);

  // object_stream writes the queued objects as object stream |num|; they get
  // type-2 entries in this section, so it must end with xref_stream.
  FixturePdf& object_stream(int num, Compress compress = Compress::Flate);

  // free_object lists |num| as free in this section, reusable with |next_gen|.
  FixturePdf& free_object(int num, int next_gen = 1);

  // misplace makes the next cross-reference section list |num| at its true
  // offset plus |delta| bytes.
  FixturePdf& misplace(int num, int64_t delta);

  // xref_table writes a classic "xref" table of this section's objects (the
  // first section also lists object 0 as the head of the free list) and ends
  // the section.
  FixturePdf& xref_table();

  // trailer writes "trailer\n<< /Size S [/Prev P] |entries| >>\n" for the
  // section just ended; /Prev names the previous section's cross-reference.
  FixturePdf& trailer(std::string_view entries = "/Root 1 0 R");

  // xref_stream writes cross-reference stream object |num| listing this
  // section's objects and itself; its dictionary holds /Size, /Prev and
  // |entries|. It ends the section.
  FixturePdf& xref_stream(int num, std::string_view entries = "/Root 1 0 R", XrefStreamForm form = {});

  // startxref writes "startxref\nN\n%%EOF\n" naming the last section's
  // cross-reference, |off_by| bytes away from it when not zero.
  FixturePdf& startxref(int64_t off_by = 0);

  const std::string& str() const { return out_; }
  std::vector<uint8_t> bytes() const { return {out_.begin(), out_.end()}; }
  size_t size() const { return out_.size(); }
  // offset_of returns where object |num| was last written, if it was.
  std::optional<size_t> offset_of(int num) const;
  // size_entry returns the /Size the next trailer would carry.
  int size_entry() const { return max_num_ + 1; }

 private:
  struct Entry {
    int type = 1;         // 0 free, 1 in use, 2 in an object stream
    uint64_t field2 = 0;  // offset / next free / object stream number
    uint64_t field3 = 0;  // generation / index in the object stream
  };
  void add_entry(int num, Entry entry);
  // end_section returns this section's entries (object 0 included where due)
  // with misplacements applied, and forgets them.
  std::map<int, Entry> end_section(bool table);

  std::string out_;
  std::map<int, Entry> section_;
  std::vector<std::pair<int, std::string>> pending_packed_;
  std::map<int, int64_t> misplaced_;
  std::map<int, size_t> offsets_;
  int max_num_ = 0;
  bool first_section_ = true;
  std::optional<uint64_t> last_xref_;
  std::optional<uint64_t> prev_xref_;
};

// expand_pdf_template expands a text fixture. Markers:
//   {{object N G}}                 "N G obj", recorded at its offset
//   {{object N G xref-off-by=D}}   the same, listed D bytes off
//   {{streamlen}}                  length of the data of the next stream
//   {{xref}}                       classic table of this section
//   {{trailer}} / {{trailer E}}    trailer with /Size, /Prev and "/Root 1 0 R" or E
//   {{startxref}} / {{startxref off-by=D}}
// One line break right after a marker belongs to the marker. The text must
// hold its own "%PDF-" header. Failure: a sentence naming the bad marker.
Result<std::string> expand_pdf_template(std::string_view text);

// flate_compress returns |data| in zlib (FlateDecode) form.
std::string flate_compress(std::string_view data);

// flate_bomb: a zlib stream of about |size| bytes that would inflate to about
// a thousand times as much: one fully flushed megabyte of zeros, its deflate
// block repeated (each flushed block stands alone, so any prefix inflates).
std::string flate_bomb(size_t size);

// one_page_document: a well-formed one-page US Letter document (a classic
// table) showing |text| in Helvetica; |text| goes into a literal string as
// it is, so it must not hold unbalanced parentheses or backslashes.
std::string one_page_document(std::string_view text);

// one_page_with_content: the same document drawing the content stream
// |content| as it is, with |resources| (entries such as "/Properties << … >>")
// added to the page's resources beside its Helvetica /F1.
std::string one_page_with_content(std::string_view content, std::string_view resources = {});

// many_objects_listing: a small one-page document whose classic table lists
// |in_use| objects in use, all at the catalog's offset: a file that claims
// as many objects as a large one, without their bytes.
std::string many_objects_listing(size_t in_use);

}  // namespace veskar::testing
