// Signature placeholders: the objects added, the locator's layout checks and
// the two fixed-width patches, judged by reloading and by qpdf --check.
#include "veskar/sign/placeholder.hpp"

#include <gtest/gtest.h>

#include "checkers.hpp"
#include "signing_fixtures.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/pdf/writer.hpp"

namespace veskar {
namespace {

using testing::FixturePdf;
using testing::one_page_pdf;

// GoogleTest's ASSERT macros work only in functions returning void, so a failed load is recorded
// with EXPECT here. The document is moved out of the result to the caller.
Document load_or_die(std::string_view bytes) {
  auto doc = Document::load(bytes);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().text());
  return std::move(doc).value();
}

// Follows references at the form, the /Fields array, each field and its /T, so direct and indirect
// objects read alike. The pointers are used unchecked: call it only on a document that has a form
// whose fields are all named.
std::vector<std::string> field_names(const Document& doc) {
  std::vector<std::string> names;
  auto catalog = doc.catalog();
  const Dictionary* form = resolve_dict(doc, catalog.value()->get("AcroForm"));
  for (const Object& f : *resolve_array(doc, form->get("Fields"))) {
    names.push_back(resolve_object(doc, resolve_dict(doc, &f)->get("T"))->as_string()->bytes);
  }
  return names;
}

struct AddCase {
  const char* name;
  std::string input;
  // The new field comes last whatever its number: with Signature1 and Signature3 taken it gets the
  // free name Signature2 and still follows both.
  std::vector<std::string> fields_after;  // /T of every field in /Fields order
  // Includes the new widget, so a page that had one annotation expects 2.
  size_t annots_after;                    // the page's /Annots length
};

// Takes each input through the whole sequence: add the placeholder, save, locate it in the saved
// bytes, patch both entries, then judge the result by qpdf and by loading it again. Locating has
// to follow saving, because the offsets exist only in the serialised bytes.
TEST(SignaturePlaceholder, AddsFieldWidgetAndFormAroundExistingOnes) {
  // The names leave a gap at 2, which tells picking the first free name apart from counting the
  // fields or going on from the highest number.
  const std::string with_fields = one_page_pdf("/AcroForm 5 0 R", "", [](FixturePdf& pdf) {
    pdf.object(5, "<< /Fields [6 0 R 7 0 R] /DA (/Helv 0 Tf) >>")
        .object(6, "<< /FT /Tx /T (Signature1) >>")
        .object(7, "<< /FT /Tx /T (Signature3) >>");
  });
  // /Annots is a reference to an array in an object of its own. The new widget must join the
  // annotation already there, not replace it.
  const std::string annots_by_ref = one_page_pdf("", "/Annots 5 0 R", [](FixturePdf& pdf) {
    pdf.object(5, "[6 0 R]").object(6, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>");
  });
  auto linearized = testing::qpdf_convert(testing::pdf_bytes(one_page_pdf()), {"--linearize"});
  ASSERT_TRUE(linearized.ok()) << linearized.error();
  const AddCase cases[] = {
      {"no form", one_page_pdf(), {"Signature1"}, 1},
      {"Signature1 and Signature3 taken", with_fields, {"Signature1", "Signature3", "Signature2"}, 1},
      {"annotations behind a reference", annots_by_ref, {"Signature1"}, 2},
      {"linearized input", *linearized, {"Signature1"}, 1},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = load_or_die(c.input);
    // Pages count from 0. The 64 reserved bytes become 128 hex digits in the file, and the locator
    // must be given the same figure.
    auto sig = add_signature_placeholder(doc, 0, "D:20261214120000Z", 64);
    ASSERT_TRUE(sig.ok()) << engine_error_text(sig.error());
    auto saved = save_document(doc);
    ASSERT_TRUE(saved.ok());
    std::string bytes = *saved;
    auto loc = locate_signature_placeholder(bytes, *sig, 64);
    ASSERT_TRUE(loc.ok()) << engine_error_text(loc.error());
    // Both patches overwrite digits in place and keep the file's length, so the offsets in the
    // location still hold for the second patch and for the checks further down.
    ASSERT_TRUE(write_byte_range(bytes, *loc).ok());
    ASSERT_TRUE(write_signature_contents(bytes, loc->contents_start, loc->contents_len,
                                         std::vector<uint8_t>{0x30, 0x03, 0x02, 0x01, 0x05})
                    .ok());
    // Run after both patches, so qpdf judges the finished bytes and would notice if a patch had
    // damaged the file's structure.
    auto check = testing::qpdf_check(testing::pdf_bytes(bytes));
    ASSERT_TRUE(check.ok());
    EXPECT_TRUE(check->clean()) << check->output;

    Document out = load_or_die(bytes);
    EXPECT_EQ(field_names(out), c.fields_after);
    const Dictionary* form = resolve_dict(out, out.catalog().value()->get("AcroForm"));
    EXPECT_EQ(form->get("SigFlags")->as_integer(), 3);
    const Object* page = out.find(page_list(out).pages[0]);
    const Object* annots = page->as_dict()->get("Annots");
    // Fatal on failure, because the lines below use the array. It also holds for the input whose
    // /Annots was a reference.
    ASSERT_NE(annots->as_array(), nullptr) << "the page's /Annots must be a direct array";
    EXPECT_EQ(annots->as_array()->size(), c.annots_after);
    // The new widget is appended, so it is the last annotation even where the page already had
    // one.
    const Dictionary* widget = resolve_dict(out, &annots->as_array()->back());
    EXPECT_TRUE(resolve_object(out, widget->get("FT"))->is_name("Sig"));
    EXPECT_EQ(widget->get("F")->as_integer(), 132);
    const Dictionary* value = resolve_dict(out, widget->get("V"));
    ASSERT_NE(value, nullptr);
    // Only the first five bytes are compared: the string read back spans the whole reservation,
    // with the unused part after the signature.
    EXPECT_EQ(value->get("Contents")->as_string()->bytes.substr(0, 5), std::string("\x30\x03\x02\x01\x05", 5));
    const Array& range = *value->get("ByteRange")->as_array();
    EXPECT_EQ(range[0].as_integer(), 0);
    EXPECT_EQ(range[1].as_integer(), static_cast<int64_t>(loc->contents_start));
    // The value 0 is written with all ten digits, so the field keeps its width.
    EXPECT_EQ(bytes.substr(loc->byte_range_fields[0], 10), "0000000000");
    // The location covers the hex digits alone, which puts the delimiters directly before and
    // after it.
    EXPECT_EQ(bytes[loc->contents_start - 1], '<');
    EXPECT_EQ(bytes[loc->contents_start + loc->contents_len], '>');
    auto [before, after] = signed_byte_slices(bytes, loc->contents_start, loc->contents_len);
    EXPECT_EQ(before.size() + after.size() + loc->contents_len, bytes.size());
  }
}

TEST(SignaturePlaceholder, RefusesAPageOutOfRange) {
  Document doc = load_or_die(one_page_pdf());
  // Index 1 is the first one past the end of a one-page document, and the message repeats the
  // index as it was passed.
  auto sig = add_signature_placeholder(doc, 1, "D:20261214120000Z", 64);
  ASSERT_FALSE(sig.ok());
  EXPECT_EQ(engine_error_text(sig.error()), "pdf parse/edit failed: page 1 out of range");
}

// serialised_with_placeholder returns the saved document with a placeholder
// and the placeholder's object number; |extra| may add objects first.
template <class Extra>
std::pair<std::string, uint32_t> serialised(Extra extra) {
  Document doc = load_or_die(one_page_pdf());
  // Reserving 16384 bytes puts 32768 hex digits into the file. The locator test relies on that
  // size to tell these files from its short fragments.
  auto sig = add_signature_placeholder(doc, 0, "D:20261214120000Z", 16384);
  EXPECT_TRUE(sig.ok());
  // Runs once the placeholder exists, because the callers need its number to build a clashing
  // token, and before saving, so that what they add ends up in the bytes.
  extra(doc, *sig);
  return {save_document(doc).value(), *sig};
}

TEST(SignaturePlaceholder, LocatorRefusesEveryOtherLayout) {
  // The token "N 0 obj" also inside "1N 0 obj" or a stream's data.
  auto [twin, twin_num] = serialised([](Document& doc, uint32_t n) {
    // If the placeholder is object 7, this adds object 17, whose "17 0 obj" contains "7 0 obj".
    doc.set(ObjectId{static_cast<uint32_t>(std::stoul("1" + std::to_string(n))), 0}, Object::integer(1));
  });
  auto [in_stream, stream_num] = serialised([](Document& doc, uint32_t n) {
    Stream s;
    s.data = "% " + std::to_string(n) + " 0 obj\n";
    doc.add(Object(std::move(s))).value();
  });
  // Apart from the first two rows, the bytes are bare fragments, as the locator scans text and
  // needs no loadable file. Fields are read at fixed widths, which decides the error. With eleven
  // digits, ten are accepted and the last stands where a space belongs: a separator mismatch. With
  // two spaces, the second stands where a digit belongs: a digits error. A space before the
  // closing bracket is again a separator mismatch. The /Contents rows lack /ByteRange yet report
  // /Contents, so that entry is checked first.
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t number;
    std::string error;
  } cases[] = {
      {"object 1N too", twin, twin_num,
       "signature placeholder object token is ambiguous (2 occurrences) — refusing to sign"},
      {"token in stream data", in_stream, stream_num,
       "signature placeholder object token is ambiguous (2 occurrences) — refusing to sign"},
      {"no such object", "%PDF-1.7\n4 0 obj << >> endobj", 5,
       "signature placeholder object not found after serialization"},
      {"no /Contents", "5 0 obj << /ByteRange [0000000000 0000000000 0000000000 0000000000] >> endobj", 5,
       "/Contents not found in signature placeholder object"},
      {"no '<'", "5 0 obj << /Contents (0000) >> endobj", 5, "/Contents hex string opening '<' not found"},
      {"short hex run", "5 0 obj << /Contents <000> >> endobj", 5,
       "/Contents placeholder did not serialize to the expected fixed-width hex run"},
      {"non-hex digit", "5 0 obj << /Contents <00g0> >> endobj", 5,
       "/Contents placeholder did not serialize to the expected fixed-width hex run"},
      {"run reaches the end", "5 0 obj << /Contents <0000", 5,
       "/Contents placeholder did not serialize to the expected fixed-width hex run"},
      {"no /ByteRange", "5 0 obj << /Contents <0000> >> endobj", 5,
       "/ByteRange not found in signature placeholder object"},
      {"no '['", "5 0 obj << /Contents <0000> /ByteRange 0 >> endobj", 5, "/ByteRange opening '[' not found"},
      {"eleven digits", "5 0 obj << /Contents <0000> /ByteRange [00000000000 0000000000 0000000000 000000000]", 5,
       "/ByteRange placeholder separator mismatch"},
      {"letter in a field", "5 0 obj << /Contents <0000> /ByteRange [00000000x0 0000000000 0000000000 0000000000]", 5,
       "/ByteRange placeholder did not serialize to the expected fixed-width digits"},
      {"cut off", "5 0 obj << /Contents <0000> /ByteRange [0000000000 0000000000 00000", 5,
       "/ByteRange placeholder did not serialize to the expected fixed-width digits"},
      {"two spaces", "5 0 obj << /Contents <0000> /ByteRange [0000000000  000000000 0000000000 0000000000] >>", 5,
       "/ByteRange placeholder did not serialize to the expected fixed-width digits"},
      {"no closing bracket", "5 0 obj << /Contents <0000> /ByteRange [0000000000 0000000000 0000000000 0000000000 ]", 5,
       "/ByteRange placeholder separator mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The saved files exceed 1000 bytes through their reservation alone. The fragments stay far
    // below and reserve 2 bytes, which means four hex digits, so "<000>" is one short.
    const size_t reserved = c.bytes.size() > 1000 ? 16384 : 2;
    auto loc = locate_signature_placeholder(c.bytes, c.number, reserved);
    ASSERT_FALSE(loc.ok());
    EXPECT_EQ(engine_error_text(loc.error()), "pdf parse/edit failed: " + c.error);
  }
}

TEST(SignaturePlaceholder, ContentsFillTheReservationExactlyAndNoMore) {
  auto [bytes, number] = serialised([](Document&, uint32_t) {});
  auto loc = locate_signature_placeholder(bytes, number, 16384);
  ASSERT_TRUE(loc.ok());
  // Kept so that the refused and the short signature below each start from an unpatched copy.
  const std::string original = bytes;
  // 16384 bytes need 32768 digits, exactly the reserved run, so this is the largest signature that
  // fits.
  std::vector<uint8_t> exact(16384, 0xAB);
  ASSERT_TRUE(write_signature_contents(bytes, loc->contents_start, loc->contents_len, exact).ok());
  EXPECT_EQ(bytes.size(), original.size());
  EXPECT_EQ(bytes.substr(loc->contents_start, 4), "abab");
  // The last two digits belong to the signature and the next character is still the closing
  // delimiter, so the write stopped at the end of the run.
  EXPECT_EQ(bytes.substr(loc->contents_start + loc->contents_len - 2, 3), "ab>");

  std::vector<uint8_t> one_more(16385, 0xAB);
  std::string untouched = original;
  auto refused = write_signature_contents(untouched, loc->contents_start, loc->contents_len, one_more);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(engine_error_text(refused.error()),
            "pdf parse/edit failed: CMS signature (16385 bytes) exceeds the reserved 16384 bytes — raise "
            "reserved_signature_bytes");
  // A refusal must come before the first digit is written, leaving the caller's buffer as it was.
  EXPECT_EQ(untouched, original);

  std::string short_sig = original;
  ASSERT_TRUE(
      write_signature_contents(short_sig, loc->contents_start, loc->contents_len, std::vector<uint8_t>{0x30, 0x00})
          .ok());
  // Two bytes give "3000", and the digits after them read as zeros, so a short signature is padded
  // to the reserved width.
  EXPECT_EQ(short_sig.substr(loc->contents_start, 6), "300000");
}

TEST(SignaturePlaceholder, ByteRangeNeedingAnEleventhDigitIsRefused) {
  auto [bytes, number] = serialised([](Document&, uint32_t) {});
  auto loc = locate_signature_placeholder(bytes, number, 16384);
  ASSERT_TRUE(loc.ok());
  PlaceholderLocation far = *loc;
  // The smallest number with eleven digits, as ten digits end at 9999999999. Changing only the
  // location reaches this limit without building a file of that size.
  far.contents_start = 10'000'000'000ULL;
  const std::string original = bytes;
  auto refused = write_byte_range(bytes, far);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(engine_error_text(refused.error()),
            "pdf parse/edit failed: byte-range value 10000000000 exceeds the reserved 10-digit width");
  // The leading 0 would have fitted its field, yet nothing may be written when a later value does
  // not fit.
  EXPECT_EQ(bytes, original);
}

}  // namespace
}  // namespace veskar
