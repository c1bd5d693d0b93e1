// The evidence gathering on small documents written object by object: each
// probe's edge, the fail-closed readings of what cannot be read, the
// progress steps, and the attachment state held against pdfdetach.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "font_programs.hpp"
#include "hidden_fixtures.hpp"
#include "veskar/base/deadline.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/content/model.hpp"
#include "veskar/detect/hidden_text.hpp"
#include "veskar/evidence/drawn_text.hpp"
#include "veskar/evidence/output_evidence.hpp"
#include "veskar/verify/applicability.hpp"
#include "veskar/verify/text_layer.hpp"

namespace veskar::testing {
namespace {

// Shared by the documents from build() and by those written by hand further down. Its explicit
// WinAnsi encoding lets the plain ASCII strings in the contents be read back as text.
const char* kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// Pages: one page per content, catalog 1 (with |catalog_extra|), pages 2,
// pages 3.. , font 5 is shared, contents from 100 on.
struct Doc {
  // The default makes a bare Doc{} a readable one-page file with none of the probed features, so
  // each case below adds just the entry it is about.
  std::vector<std::string> page_contents = {"BT /F1 12 Tf 72 700 Td (Plain words) Tj ET"};
  std::string catalog_extra;
  std::string pages_extra;
  // May be shorter than page_contents; pages beyond its end get no added entries.
  std::vector<std::string> page_extra;  // per page, entries added to the page dictionary
  std::vector<FixtureObject> extra;
  std::string page_resources_extra;
  // Empty means that /Count is the real number of page_contents. A case sets it to make the page
  // tree disagree with its own kids.
  std::string count_override;
  // Goes into /Kids as raw text and is not counted, so a case that adds a page here must also set
  // count_override for the two to agree.
  std::string kids_extra;  // written into /Kids after the page references
};

// Turns a Doc into file bytes. Page i becomes object 1000 + i and its content object 100 + i, with
// 1, 2 and 5 taken by the catalog, the page tree and the font. Objects in |extra| must keep clear
// of these numbers.
std::string build(const Doc& d) {
  std::vector<FixtureObject> objs;
  objs.push_back({1, "<< /Type /Catalog /Pages 2 0 R " + d.catalog_extra + " >>"});
  std::string kids;
  const size_t n = d.page_contents.size();
  for (size_t i = 0; i < n; ++i) kids += std::to_string(1000 + i) + " 0 R ";
  const std::string count = d.count_override.empty() ? std::to_string(n) : d.count_override;
  objs.push_back(
      {2, "<< /Type /Pages /Kids [" + kids + d.kids_extra + "] /Count " + count + " " + d.pages_extra + " >>"});
  objs.push_back({5, kFont});
  for (size_t i = 0; i < n; ++i) {
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> " +
                       d.page_resources_extra + " >> /Contents " + std::to_string(100 + i) + " 0 R";
    if (i < d.page_extra.size()) page += " " + d.page_extra[i];
    objs.push_back({static_cast<int>(1000 + i), page + " >>"});
  }
  for (size_t i = 0; i < n; ++i) {
    const std::string& c = d.page_contents[i];
    // A content starting with "<<" is written whole: its own dictionary
    // entries, then "|" and the raw data.
    if (c.starts_with("<<")) {
      // The first bar ends the dictionary part, so the entries cannot hold one themselves, and a
      // content starting with "<<" must contain one. "<</Filter /FlateDecode|not flate data" gives
      // the entries "/Filter /FlateDecode" and the data "not flate data", with no compression
      // applied here.
      const size_t bar = c.find('|');
      objs.push_back({static_cast<int>(100 + i), c.substr(2, bar - 2), c.substr(bar + 1)});
    } else {
      objs.push_back({static_cast<int>(100 + i), "", c});
    }
  }
  for (const FixtureObject& o : d.extra) objs.push_back(o);
  return make_pdf(objs);
}

// Loads the bytes and gathers evidence from both the bytes and the loaded document, so the two
// describe the same file. By default nothing was removed and the progress callback lets each step
// go on.
EvidenceGathering gather(
    const std::string& bytes, std::span<const RemovedText> removed = {},
    const EvidenceProgress& progress = [](uint8_t) { return true; }) {
  const Document doc = load_doc(bytes);
  return gather_output_evidence(bytes, doc, RegionEvidence{}, RemovedTexts(removed), false, false, progress);
}

// For tests that expect the gathering to finish. An error or a stop is recorded as a failure
// without ending the test, because a function that returns a value cannot use the ASSERT macros;
// the caller then gets default evidence.
OutputEvidence evidence_of(const std::string& bytes) {
  EvidenceGathering g = gather(bytes);
  if (auto* e = std::get_if<EngineError>(&g)) ADD_FAILURE() << "gathering failed: " << e->message;
  if (std::holds_alternative<EvidenceStopped>(g)) ADD_FAILURE() << "gathering stopped";
  return std::holds_alternative<OutputEvidence>(g) ? std::get<OutputEvidence>(g) : OutputEvidence{};
}

// Half of a valid compressed stream: it starts properly but lacks its end, so a decoder may yield
// some content and still must not report the stream as complete.
std::string cut_flate(std::string_view content) {
  const std::string packed = flate_compress(content);
  return packed.substr(0, packed.size() / 2);
}

// A case keeps a builder rather than a finished Doc, so its document is made inside the loop,
// under the trace that names the case.
struct EdgeCase {
  std::string name;
  std::function<Doc()> make;
  std::function<void(const OutputEvidence&)> expect;
};

// The action is pasted in after /A as it stands, so it must be a complete PDF object.
std::string link(std::string_view action) {
  return "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A " + std::string(action) + " >>";
}

TEST(OutputEvidence, EdgeCasesOfEachProbe) {
  const std::string uri = "<< /S /URI /URI (https://example.org/) >>";
  // Holds 28 letters. The same string is used with and without an image filter, so the filter
  // alone decides whether it counts as leftover text.
  const std::string letters = "Plain unreferenced words remain";
  std::string many_pages_problem;
  const std::vector<EdgeCase> cases = {
      {"plain page is clean everywhere", [] { return Doc{}; },
       [](const OutputEvidence& e) {
         EXPECT_TRUE(e.metadata_absent);
         EXPECT_TRUE(e.piece_info_absent);
         EXPECT_EQ(e.attachments_state, kTriStateClear);
         EXPECT_EQ(e.annotations_state, kTriStateClear);
         EXPECT_EQ(e.actions_state, kTriStateClear);
         EXPECT_EQ(e.revisions_state, kTriStateClear);
         EXPECT_EQ(e.optional_content.kind, OptionalContentEvidence::Kind::clean);
         EXPECT_EQ(e.semantic_text.kind, SemanticTextState::Kind::clean);
         EXPECT_FALSE(e.unrecognized_annotation);
         EXPECT_TRUE(e.unreferenced_text_objects.empty());
         EXPECT_FALSE(e.label_sources.incomplete);
         // The Check: nothing removed, so no removed-text search ran.
         EXPECT_EQ(e.label_match, kLabelMatchNotRun);
         // not_run is a state of its own: a file that was not searched must not look like one that
         // was searched with no match.
         EXPECT_EQ(e.string_sweep.kind, StringSweepState::Kind::not_run);
       }},
      {"catalog /PieceInfo", [] { return Doc{.catalog_extra = "/PieceInfo << /App << /Private (x) >> >>"}; },
       [](const OutputEvidence& e) { EXPECT_FALSE(e.piece_info_absent); }},
      {"plain /URI link is a known action",
       [uri] {
         return Doc{.page_extra = {"/Annots [50 0 R]"}, .extra = {{50, link(uri)}}};
       },
       [](const OutputEvidence& e) {
         EXPECT_TRUE(e.document_actions);
         // An action that was found and recognised gives the known-kind state, not the clear one;
         // clear is kept for a file without actions.
         EXPECT_EQ(e.actions_state, kTriStateKnownKind);
         EXPECT_FALSE(e.unrecognized_annotation);
       }},
      {"bookmarks, links and an opening view that only navigate are known actions",
       [] {
         // Covers the three places an action can sit at once: the opening view, a bookmark and a
         // link. The link's /GoTo chains to a /URI through /Next, so a chain stays known when each
         // of its links is known.
         return Doc{
             .catalog_extra = "/Outlines 50 0 R /OpenAction [1000 0 R /Fit]",
             .page_extra = {"/Annots [52 0 R]"},
             .extra = {{50, "<< /Type /Outlines /First 51 0 R /Last 51 0 R /Count 1 >>"},
                       {51, "<< /Title (One) /Parent 50 0 R /A << /S /GoTo /D (section.1) >> >>"},
                       {52, link("<< /S /GoTo /D [1000 0 R /Fit] /Next << /S /URI /URI (https://e.org/) >> >>")}}};
       },
       [](const OutputEvidence& e) {
         EXPECT_TRUE(e.document_actions);
         EXPECT_EQ(e.actions_state, kTriStateKnownKind);
       }},
      {"an opening /GoTo action is navigation too",
       [] { return Doc{.catalog_extra = "/OpenAction << /S /GoTo /D [1000 0 R /Fit] >>"}; },
       [](const OutputEvidence& e) { EXPECT_EQ(e.actions_state, kTriStateKnownKind); }},
      {"scripts, launches, remote jumps, form submission, imports and additional actions are not", [] { return Doc{}; },
       [](const OutputEvidence&) {
         // This case ignores the evidence handed to it and builds its own documents. Each row
         // holds a catalog entry and, unless empty, the dictionary written as object 50. The last
         // row's /GoTo would be known by itself; the /AA beside it is what makes the row unproven.
         const std::vector<std::pair<std::string, std::string>> active = {
             {"/OpenAction << /S /JavaScript /JS (app.alert(1)) >>", ""},
             {"/Outlines 50 0 R", "<< /Title (One) /A << /S /Launch /F (cmd.exe) >> >>"},
             {"/Outlines 50 0 R", "<< /Title (One) /A << /S /GoToR /F (other.pdf) /D [0 /Fit] >> >>"},
             {"/Outlines 50 0 R", "<< /Title (One) /A << /S /SubmitForm /F (https://e.org/) >> >>"},
             {"/Outlines 50 0 R", "<< /Title (One) /A << /S /ImportData /F (data.fdf) >> >>"},
             {"/Outlines 50 0 R", "<< /Title (One) /A << /S /GoTo /D (a) >> /AA << /O << /S /GoTo /D (a) >> >> >>"},
         };
         for (const auto& [catalog, outline] : active) {
           SCOPED_TRACE(catalog + " " + outline);
           Doc d{.catalog_extra = catalog};
           if (!outline.empty()) d.extra = {{50, outline}};
           // One unknown action is enough to lose the known-kind state, so each row gets a fresh
           // document in which nothing else could be the cause.
           EXPECT_EQ(evidence_of(build(d)).actions_state, kTriStateNotProven);
         }
       }},
      {"an identifier drawn by a form or out of reading order is still found",
       [] {
         return Doc{
             .page_contents = {"/Fm1 Do", "BT /F1 12 Tf 104.196 700 Td (example.org) Tj -32.196 0 Td (ana@) Tj ET"},
             .extra = {{50,
                        "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 5 0 "
                        "R >> >>",
                        "BT /F1 12 Tf 72 700 Td (SSN 123-45-6789) Tj ET"}},
             .page_resources_extra = "/XObject << /Fm1 50 0 R >>"};
       },
       [](const OutputEvidence& e) {
         // Page indexes count from 0, and the comparison includes order: the second page's hit is
         // listed ahead of the first page's.
         EXPECT_EQ(e.detector_hit_pages, (std::vector<uint64_t>{1, 0}));
       }},
      {"a line of empty outlines is not proven by rules other glyphs paint across it",
       [] {
         // The line's CID font has outlines that draw nothing; the two
         // letters below it each draw their letter and a thin rule across
         // the line from their glyph procedures.
         std::vector<uint16_t> cids;
         // The codes 32 to 126 are the printable ASCII characters. The font program, the two-byte
         // codes and the /ToUnicode range 0020 to 007E use the same numbers, so the text can be
         // extracted although its outlines are empty.
         for (uint16_t c = 32; c <= 126; ++c) cids.push_back(c);
         std::string codes;
         for (const char c : std::string_view("Witness ana@example.org")) {
           char hex[8];
           // Each character becomes four hex digits because Identity-H reads two bytes per glyph;
           // "W" becomes 0057. The cast keeps the value from being sign-extended.
           std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned char>(c));
           codes += hex;
         }
         // The empty line has 23 glyphs of 7.2 points, from x = 72 to 237.6 at y = 700. At 12
         // points a glyph unit is 0.012, so L, set at (300, 660), paints a rule from x = 60 to
         // about 260 at y = 702.48. M starts 7.2 further right, and its rule covers the same span
         // at y = 705.48. There is ink over the line, but none of it belongs to the line.
         return Doc{
             .page_contents = {"BT 0 g /F1 12 Tf 72 640 Td (Plain words under the line) Tj ET /Fm Do"},
             .extra = {{50,
                        "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /FE 51 0 R /FL "
                        "55 0 R >> >>",
                        "BT 0 g /FE 12 Tf 72 700 Td <" + codes + "> Tj ET BT 0 g /FL 12 Tf 300 660 Td (LM) Tj ET"},
                       {51,
                        "<< /Type /Font /Subtype /Type0 /BaseFont /Empty /Encoding /Identity-H /DescendantFonts [52 "
                        "0 R] /ToUnicode 54 0 R >>"},
                       {52,
                        "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Empty /CIDSystemInfo << /Registry (Adobe) "
                        "/Ordering (Identity) /Supplement 0 >> /DW 600 /FontDescriptor 53 0 R >>"},
                       {53,
                        "<< /Type /FontDescriptor /FontName /Empty /Flags 4 /FontBBox [0 -200 600 800] /ItalicAngle "
                        "0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile3 56 0 R >>"},
                       {54, "",
                        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /E def 1 "
                        "begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfrange <0020> <007E> <0020> "
                        "endbfrange endcmap CMapName currentdict /CMap defineresource pop end end"},
                       {55,
                        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                        "/FirstChar 76 /LastChar 77 /Widths [600 600] /Encoding << /Differences [76 /L /M] >> "
                        "/CharProcs << /L 57 0 R /M 58 0 R >> /Resources << >> /ToUnicode 59 0 R >>"},
                       {56, "/Subtype /CIDFontType0C", testing::cid_keyed_cff(cids)},
                       {57, "", "600 0 d0 50 0 80 700 re f 50 0 450 80 re f -20000 3540 16667 60 re f"},
                       {58, "",
                        "600 0 d0 50 0 80 700 re f 470 0 80 700 re f 50 620 500 80 re f -20600 3790 16667 60 re f"},
                       {59, "",
                        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /LM def 1 "
                        "begincodespacerange <00> <FF> endcodespacerange 2 beginbfchar <4C> <004C> <4D> <004D> "
                        "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end"}},
             .page_resources_extra = "/XObject << /Fm 50 0 R >>"};
       },
       [](const OutputEvidence& e) {
         // Unproven, or proven to draw nothing once its glyphs are read
         // back alone; never visible.
         ASSERT_FALSE(e.hidden_text.empty());
         // Two verdicts are accepted because either one keeps the line reported; what must not
         // happen is that the rules' ink counts as the line's own.
         EXPECT_TRUE(std::ranges::any_of(e.hidden_text, [](const HiddenTextPage& h) {
           return h.page == 0 && (h.kind == kDrawnUnchecked || h.kind == kDrawnNothing);
         }));
       }},
      {"a large Type 3 letter inked a little left of its origin, alone on its page, is proven by its ink",
       [] {
         // As a bitmap font sets a letter: its stem stands a tenth of an em
         // left of where the glyph's width begins.
         return Doc{.page_contents = {"/Fm Do"},
                    .extra = {{52,
                               "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F3 50 0 R >> "
                               ">>",
                               "BT 0 g /F3 48 Tf 72 600 Td (LL) Tj ET"},
                              {50,
                               "<< /Type /Font /Subtype /Type3 /FontBBox [-100 0 600 1000] /FontMatrix [0.001 0 0 "
                               "0.001 0 0] /FirstChar 76 /LastChar 76 /Widths [600] /Encoding << /Differences [76 /L] "
                               ">> /CharProcs << /L 51 0 R >> /Resources << >> >>"},
                              {51, "", "600 0 -100 0 500 700 d1 -100 0 100 700 re f -100 0 500 100 re f"}},
                    .page_resources_extra = "/XObject << /Fm 52 0 R >>"};
       },
       [](const OutputEvidence& e) {
         // At 48 points a glyph unit is 0.048. The first L stands at x = 72 and its stem runs from
         // -100 to 0 units, that is from 67.2 to 72, wholly left of the origin. A check that
         // looked for ink just from the origin onwards would miss the stem, so the page must have
         // no entry here.
         EXPECT_FALSE(std::ranges::any_of(e.hidden_text, [](const HiddenTextPage& h) { return h.page == 0; }));
       }},
      {"identifiers in properties and in keys no viewer shows are counted",
       [] {
         // One address stands in a catalog key of its own and the other in a page's /PieceInfo.
         // The expected count of 2 needs both to be reached, though neither is drawn on the page.
         return Doc{.catalog_extra = "/Custom (ben@example.org)",
                    .page_extra = {"/PieceInfo << /App << /Private (ana@example.org) >> >>"}};
       },
       [](const OutputEvidence& e) { EXPECT_EQ(e.metadata_detector_hits, 2u); }},
      {"/URI link with /Next is other active content",
       [] {
         // The /URI action would be known by itself, so the script behind /Next decides the
         // result: the chain has to be followed and not judged by its first action.
         return Doc{
             .page_extra = {"/Annots [50 0 R]"},
             .extra = {{50, link("<< /S /URI /URI (https://example.org/) /Next << /S /JavaScript /JS (1) >> >>")}}};
       },
       [](const OutputEvidence& e) { EXPECT_EQ(e.actions_state, kTriStateNotProven); }},
      {"/Widget and /Link are recognised, /3D on page 2 is not",
       [] {
         Doc d;
         // The recognised subtypes share the first page and the unrecognised one stands alone on
         // the second, so the message must name the right page as well as the right subtype.
         d.page_contents = {"BT ET", "BT ET"};
         d.page_extra = {"/Annots [50 0 R 51 0 R]", "/Annots [52 0 R]"};
         d.extra = {{50, "<< /Type /Annot /Subtype /Widget /Rect [0 0 1 1] >>"},
                    {51, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] >>"},
                    {52, "<< /Type /Annot /Subtype /3D /Rect [0 0 1 1] >>"}};
         return d;
       },
       [](const OutputEvidence& e) {
         EXPECT_EQ(e.unrecognized_annotation,
                   "page 2 carries a /3D annotation with no reviewed handling path in this codebase");
         // An unrecognised subtype is reported through its own message and leaves this state
         // clear. Code that looks at the state alone would not learn of the /3D annotation.
         EXPECT_EQ(e.annotations_state, kTriStateClear);
       }},
      {"a markup annotation is a comment",
       [] {
         return Doc{.page_extra = {"/Annots [50 0 R]"},
                    .extra = {{50, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Contents (note) >>"}}};
       },
       [](const OutputEvidence& e) {
         // A comment changes both the state and the flag, unlike the widget and link of the case
         // before.
         EXPECT_EQ(e.annotations_state, kTriStateKnownKind);
         EXPECT_TRUE(e.comment_annotations);
       }},
      {"unresolvable /Annots is not proven", [] { return Doc{.page_extra = {"/Annots 77 0 R"}}; },
       [](const OutputEvidence& e) {
         // Object 77 does not exist. A reference that leads nowhere is not read as an empty list:
         // both the state and the message say that annotations could not be ruled out.
         EXPECT_EQ(e.annotations_state, kTriStateNotProven);
         EXPECT_EQ(e.unrecognized_annotation,
                   "page 1 /Annots could not be resolved to an array, so unrecognized annotation subtypes cannot be "
                   "ruled out");
       }},
      {"20 letters unreferenced is text, the same under DCTDecode alone is ignored",
       [letters] {
         // Nothing refers to objects 60 and 61, and their bytes are the same. Object 61 is
         // declared as image data, where letters carry no meaning as text, so it belongs in
         // neither list.
         return Doc{.extra = {{60, "", letters}, {61, "/Filter /DCTDecode", letters}}};
       },
       [](const OutputEvidence& e) {
         EXPECT_EQ(e.unreferenced_text_objects, (std::vector<ObjectId>{{60, 0}}));
         EXPECT_TRUE(e.unreferenced_unreadable_objects.empty());
       }},
      {"an unreferenced stream that cannot be decoded is unreadable, never ignored",
       [] {
         // Object 60 claims a compression its bytes do not have. Object 61 decodes without trouble
         // but holds no letters, so it is neither text nor unreadable, and listing it would be a
         // false alarm.
         return Doc{.extra = {{60, "/Filter /FlateDecode", "not flate at all"}, {61, "", "\x01\x02\x03"}}};
       },
       [](const OutputEvidence& e) {
         EXPECT_EQ(e.unreferenced_unreadable_objects, (std::vector<ObjectId>{{60, 0}}));
         EXPECT_TRUE(e.unreferenced_text_objects.empty());
       }},
      {"a form cut off mid-stream",
       [] {
         Doc d;
         d.page_contents = {"q /Fm1 Do Q"};
         d.page_resources_extra = "/XObject << /Fm1 20 0 R >>";
         // The page content itself is intact and merely calls the form. The cut has to be noticed
         // one level down, and the message must name the form's stream instead of the page.
         d.extra = {{20, "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Filter /FlateDecode",
                     cut_flate(std::string(4000, ' ') + "BT /F1 12 Tf (form words) Tj ET")}};
         return d;
       },
       [](const OutputEvidence& e) {
         EXPECT_EQ(e.semantic_text.kind, SemanticTextState::Kind::unproven);
         EXPECT_NE(e.semantic_text.text.find("stream 20 0 could not be fully decompressed"), std::string::npos)
             << e.semantic_text.text;
       }},
      {"a payload on page 2",
       [] {
         Doc d;
         d.page_contents = {"BT ET", "/Span << /ActualText (hidden words) >> BDC EMC"};
         return d;
       },
       [](const OutputEvidence& e) {
         // The stored page index is 1 while the sentence says page 2: the index counts from 0 and
         // the wording from 1. The comparison covers the kind, the index and the text together.
         EXPECT_EQ(e.semantic_text, (SemanticTextState{SemanticTextState::Kind::on_page, 1,
                                                       "page 2 still carries an inline BDC/DP /ActualText, /Alt, or "
                                                       "/E payload"}));
       }},
      {"70 unreadable pages",
       [] {
         Doc d;
         // Each page declares compressed content that cannot be decompressed, so each adds one
         // problem to the same message.
         d.page_contents.assign(70, "<</Filter /FlateDecode|not flate data");
         return d;
       },
       [](const OutputEvidence& e) {
         ASSERT_EQ(e.semantic_text.kind, SemanticTextState::Kind::unproven);
         const std::string& t = e.semantic_text.text;
         EXPECT_TRUE(
             t.starts_with("absence of inline semantic-text payloads not proven: page 1 content could not be "
                           "fully decompressed; page 2 "))
             << t;
         // The message names 64 pages and counts the rest: 70 - 64 = 6. Without the closing remark
         // a reader could take the list for complete.
         EXPECT_TRUE(t.ends_with("; page 64 content could not be fully decompressed; and 6 more (list truncated)"))
             << t;
         EXPECT_EQ(t.find("page 65"), std::string::npos);
         // The limit applies to the sentence alone; the list of unreadable pages keeps all 70
         // entries.
         EXPECT_EQ(e.sweep_unreadable_pages.size(), 70u);
       }},
      {"a /Count the page walk refuses", [] { return Doc{.count_override = "2"}; },
       [](const OutputEvidence& e) {
         // /Count claims two pages and /Kids holds one. The page that can be read has no payload,
         // yet the text state must not be clean while the tree speaks of a page that was not
         // visited.
         EXPECT_TRUE(e.label_sources.incomplete);
         EXPECT_EQ(e.semantic_text.kind, SemanticTextState::Kind::unproven);
         EXPECT_EQ(e.semantic_text.text,
                   "the page tree holds pages the page walk did not enumerate, so their content was not inspected");
       }},
      {"a page written directly into /Kids, missing from the page list",
       [] {
         // Here /Count and the number of kids agree at 2, so comparing them shows nothing. The
         // second page is a dictionary without an object number of its own, which is why the page
         // list lacks it.
         return Doc{.count_override = "2", .kids_extra = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"};
       },
       [](const OutputEvidence& e) {
         EXPECT_TRUE(e.label_sources.incomplete);
         // An unread page could carry annotations or replacement text, so a gap in the page tree
         // takes away the clear result of each probe that goes page by page.
         EXPECT_EQ(e.annotations_state, kTriStateNotProven);
         EXPECT_EQ(e.unrecognized_annotation,
                   "the page tree could not be fully read, so unrecognized annotation subtypes cannot be ruled out");
         EXPECT_EQ(e.semantic_text.kind, SemanticTextState::Kind::unproven);
         EXPECT_NE(e.semantic_text.text.find("the page tree could not be fully read"), std::string::npos)
             << e.semantic_text.text;
       }},
      {"a hidden layer",
       [] {
         // The default configuration turns the layer off by listing object 70 under /OFF. The
         // finding is tied to that object's number.
         return Doc{.catalog_extra = "/OCProperties << /OCGs [70 0 R] /D << /OFF [70 0 R] >> >>",
                    .extra = {{70, "<< /Type /OCG /Name (Secret) >>"}}};
       },
       [](const OutputEvidence& e) {
         EXPECT_EQ(e.optional_content.kind, OptionalContentEvidence::Kind::hidden);
         EXPECT_NE(e.optional_content.text.find("70 0"), std::string::npos) << e.optional_content.text;
       }},
      {"an unparsable layer configuration", [] { return Doc{.catalog_extra = "/OCProperties << /OCGs 5 /D << >> >>"}; },
       [](const OutputEvidence& e) {
         // /OCGs should be an array. A configuration that cannot be read is unproven, which
         // differs both from a hidden layer and from a file without layers.
         EXPECT_EQ(e.optional_content,
                   (OptionalContentEvidence{OptionalContentEvidence::Kind::unproven,
                                            "optional-content layer configuration could not be parsed"}));
       }},
      {"/Names that is not a dictionary", [] { return Doc{.catalog_extra = "/Names 5"}; },
       [](const OutputEvidence& e) { EXPECT_EQ(e.attachments_state, kTriStateNotProven); }},
      {"/Names without /EmbeddedFiles", [] { return Doc{.catalog_extra = "/Names << /Dests << /Names [] >> >>"}; },
       [](const OutputEvidence& e) { EXPECT_EQ(e.attachments_state, kTriStateClear); }},
      {"a form value no widget carries",
       [] {
         // The field has a value but is not a widget, and no page lists it in /Annots, so the
         // value is stored in the file without being shown on a page.
         return Doc{.catalog_extra = "/AcroForm << /Fields [80 0 R] >>",
                    .extra = {{80, "<< /FT /Tx /T (name) /V (Jane Roe) >>"}}};
       },
       [](const OutputEvidence& e) {
         // The count and the sentences are kept apart, and both have to report the one field.
         EXPECT_EQ(e.unplaced_valued_field_count, 1u);
         ASSERT_EQ(e.unplaced_valued_fields.size(), 1u);
         EXPECT_TRUE(e.unplaced_valued_fields[0].starts_with("1 form-field value(s)"));
       }},
  };
  // Each case gets its own file and its own gathering, so no state carries over from one case to
  // the next.
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.expect(evidence_of(build(c.make())));
  }
}

// Objects in a single revision's body that no cross-reference names: an
// earlier copy of object 4 ahead of the copy the table names, or an object
// 7 the table never lists. Nothing shows either, but qpdf rebuilds each
// from the bytes before the table; that is earlier content, not a single
// version. A header that only stands inside another object's stream data
// defines nothing.
TEST(OutputEvidence, ObjectsNoCrossReferenceNamesAreEarlierContent) {
  const std::string old_page = "BT /F1 12 Tf 72 700 Td (Card 4111 1111 1111 1111) Tj ET";
  // Writes a complete object by hand with a /Length that matches the old content, so that it can
  // be recovered under whatever number is asked for.
  const auto copy_of = [&](int number) {
    return std::to_string(number) + " 0 obj\n<< /Length " + std::to_string(old_page.size()) + " >>\nstream\n" +
           old_page + "\nendstream\nendobj\n";
  };
  enum class Old { DefinedTwice, NeverListed, InsideAStream };
  const auto made = [&](Old old) {
    FixturePdf pdf;
    // /Extra refers to object 6, which both branches below define, so that object is reachable and
    // does not add a finding of its own.
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Extra 6 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3,
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
                "/Contents 4 0 R >>");
    if (old == Old::InsideAStream) {
      // The same bytes as an earlier copy of object 4, but as the data of stream 6. A scan for "4
      // 0 obj" that does not skip stream data would take them for a definition.
      pdf.stream(6, "", copy_of(4));
    } else {
      pdf.raw(copy_of(old == Old::DefinedTwice ? 4 : 7)).object(6, "<< /Note (none) >>");
    }
    // Taken before the later object 4 is written, so the bytes up to here hold the earlier copy
    // and neither the later one nor the table.
    const size_t before_table = pdf.size();
    pdf.stream(4, "", "BT /F1 12 Tf 72 700 Td (Plain words) Tj ET").object(5, kFont).xref_table().trailer().startxref();
    return std::pair{pdf.str(), before_table};
  };
  const struct {
    const char* name;
    Old old;
    int number;
  } unnamed[] = {{"defined twice", Old::DefinedTwice, 4}, {"never listed", Old::NeverListed, 7}};
  for (const auto& c : unnamed) {
    SCOPED_TRACE(c.name);
    // Cutting at before_table and adding a bare trailer makes qpdf rebuild its object list from
    // the bytes. This shows independently that the old text can be recovered before the evidence
    // is asked about it.
    const auto [bytes, before_table] = made(c.old);
    // The bytes before the later copy and the table, given a trailer, are a
    // file qpdf rebuilds; it shows the earlier object's text.
    auto recovered =
        qpdf_show_object(pdf_bytes(bytes.substr(0, before_table) + "trailer\n<< /Root 1 0 R >>\n"), c.number);
    ASSERT_TRUE(recovered.ok()) << recovered.error();
    EXPECT_NE(recovered->find("4111"), std::string::npos) << *recovered;
    const OutputEvidence e = evidence_of(bytes);
    // Leftover content counts as an earlier revision even though the file has a single table and a
    // single trailer.
    EXPECT_EQ(e.revisions_state, kTriStateKnownKind);
    ASSERT_TRUE(e.revision_proof.has_value());
    EXPECT_TRUE(e.revision_proof->earlier_revision);
    EXPECT_EQ(e.revision_proof->message, "object " + std::to_string(c.number) +
                                             " is defined in the file's bytes where no cross-reference names it — "
                                             "earlier content survives");
  }

  // The control case: the old words are still in the file, but as data of an object the table
  // names, so there must be no revision proof.
  const OutputEvidence inside = evidence_of(made(Old::InsideAStream).first);
  EXPECT_EQ(inside.revisions_state, kTriStateClear);
  EXPECT_FALSE(inside.revision_proof.has_value());
}

TEST(OutputEvidence, UnreadableCatalogIsNeverClean) {
  // Object 1 is a plain number where the catalog dictionary should be, so the probes have no
  // entries to look up.
  const std::string bytes = make_pdf({{1, "42"}, {5, kFont}});
  const OutputEvidence e = evidence_of(bytes);
  EXPECT_TRUE(e.piece_info_absent);
  // A failed lookup must not pass for a missing entry. Attachments and labels are reported as
  // open, and the text state may be anything but clean.
  EXPECT_EQ(e.attachments_state, kTriStateNotProven);
  EXPECT_TRUE(e.label_sources.incomplete);
  EXPECT_NE(e.semantic_text.kind, SemanticTextState::Kind::clean);
}

TEST(OutputEvidence, AttachmentStateHeldAgainstPdfdetach) {
  const std::string plain = build(Doc{});
  // qpdf adds the attachment, so the file's structure does not come from this test's own idea of
  // one. The machine has to have a readable /etc/hostname.
  auto attached = qpdf_convert(pdf_bytes(plain), {"--add-attachment", "/etc/hostname", "--key=notes.txt", "--"});
  ASSERT_TRUE(attached.ok()) << attached.error();
  auto names = pdfdetach_list(pdf_bytes(*attached));
  ASSERT_TRUE(names.ok()) << names.error();
  // pdfdetach must see exactly one attachment before the evidence is judged, so that a fixture
  // without one cannot be mistaken for a missed finding.
  ASSERT_EQ(names->size(), 1u);

  EXPECT_EQ(evidence_of(plain).attachments_state, kTriStateClear);
  const OutputEvidence e = evidence_of(*attached);
  EXPECT_EQ(e.attachments_state, kTriStateKnownKind);
  EXPECT_TRUE(e.embedded_files);
}

TEST(OutputEvidence, StopAtEachStepReturnsOnlyStopped) {
  const std::string bytes = build(Doc{});
  for (uint8_t stop_at : {0, 1, 2}) {
    std::vector<uint8_t> seen;
    // The callback records the step before it answers, so the step at which it refuses is part of
    // the list too.
    EvidenceGathering g = gather(bytes, {}, [&](uint8_t step) {
      seen.push_back(step);
      return step != stop_at;
    });
    EXPECT_TRUE(std::holds_alternative<EvidenceStopped>(g)) << int(stop_at);
    // Stopping at step 1 must leave exactly {0, 1}: the steps come in order, and after a refusal
    // the callback is not asked again.
    std::vector<uint8_t> expected;
    for (uint8_t s = 0; s <= stop_at; ++s) expected.push_back(s);
    EXPECT_EQ(seen, expected);
  }
  std::vector<uint8_t> seen;
  EvidenceGathering g = gather(bytes, {}, [&](uint8_t step) {
    seen.push_back(step);
    return true;
  });
  EXPECT_TRUE(std::holds_alternative<OutputEvidence>(g));
  // A run that is not stopped reports the same three steps once each, which also shows that the
  // loop above covered each place to stop.
  EXPECT_EQ(seen, (std::vector<uint8_t>{0, 1, 2}));
}

// The job's deadline ends the drawing of its pages, and each page it left
// undrawn is named as one whose text was not proven to show. The deadline's
// clock passes once the renderer has been started, as it would pass while a
// drawing is under way: the stored drawing is made, the one to compare it
// with never starts. Without the deadline the same page is drawn again
// (once for each copy it is compared with) and its text proven to show. No
// time is waited for.
TEST(OutputEvidence, TheDeadlineEndsTheDrawingAndNamesThePage) {
  auto made = make_work_dir("veskar-drawing-deadline-");
  ASSERT_TRUE(made.ok()) << made.error();
  const std::string runs = made->file("runs");
  // The wrapper bears the renderer's own file name because the configuration names a directory,
  // not a program.
  const std::string wrapper = made->file("pdftoppm");
  {
    // The inner block closes the stream, so the script is fully written before it is made
    // executable and run.
    std::ofstream script(wrapper);
    // Each start adds one line to |runs| and then hands over to the real pdftoppm with the same
    // arguments, so drawings are still made while their number can be read from the file.
    script << "#!/bin/sh\necho drawn >> '" << runs << "'\nexec '" << renderer_config().poppler_dir
           << "/pdftoppm' \"$@\"\n";
  }
  ASSERT_EQ(chmod(wrapper.c_str(), 0700), 0);
  QpdfConfig renderer = renderer_config();
  renderer.sandbox = false;
  renderer.poppler_dir = made->path();
  // Counts the lines the wrapper has written. While the file does not exist the stream yields no
  // characters, so the count is 0.
  const auto started = [&] {
    std::ifstream in(runs);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  const std::string bytes = build(Doc{});
  const Document doc = load_doc(bytes);
  for (const bool deadline : {false, true}) {
    SCOPED_TRACE(deadline ? "the deadline passes once drawing starts" : "no deadline");
    // Both rounds share the file, so it is removed first; otherwise the second round would begin
    // with starts already counted and its deadline would have passed before any drawing.
    std::remove(runs.c_str());
    const auto t0 = std::chrono::steady_clock::time_point{};
    // The deadline is not handed to the gathering: it takes effect by being alive during the call.
    // Its clock stands at t0 until the first start is recorded and then reads one hour later, past
    // the 30 minutes allowed.
    std::optional<WorkDeadline> held;
    if (deadline)
      held.emplace(std::chrono::minutes(30), [&] { return started() > 0 ? t0 + std::chrono::hours(1) : t0; });
    EvidenceGathering g = gather_output_evidence(
        bytes, doc, RegionEvidence{}, {}, false, false, [](uint8_t) { return true; }, renderer);
    ASSERT_TRUE(std::holds_alternative<OutputEvidence>(g));
    const std::vector<HiddenTextPage> unchecked = {{0, kDrawnUnchecked}};
    // With the deadline, page 0 is listed as unchecked and the gathering still returns evidence,
    // not an error. Without it the same page has no entry.
    EXPECT_EQ(std::get<OutputEvidence>(g).hidden_text, deadline ? unchecked : std::vector<HiddenTextPage>{});
    // One start means the comparison drawing was not begun. At least two are needed without the
    // deadline; the exact number is left open.
    if (deadline)
      EXPECT_EQ(started(), 1);
    else
      EXPECT_GE(started(), 2);
  }
}

TEST(OutputEvidence, SweepLoadFailureIsTheError) {
  const std::string bytes = build(Doc{});
  const Document doc = load_doc(bytes);
  // The document is valid and just the bytes are not a PDF, so the error has to come from the
  // loading that the gathering does itself.
  EvidenceGathering g =
      gather_output_evidence("not a pdf at all", doc, RegionEvidence{}, {}, false, false, [](uint8_t) { return true; });
  ASSERT_TRUE(std::holds_alternative<EngineError>(g));
  EXPECT_FALSE(std::get<EngineError>(g).message.empty());
}

TEST(OutputEvidence, RemovedTextInStringsAndLabels) {
  // The removed word survives in a bookmark title and the document title.
  Doc d;
  d.catalog_extra = "/Outlines 90 0 R";
  d.extra = {{90, "<< /Type /Outlines /First 91 0 R /Last 91 0 R /Count 1 >>"},
             {91, "<< /Title (Walrus plans) /Parent 90 0 R /Dest [1000 0 R /Fit] >>"}};
  const std::string bytes = build(d);
  std::vector<RemovedText> removed;
  const std::string word = "Walrus";
  // A removal is recorded per character, so the search has to join the six letters into a word
  // first. The boxes are 8 points wide and touch: "W" covers 72 to 80 and the last "s" 112 to 120.
  for (size_t i = 0; i < word.size(); ++i) {
    removed.push_back(RemovedText{std::string(1, word[i]), std::string(1, word[i]),
                                  InContent{0, 3, Rect{72.0 + 8 * i, 700, 80.0 + 8 * i, 712}}, 0});
  }
  EvidenceGathering g = gather(bytes, removed);
  ASSERT_TRUE(std::holds_alternative<OutputEvidence>(g));
  const OutputEvidence& e = std::get<OutputEvidence>(g);
  EXPECT_EQ(e.label_match, kLabelMatchFound);
  // The one bookmark title counts in both sweeps, once as a label and once as a string that holds
  // the removed word.
  EXPECT_EQ(e.label_sources.total, 1u);
  ASSERT_EQ(e.label_sources.entries.size(), 1u);
  // The bookmark's page comes from following its /Dest to object 1000, the first page, which has
  // index 0.
  EXPECT_EQ(e.label_sources.entries[0].page, std::optional<uint64_t>(0));
  EXPECT_EQ(e.string_sweep.kind, StringSweepState::Kind::found);
  EXPECT_EQ(e.string_sweep.total, 1u);

  // A removal whose text could not be read cannot be searched for: where
  // strings exist, their absence of it is not proven.
  const std::vector<RemovedText> opaque = {RemovedText{std::string(), std::nullopt, Unplaced{}, 0}};
  // /Lang gives the file a string to compare with, so the unknown text might be in it and the
  // result has to stay unproven.
  EvidenceGathering o = gather(build(Doc{.catalog_extra = "/Lang (en)"}), opaque);
  ASSERT_TRUE(std::holds_alternative<OutputEvidence>(o));
  EXPECT_EQ(std::get<OutputEvidence>(o).string_sweep.kind, StringSweepState::Kind::unproven);
}

TEST(OutputEvidence, ReplacementTextBesideTheRemovedText) {
  // Replacement text tied to its own words is no payload unless it spells
  // what was removed; without a removal list, or beside a removal whose
  // text is unknown, it cannot be told apart from one that does.
  std::vector<RemovedText> removed;
  const std::string word = "Walrus";
  // Built letter by letter, as a redaction records it, so "Walrus" exists just once the pieces are
  // joined.
  for (size_t i = 0; i < word.size(); ++i) {
    removed.push_back(RemovedText{std::string(1, word[i]), std::string(1, word[i]),
                                  InContent{0, 3, Rect{72.0 + 8 * i, 700, 80.0 + 8 * i, 712}}, 0});
  }
  const std::vector<RemovedText> opaque = {RemovedText{std::string(), std::nullopt, Unplaced{}, 0}};
  using K = SemanticTextState::Kind;
  const std::string payload = "page 1 still carries an inline BDC/DP /ActualText, /Alt, or /E payload";
  struct Case {
    const char* name;
    std::string content;
    // A view of the vectors declared above, which therefore have to outlive the cases. An empty
    // view stands for having no removal list.
    std::span<const RemovedText> removed;
    SemanticTextState expected;
  };
  // Most rows keep the same words, "Harbour Ledger", and change one condition each: the closing
  // EMC, the key, or what is known of the removals. The row with "WALRUS plans" shows that the
  // comparison ignores capitals. Page index 0 appears in the sentences as page 1.
  const std::vector<Case> cases = {
      {"words of their own", "/Span << /ActualText (Harbour Ledger) >> BDC BT ET EMC", removed, {K::clean, {}, {}}},
      {"the removed word in other capitals",
       "/Span << /ActualText (WALRUS plans) >> BDC BT ET EMC",
       removed,
       {K::on_page, 0, "page 1 keeps replacement text (/ActualText) that holds removed text"}},
      {"sequences that do not balance",
       "/Span << /ActualText (Harbour Ledger) >> BDC BT ET",
       removed,
       {K::on_page, 0, payload}},
      {"alternate text is never kept",
       "/Span << /Alt (Harbour Ledger) >> BDC BT ET EMC",
       removed,
       {K::on_page, 0, payload}},
      {"no removal list", "/Span << /ActualText (Harbour Ledger) >> BDC BT ET EMC", {}, {K::on_page, 0, payload}},
      {"a removal without text",
       "/Span << /ActualText (Harbour Ledger) >> BDC BT ET EMC",
       opaque,
       {K::on_page, 0, "page 1 keeps replacement text (/ActualText) that could not be compared with the removed text"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d;
    d.page_contents = {c.content};
    EvidenceGathering g = gather(build(d), c.removed);
    ASSERT_TRUE(std::holds_alternative<OutputEvidence>(g));
    // Kind, page and sentence are compared at once, so a right verdict given for the wrong reason
    // fails as well.
    EXPECT_EQ(std::get<OutputEvidence>(g).semantic_text, c.expected);
  }
}

TEST(OutputEvidence, CoveredHitPagesSplitsByCoverClass) {
  std::vector<PageHit> hits(5);
  const uint8_t classes[] = {0, 1, 2, 3, kNoCoverClass};
  for (size_t i = 0; i < hits.size(); ++i) {
    // The pages run downwards, 10, 9, 8, 7, 6, so the expected lists also show that the order of
    // the hits is kept and not sorted.
    hits[i].page = 10 - i;
    hits[i].cover_class = classes[i];
  }
  // Classes 2 and 3 and kNoCoverClass, on pages 8, 7 and 6, go to the true side; classes 0 and 1,
  // on pages 10 and 9, go to the false side. Together the two calls return each hit exactly once.
  EXPECT_EQ(covered_hit_pages(hits, true), (std::vector<uint64_t>{8, 7, 6}));
  EXPECT_EQ(covered_hit_pages(hits, false), (std::vector<uint64_t>{10, 9}));
  EXPECT_TRUE(covered_hit_pages({}, true).empty());
}

// The gathering shares one decode budget among its readers; once it is
// spent, every reader must report the stream as unread, never as clean.
TEST(OutputEvidence, SpentDecodeBudgetReadsAsUnread) {
  Doc d;
  // The page content is compressed and the form it calls is not, so the budget is tested on both
  // sorts of stream.
  d.page_contents = {"<</Filter /FlateDecode|" + flate_compress("q /Fm1 Do Q")};
  d.page_resources_extra = "/XObject << /Fm1 20 0 R >>";
  d.extra = {{20, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "BT ET"}};
  const std::string bytes = build(d);
  const Document doc = load_doc(bytes);
  const ObjectId page{1000, 0};
  auto contents = doc.page_contents(page);
  ASSERT_TRUE(contents.ok());

  DecodeBudget plenty;
  // Both streams parse with a budget that has room, so the failures below come from the spent
  // budget and not from the fixture.
  EXPECT_TRUE(std::holds_alternative<ContentParsed<ContentOp>>(page_content_ops(doc, *contents, &plenty)));
  EXPECT_TRUE(std::holds_alternative<ContentParsed<ContentOp>>(stream_content_ops(doc, {20, 0}, &plenty)));

  // A budget of 0 is spent from the start. Even the form, which needs no decompression, must then
  // count as undecoded.
  DecodeBudget spent(0);
  EXPECT_TRUE(std::holds_alternative<ContentUndecoded>(page_content_ops(doc, *contents, &spent)));
  EXPECT_TRUE(std::holds_alternative<StreamUndecoded>(stream_content_ops(doc, {20, 0}, &spent)));
  EXPECT_NE(read_embedded_stream(doc, {20, 0}, &spent).decoded.status, DecodeStatus::Complete);
  const TextLayerEvidence layer = rederive_text_layer(doc, std::nullopt, {}, &spent);
  EXPECT_EQ(layer.layer_unreadable_pages, (std::vector<size_t>{0}));
  // The form is counted separately from the page that calls it: one unreadable page and one
  // unreadable embedded stream, from the same document.
  EXPECT_EQ(layer.unreadable_embedded_streams, 1u);
  // Called without a budget, the same function reads the page, which ties the result above to the
  // budget alone.
  EXPECT_TRUE(rederive_text_layer(doc, std::nullopt, {}).layer_unreadable_pages.empty());
}

}  // namespace
}  // namespace veskar::testing
