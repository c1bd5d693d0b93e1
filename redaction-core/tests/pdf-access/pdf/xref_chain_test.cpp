// Independent cross-reference reader: on hand-made, hybrid and qpdf-written
// files it reads the same entries as the object model's own table; every
// refusal is its exact sentence, from a fixture each; the bounds hold at their
// values.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../provenance_fixture.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/xref_chain.hpp"

namespace veskar {
namespace {

using testing::FixturePdf;
using testing::startxref_tail;

// The header is nine bytes long, so a section written directly after it starts at byte 9. That is
// the number in the expected sentences below.
constexpr std::string_view kHead = "%PDF-1.7\n";

// library_entries returns the object model's table without its free entries,
// in the reader's terms.
IndependentEntryMap library_entries(const Document& doc) {
  IndependentEntryMap out;
  for (const auto& [num, e] : doc.xref()) {
    // Note the argument order: in_use takes the generation before the offset, while compressed
    // takes the container before the index. Free entries match neither line and are left out, as
    // they are in the reader's result.
    if (e.kind == XrefEntry::Kind::InUse) out.emplace(num, IndependentEntry::in_use(e.generation, e.offset));
    if (e.kind == XrefEntry::Kind::Compressed) out.emplace(num, IndependentEntry::compressed(e.container, e.index));
  }
  return out;
}

Document load_ok(std::string_view bytes) {
  auto doc = Document::load(bytes);
  // A failed load is recorded without ending the test, and the caller goes on with an empty
  // document.
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().text());
  return doc.ok() ? std::move(doc).value() : Document();
}

// xs returns cross-reference stream object 9 with |dict| (without /Type and
// /Length) and |data|.
std::string xs(std::string_view dict, std::string_view data) {
  // /Length is taken from |data| itself, without the line end before endstream. Cases that need a
  // wrong or missing length therefore write the whole object by hand.
  return "9 0 obj\n<< /Type /XRef " + std::string(dict) + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
         std::string(data) + "\nendstream\nendobj\n";
}

// with_section returns a file whose startxref names |section|, written right
// after the header; |at| receives its offset.
std::string with_section(std::string_view section, size_t* at) {
  std::string s(kHead);
  *at = s.size();
  s += section;
  s += "\n";
  s += startxref_tail(*at);
  return s;
}

std::string byte_string(std::initializer_list<int> values) {
  std::string out;
  // Appending one char at a time keeps zero bytes, which binary rows are full of and which a C
  // string would end at.
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(XrefChain, ReadsWhatTheObjectModelReads) {
  const std::string& made = testing::tool_made_pdf();
  // Several cases below are built from this file, so an empty result ends the test before they use
  // it.
  ASSERT_FALSE(made.empty());
  testing::XrefStreamForm predicted;
  // With this predictor a row is stored as its difference from the row above, so the reader must
  // undo that before it splits the fields.
  predicted.png_up_predictor = true;
  testing::XrefStreamForm narrow;
  narrow.widths = {1, 2, 2};
  narrow.compress = testing::Compress::No;
  // Without /Index the reader has to assume one run of objects that starts at 0 and has /Size
  // entries. The narrow form also skips compression, which makes the stream data the rows
  // themselves.
  narrow.write_index = false;
  const std::vector<std::pair<const char*, std::string>> files = {
      {"classic", testing::classic_file()},
      {"object streams", testing::object_stream_file()},
      {"object streams, PNG predictor", testing::object_stream_file(predicted)},
      {"object streams, narrow uncompressed", testing::object_stream_file(narrow)},
      {"hybrid", testing::hybrid_file()},
      {"incremental update", testing::incremental_file()},
      {"ghostscript", made},
      {"qpdf object streams (fixture)", testing::qpdf_packed(testing::classic_file())},
      {"qpdf object streams (ghostscript)", testing::qpdf_packed(made)},
      {"qpdf object streams, linearized", testing::qpdf_packed(made, {"--linearize"})},
      {"qpdf object streams of an update", testing::qpdf_packed(testing::incremental_file())},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(bytes.empty());
    Document doc = load_ok(bytes);
    // The loaded document is passed only as a source of objects, such as an indirect /Length; the
    // table itself is read again from the bytes.
    auto chain = read_xref_chain(bytes, doc);
    ASSERT_TRUE(chain.ok()) << chain.error();
    EXPECT_EQ(chain->entries, library_entries(doc));
    // Two empty maps would also compare equal, so this makes sure that the comparison above
    // covered something.
    EXPECT_FALSE(chain->entries.empty());
    EXPECT_FALSE(chain->encrypt.has_value());
  }
}

TEST(XrefChain, EntrySemantics) {
  // Bytes before "%PDF-" are outside the addressed data.
  {
    FixturePdf pdf;
    pdf.object(1, testing::kCatalog).xref_table().trailer().startxref();
    const std::string bytes = "garbage before the header\n" + pdf.str();
    auto chain = read_xref_chain(bytes, Document());
    ASSERT_TRUE(chain.ok()) << chain.error();
    // offset_of counts from the start of the fixture, and the expected entry is that same number.
    // The 26 bytes of garbage in front are not added, because offsets in a PDF count from its
    // header.
    EXPECT_EQ(chain->entries.at(1), IndependentEntry::in_use(0, *pdf.offset_of(1)));
  }
  // Hybrid: object 2 is free in the table and type 2 in its /XRefStm stream.
  {
    auto chain = read_xref_chain(testing::hybrid_file(), Document());
    ASSERT_TRUE(chain.ok()) << chain.error();
    // The container is object 5, and the second number is the position inside it. The free row for
    // object 2 in the table must not hide the entry from the stream.
    EXPECT_EQ(chain->entries.at(2), IndependentEntry::compressed(5, 0));
    EXPECT_EQ(chain->entries.at(3), IndependentEntry::compressed(5, 1));
  }
  // The newer section wins.
  {
    const std::string bytes = testing::incremental_file();
    // The update is appended at the end, so the last copy of object 4 in the file is the newer
    // one.
    const size_t newer = bytes.rfind("4 0 obj");
    auto chain = read_xref_chain(bytes, Document());
    ASSERT_TRUE(chain.ok()) << chain.error();
    EXPECT_EQ(chain->entries.at(4), IndependentEntry::in_use(0, newer));
  }
  // A /Prev naming a section already read ends the chain quietly.
  {
    std::string s = std::string(kHead) + "1 0 obj\n<< >>\nendobj\n";
    const size_t at = s.size();
    // /Prev points at the section that holds it, the shortest possible loop. One pass finds object
    // 1 at byte 9 and a free object 0, which is not reported, so one entry remains. The /Encrypt
    // reference of the trailer is still returned.
    s += "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<< /Size 2 /Prev " + std::to_string(at) +
         " /Encrypt 1 0 R >>\n" + startxref_tail(at);
    auto chain = read_xref_chain(s, Document());
    ASSERT_TRUE(chain.ok()) << chain.error();
    EXPECT_EQ(chain->entries.size(), 1u);
    EXPECT_EQ(chain->encrypt, (ObjectId{1, 0}));
  }
  // /W [1 2 1] without /Index and /Size 5: five 4-byte entries; types 0 and 3 are free.
  {
    // A row is a type byte, a two-byte number with the high byte first, and a last byte. Row 2 is
    // {2, 0, 1, 7}: container 1, index 7. Row 4 is {1, 1, 2, 5}: offset 0x0102, which is 258, and
    // generation 5. Rows 0 and 3 leave no entry.
    const std::string data = byte_string({0, 0, 0, 0, 1, 0, 9, 0, 2, 0, 1, 7, 3, 0, 0, 0, 1, 1, 2, 5});
    size_t at = 0;
    const std::string s = with_section(xs("/Size 5 /W [1 2 1]", data), &at);
    auto chain = read_xref_chain(s, Document());
    ASSERT_TRUE(chain.ok()) << chain.error();
    EXPECT_EQ(chain->entries, (IndependentEntryMap{{1, IndependentEntry::in_use(0, 9)},
                                                   {2, IndependentEntry::compressed(1, 7)},
                                                   {4, IndependentEntry::in_use(5, 0x0102)}}));
  }
  // /W [0 2 0]: every entry is type 1 with generation 0.
  {
    size_t at = 0;
    // A type field of width 0 means type 1, and a missing third field means 0. The four bytes are
    // therefore two rows, with offsets 9 and 16, and even object 0 counts as in use.
    const std::string s = with_section(xs("/Size 2 /W [0 2 0]", byte_string({0, 9, 0, 16})), &at);
    auto chain = read_xref_chain(s, Document());
    ASSERT_TRUE(chain.ok()) << chain.error();
    EXPECT_EQ(chain->entries,
              (IndependentEntryMap{{0, IndependentEntry::in_use(0, 9)}, {1, IndependentEntry::in_use(0, 16)}}));
  }
}

TEST(XrefChain, IndirectLengthResolvesInTheLoadedDocument) {
  const std::string data = byte_string({1, 0, 9, 0});
  const std::string section =
      "9 0 obj\n<< /Type /XRef /Size 1 /W [1 2 1] /Length 12 0 R >>\nstream\n" + data + "\nendstream\nendobj\n";
  size_t at = 0;
  const std::string s = with_section(section, &at);
  Document doc;
  // The file has no object 12; it exists only in this document. The length 4 covers exactly one
  // row: type 1, offset 9, generation 0.
  doc.set(ObjectId{12, 0}, Object::integer(4));
  auto chain = read_xref_chain(s, doc);
  ASSERT_TRUE(chain.ok()) << chain.error();
  EXPECT_EQ(chain->entries.at(0), IndependentEntry::in_use(0, 9));

  // An absent length object and one of the wrong type get the same sentence, so one expected text
  // serves both calls below.
  const std::string unreadable = "unreadable /Length (cross-reference section at byte 9)";
  auto missing = read_xref_chain(s, Document());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), unreadable);
  Document named;
  named.set(ObjectId{12, 0}, Object::name("Four"));
  auto not_integer = read_xref_chain(s, named);
  ASSERT_FALSE(not_integer.ok());
  EXPECT_EQ(not_integer.error(), unreadable);
}

struct SectionCase {
  const char* name;
  std::string section;
  std::string sentence;  // without the section suffix
};

// These pair a malformed section with the refusal it must get, from classic tables through stream
// dictionaries to decoded rows. Several stream cases have empty data, which also fixes the order
// of the checks: a bad /W, /Size or /Index is reported before the lack of rows.
std::vector<SectionCase> section_cases() {
  // The decoder's own wording is looked up rather than copied, so the expected sentence follows it
  // when it changes.
  const std::string encoded(decode_status_description(DecodeStatus::Encoded));
  // Three valid one-byte fields, for cases in which /W must pass so that a later check does the
  // refusing.
  const std::string w111 = "/Size 1 /W [1 1 1]";
  // Some values sit just past a bound. A subsection that starts at 4294967295 has room for one
  // row; its second would be object 4294967296. Three counts of 9223372036854775807 exceed 64
  // bits, so an unchecked sum would wrap to a smaller total. The four generation bytes 0, 1, 0x11,
  // 0x70 make 70000, above 65535. The eight container bytes make 4294967296, one more than 32 bits
  // hold. A start beyond 32 bits is refused even when its count is 0.
  return {
      {"trailer not a dictionary", "xref\n0 1\n0000000000 65535 f \ntrailer\n[1]\n", "unreadable trailer"},
      {"trailer cut", "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 1", "unreadable trailer"},
      {"subsection count not a number", "xref\n0 a\n", "unreadable subsection"},
      {"subsection start beyond 32 bits", "xref\n4294967296 0\ntrailer\n<< >>\n", "unreadable subsection"},
      {"row end of line", "xref\n0 1\n0000000000 65535 f\n\ntrailer\n<< >>\n", "malformed row"},
      {"row type", "xref\n0 1\n0000000000 65535 x \ntrailer\n<< >>\n", "malformed row"},
      {"row digits", "xref\n0 1\n00000000a0 65535 f \ntrailer\n<< >>\n", "malformed row"},
      {"row object number", "xref\n4294967295 2\n0000000000 65535 f \n0000000000 00000 f \ntrailer\n<< >>\n",
       "object number overflow"},
      // A free row may carry 65536 (writers head the free list with it);
      // a row in use may not.
      {"row generation", "xref\n0 2\n0000000000 65536 f \n0000000009 65536 n \ntrailer\n<< >>\n",
       "generation out of range"},
      {"entries beyond the budget", xs("/Size 1 /W [1 1 1] /Index [0 33554433]", ""),
       "too many cross-reference entries to check"},
      {"neither table nor stream", "hello world\n", "not a cross-reference section"},
      {"object header without obj", "9 0 endobj\n", "not a cross-reference section"},
      {"stream dictionary not a dictionary", "9 0 obj\n[/Type /XRef]\n", "unreadable stream dictionary"},
      {"stream dictionary cut", "9 0 obj\n<< /Type /XRef", "unreadable stream dictionary"},
      {"other stream type", "9 0 obj\n<< /Type /ObjStm /Length 0 >>\nstream\n\nendstream\nendobj\n",
       "not a cross-reference stream"},
      {"no stream keyword", "9 0 obj\n<< /Type /XRef /Length 0 >>\nendobj\n", "no stream data"},
      {"stream keyword with CR only", "9 0 obj\n<< /Type /XRef /Length 0 >>\nstream\r endstream\nendobj\n",
       "no stream data"},
      {"negative /Length", "9 0 obj\n<< /Type /XRef /Length -1 >>\nstream\n\nendstream\nendobj\n",
       "unreadable /Length"},
      {"missing /Length", "9 0 obj\n<< /Type /XRef >>\nstream\n\nendstream\nendobj\n", "unreadable /Length"},
      {"/Length past the end", "9 0 obj\n<< /Type /XRef /Length 99999 >>\nstream\n\nendstream\nendobj\n",
       "stream data runs past the end of the file"},
      {"/W missing", xs("/Size 1", ""), "unreadable /W"},
      {"/W negative", xs("/Size 1 /W [1 -1 1]", ""), "unreadable /W"},
      {"/W not an array", xs("/Size 1 /W 3", ""), "unreadable /W"},
      {"/W [1 9 1]", xs("/Size 1 /W [1 9 1]", ""), "unsupported /W"},
      {"/W [0 0 0]", xs("/Size 1 /W [0 0 0]", ""), "unsupported /W"},
      {"/W of two", xs("/Size 1 /W [1 2]", ""), "unsupported /W"},
      {"/Size missing", xs("/W [1 1 1]", ""), "unreadable /Size"},
      {"/Size negative", xs("/Size -1 /W [1 1 1]", ""), "unreadable /Size"},
      {"/Index odd", xs(w111 + " /Index [0 1 2]", ""), "unreadable /Index"},
      {"/Index negative", xs(w111 + " /Index [0 -1]", ""), "unreadable /Index"},
      {"/Index total overflows",
       xs(w111 + " /Index [0 9223372036854775807 0 9223372036854775807 0 9223372036854775807]", ""),
       "/Index too large"},
      {"unsupported filter", xs(w111 + " /Filter /LZWDecode", byte_string({1, 2, 3})),
       "stream could not be decoded in full: " + encoded},
      {"fewer entries than /Index", xs("/Size 3 /W [1 1 1]", byte_string({1, 9, 0, 1, 9, 0})),
       "stream holds fewer entries than /Index declares"},
      {"stream object number", xs(w111 + " /Index [4294967295 2]", byte_string({0, 0, 0, 0, 0, 0})),
       "object number overflow"},
      {"stream start beyond 32 bits with no entries", xs(w111 + " /Index [4294967296 0]", ""),
       "object number overflow"},
      {"stream generation", xs("/Size 1 /W [1 1 4]", byte_string({1, 9, 0, 1, 0x11, 0x70})), "generation out of range"},
      {"stream container", xs("/Size 1 /W [1 8 1]", byte_string({2, 0, 0, 0, 1, 0, 0, 0, 0, 0})),
       "container out of range"},
  };
}

TEST(XrefChain, SectionSentences) {
  for (const SectionCase& c : section_cases()) {
    SCOPED_TRACE(c.name);
    size_t at = 0;
    const std::string s = with_section(c.section, &at);
    // An empty document is enough here, because no case has an indirect /Length to resolve.
    auto chain = read_xref_chain(s, Document());
    ASSERT_FALSE(chain.ok());
    EXPECT_EQ(chain.error(), c.sentence + " (cross-reference section at byte " + std::to_string(at) + ")");
  }
  // A row cut by the end of the data, and a section offset outside the file.
  {
    // The tail is written by hand to keep it short. From the place where the row should begin,
    // only 17 bytes remain, and a row takes 20, so the table is cut before any of its fields are
    // looked at.
    const std::string s = std::string(kHead) + "xref\n0 1\nstartxref\n9\n%%EOF";
    auto chain = read_xref_chain(s, Document());
    ASSERT_FALSE(chain.ok());
    EXPECT_EQ(chain.error(), "cut row (cross-reference section at byte 9)");
  }
  {
    // The sentence repeats the offset that startxref gave, although no section can exist there.
    const std::string s = std::string(kHead) + "1 0 obj\n<< >>\nendobj\n" + startxref_tail(99999);
    auto chain = read_xref_chain(s, Document());
    ASSERT_FALSE(chain.ok());
    EXPECT_EQ(chain.error(), "offset outside the file (cross-reference section at byte 99999)");
  }
}

TEST(XrefChain, ChainSentences) {
  size_t at = 0;
  // The trailer dictionary is left open so that a case can add its own link and then close it.
  const std::string table = "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 1";
  // A very short file is refused as having no startxref, as the case with an early %%EOF shows.
  // This filler makes the others long enough to reach the check they are about.
  const std::string padding = "1 0 obj\n<< /Filler (" + std::string(40, 'x') + ") >>\nendobj\n";
  struct ChainCase {
    const char* name;
    std::string bytes;
    const char* sentence;
  };
  // In the case outside the last 512 bytes, a comment of 522 bytes follows the marker and pushes
  // it out of the searched tail. The link cases use a valid table, so only the value of /Prev or
  // /XRefStm can cause the refusal.
  const std::vector<ChainCase> cases = {
      {"empty", "", "no startxref"},
      {"header only", "%PDF-", "no startxref"},
      {"no %%EOF", std::string(kHead) + padding + "startxref\n9\n", "no startxref"},
      {"%%EOF too early", std::string(kHead) + "startxref\n9\n%%EOF\n", "no startxref"},
      {"%%EOF outside the last 512 bytes",
       std::string(kHead) + padding + startxref_tail(9) + "%" + std::string(520, 'x') + "\n", "no startxref"},
      {"startxref 26 bytes before %%EOF",
       std::string(kHead) + padding + "startxref\n9" + std::string(15, ' ') + "\n%%EOF", "no startxref"},
      {"offset not digits", std::string(kHead) + padding + "startxref\nnine\n%%EOF\n", "unreadable startxref"},
      {"negative offset", std::string(kHead) + padding + "startxref\n-5\n%%EOF\n", "unreadable startxref"},
      {"/XRefStm negative", with_section(table + " /XRefStm -4 >>", &at), "unreadable /XRefStm"},
      {"/XRefStm a name", with_section(table + " /XRefStm /Here >>", &at), "unreadable /XRefStm"},
      {"/Prev an array", with_section(table + " /Prev [12] >>", &at), "unreadable /Prev"},
      {"/Prev a real", with_section(table + " /Prev 12.5 >>", &at), "unreadable /Prev"},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto chain = read_xref_chain(c.bytes, Document());
    ASSERT_FALSE(chain.ok());
    // The whole sentence is compared, and it has no section suffix: these refusals concern
    // startxref and the links between sections, not the content of one section.
    EXPECT_EQ(chain.error(), c.sentence);
  }
  // Null links are absent links.
  auto nulls = read_xref_chain(with_section(table + " /Prev null /XRefStm null >>", &at), Document());
  EXPECT_TRUE(nulls.ok()) << nulls.error();
}

// section_chain returns a file of |count| empty classic sections, each
// naming the one before it through /Prev.
std::string section_chain(size_t count) {
  std::string s(kHead);
  // Empty for the first section, which therefore gets no /Prev and ends the chain. |count| must be
  // at least 1, since the closing startxref needs the offset of a last section.
  std::optional<size_t> prev;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = s.size();
    // The sections have no subsections and so no rows, which leaves their number as the only bound
    // the chain can reach.
    s += "xref\ntrailer\n<< /Size 1";
    if (prev) s += " /Prev " + std::to_string(*prev);
    s += " >>\n";
    prev = at;
  }
  return s + startxref_tail(*prev);
}

TEST(XrefChain, SectionCountBound) {
  // 4096 sections are still read in full; one more is refused.
  EXPECT_TRUE(read_xref_chain(section_chain(4096), Document()).ok());
  auto over = read_xref_chain(section_chain(4097), Document());
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "too many cross-reference sections");
}

TEST(XrefChain, BudgetIsSharedAcrossSections) {
  std::string s(kHead);
  // The offsets are kept because read_xref_section is called directly with them; this data needs
  // no startxref.
  const size_t first = s.size();
  s += "xref\n0 3\n0000000000 65535 f \n0000000001 00000 n \n0000000002 00000 n \ntrailer\n<< >>\n";
  const size_t second = s.size();
  s += "xref\n5 1\n0000000003 00000 n \ntrailer\n<< >>\n";
  const size_t third = s.size();
  s += xs("/Size 2 /W [1 1 1]", byte_string({1, 4, 0, 1, 5, 0}));
  const size_t fourth = s.size();
  s += xs("/Size 2 /W [1 1 1]", byte_string({1, 4, 0, 1, 5, 0}));

  // The budget allows three entries and seven decoded bytes. It is passed by reference and each
  // call takes its share, so what one section uses is gone for the next.
  ReadBudget budget{3, 7};
  IndependentEntryMap map;
  auto a = read_xref_section(s, Document(), first, budget, map);
  ASSERT_TRUE(a.ok()) << a.error();
  // Classic rows are handed back to the caller and not put into |map|. The free row is among them
  // and costs budget like the others.
  EXPECT_EQ(a->rows.size(), 3u);
  EXPECT_EQ(budget.entries_left, 0u);
  // This section has a single row, but the three rows before it used up the allowance, so it is
  // refused.
  auto b = read_xref_section(s, Document(), second, budget, map);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "too many cross-reference entries to check (cross-reference section at byte " +
                           std::to_string(second) + ")");

  // With four entries allowed, the third section takes two of them and six of the seven bytes. The
  // fourth would still fit by entries, but it needs six bytes and one is left, so it fails on
  // decoding. Data without a filter is charged as well.
  budget = ReadBudget{4, 7};
  auto c = read_xref_section(s, Document(), third, budget, map);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_TRUE(c->rows.empty());
  // The size also shows that the classic rows read earlier stayed out: objects 0 to 2 would have
  // made it three.
  EXPECT_EQ(map.size(), 2u);  // stream entries go straight into the map
  EXPECT_EQ(budget.entries_left, 2u);
  EXPECT_EQ(budget.decoded_left, 1u);
  auto d = read_xref_section(s, Document(), fourth, budget, map);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(),
            "stream could not be decoded in full: " + std::string(decode_status_description(DecodeStatus::Incomplete)) +
                " (cross-reference section at byte " + std::to_string(fourth) + ")");
}

// This is 2 to the power 25; the case for entries beyond the budget in section_cases declares one
// more.
TEST(XrefChain, EntryBudgetStartsAt33554432) { EXPECT_EQ(ReadBudget{}.entries_left, 33'554'432u); }

// A stream may declare as many rows as a quarter of the file's bytes, and
// never fewer than 65,536; more, such as 8.4 million rows packed into a few
// kilobytes, are refused before anything is decoded.
TEST(XrefChain, RowsBoundedByTheFileSize) {
  // The last case shows the quarter rule: 100,000 rows need a file of 400,000 bytes, which the
  // padding alone supplies. Without padding the file is tiny and the lower bound of 65,536
  // decides.
  struct Case {
    uint64_t rows;
    size_t padding;  // bytes appended to the file after the section
    bool ok;
  } cases[] = {
      {65'536, 0, true},
      {65'537, 0, false},
      {8'400'000, 0, false},
      {100'000, 400'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    std::string s(kHead);
    const size_t at = s.size();
    // /W [1 0 0] makes a row one byte, so the data is as many zero bytes as there are rows, all of
    // them free entries. Long runs of zeros compress to very little, which keeps the file small
    // against the number it declares. /Index sets the count here, not /Size.
    s += xs("/Size 1 /W [1 0 0] /Index [0 " + std::to_string(c.rows) + "] /Filter /FlateDecode",
            testing::flate_compress(std::string(c.rows, '\0')));
    // The padding is a PDF comment between the section and startxref. The section stays at byte 9,
    // and startxref stays near the end, where it is looked for.
    s += "\n%" + std::string(c.padding, 'p') + "\n";
    s += startxref_tail(at);
    auto chain = read_xref_chain(s, Document());
    EXPECT_EQ(chain.ok(), c.ok) << (chain.ok() ? "" : chain.error());
    // The sentence is compared only when a refusal was both expected and received, since a
    // successful result has no error to read.
    if (!c.ok && !chain.ok())
      EXPECT_EQ(chain.error(), "too many cross-reference entries to check (cross-reference section at byte 9)");
  }
}

TEST(XrefChain, DecodeBudgetStartsAt128MiB) {
  // 128 times 1024 times 1024 bytes.
  EXPECT_EQ(ReadBudget{}.decoded_left, 134'217'728u);
  for (size_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    // The two rounds sit on either side of the bound: the full budget, and one byte more.
    const std::string packed = testing::padded_flate("", 134'217'728 + extra);
    size_t at = 0;
    // The section declares a single one-byte row, yet the whole decoded stream counts against the
    // budget, not just the part the row needs.
    const std::string s = with_section(xs("/Size 1 /W [1 0 0] /Filter /FlateDecode", packed), &at);
    auto chain = read_xref_chain(s, Document());
    if (extra == 0) {
      EXPECT_TRUE(chain.ok()) << chain.error();
    } else {
      ASSERT_FALSE(chain.ok());
      EXPECT_EQ(chain.error(), "stream could not be decoded in full: " +
                                   std::string(decode_status_description(DecodeStatus::Incomplete)) +
                                   " (cross-reference section at byte 9)");
    }
  }
}

TEST(XrefChain, MapHoldsAtMost4194304Objects) {
  IndependentEntryMap map;
  // The keys arrive in rising order, so the hint at the end is right each time and filling the map
  // avoids a search for every insertion.
  for (uint32_t n = 0; n < 4'194'304; ++n) map.emplace_hint(map.end(), n, IndependentEntry::free_entry());
  EXPECT_TRUE(insert_entry(map, 17, IndependentEntry::in_use(0, 1)).ok());  // present: kept, no growth
  // The entry that came first stays, even a free one. As sections are read from the newest back,
  // an older section cannot replace what a newer one said about an object.
  EXPECT_EQ(map.at(17), IndependentEntry::free_entry());
  // This number is not in the map yet, so it would be one object more than the bound allows.
  auto over = insert_entry(map, 4'194'304, IndependentEntry::in_use(0, 1));
  ASSERT_FALSE(over.ok());
  // The sentence has no section suffix, because insert_entry is called here directly and knows no
  // section offset.
  EXPECT_EQ(over.error(), "too many cross-reference entries to check");
  // The refused insertion must leave the map at its full size, neither grown nor emptied.
  EXPECT_EQ(map.size(), 4'194'304u);
}

}  // namespace
}  // namespace veskar
