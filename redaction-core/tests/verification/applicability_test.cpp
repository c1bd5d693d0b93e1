// Applicability evidence: the byte and dictionary tests, the feature scan,
// the content-stream scan over small documents built in memory, and the
// recognition of the program's own invisible signature field.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../pdf-access/doc_fixture.hpp"
#include "fixture_pdf.hpp"
#include "veskar/verify/applicability.hpp"

namespace veskar {
namespace {

using testing::flate_compress;
using testing::memory_doc;
using testing::ObjectText;
using testing::stream_of;
using testing::value_of;

// A one-page document whose page has |contents| and whose object 10 is
// |content|.
Document page_doc(const std::string& contents, std::string content, std::vector<ObjectText> extra = {}) {
  // The contents text is pasted in as the /Contents value, so a test can pass a reference, an
  // array or a wrong type such as 7. Entries in extra must keep clear of numbers 1, 2, 3 and 10,
  // which are added here.
  extra.push_back({1, "<< /Type /Catalog /Pages 2 0 R >>"});
  extra.push_back({2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"});
  extra.push_back({3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + contents + " >>"});
  // Object 10 exists even when the contents text does not name it. It is passed separately because
  // it is a ready-made stream object and not object text.
  return memory_doc(extra, {{10, stream_of("<<>>", std::move(content))}});
}

TEST(ApplicabilityPredicates, SignatureContentsAndDates) {
  // Accepted values are empty, all zeros, or one DER sequence followed by zeros. In 30 03 02 01 05
  // the length 3 covers the last three bytes, so whatever follows must be zero. Lengths must be in
  // shortest form: 0x80 needs 81 80, while 82 00 80 and 81 05 are refused. The byte strings give
  // their sizes because a plain C string would end at the first zero.
  const std::vector<std::pair<std::string, bool>> contents = {
      {"", true},
      {std::string(8, '\0'), true},
      {std::string("\x30\x03\x02\x01\x05", 5) + std::string(4, '\0'), true},
      {std::string("\x30\x03\x02\x01\x05", 5), true},
      {std::string("\x30\x81\x05\x02\x01\x05\x00\x00", 8), false},  // non-minimal length
      {std::string("\x30\x05\x02\x01", 4), false},                  // runs past the end
      {std::string("\x30\x03\x02\x01\x05\x00\x01", 7), false},      // a trailing non-zero byte
      {std::string("\x00\x30\x03\x02\x01\x05", 6), false},
      {std::string("\x31\x00", 2), false},
      {std::string("\x30\x81\x80", 3) + std::string(0x80, '\0'), true},
      {std::string("\x30\x82\x00\x80", 4) + std::string(0x80, '\0'), false},  // leading zero length byte
      {std::string("\x30\x82\x01\x00", 4) + std::string(0x100, '\0'), true},
      {std::string("\x30\x83\x01\x00\x00", 5) + std::string(0x10000, '\0'), true},
      {std::string("\x30\x84\x00\x00\x00\x01\x00", 7), false},
      {std::string("\x30\x80\x00\x00", 4), false},
      {std::string("\x30", 1), false},
  };
  for (size_t k = 0; k < contents.size(); ++k) {
    // The case number is printed because the inputs are binary and would not be readable in a
    // failure message.
    EXPECT_EQ(der_contents_then_zeros(contents[k].first), contents[k].second) << "case " << k;
  }

  // The accepted form is "D:", fourteen digits and a capital Z. The rejected values include 13 and
  // 15 digits, a letter in a digit's place at the right length, and an offset instead of Z.
  const std::vector<std::pair<std::string, bool>> dates = {
      {"D:20261214183000Z", true},   {"D:20261214183000+10'00'", false},
      {"D:202612141830000Z", false}, {"D:2026121418300Z", false},
      {"20261214183000Z", false},    {"D:2026121418300aZ", false},
      {"D:20261214183000z", false},  {"", false},
  };
  for (const auto& [date, expected] : dates) EXPECT_EQ(is_utc_pdf_date(date), expected) << date;
}

TEST(ApplicabilityPredicates, DictionaryTests) {
  Document doc = memory_doc({{5, "null"}, {6, "(text)"}});
  const Object d =
      value_of("<< /Null null /RefNull 5 0 R /Dangling 99 0 R /Ref 6 0 R /Int 3 /Name /X /Zero [0 0.0 -0.0] >>");
  // The dictionary reference points into d, so d has to stay alive for the rest of the test.
  const Dictionary& dict = *d.as_dict();
  EXPECT_FALSE(has_non_null_key(doc, dict, "Null"));
  EXPECT_FALSE(has_non_null_key(doc, dict, "RefNull"));
  // A reference to an absent object counts as a non-null value here, although PDF reads it as
  // null. Object 5, which exists and is null, counts as no value.
  EXPECT_TRUE(has_non_null_key(doc, dict, "Dangling"));
  EXPECT_TRUE(has_non_null_key(doc, dict, "Ref"));
  EXPECT_TRUE(has_non_null_key(doc, dict, "Int"));
  EXPECT_FALSE(has_non_null_key(doc, dict, "Absent"));

  EXPECT_TRUE(key_is_name(dict, "Name", "X"));
  EXPECT_FALSE(key_is_name(dict, "Name", "Y"));
  EXPECT_FALSE(key_is_name(dict, "Ref", "text"));
  // The order of the keys does not matter, but an extra key or a different one makes the answer
  // false.
  EXPECT_TRUE(has_exactly_keys(*value_of("<< /A 1 /B 2 >>").as_dict(), {"B", "A"}));
  EXPECT_FALSE(has_exactly_keys(*value_of("<< /A 1 /B 2 /C 3 >>").as_dict(), {"A", "B"}));
  EXPECT_FALSE(has_exactly_keys(*value_of("<< /A 1 /C 2 >>").as_dict(), {"A", "B"}));

  EXPECT_TRUE(all_zero_numbers(*dict.get("Zero")->as_array()));
  // An empty array passes because it has no element that breaks the rule, so a caller that needs a
  // certain length must check it separately.
  EXPECT_TRUE(all_zero_numbers({}));
  EXPECT_FALSE(all_zero_numbers(*value_of("[0 1]").as_array()));
  EXPECT_FALSE(all_zero_numbers(*value_of("[0 (0)]").as_array()));
  // PDF number syntax has no way to write NaN, so the object is built directly. NaN is not equal
  // to zero and must be refused.
  EXPECT_FALSE(all_zero_numbers(std::vector<Object>{Object::real(std::numeric_limits<float>::quiet_NaN())}));
  EXPECT_TRUE(array_contains_reference(*value_of("[1 2 0 R 7 0 R]").as_array(), ObjectId{7, 0}));
  // The generation has to match as well as the number, so 7 1 R is not 7 0 R, and the plain
  // integer 7 is not a reference at all.
  EXPECT_FALSE(array_contains_reference(*value_of("[1 7 1 R 7]").as_array(), ObjectId{7, 0}));
}

TEST(ApplicabilityPredicates, ContentByteTests) {
  // An operator must be a whole token, bounded by white space, a delimiter or an end of the data.
  // "(x)BDC[" therefore matches while "BDCX" and "xMP" do not. EMC alone is not counted, since it
  // only closes a sequence.
  const std::vector<std::pair<std::string, bool>> marked = {
      {"/P <<>> BDC", true}, {"/Tag BMC EMC", true}, {"/P /Props DP", true}, {"/P MP", true}, {"BDC", true},
      {"(x)BDC[", true},     {"BDCX", false},        {"xMP", false},         {"EMC", false},  {"M", false},
      {"", false},           {"BMCa BDCx", false},   {"q\nBMC\n", true},
  };
  for (const auto& [bytes, expected] : marked) EXPECT_EQ(has_marked_content_operator(bytes), expected) << bytes;

  // The tag is compared after #xx escapes are decoded: #4f and #4F are both the letter O, so
  // /Veskar#4fCR matches. A cut-off or non-hex escape does not match. The name must end where the
  // tag ends, but no operator has to follow it.
  const std::vector<std::pair<std::string, bool>> tags = {
      {"/VeskarOCR <<>> BDC", true}, {"/Veskar#4fCR BMC", true}, {"/Veskar#4FCR", true},
      {"/VeskarOCRX BMC", false},    {"/VeskarOCR(", true},      {"/VeskarOCR", true},
      {"/VeskarOC", false},          {"/VeskarOCR#", false},     {"/VeskarOCR#2", false},
      {"/VeskarOCRXY", false},       {"/Veskar#4gCR", false},    {"/VeskarOcr", false},
      {"/A/VeskarOCR/B", true},      {"VeskarOCR", false},       {"/X#20 /VeskarOCR ", true},
  };
  for (const auto& [bytes, expected] : tags) EXPECT_EQ(has_text_layer_tag(bytes), expected) << bytes;
}

TEST(ApplicabilityFeatures, EachFlagFromOneObject) {
  Document doc = memory_doc({{5, "(string)"}, {6, "null"}});
  using F = DocumentFeatures;
  // Whole feature sets are compared, so a case also fails if an unexpected flag is raised. Types
  // matter: /Contents counts as a name for the object when it is a string but not when it is an
  // array, and /E must lead to a string. /Alt 99 0 R raises two flags, one for the key and one for
  // the reference that leads nowhere.
  const std::vector<std::pair<std::string, F>> cases = {
      {"<< /Subtype /Widget >>", F{.widget = true}},
      {"<< /FT /Tx >>", F{.form_field = true}},
      {"<< /FT null >>", F{}},
      {"<< /TU (tip) >>", F{.form_label = true}},
      {"<< /TM 5 0 R >>", F{.form_label = true}},
      {"<< /Alt (a) >>", F{.alternate_text = true}},
      {"<< /ActualText 6 0 R >>", F{}},
      {"<< /E 5 0 R >>", F{.expansion_text = true}},
      {"<< /E /Name >>", F{}},
      {"<< /StructParents 0 >>", F{.structure_reference = true}},
      {"<< /Contents (note) >>", F{.accessible_name = true}},
      {"<< /Contents [5 0 R] >>", F{}},
      {"[[<< /K << /StructParent 1 >> >>]]", F{.structure_reference = true}},
      {"<< /X 99 0 R >>", F{.unresolvable_reference = true}},
      {"<< /Alt 99 0 R >>", F{.alternate_text = true, .unresolvable_reference = true}},
      {"[5 0 R 6 0 R]", F{}},
  };
  for (const auto& [text, expected] : cases) {
    // The scan adds to the set it is given, so each case needs a fresh one or flags from earlier
    // cases would show up.
    F found;
    scan_object_features(doc, value_of(text), found);
    EXPECT_EQ(found, expected) << text;
  }
  // A stream's dictionary is scanned; the trailer-style entry point too.
  F from_stream;
  scan_object_features(doc, stream_of("<< /Subtype /Widget >>", ""), from_stream);
  EXPECT_TRUE(from_stream.widget);
  // Starting with form_field already set shows that a scan keeps earlier flags: the result holds
  // both it and the form_label found in the nested dictionary. Several objects can thus be
  // gathered into one set.
  F from_dict{.form_field = true};
  scan_dictionary_features(doc, *value_of("<< /Info << /TU (x) >> >>").as_dict(), from_dict);
  EXPECT_EQ(from_dict, (F{.form_field = true, .form_label = true}));
}

TEST(ApplicabilityContentScan, PagesFormsAndAppearances) {
  const auto marked = [](std::string_view b) { return has_marked_content_operator(b); };
  const auto tag = [](std::string_view b) { return has_text_layer_tag(b); };

  // NotFound is a claim about the whole document, so it is given only when nothing was unreadable.
  // A null array element is harmless, whereas a number, a missing object or content that ends
  // inside a string turns the answer into NotFoundUnreadable.
  EXPECT_EQ(scan_content_streams(page_doc("10 0 R", "BT ET"), marked), ContentScan::NotFound);
  EXPECT_EQ(scan_content_streams(page_doc("[10 0 R null]", "/P BMC EMC"), marked), ContentScan::Found);
  EXPECT_EQ(scan_content_streams(page_doc("7", "BT ET"), marked), ContentScan::NotFoundUnreadable);
  EXPECT_EQ(scan_content_streams(page_doc("[10 0 R 7]", "BT ET"), marked), ContentScan::NotFoundUnreadable);
  EXPECT_EQ(scan_content_streams(page_doc("99 0 R", "BT ET"), marked), ContentScan::NotFoundUnreadable);
  EXPECT_EQ(scan_content_streams(page_doc("10 0 R", "(unclosed"), marked), ContentScan::NotFoundUnreadable);
  // The match wins over an unreadable stream elsewhere.
  EXPECT_EQ(scan_content_streams(page_doc("[99 0 R 10 0 R]", "/P BMC EMC"), marked), ContentScan::Found);

  // The tag in an annotation's appearance stream.
  Document ap =
      page_doc("10 0 R", "BT ET", {{4, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /AP << /N 12 0 R >> >>"}});
  // Annotation 4 is listed in no page's /Annots, so this match shows that appearances are looked
  // for among the document's objects and not only from the pages.
  ap.set(ObjectId{12, 0}, stream_of("<<>>", "/VeskarOCR BMC EMC"));
  EXPECT_EQ(scan_content_streams(ap, tag), ContentScan::Found);
  EXPECT_EQ(scan_content_streams(ap, marked), ContentScan::Found);
  // An appearance entry that leads to an integer might hide something and counts as unreadable. A
  // null there, as set next, means there is no appearance.
  ap.set(ObjectId{12, 0}, Object::integer(1));
  EXPECT_EQ(scan_content_streams(ap, tag), ContentScan::NotFoundUnreadable);
  ap.set(ObjectId{12, 0}, Object::null());
  EXPECT_EQ(scan_content_streams(ap, tag), ContentScan::NotFound);

  // A form past the 32 MiB cap is unreadable, never "not found"; the same
  // form within the cap is read.
  Document big = page_doc("10 0 R", "BT ET");
  // Nothing refers to object 13; its /Subtype /Form is what brings it into the scan. The spaces
  // compress to a small stream, but decoding yields one byte more than the cap.
  big.set(ObjectId{13, 0}, stream_of("<< /Subtype /Form /Filter /FlateDecode >>",
                                     flate_compress(std::string(kStreamContentCap + 1, ' '))));
  EXPECT_EQ(scan_content_streams(big, tag), ContentScan::NotFoundUnreadable);
  big.set(ObjectId{13, 0}, stream_of("<< /Subtype /Form /Filter /FlateDecode >>",
                                     flate_compress(std::string(1000, ' ') + "/VeskarOCR BMC EMC")));
  EXPECT_EQ(scan_content_streams(big, tag), ContentScan::Found);

  // A /Pages loop: the page tree cannot be walked.
  Document loop =
      memory_doc({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"}});
  EXPECT_EQ(scan_content_streams(loop, tag), ContentScan::PageTreeUnreadable);
  // The form scan still runs when the page tree fails, and a match there outranks
  // PageTreeUnreadable.
  loop.set(ObjectId{13, 0}, stream_of("<< /Subtype /Form >>", "/VeskarOCR BMC EMC"));
  EXPECT_EQ(scan_content_streams(loop, tag), ContentScan::Found);
}

// Several tests share one reading of the streams, yet each keeps its own
// answer: one test's match neither ends the other's search nor hides an
// unreadable stream from it.
TEST(ApplicabilityContentScan, TestsSharingOneReadingAnswerAsAlone) {
  // Results come back in the order of this list, so position 0 answers for marked content and
  // position 1 for the tag.
  const std::vector<ContentBytesTest> both = {[](std::string_view b) { return has_marked_content_operator(b); },
                                              [](std::string_view b) { return has_text_layer_tag(b); }};
  const std::string annot = "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /AP << /N 12 0 R >> >>";
  struct Case {
    const char* name;
    Document doc;
    ContentScan marked, tag;
  };
  std::vector<Case> cases;
  // Object 99 does not exist. If the shared reading stopped at the first match, the tag test would
  // miss the unreadable stream and wrongly answer NotFound.
  cases.push_back({"marked on the page, a stream unreadable", page_doc("[10 0 R 99 0 R]", "/P BMC EMC"),
                   ContentScan::Found, ContentScan::NotFoundUnreadable});
  cases.push_back({"marked on the page, the tag in an appearance", page_doc("10 0 R", "/P BMC EMC", {{4, annot}}),
                   ContentScan::Found, ContentScan::Found});
  // back() is the case just added, so this line has to stay directly after its push_back. The same
  // holds for the form added to the last case.
  cases.back().doc.set(ObjectId{12, 0}, stream_of("<<>>", "/VeskarOCR"));
  cases.push_back({"neither", page_doc("10 0 R", "BT ET"), ContentScan::NotFound, ContentScan::NotFound});
  cases.push_back(
      {"a page-tree loop",
       memory_doc({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"}}),
       ContentScan::PageTreeUnreadable, ContentScan::PageTreeUnreadable});
  cases.push_back(
      {"a page-tree loop, the tag in a form",
       memory_doc({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"}}),
       ContentScan::PageTreeUnreadable, ContentScan::Found});
  cases.back().doc.set(ObjectId{13, 0}, stream_of("<< /Subtype /Form >>", "/VeskarOCR"));
  for (const Case& c : cases) {
    // The joint answers are compared with the expected pair, and the next two lines run each test
    // alone against the same values, so sharing one reading cannot change a result.
    EXPECT_EQ(scan_content_streams(c.doc, both), (std::vector<ContentScan>{c.marked, c.tag})) << c.name;
    EXPECT_EQ(scan_content_streams(c.doc, both.front()), c.marked) << c.name;
    EXPECT_EQ(scan_content_streams(c.doc, both.back()), c.tag) << c.name;
  }
}

TEST(ApplicabilityContentScan, LongContentsArrayPassesOneIdPastTheReaderLimit) {
  // The array names the same stream 5000 times. Repeats are not merged, so the list reaches its
  // limit with a single small content stream in the document.
  std::string refs = "[";
  for (int k = 0; k < 5000; ++k) refs += "10 0 R ";
  refs += "]";
  Document doc = page_doc(refs, "BT ET");
  const PageContentIds ids = page_content_ids(doc, *doc.get_dict(ObjectId{3, 0}).value());
  EXPECT_EQ(ids.ids.size(), kMaxScannedContentIds);
  // Truncated and malformed are separate findings: this array is well formed but too long, so only
  // the first is set.
  EXPECT_TRUE(ids.truncated);
  EXPECT_FALSE(ids.malformed);
  // More streams than the page reader joins: not proven clean.
  EXPECT_EQ(scan_content_streams(doc, [](std::string_view b) { return has_marked_content_operator(b); }),
            ContentScan::NotFoundUnreadable);
}

// The own signature field exactly as the program writes it, as object
// bodies to mutate.
std::map<int, std::string> own_field() {
  // Keys are object numbers, and the bodies must agree with one another. The /ByteRange gap is 118
  // - 100 = 18, which is two hex digits for each of the 9 bytes in /Contents. Changing the length
  // of one means changing the other.
  return {
      {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 9 0 R >>"},
      {9, "[7 0 R]"},
      {6, "<< /Fields [7 0 R] /SigFlags 3 >>"},
      {7, "<< /Type /Annot /Subtype /Widget /FT /Sig /Rect [0 0 0.0 -0.0] /T (Signature1) /V 8 0 R /F 132 /P 3 0 R >>"},
      {8,
       "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /M (D:20261214183000Z) "
       "/ByteRange [0 100 118 50] /Contents <300302010500000000> >>"},
  };
}

Document field_doc(const std::map<int, std::string>& bodies) {
  return memory_doc(std::vector<ObjectText>(bodies.begin(), bodies.end()));
}

TEST(OwnSignatureField, RecognisedOnlyExactlyAsWritten) {
  const auto recognised = own_signature_field(field_doc(own_field()));
  ASSERT_TRUE(recognised);
  // The three identifiers are the form dictionary 6, the field 7 and the signature dictionary 8.
  EXPECT_EQ(*recognised, (OwnSignatureField{{6, 0}, {7, 0}, {8, 0}}));

  struct Mutation {
    uint32_t object;
    std::string from, to;
  };
  // Each entry breaks one rule where it can. [0 0 18 50] keeps the gap of 18 but leaves the first
  // range empty. The paired /ByteRange and /Contents change keeps gap and length in step at 20
  // digits, so the final byte 01 is what fails. The literal string holds the same 9 bytes as the
  // hex one and is refused for its notation.
  const std::vector<Mutation> mutations = {
      {6, "/SigFlags 3", "/SigFlags 3 /NeedAppearances false"},
      {6, "/SigFlags 3", "/SigFlags 1"},
      {6, "[7 0 R]", "[7 0 R 7 0 R]"},
      {7, "/F 132", "/F 4"},
      {7, "(Signature1)", "(Signature2)"},
      {7, "/Rect [0 0 0.0 -0.0]", "/Rect [0 0 0 0.01]"},
      {7, "/Rect [0 0 0.0 -0.0]", "/Rect [0 0 0]"},
      {7, "/Subtype /Widget", "/Subtype /Annot"},
      {7, "/P 3 0 R", "/P 2 0 R"},
      {7, "/V 8 0 R", "/V 6 0 R"},
      {8, "(D:20261214183000Z)", "(D:20261214183000+10'00')"},
      {8, "/ByteRange [0 100 118 50]", "/ByteRange [0 100 120 50]"},
      {8, "/ByteRange [0 100 118 50]", "/ByteRange [0 0 18 50]"},
      {8, "/ByteRange [0 100 118 50]", "/ByteRange [0 100 118 -1]"},
      {8, "/ByteRange [0 100 118 50] /Contents <300302010500000000>",
       "/ByteRange [0 100 120 50] /Contents <30030201050000000001>"},
      {8, "/Contents <300302010500000000>", "/Contents (0\\003\\002\\001\\005\\000\\000\\000\\000)"},
      {8, "/Filter /Adobe.PPKLite", "/Filter /Adobe.PPKMS"},
      {1, "/AcroForm 6 0 R", "/AcroForm << /Fields [7 0 R] /SigFlags 3 >>"},
  };
  for (const Mutation& m : mutations) {
    // A fresh copy is taken for each mutation, so changes do not add up and a refusal can be
    // traced to one entry.
    auto bodies = own_field();
    std::string& body = bodies.at(m.object);
    const size_t at = body.find(m.from);
    // This reports pattern text that no longer occurs in own_field; replace() would otherwise
    // throw when given npos as its position.
    ASSERT_NE(at, std::string::npos) << m.from;
    body.replace(at, m.from.size(), m.to);
    EXPECT_FALSE(own_signature_field(field_doc(bodies))) << m.to;
  }
  // An unfilled placeholder is the program's own field too.
  auto placeholder = own_field();
  // Two zero bytes stand in four hex digits, so the gap is 104 - 100 = 4. All-zero contents pass
  // the same test that accepts a sequence followed by zeros.
  placeholder[8] =
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /M (D:20261214183000Z) "
      "/ByteRange [0 100 104 50] /Contents <0000> >>";
  EXPECT_TRUE(own_signature_field(field_doc(placeholder)));
}

}  // namespace
}  // namespace veskar
