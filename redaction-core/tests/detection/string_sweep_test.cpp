/*
 * Runs sweep_document_strings over small PDFs and checks where it reports removed text, when it
 * gives up and what it says then. Hand-built fixtures go through load_fixture, the removed words
 * become needles through removed_words, and summarise_sweep flattens the findings into Found
 * values for comparison. Vectors of Found compare element by element, so each expected list also
 * fixes the order in which the sweep reports. The last test repeats the check on files made by
 * Ghostscript and qpdf.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "sweep_support.hpp"
#include "veskar/detect/string_sweep.hpp"

namespace veskar {
namespace {

using testing::FixturePdf;
using testing::load_fixture;
using testing::removed_words;

// A finding reduced to the parts the tests compare. An empty object means the string sits directly
// in the trailer, and an empty page means it was not reached through a page.
struct Found {
  std::string where;
  std::optional<uint32_t> page;
  std::optional<uint32_t> object;
  bool metadata;
  bool operator==(const Found&) const = default;
};

// Lets GoogleTest print a readable value when two lists differ. It has to be in the same namespace
// as Found to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "{" << f.where << ", page " << (f.page ? std::to_string(*f.page) : "-") << ", object "
            << (f.object ? std::to_string(*f.object) : "direct") << ", metadata " << f.metadata << "}";
}

std::vector<Found> summarise_sweep(const StringSweep& s) {
  std::vector<Found> out;
  for (const auto& f : s.findings) {
    // Only the object number is kept; the generation is dropped.
    out.push_back({f.where, f.page,
                   f.location.object ? std::optional<uint32_t>(f.location.object->number) : std::nullopt, f.metadata});
  }
  return out;
}

// Takes the budget by value, so a caller cannot see afterwards whether it ran out. Tests that need
// this call sweep_document_strings with a budget of their own.
std::optional<StringSweep> sweep_bytes(const std::string& pdf, const std::vector<std::string>& removed,
                                       MatchBudget budget = {}) {
  Document doc = load_fixture(pdf);
  return sweep_document_strings(doc, removed_words(removed), budget);
}

// Puts the big-endian byte order mark first, then a zero high byte before each character, so "J"
// becomes 00 4A. This is right for ASCII input only.
std::string utf16be(std::string_view ascii) {
  std::string out = "\xFE\xFF";
  for (char c : ascii) {
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

const char* const kPacket =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description>"
    "<dc:creator><rdf:Seq><rdf:li>Jane Doe</rdf:li></rdf:Seq></dc:creator>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";

// The name is planted in several forms: a string, a name without the space (/JaneDoe), lower case
// inside a longer note, a name-tree key and XMP text. The /Other entries must stay unreported.
TEST(StringSweep, FindsRemovedTextWhereverAStringHoldsIt) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Names 6 0 R /Dests 7 0 R /Metadata 9 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R] >>")
      .object(4, "<< /Author (Jane Doe) /Producer (Veskar) >>")
      .object(5,
              "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /GoTo /D /JaneDoe >> "
              "/MyNote (a note about jane doe) >>")
      .object(6, "<< /Dests 8 0 R >>")
      .object(7, "<< /JaneDoe [3 0 R /Fit] /Other [3 0 R /Fit] >>")
      .object(8, "<< /Names [(Jane Doe) 10 0 R (Other) 10 0 R] >>")
      .stream(9, "/Type /Metadata /Subtype /XML", kPacket)
      .object(10, "[3 0 R /Fit]")
      .xref_table()
      .trailer("/Root 1 0 R /Info 4 0 R /ID [<4A616E6520446F65> <4A616E6520446F65>]")
      .startxref();
  auto s = sweep_bytes(pdf.str(), {"Jane Doe"});
  ASSERT_TRUE(s);
  // The streamed message is evaluated only if the check fails, which is when stop_reason holds a
  // value, so the dereference is valid.
  EXPECT_FALSE(s->stop_reason) << *s->stop_reason;
  // Object 5 gets page 1 because the page lists it in /Annots. The key /MyNote appears as "/<key>"
  // in the path, while /A and /D are spelled out. The /ID pair holds the same bytes as the name
  // and yields no finding.
  const std::vector<Found> want = {
      {"/Dests key (name)", std::nullopt, 7, false},
      {"/Author", std::nullopt, 4, true},
      {"/<key>", 1, 5, false},
      {"/A/D (name)", 1, 5, false},
      {"/Names[0] (name-tree key)", std::nullopt, 8, false},
      {"document metadata (XMP)", std::nullopt, 9, true},
  };
  EXPECT_EQ(summarise_sweep(*s), want);
  // More than the six findings, so strings that do not match are counted too.
  EXPECT_GT(s->strings_checked, 6u);
  EXPECT_GT(s->bytes_checked, std::string(kPacket).size());
}

// All of these strings are direct in the trailer, so no object number is expected. The path then
// starts at the trailer key, as in /Info/Title, whereas an indirect information dictionary gives
// just /Author in the test above.
TEST(StringSweep, TrailerIdentifiersAndInfoPaths) {
  struct Case {
    const char* name;
    std::string trailer;
    std::vector<Found> want;
  };
  const std::string jane = "<4A616E6520446F65>";
  // Array positions count from zero: the third identifier is /ID[2]. Only the two-element form of
  // /ID is left out of the sweep.
  const std::vector<Case> cases = {
      {"standard identifier pair is not swept", "/ID [" + jane + " " + jane + "]", {}},
      {"three identifiers are swept", "/ID [<00> <01> " + jane + "]", {{"/ID[2]", std::nullopt, std::nullopt, false}}},
      {"direct document information is metadata",
       "/Info << /Title (Jane Doe) >>",
       {{"/Info/Title", std::nullopt, std::nullopt, true}}},
  };
  for (const auto& c : cases) {
    FixturePdf pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
        .xref_table()
        .trailer("/Root 1 0 R " + c.trailer)
        .startxref();
    auto s = sweep_bytes(pdf.str(), {"Jane Doe"});
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(summarise_sweep(*s), c.want) << c.name;
  }
}

// Metadata that cannot be read must produce a stop reason naming the object, so that an empty list
// of findings is not mistaken for a full check.
TEST(StringSweep, MetadataStreams) {
  struct Case {
    const char* name;
    std::vector<std::string> removed;
    std::string dict;
    std::string data;
    std::vector<Found> want;
    std::optional<std::string> stop;
  };
  const Found xmp{"document metadata (XMP)", std::nullopt, 9, true};
  // In the split case "John" and "son" join across the <b> tag to give "Johnson". The ISO-8859-1
  // case holds the name in plain ASCII, yet the declared encoding alone stops the reading. In the
  // DOCTYPE case the text appears only through the entity.
  const std::vector<Case> cases = {
      {"utf-16 packet", {"Jane Doe"}, "/Type /Metadata", utf16be("<a>Jane Doe</a>"), {xmp}, std::nullopt},
      {"split across child elements", {"Johnson"}, "/Type /Metadata", "<a>John<b>son</b></a>", {xmp}, std::nullopt},
      {"reached through a /Metadata entry alone", {"Jane Doe"}, "", "<a>Jane Doe</a>", {xmp}, std::nullopt},
      {"foreign encoding",
       {"Jane Doe"},
       "/Type /Metadata",
       "<?xml version='1.0' encoding='ISO-8859-1'?><a>Jane Doe</a>",
       {},
       "the document metadata (XMP) in object 9 could not be read (an encoding other than UTF-8 or UTF-16 is "
       "declared)"},
      {"document type declaration",
       {"Jane Doe"},
       "/Type /Metadata",
       "<!DOCTYPE a [<!ENTITY e 'Jane Doe'>]><a>&e;</a>",
       {},
       "the document metadata (XMP) in object 9 could not be read (a DOCTYPE or entity declaration is not handled)"},
      {"filter that is not decoded",
       {"Jane Doe"},
       "/Type /Metadata /Filter /LZWDecode",
       "\x80\x0B\x60\x50",
       {},
       "the document metadata (XMP) in object 9 could not be decoded"},
  };
  for (const auto& c : cases) {
    FixturePdf pdf;
    // The catalog points at object 9 in every case, which is what makes the stream with an empty
    // dictionary count as metadata.
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 9 0 R >>")
        .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
        .stream(9, c.dict, c.data)
        .xref_table()
        .trailer()
        .startxref();
    auto s = sweep_bytes(pdf.str(), c.removed);
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(summarise_sweep(*s), c.want) << c.name;
    // Compares the optionals themselves, so the cases without a stop reason are checked as well.
    EXPECT_EQ(s->stop_reason, c.stop) << c.name;
  }
}

TEST(StringSweep, StopsAtItsLimits) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
      .object(3, "<< /Author (An author) /Title (Jane Doe) >>")
      .xref_table()
      .trailer("/Root 1 0 R /Info 3 0 R")
      .startxref();
  Document doc = load_fixture(pdf.str());

  // No needles: nothing to sweep.
  MatchBudget budget;
  // Without needles the result is nullopt, which differs from a sweep that ran and found nothing.
  EXPECT_FALSE(sweep_document_strings(doc, std::nullopt, budget));

  // Needles cut at the combination cap: nothing is swept.
  auto capped = removed_words({"Jane Doe"});
  // Setting the flag by hand reaches this path without building a huge set of needles.
  capped->combinations_capped = true;
  auto c = sweep_document_strings(doc, capped, budget);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->stop_reason, "more than 100000 combinations of the removed text, which were not all checked");
  EXPECT_EQ(c->strings_checked, 0u);
  EXPECT_TRUE(c->findings.empty());

  // A budget that runs out on the second string keeps what came before.
  // Object 3 is walked last entry first: "jane doe" (8 units, found by its
  // words), then "an author" (9 units, then 8 + 7 for the compact needle).
  auto needles = removed_words({"Jane Doe"});
  // One unit short of the total, 31 in place of 32: "jane doe" leaves 23, the first pass over "an
  // author" leaves 14, and the compact pass needs 15.
  MatchBudget tight{8 + 9 + 15 - 1, false};
  auto b = sweep_document_strings(doc, needles, tight);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->stop_reason, "the matching work limit was reached");
  EXPECT_EQ(summarise_sweep(*b), (std::vector<Found>{{"/Title", std::nullopt, 3, true}}));
  // The string on which the budget ran out is counted too.
  EXPECT_EQ(b->strings_checked, 2u);
  EXPECT_TRUE(tight.exhausted);
}

TEST(StringSweep, GhostscriptDocumentInformationAndXmp) {
  // Ghostscript writes the document information both as /Info and as an XMP
  // packet of its own making; qpdf then packs the objects into object streams.
  auto made = testing::ps_to_pdf(
      "%!PS\n[ /Author (Jane Doe) /Title (Quarterly report) /DOCINFO pdfmark\n"
      "/Helvetica findfont 12 scalefont setfont 72 720 moveto (Hello) show showpage\n");
  ASSERT_TRUE(made.ok()) << made.error();
  auto packed = testing::qpdf_convert(testing::pdf_bytes(made.value()), {"--object-streams=generate"});
  ASSERT_TRUE(packed.ok()) << packed.error();
  // Both files must give the same findings. Object numbers can change when qpdf rewrites the file,
  // so they are looked up afresh in each one.
  for (const std::string* pdf : {&made.value(), &packed.value()}) {
    Document doc = load_fixture(*pdf);
    const Object* info = doc.trailer().get("Info");
    ASSERT_TRUE(info != nullptr && info->as_reference());
    std::optional<uint32_t> xmp;
    // Finds the XMP stream by its /Type, since its number is Ghostscript's choice.
    for (const auto& [id, object] : doc.objects()) {
      if (object.as_stream() != nullptr && object.as_stream()->dict.type_is("Metadata")) xmp = id.number;
    }
    ASSERT_TRUE(xmp);
    MatchBudget budget;
    auto s = sweep_document_strings(doc, removed_words({"Jane Doe"}), budget);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->stop_reason) << *s->stop_reason;
    const std::vector<Found> want = {
        {"/Author", std::nullopt, info->as_reference()->number, true},
        {"document metadata (XMP)", std::nullopt, xmp, true},
    };
    EXPECT_EQ(summarise_sweep(*s), want);
  }
}

}  // namespace
}  // namespace veskar
