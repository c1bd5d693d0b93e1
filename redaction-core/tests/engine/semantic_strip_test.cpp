// Semantic-text stripping: /ActualText, /Alt and /E in dictionaries and in
// the marked-content operands of content streams.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "checkers.hpp"
#include "hidden_fixtures.hpp"
#include "veskar/content/model.hpp"
#include "veskar/engine/hidden.hpp"
#include "veskar/pdf/inflate.hpp"

namespace veskar::testing {
namespace {

// Strips with the raw bytes at hand, so the result is the input with pieces cut out and not a
// rewrite of the parsed operations. A fixture that does not parse records a failure without
// stopping the test, and the caller still gets an outcome to compare.
OperandStrip raw_strip(const std::string& bytes) {
  auto ops = parse_content(bytes);
  EXPECT_TRUE(ops.ok()) << (ops.ok() ? "" : ops.error());
  if (!ops) return OperandRefused{"fixture did not parse"};
  // The operations and the bytes must describe the same content, because the operations say that
  // there is something to cut and the bytes say where. The view borrows bytes, which outlives the
  // call.
  return strip_semantic_operands(ops.value(), std::string_view(bytes));
}

// Outputs are compared byte for byte. A cut runs from the slash of the key to the end of its
// string, and the spaces on both sides stay: "<< /Alt (x) /Lang" becomes "<<  /Lang" with two
// spaces. Keys are matched after name escapes are resolved, so /Actual#54ext counts as /ActualText
// (#54 is T), and the string (a\) (b)) ends only at its last parenthesis.
TEST(SemanticStrip, RawSpliceCutsOnlyStringPayloads) {
  const std::string refused(kSemanticRawSpliceReason);
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> output;  // none: refused with the raw-splice reason
    // Compared only when output is set, so the refused row can leave it out.
    uint64_t removed = 0;
  };
  // The 40 nested arrays come before /Alt, so the reader has to get through them to reach the
  // pair. They lie beyond its nesting bound, while the last row, built the same way with 31, lies
  // within it.
  const std::string deep = "/P << /A " + std::string(40, '[') + std::string(40, ']') + " /Alt (x) >> BDC EMC\n";
  const std::vector<Case> cases = {
      {"glyph procedure keeps every other byte",
       "0 0 0 0 10 10 d1\n/Span << /Alt (x) /Lang (en) >> BDC 0 0 10 10 re f EMC\n",
       "0 0 0 0 10 10 d1\n/Span <<  /Lang (en) >> BDC 0 0 10 10 re f EMC\n", 1},
      {"escaped key, hex value and DP",
       "/P << /Actual#54ext <416263> /MCID 3 >> DP\n/Span << /E (abbr) % note\n /Alt (a\\) (b)) >> BDC EMC\n",
       "/P <<  /MCID 3 >> DP\n/Span <<  % note\n  >> BDC EMC\n", 3},
      {"a name or a number value is not spliced", "/Span << /Alt /Name /E 5 /ActualText (kept?) >> BDC EMC\n",
       "/Span << /Alt /Name /E 5  >> BDC EMC\n", 1},
      {"a dictionary that is not a BDC/DP operand stays", "/Span << /Alt (x) >> BDC EMC\n<< /Alt (y) >> pop\n",
       "/Span <<  >> BDC EMC\n<< /Alt (y) >> pop\n", 1},
      {"nesting beyond the bound is refused", deep, std::nullopt},
      {"nesting within the bound is read",
       "/P << /A " + std::string(31, '[') + std::string(31, ']') + " /Alt (x) >> BDC EMC\n",
       "/P << /A " + std::string(31, '[') + std::string(31, ']') + "  >> BDC EMC\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperandStrip outcome = raw_strip(c.input);
    if (c.output) {
      const auto* rewritten = std::get_if<OperandRewritten>(&outcome);
      // ASSERT_NE leaves the whole test, so a wrong kind of outcome in one row also skips the rows
      // after it. It has to stand before the two dereferences below.
      ASSERT_NE(rewritten, nullptr);
      EXPECT_EQ(rewritten->bytes, *c.output);
      EXPECT_EQ(rewritten->removed, c.removed);
    } else {
      EXPECT_EQ(outcome, OperandStrip(OperandRefused{refused}));
    }
  }
}

TEST(SemanticStrip, RawSpliceRefusesWhatItCannotLocate) {
  // The flag of the parsed operations sees a string /ActualText, but the raw
  // reader finds the dictionary nowhere as a BDC operand, or cannot read it.
  const std::string refused(kSemanticRawSpliceReason);
  // This one parsed list serves all the rows and does not match the raw bytes they pass. It claims
  // a string /ActualText that the raw side then fails to deliver.
  auto ops = parse_content("/Span << /ActualText (x) >> BDC EMC\n");
  ASSERT_TRUE(ops.ok());
  // In order: the value is a name and not a string, the string never closes, the key is a number,
  // there is no dictionary at all, and an array holds a lone parenthesis. The last row does
  // contain a string that could be cut, but a dictionary that cannot be read to its end is refused
  // as a whole.
  for (const std::string& raw :
       {std::string("/Span << /ActualText /x >> BDC EMC\n"), std::string("/Span << /ActualText (x >> BDC EMC\n"),
        std::string("/Span << 5 (x) >> BDC EMC\n"), std::string("EMC\n"),
        // A stray delimiter inside an array is no value (and must not stall the reader).
        std::string("/Span << /ActualText (x) /K [ ) ] >> BDC EMC\n")}) {
    SCOPED_TRACE(raw);
    // The outcome must be a refusal and not OperandUnchanged: the parsed operations say that a
    // payload is there, so finding none in the bytes cannot count as having nothing to do.
    EXPECT_EQ(strip_semantic_operands(ops.value(), std::string_view(raw)), OperandStrip(OperandRefused{refused}));
  }
}

// Passing nullopt for the raw bytes selects the mode that writes the operations out again. The
// three blocks cover its three outcomes: unchanged, refused and rewritten.
TEST(SemanticStrip, ParsedModeOutcomes) {
  // A semantic key whose value is a name does not flag the operand, so this content comes back as
  // unchanged.
  auto plain = parse_content("BT /F1 12 Tf (x) Tj ET\n/Span << /Alt /NotAString >> BDC EMC\n");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(strip_semantic_operands(plain.value(), std::nullopt), OperandStrip(OperandUnchanged{}));

  // The space after \x01 matters to C++ too: a hex escape takes in all the hex digits that follow
  // it, and the E of EI is one.
  auto with_image = parse_content("/Span << /ActualText (x) >> BDC EMC\nBI /W 1 /H 1 /CS /G /BPC 8 ID \x01 EI\n");
  ASSERT_TRUE(with_image.ok());
  EXPECT_EQ(strip_semantic_operands(with_image.value(), std::nullopt),
            OperandStrip(OperandRefused{std::string(kSemanticInlineImageReason)}));

  // Every semantic key of a flagged operand goes, whatever its value.
  auto flagged = parse_content("/Span << /ActualText (x) /Alt /N /E 3 /Lang (en) >> BDC (t) Tj EMC\n");
  ASSERT_TRUE(flagged.ok());
  OperandStrip outcome = strip_semantic_operands(flagged.value(), std::nullopt);
  const auto* rewritten = std::get_if<OperandRewritten>(&outcome);
  ASSERT_NE(rewritten, nullptr);
  // Three are counted although only /ActualText holds a string: it flags the dictionary, and /Alt
  // /N and /E 3 then go with it. In raw mode such name and number values stay and are not counted.
  EXPECT_EQ(rewritten->removed, 3u);
  // The rewritten bytes are parsed again and compared as operations, so the test does not depend
  // on how the writer spaces its output.
  auto again = parse_content(rewritten->bytes);
  ASSERT_TRUE(again.ok());
  auto expected = flagged.value();
  // expected[0] is the BDC. Its operands[0] is the tag /Span and operands[1] the property
  // dictionary, which keeps only /Lang after the three removals.
  Dictionary& props = *expected[0].operands[1].as_dict();
  props.remove("ActualText");
  props.remove("Alt");
  props.remove("E");
  EXPECT_EQ(again.value(), expected);
}

// A two-page document (objects 3 and 5) with a payload in each kind of place the strip visits.
// Page 1 names the form 75 and the Type 3 font 80 in its resources but never draws with them, so
// they have to be found through the resources. An entry with stream data gives its dictionary
// entries without the enclosing brackets.
std::vector<FixtureObject> semantic_document() {
  const std::string page_content =
      "/Span << /ActualText (SecretSpan) /Lang (en) >> BDC BT /F1 12 Tf 72 700 Td (Hello) Tj ET EMC\n";
  const std::string image_page =
      "/Span << /Alt (SecretInline) >> BDC EMC\nq 10 0 0 10 72 600 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q\n";
  return {
      {1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 70 0 R >>", std::nullopt},
      {2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>", std::nullopt},
      {3,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 << /Type "
       "/Font /Subtype /Type1 /BaseFont /Helvetica >> /T3 80 0 R >> /XObject << /Fm 75 0 R >> >> >>",
       std::nullopt},
      {4, "", page_content},
      {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>", std::nullopt},
      {6, "", image_page},
      {70, "<< /Type /StructTreeRoot /K [71 0 R] >>", std::nullopt},
      {71, "<< /Type /StructElem /S /Figure /P 70 0 R /Alt (SecretAlt) /ActualText 72 0 R /E 73 0 R >>", std::nullopt},
      {72, "(SecretActual)", std::nullopt},
      {73, "[(KeptArray)]", std::nullopt},
      {75, "/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "/P << /E (SecretForm) >> BDC 0 0 1 1 re f EMC\n"},
      {80,
       "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0] /CharProcs << /a 81 0 R "
       ">> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [10] >>",
       std::nullopt},
      {81, "", "0 0 0 0 10 10 d1\n/Span << /Alt (x) /Lang (en) >> BDC 0 0 10 10 re f EMC\n"},
  };
}

TEST(SemanticStrip, PageOperandsWhereverTheContentPutsThem) {
  // A DP operand, and a BDC whose dictionary and operator sit in different
  // content streams of one page, are stripped like any BDC operand; a page
  // with no marked dictionary is left exactly as it was.
  const std::vector<FixtureObject> objects = {
      {1, "<< /Type /Catalog /Pages 2 0 R >>", std::nullopt},
      {2, "<< /Type /Pages /Kids [3 0 R 5 0 R 8 0 R] /Count 3 >>", std::nullopt},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>", std::nullopt},
      {4, "", "/P << /Alt (SecretDP) /MCID 1 >> DP\n"},
      {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [6 0 R 7 0 R] >>", std::nullopt},
      {6, "", "/Span << /ActualText (SecretSplit) >>"},
      {7, "", "BDC EMC\n"},
      {8, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 9 0 R >>", std::nullopt},
      {9, "", "/P <</MCID 2>> BDC (Kept) Tj EMC\n"},
  };
  Document doc = load_doc(make_pdf(objects));
  // A copy of the stored stream data, taken before the strip changes the document. Comparing
  // stored data and not decoded text also shows that the stream was not written again with the
  // same content.
  const std::string plain_before = doc.find({9, 0})->as_stream()->data;
  const SemanticStrip strip = strip_semantic_text(doc);
  // One for the DP operand in object 4 and one for the dictionary in object 6, whose BDC operator
  // stands in object 7. The second is found only if the streams of a page are read as one
  // sequence.
  EXPECT_EQ(strip.removed, 2u);
  EXPECT_TRUE(strip.unremovable.empty());
  EXPECT_EQ(doc.find({9, 0})->as_stream()->data, plain_before);
  const std::string qdf = qdf_of(doc);
  for (const char* gone : {"SecretDP", "SecretSplit"}) EXPECT_FALSE(contains(qdf, gone)) << gone;
  EXPECT_TRUE(contains(qdf, "/MCID 1"));
}

TEST(SemanticStrip, DocumentWideWithWarningsForWhatStays) {
  Document doc = load_doc(make_pdf(semantic_document()));
  const std::string image_before = doc.find({6, 0})->as_stream()->data;
  SemanticStrip strip = strip_semantic_text(doc);

  // Dictionaries: /Alt and the referenced /ActualText (2); page 1's BDC (1);
  // the form's BDC (1); the glyph procedure's splice (1).
  EXPECT_EQ(strip.removed, 5u);
  // Only page 2 is reported. The array behind /E in the structure element also stays, but it is no
  // string value and gives no entry here.
  ASSERT_EQ(strip.unremovable.size(), 1u);
  EXPECT_EQ(strip.unremovable[0], "page 2: it also carries an inline image (BI/ID/EI)");
  const std::vector<EngineWarning> warnings = semantic_text_warnings(strip);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].kind, EngineWarningKind::engine_semantic_text_unremovable);
  // The number is pinned beside the name, so that inserting or reordering enumerators before this
  // one fails here.
  EXPECT_EQ(static_cast<int>(warnings[0].kind), 22);
  // The page is named in the warning's text only; the page field stays empty.
  EXPECT_FALSE(warnings[0].page.has_value());
  EXPECT_EQ(warnings[0].text,
            "page 2: it also carries an inline image (BI/ID/EI), so its inline semantic-text payload (/ActualText, "
            "/Alt, or /E on a direct BDC/DP operand) could not be safely removed — verify manually");

  // The refused page is exactly as it was.
  EXPECT_EQ(doc.find({6, 0})->as_stream()->data, image_before);

  // The glyph procedure keeps every byte but the spliced pair, and is
  // compressed again.
  const Stream& proc = *doc.find({81, 0})->as_stream();
  EXPECT_TRUE(proc.dict.get("Filter")->is_name("FlateDecode"));
  DecodedStream decoded = decode_stream(doc, proc, 1 << 20);
  EXPECT_EQ(decoded.status, DecodeStatus::Complete);
  EXPECT_EQ(decoded.data, "0 0 0 0 10 10 d1\n/Span <<  /Lang (en) >> BDC 0 0 10 10 re f EMC\n");

  const std::string qdf = qdf_of(doc);
  for (const char* gone : {"SecretSpan", "SecretAlt", "SecretActual", "SecretForm"}) {
    EXPECT_FALSE(contains(qdf, gone)) << gone;
  }
  // /E refers to object 73, an array, and the strip follows the reference before it judges the
  // value. The string behind /ActualText goes, the array stays.
  EXPECT_TRUE(contains(qdf, "KeptArray"));
  EXPECT_TRUE(contains(qdf, "SecretInline"));  // reported above, not silently kept
  EXPECT_TRUE(contains(qdf, "/Lang (en)"));

  // The rewritten page still shows its text to an independent reader.
  auto text = pdftotext_text(pdf_bytes(saved(doc)), {"-f", "1", "-l", "1"});
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_TRUE(contains(text.value(), "Hello"));
}

TEST(SemanticStrip, SharedPageContentGetsItsOwnCopy) {
  // Two pages draw the same stream: the stripped page gets a new stream and
  // the other keeps the original. (Both are stripped, each on its own.)
  Document doc = load_doc(make_pdf({
      {1, "<< /Type /Catalog /Pages 2 0 R >>", std::nullopt},
      {2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>", std::nullopt},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>", std::nullopt},
      {4, "", "/Span << /Alt (SharedSecret) >> BDC 0 0 1 1 re f EMC\n"},
      {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>", std::nullopt},
  }));
  SemanticStrip strip = strip_semantic_text(doc);
  // The file holds one /Alt, but each page strips its own reading of the shared stream, so it
  // counts twice.
  EXPECT_EQ(strip.removed, 2u);
  EXPECT_TRUE(strip.unremovable.empty());
  const auto first = doc.page_contents({3, 0}).value();
  const auto second = doc.page_contents({5, 0}).value();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first[0], (ObjectId{4, 0}));
  // This holds only if neither page still draws from the old object 4, since a remaining reference
  // would carry the payload into the output.
  EXPECT_FALSE(contains(qdf_of(doc), "SharedSecret"));
}

TEST(SemanticStrip, NothingToStrip) {
  Document doc = load_doc(make_pdf(one_page()));
  // Comparing whole saved files shows a change to any object that gets written. It relies on two
  // saves of an unchanged document giving the same bytes.
  const std::string before = saved(doc);
  SemanticStrip strip = strip_semantic_text(doc);
  EXPECT_EQ(strip.removed, 0u);
  EXPECT_TRUE(strip.unremovable.empty());
  EXPECT_TRUE(semantic_text_warnings(strip).empty());
  EXPECT_EQ(saved(doc), before);
}

TEST(SemanticStrip, Disclosure) {
  // The sentence is built from the count alone, without a document, and is pinned word for word.
  // The "value(s)" form lets one wording serve any count.
  EXPECT_EQ(semantic_text_disclosure(4),
            "removed 4 accessibility/replacement-text value(s) (/ActualText, /Alt, /E) document-wide to stop redacted "
            "text surviving as semantic text — this output is no longer PDF/UA conformant and any alt text it carried "
            "is gone, including on pages you did not redact; replacement text (/ActualText) stays only where it "
            "stands for words no region touched, so other text that had it (words set in small capitals, for one) "
            "now copies and searches as it is drawn");
}

}  // namespace
}  // namespace veskar::testing
