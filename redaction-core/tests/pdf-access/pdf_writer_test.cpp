// The writer: number and name syntax, the fixed-width layouts signing relies
// on, and whole documents that qpdf --check accepts with object numbers kept.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "veskar/pdf_document.hpp"
#include "veskar/pdf_writer.hpp"
#include "veskar/private_fs.hpp"

namespace veskar {
namespace {

using testing::FixturePdf;

// Checks the writer from single values up to whole files. Reals, names and containers are turned
// into text, compared with exact expected strings, and parsed back to show that nothing was lost.
// Whole documents go from fixture bytes through Document::load and save_document, and the saved
// bytes then go both to qpdf's checker and back into Document::load. The remaining tests cover
// refusals: values, object numberings and output paths for which the writer must return an error
// instead of a file.
TEST(PdfWriter, RealsInFixedNotationFromTheirFloat) {
  struct Case {
    float value;
    const char* text;
  };
  // 16777217 is 2^24 + 1, one more than a float's 24-bit significand can hold, so the literal is
  // already 16777216 before format_real sees it. One third needs eight digits, 0.33333334, to read
  // back as the same float.
  const Case cases[] = {
      {0.1f, "0.1"},          // not 0.100000001
      {1e-7f, "0.0000001"},   // never an exponent
      {12.0f, "12.0"},        // stays a real when read back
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
    // Negative zero is written as "0.0", so its sign is gone after the round trip and plain zero
    // is expected.
    EXPECT_EQ(back->as_real(), c.value == 0.0f ? 0.0f : c.value);
  }
  const float tiny = 1.4e-45f;  // the smallest subnormal
  const std::string t = format_real(tiny);
  // The digits are not compared here; the absence of an exponent and an exact read-back are what
  // count.
  EXPECT_EQ(t.find('e'), std::string::npos);
  EXPECT_EQ(parse_pdf_value(t)->as_real(), tiny);
}

TEST(PdfWriter, NamesEscapeWithHashHex) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  // '#' (0x23) must itself be escaped, or a reader would take it as the start of a hex pair. The
  // row with a zero byte passes its length, 2, because a plain C string would end at that byte and
  // give an empty name.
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
  // The length 10 counts the bytes after C++ escapes: five for a(b)c, then backslash, CR, LF, 0x01
  // and 0xFF. CR is the delicate one, since PDF readers turn a bare CR or CR LF inside a literal
  // string into LF.
  d.set("Lit", Object::string(std::string("a(b)c\\\r\n\x01\xFF", 10)));
  d.set("Hex", Object::string(std::string(4, '\0'), true));
  // 9999999999 does not fit in 32 bits, so this also needs integers to be held and written at
  // 64-bit width.
  d.set("ByteRange", Object(Array{Object::integer(9999999999), Object::integer(9999999999),
                                  Object::integer(9999999999), Object::integer(9999999999)}));
  d.set("Ref", Object::reference(12, 3));
  d.set("Null", Object::null());
  d.set("Neg", Object::integer(-42));
  std::string out;
  ASSERT_TRUE(write_value(out, Object(d)).ok());
  // Layouts the signing placeholder relies on.
  EXPECT_NE(out.find("/ByteRange [9999999999 9999999999 9999999999 9999999999]"), std::string::npos) << out;
  // Four zero bytes give eight hex digits, two per byte, so the width follows from the length and
  // not from the content.
  EXPECT_NE(out.find("/Hex <00000000>"), std::string::npos) << out;
  auto back = parse_pdf_value(out);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, Object(d));
  // The hex flag is checked on its own, so the test does not depend on whether equality of strings
  // takes it into account.
  EXPECT_TRUE(back->as_dict()->get("Hex")->as_string()->hex);
  EXPECT_FALSE(back->as_dict()->get("Lit")->as_string()->hex);

  std::string refs;
  // With false as the third argument a reference is refused as a Type error.
  EXPECT_EQ(write_value(refs, Object::reference(1), false).error().kind, PdfErrorKind::Type);
  Object deep = Object::integer(1);
  // Puts kMaxNesting + 1 arrays around the integer, one more than the constant.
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
  ASSERT_TRUE(doc->replace(ObjectId{9, 0}, Object(info)).ok());
  // The new object gets 10, one above the highest number in use, and does not fill the gap from 5
  // to 8.
  ObjectId added = doc->add(Object::string("added")).value();
  EXPECT_EQ(added.number, 10u);

  auto saved = save_document(*doc);
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  // The trailing space in the searched text proves that the number ends there; 0.100000001 would
  // not match.
  EXPECT_NE(saved->find("/Scale 0.1 "), std::string::npos);
  EXPECT_EQ(saved->find("0.100000001"), std::string::npos);
  EXPECT_NE(saved->find("/Tiny 0.0000001 "), std::string::npos);
  EXPECT_NE(saved->find("/Odd#20Name /A#20B#23"), std::string::npos);
  EXPECT_NE(saved->find("9 0 obj"), std::string::npos);
  EXPECT_NE(saved->find("10 0 obj"), std::string::npos);

  auto check = testing::qpdf_check(testing::pdf_bytes(*saved));
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_TRUE(check->clean()) << check->output;

  auto again = Document::load(*saved);
  ASSERT_TRUE(again.ok()) << again.error().text();
  // Covers the replaced object 9 and the added object 10 as well as those that came from the
  // fixture.
  EXPECT_EQ(again->objects(), doc->objects());
  EXPECT_EQ(again->xref().at(5).kind, XrefEntry::Kind::Free);  // numbers 5 to 8 unused
}

TEST(PdfWriter, ObjectStreamFileSavesWithoutItsContainers) {
  FixturePdf pdf;
  // Objects 2 and 3 exist only inside object stream 4, so the saved file must write them out as
  // ordinary objects once containers 4 and 5 are dropped.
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
  Document doc;
  doc.set(ObjectId{1, 0}, Object::integer(1));
  // Same number, different generation: a cross-reference table has one row per number, so both
  // cannot be listed.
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
  // PDF requires a stream to be an indirect object, so one held directly in an array has no valid
  // written form.
  with_stream_value.set(ObjectId{1, 0}, Object(Array{Object(Stream{})}));
  EXPECT_FALSE(save_document(with_stream_value).ok());
}

TEST(PdfWriter, SaveToFileRefusesALink) {
  auto dir = make_work_dir("veskar-writer-");
  ASSERT_TRUE(dir.ok());
  Document doc;
  doc.trailer_mut().set("Root", Object::reference(1));
  doc.set(ObjectId{1, 0}, Object(Dictionary{}));
  const std::string path = dir->file("out.pdf");
  ASSERT_TRUE(save_document_to_file(doc, path).ok());
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // Saving the same document a second time must give the same bytes, otherwise this comparison
  // would fail.
  EXPECT_EQ(ss.str(), save_document(doc).value());

  const std::string link = dir->file("link.pdf");
  // The link leads to the regular file just written without trouble, so the error comes from the
  // link itself.
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  auto r = save_document_to_file(doc, link);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, PdfErrorKind::Io);
}

}  // namespace
}  // namespace veskar
