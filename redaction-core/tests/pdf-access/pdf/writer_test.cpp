// The writer: number and name syntax, the fixed-width layouts signing relies
// on, and whole documents that qpdf --check accepts with object numbers kept.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/writer.hpp"

namespace veskar {
namespace {

using testing::FixturePdf;

// The expected texts are short decimals that still identify the float, written without an exponent
// and with at least one digit after the point. 16777217 needs 25 significant bits and a float
// holds 24, so that literal is already 16777216 before format_real sees it.
TEST(PdfWriter, RealsInFixedNotationFromTheirFloat) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.1f, "0.1"},         // not 0.100000001
      {1e-7f, "0.0000001"},  // never an exponent
      {12.0f, "12.0"},       // stays a real when read back
      {-0.0f, "0.0"},
      {-2.25f, "-2.25"},
      {1.0f / 3.0f, "0.33333334"},
      {16777217.0f, "16777216.0"},
      {3.4028235e38f, "340282346638528859811704183484516925440.0"},  // digits of the float itself
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_real(c.value), c.text) << c.value;
    // Every text reads back as the same float.
    auto back = parse_pdf_value(format_real(c.value));
    ASSERT_TRUE(back.ok());
    // Minus zero is written as 0.0 and so loses its sign; the expectation names plain zero for it,
    // and == treats the two zeros as equal anyway.
    EXPECT_EQ(back->as_real(), c.value == 0.0f ? 0.0f : c.value);
  }
  const float tiny = 1.4e-45f;  // the smallest subnormal
  const std::string t = format_real(tiny);
  // In fixed notation this value needs more than forty zeros after the point, so a buffer or
  // precision sized for ordinary numbers would cut it to zero.
  EXPECT_EQ(t.find('e'), std::string::npos);
  EXPECT_EQ(parse_pdf_value(t)->as_real(), tiny);
}

TEST(PdfWriter, LiteralStringsEscapeWhatTheSyntaxNeeds) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  // The case with a zero byte passes its length, 6, because construction from a bare literal would
  // stop at that byte. Octal escapes have three digits, so a digit that follows in the text cannot
  // be read as part of the escape. 0x7E (~) stays as it is, while its neighbour 0x7F is escaped.
  const Case cases[] = {
      {"plain text", "(plain text)"},
      {"", "()"},
      {"a(b)c\\", "(a\\(b\\)c\\\\)"},
      {"\r\n\t\b\f", "(\\r\\n\\t\\b\\f)"},
      {std::string("x\0y\x01\x7F\xFF", 6), "(x\\000y\\001\\177\\377)"},
      {"~ end", "(~ end)"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(write_value(out, Object::string(c.bytes)).ok());
    EXPECT_EQ(out, c.text);
    auto back = parse_pdf_value(out);
    ASSERT_TRUE(back.ok()) << c.text;
    EXPECT_EQ(back->as_string()->bytes, c.bytes) << c.text;
  }
}

TEST(PdfWriter, NamesEscapeWithHashHex) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  // The hash sign is escaped as #23 because a reader takes a bare one as the start of a hex pair.
  // Blanks and delimiters would end the name early, so they are escaped too. The empty name is a
  // lone slash and must still read back as a name.
  const Case cases[] = {
      {"Type", "/Type"},
      {"A B", "/A#20B"},
      {"a#b", "/a#23b"},
      {"caf\xE9", "/caf#E9"},
      {"(x)/[]<>{}%", "/#28x#29#2F#5B#5D#3C#3E#7B#7D#25"},
      {std::string("\0\x7F", 2), "/#00#7F"},
      {"", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_name(c.bytes), c.text);
    auto back = parse_pdf_value(format_name(c.bytes));
    ASSERT_TRUE(back.ok()) << c.text;
    EXPECT_TRUE(back->is_name(c.bytes)) << c.text;
  }
}

TEST(PdfWriter, ValuesRoundTripAndKeepTheirForm) {
  Dictionary d;
  // The ten bytes mix parentheses, a backslash, line ends and bytes outside printable ASCII. A raw
  // carriage return inside a literal string would be read back as a line feed, so equality after
  // the round trip depends on the escapes.
  d.set("Lit", Object::string(std::string("a(b)c\\\r\n\x01\xFF", 10)));
  // The second argument marks the string as hexadecimal: four zero bytes become eight digits
  // between angle brackets. The flag has to survive reading as well, which is checked separately
  // below.
  d.set("Hex", Object::string(std::string(4, '\0'), true));
  // Each number has ten digits and is larger than 32 bits can hold, so the value must pass through
  // the writer and the parser as a wider integer.
  d.set("ByteRange", Object(Array{Object::integer(9999999999), Object::integer(9999999999), Object::integer(9999999999),
                                  Object::integer(9999999999)}));
  d.set("Ref", Object::reference(12, 3));
  d.set("Null", Object::null());
  d.set("Neg", Object::integer(-42));
  std::string out;
  ASSERT_TRUE(write_value(out, Object(d)).ok());
  // Layouts the signing placeholder relies on.
  EXPECT_NE(out.find("/ByteRange [9999999999 9999999999 9999999999 9999999999]"), std::string::npos) << out;
  EXPECT_NE(out.find("/Hex <00000000>"), std::string::npos) << out;
  auto back = parse_pdf_value(out);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, Object(d));
  EXPECT_TRUE(back->as_dict()->get("Hex")->as_string()->hex);
  EXPECT_FALSE(back->as_dict()->get("Lit")->as_string()->hex);

  std::string refs;
  // The last argument turns references off: the same kind of value that was written as /Ref above
  // is now refused with a Type error.
  EXPECT_EQ(write_value(refs, Object::reference(1), false).error().kind, PdfErrorKind::Type);
  Object deep = Object::integer(1);
  // This wraps the integer in one array more than kMaxNesting, so the writer has to stop with a
  // Limit error instead of recursing further.
  for (size_t i = 0; i < kMaxNesting + 1; ++i) deep = Object(Array{deep});
  std::string deep_out;
  EXPECT_EQ(write_value(deep_out, deep).error().kind, PdfErrorKind::Limit);
}

TEST(PdfWriter, SavedDocumentPassesQpdfCheckAndKeepsNumbers) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
      .stream(4, "", "BT /F1 12 Tf (x) Tj ET")
      .object(9, "<< /Creator (test) >>")
      .xref_table()
      .trailer("/Root 1 0 R /Info 9 0 R")
      .startxref();
  auto doc = Document::load(pdf.str());
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  Dictionary info;
  info.set("Scale", Object::real(0.1f));
  info.set("Tiny", Object::real(1e-7f));
  info.set("Odd Name", Object::name("A B#"));
  // Replacing keeps number 9, which the trailer's /Info refers to. The added object then gets 10,
  // one above the highest number in use, and the gap from 5 to 8 is not filled.
  ASSERT_TRUE(doc->replace(ObjectId{9, 0}, Object(info)).ok());
  ObjectId added = doc->add(Object::string("added")).value();
  EXPECT_EQ(added.number, 10u);

  auto saved = save_document(*doc);
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  // The blank after the number is part of the search, so a longer text such as 0.100000001 could
  // not match.
  EXPECT_NE(saved->find("/Scale 0.1 "), std::string::npos);
  EXPECT_EQ(saved->find("0.100000001"), std::string::npos);
  EXPECT_NE(saved->find("/Tiny 0.0000001 "), std::string::npos);
  EXPECT_NE(saved->find("/Odd#20Name /A#20B#23"), std::string::npos);
  EXPECT_NE(saved->find("9 0 obj"), std::string::npos);
  EXPECT_NE(saved->find("10 0 obj"), std::string::npos);

  // qpdf reads the bytes with its own parser, so a mistake shared by this library's writer and
  // reader would still show here.
  auto check = testing::qpdf_check(testing::pdf_bytes(*saved));
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_TRUE(check->clean()) << check->output;

  auto again = Document::load(*saved);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(again->objects(), doc->objects());
  EXPECT_EQ(again->xref().at(5).kind, XrefEntry::Kind::Free);  // numbers 5 to 8 unused
}

TEST(PdfWriter, ObjectStreamFileSavesWithoutItsContainers) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .packed(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .packed(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>")
      .object_stream(4)
      .xref_stream(5)
      .startxref();
  auto doc = Document::load(pdf.str());
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  auto saved = save_document(*doc);
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  // Objects 2 and 3 were packed in stream 4 and indexed by stream 5. The saved file holds them as
  // plain objects with a classic table, so neither container type may appear in it.
  EXPECT_EQ(saved->find("/ObjStm"), std::string::npos);
  EXPECT_EQ(saved->find("/XRef"), std::string::npos);
  auto check = testing::qpdf_check(testing::pdf_bytes(*saved));
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_TRUE(check->clean()) << check->output;
  auto again = Document::load(*saved);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->find(ObjectId{3, 0})->as_dict()->get("MediaBox")->as_array()->size(), 4u);
  EXPECT_EQ(again->find(ObjectId{4, 0}), nullptr);
}

TEST(PdfWriter, RefusesWhatItCannotWriteFaithfully) {
  // A cross-reference table has one row for a number, so two generations of object 1 cannot both
  // be listed. Saving is refused rather than dropping one of them.
  Document doc;
  doc.set(ObjectId{1, 0}, Object::integer(1));
  doc.set(ObjectId{1, 1}, Object::integer(2));
  auto shared = save_document(doc);
  ASSERT_FALSE(shared.ok());
  EXPECT_NE(shared.error().detail.find("share the number 1"), std::string::npos);

  // A number far above the rest would need a table of billions of rows.
  Document sparse;
  sparse.set(ObjectId{4000000000u, 0}, Object::integer(1));
  auto huge = save_document(sparse);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().kind, PdfErrorKind::Limit);

  Document with_stream_value;
  // PDF allows a stream only as an indirect object of its own, so one placed inside an array has
  // no valid written form.
  with_stream_value.set(ObjectId{1, 0}, Object(Array{Object(Stream{})}));
  EXPECT_FALSE(save_document(with_stream_value).ok());
}

// A document whose saved bytes cross the file writer's buffer many times:
// stream data larger than the buffer, written past it, between runs of small
// objects, with a free number in the middle.
Document document_larger_than_the_write_buffer() {
  Document doc;
  doc.trailer_mut().set("Root", Object::reference(1));
  doc.set(ObjectId{1, 0}, Object(Dictionary{}));
  for (uint32_t n = 2; n < 3000; ++n) {
    if (n == 1500) {
      Stream s;
      s.dict.set("Filter", Object::name("None"));
      s.data.assign(200000, '\0');
      // The pattern repeats every 251 bytes, and 251 is an odd prime. A block whose length is a
      // power of two is never a multiple of it, so a block written twice, skipped or misplaced
      // changes the bytes compared later.
      for (size_t k = 0; k < s.data.size(); ++k) s.data[k] = static_cast<char>(k * 131 % 251);
      doc.set(ObjectId{n, 0}, Object(std::move(s)));
    } else if (n != 1700) {
      // The parentheses in the text send these small strings through the escaping path as well.
      doc.set(ObjectId{n, 0}, Object(PdfString{"object " + std::to_string(n) + " (with text)", false}));
    }
  }
  return doc;
}

std::string file_text(const std::string& path) {
  // Binary mode keeps the bytes unchanged. A file that cannot be opened reads as empty text.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(PdfWriter, FileWritersStreamTheSameBytesPrivatelyAndRefuseLinks) {
  struct Case {
    const char* name;
    // Both writers share this signature, so the same steps run on each and only replaces_existing
    // differs.
    PdfStatus (*save)(const Document&, const std::string&);
    bool replaces_existing;
  };
  const Case cases[] = {{"to_file", save_document_to_file, true}, {"to_new_file", save_document_to_new_file, false}};
  const Document doc = document_larger_than_the_write_buffer();
  // The in-memory result is the reference; the streamed files must match it byte for byte.
  const std::string whole = save_document(doc).value();
  ASSERT_GT(whole.size(), 300000u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory, so the writer that refuses existing files does not meet
    // the output of the other.
    auto dir = make_work_dir("veskar-writer-");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir->file("out.pdf");
    ASSERT_TRUE(c.save(doc, path).ok());
    EXPECT_EQ(file_text(path), whole);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must let the owner read and write and give
    // nobody else access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second save over the file: replaced, or refused and left as it was.
    Document small;
    small.trailer_mut().set("Root", Object::reference(1));
    small.set(ObjectId{1, 0}, Object(Dictionary{}));
    auto again = c.save(small, path);
    EXPECT_EQ(again.ok(), c.replaces_existing);
    EXPECT_EQ(file_text(path), c.replaces_existing ? save_document(small).value() : whole);

    // A link is never followed, and its target is left alone.
    const std::string target = dir->file("target.pdf");
    ASSERT_TRUE(write_new_private_file(target, {}).ok());
    const std::string link = dir->file("link.pdf");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    auto r = c.save(doc, link);
    ASSERT_FALSE(r.ok());
    // This holds for the replacing writer too: permission to replace a file does not extend to a
    // link.
    EXPECT_EQ(r.error().kind, PdfErrorKind::Io);
    EXPECT_EQ(file_text(target), "");

    // A document that cannot be written leaves no partial file behind.
    Document shared;
    shared.set(ObjectId{1, 0}, Object::integer(1));
    shared.set(ObjectId{1, 1}, Object::integer(2));
    const std::string failed = dir->file("failed.pdf");
    auto refused = c.save(shared, failed);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().detail.find("share the number 1"), std::string::npos);
    // With F_OK, access only asks whether the name exists, and a nonzero result here means nothing
    // was left at that path.
    EXPECT_NE(::access(failed.c_str(), F_OK), 0);
  }
}

}  // namespace
}  // namespace veskar
