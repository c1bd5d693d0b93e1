// The release-check registry and recompute_applicability over small fixture
// PDFs (each also as qpdf rewrites it), and the form rules of declared labels
// and recognised-text layers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "audit_fixtures.hpp"
#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "veskar/release/check.hpp"

namespace veskar {
namespace {

using S = ApplicabilityState;

// pdf_of writes a file from object bodies (streams as "<<dict>>" plus data).
struct Obj {
  int num;
  std::string body;
  // When this is set, body holds only the bare dictionary entries of the stream, such as "/Filter
  // /FlateDecode", without the enclosing angle brackets. When it is unset, body is the whole
  // object.
  std::optional<std::string> stream_data = std::nullopt;
  testing::Compress compress = testing::Compress::No;
};

// Writes the bodies in the order given, not by object number, and only then the cross-reference
// table, trailer and startxref, since the offsets those carry are known once the bodies are in
// place.
std::string pdf_of(const std::vector<Obj>& objects) {
  testing::FixturePdf pdf;
  for (const Obj& o : objects) {
    if (o.stream_data) {
      pdf.stream(o.num, o.body, *o.stream_data, o.compress);
    } else {
      pdf.object(o.num, o.body);
    }
  }
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// The cases edit the result by position, so the order is part of the contract: the page tree must
// stay at index 1 and the content stream must stay last. Numbers 4 to 9 are free for a caller's
// own objects, as own_signature_field uses 6, 7 and 8.
std::vector<Obj> one_page(std::string content, std::string catalog_extra = "", std::string page_extra = "") {
  return {{1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>"},
          {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
          {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 10 0 R " + page_extra + " >>"},
          {10, "", std::move(content)}};
}

// A page whose one form field is an invisible signature, which should leave the form, semantic and
// layer checks nothing to do. The widget_extra text lands just before the closing brackets, so a
// caller ends it with a space. One added key such as /TU is enough to make the form and semantic
// checks applicable.
std::vector<Obj> own_signature_field(std::string widget_extra = "") {
  std::vector<Obj> objects = one_page("BT ET", "/AcroForm 6 0 R", "/Annots [7 0 R]");
  // Object 7 is named here and in the page's /Annots, so a single dictionary serves as both the
  // field and its widget.
  objects.push_back({6, "<< /Fields [7 0 R] /SigFlags 3 >>"});
  objects.push_back({7,
                     "<< /Type /Annot /Subtype /Widget /FT /Sig /Rect [0 0 0 0] /T (Signature1) /V 8 0 R /F 132 "
                     "/P 3 0 R " +
                         widget_extra + ">>"});
  // The /ByteRange numbers are fixed literals. Nothing here measures them against the file that
  // pdf_of writes, so this fixture suits tests of structure, not of signature validity.
  objects.push_back({8,
                     "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /M (D:20261214183000Z) "
                     "/ByteRange [0 100 118 50] /Contents <300302010500000000> >>"});
  return objects;
}

// Returns a reference into items, so the caller must keep the vector alive, which is why the tests
// hold results in named locals. If an id is missing the test is marked failed but goes on, because
// a fatal assertion cannot be used in a function that returns a value.
const RecomputedApplicability& item_of(const std::vector<RecomputedApplicability>& items, std::string_view id) {
  for (const auto& i : items) {
    if (i.check_id == id) return i;
  }
  // Static, so the reference returned for a missing id still points at a live object after the
  // function ends.
  static const RecomputedApplicability none;
  ADD_FAILURE() << "no item " << id;
  return none;
}

constexpr std::string_view kForm = "veskar.check.form-values";
constexpr std::string_view kSemantic = "veskar.check.semantic-content";
constexpr std::string_view kLayer = "veskar.check.ocr-layer";

// The evidence code is compared exactly, so two causes that share a state, such as an unreadable
// object and an unreadable page tree, are still told apart.
struct Expected {
  S state;
  std::string code;
};

// Each file is judged as written and, where the case allows it, again after qpdf has rearranged
// its objects. Both must give the same state and code, so a verdict may not hang on how the
// objects are laid out in the file.
TEST(Applicability, FromTheDeliveredFileAsWrittenAndAsQpdfRewritesIt) {
  std::vector<Obj> bomb = one_page("BT ET", "", "/Resources << /XObject << /X 11 0 R >> >>");
  // 64 << 20 is 67,108,864 spaces, which Flate shrinks to a small fraction of that. The page
  // reaches the form through its /Resources although its content does not draw it, and the
  // expected answer is Indeterminate, not a verdict that the file has no semantic content.
  bomb.push_back(
      {11, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", std::string(64 << 20, ' '), testing::Compress::Flate});
  struct Case {
    std::string name;
    std::vector<Obj> objects;
    std::string_view check;
    Expected expected;
    // The page-tree cycle turns this off as well, so that case is judged only as written.
    bool qpdf = true;  // qpdf turns a dangling reference into null
  };
  // The first five rows use two nearly equal files: the plain signature field is Absent for all
  // three checks, and the extra /TU key flips the form and semantic ones to Applicable.
  const std::vector<Case> cases = {
      {"own signature field", own_signature_field(), kForm, {S::Absent, "no_form_surface"}},
      {"own signature field: semantic", own_signature_field(), kSemantic, {S::Absent, "no_semantic_surface"}},
      {"own signature field: layer", own_signature_field(), kLayer, {S::Absent, "no_ocr_layer_sequence"}},
      {"an extra key in its widget", own_signature_field("/TU (tip) "), kForm, {S::Applicable, "acroform_present"}},
      {"an extra key: semantic", own_signature_field("/TU (tip) "), kSemantic, {S::Applicable, "form_labels_present"}},
      {"a single BDC", one_page("/P <<>> BDC EMC"), kSemantic, {S::Applicable, "marked_content_present"}},
      {"an undecodable stream",
       [] {
         auto o = one_page("");
         // The replacement keeps number 10 because the page's /Contents names it. With another
         // number the page would point at nothing and the case would test a dangling reference
         // instead.
         o.back() = {10, "/Filter /FlateDecode", std::string("not flate data")};
         return o;
       }(),
       kSemantic,
       {S::Indeterminate, "content_stream_unreadable"}},
      {"a dangling reference",
       one_page("BT ET", "/Extra 99 0 R"),
       kForm,
       {S::Indeterminate, "object_unreadable"},
       false},
      {"a dangling reference: semantic",
       one_page("BT ET", "/Extra 99 0 R"),
       kSemantic,
       {S::Indeterminate, "object_unreadable"},
       false},
      {"an escaped layer tag", one_page("/Veskar#4FCR BMC EMC"), kLayer, {S::Applicable, "ocr_layer_sequence_present"}},
      {"a Flate bomb", bomb, kSemantic, {S::Indeterminate, "content_stream_unreadable"}},
      {"a page-tree cycle",
       [] {
         auto o = one_page("BT ET");
         // The tree node lists itself as its first kid, so a walk that does not remember visited
         // nodes would not end.
         o[1] = {2, "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 1 >>"};
         return o;
       }(),
       kLayer,
       {S::Indeterminate, "page_tree_unreadable"},
       false},
      {"structure tree",
       one_page("BT ET", "/StructTreeRoot << >>"),
       kSemantic,
       {S::Applicable, "structure_tree_present"}},
      {"alternate text",
       one_page("BT ET", "", "/X << /Alt (a) >>"),
       kSemantic,
       {S::Applicable, "alternate_text_present"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = pdf_of(c.objects);
    std::vector<std::string> files{pdf};
    if (c.qpdf) {
      // Generating object streams moves eligible objects out of plain sight into compressed
      // containers, so the second pass also covers reading them from there. A failed conversion
      // ends the whole test, not just this case.
      auto rewritten = testing::qpdf_convert(testing::pdf_bytes(pdf), {"--object-streams=generate"}, true);
      ASSERT_TRUE(rewritten.ok()) << rewritten.error();
      files.push_back(*rewritten);
    }
    for (const std::string& file : files) {
      // With default facts the report declares nothing, so the three checks looked at here must
      // take their answer from the file itself.
      const auto items = recompute_applicability(file, ApplicabilityFacts{});
      const auto& found = item_of(items, c.check);
      EXPECT_EQ(found.state, c.expected.state) << applicability_state_label(found.state) << " " << found.evidence_code;
      EXPECT_EQ(found.evidence_code, c.expected.code);
    }
  }
}

// Rules that read the file give Indeterminate when it cannot be loaded, while a rule the report
// alone can settle still answers: a declared layer is Applicable even over bytes that are no PDF.
TEST(Applicability, UnloadableBytesAndTheReportDerivedRules) {
  const auto unreadable = recompute_applicability("not a pdf", ApplicabilityFacts{.ocr_layer_declared = true});
  EXPECT_EQ(item_of(unreadable, kLayer),
            (RecomputedApplicability{std::string(kLayer), S::Applicable, "report_derived_ocr_layer_declared"}));
  EXPECT_EQ(item_of(unreadable, kForm).state, S::Indeterminate);
  EXPECT_EQ(item_of(unreadable, kForm).evidence_code, "pdf_unreadable");
  EXPECT_EQ(item_of(unreadable, kSemantic).evidence_code, "pdf_unreadable");

  const std::string pdf = pdf_of(one_page("BT ET"));
  for (int bits = 0; bits < 16; ++bits) {
    // Each bit sets one field in declaration order, so 0 to 15 covers every combination. For
    // example 5, binary 0101, sets the first and third fields.
    const ApplicabilityFacts facts{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
    SCOPED_TRACE(bits);
    const auto items = recompute_applicability(pdf, facts);
    // Fatal on purpose: the loop and the checks below index items by position, and a shorter list
    // would be read past its end.
    ASSERT_EQ(items.size(), kReleaseCheckCount);
    for (size_t k = 0; k < kReleaseCheckCount; ++k) {
      EXPECT_EQ(items[k].check_id, check_registry()[k].id);
      if (check_registry()[k].rule == ApplicabilityRule::Always) {
        EXPECT_EQ(items[k].state, S::Applicable);
        EXPECT_EQ(items[k].evidence_code, "registry_always_applicable");
      }
    }
    using Code = std::pair<S, std::string>;
    // Looks a result up by its place in the registry. The loop above has shown that items follow
    // registry order, so moving a registry row means changing the indices used below.
    const auto code = [&](size_t k) { return Code{items[k].state, items[k].evidence_code}; };
    const Code regions = facts.has_regions ? Code{S::Applicable, "report_derived_regions_present"}
                                           : Code{S::Absent, "report_derived_no_regions"};
    EXPECT_EQ(code(0), regions);
    // The order of the two tests matters: having no regions wins, even if the facts also say
    // removed text was searched. The byte-searched reason appears only when regions exist.
    const Code survivor = !facts.has_regions             ? Code{S::Absent, "report_derived_no_regions"}
                          : !facts.removed_text_searched ? Code{S::Absent, "report_derived_no_region_byte_searched"}
                                                         : Code{S::Applicable, "report_derived_regions_present"};
    EXPECT_EQ(code(1), survivor);
    const Code profile = facts.detection_profile_recorded
                             ? Code{S::Applicable, "report_derived_detection_profile_requested"}
                             : Code{S::Absent, "report_derived_no_detection_profile"};
    EXPECT_EQ(code(12), profile);
    // Without a declaration this row falls back to what the file shows, and the blank page has no
    // layer sequence, hence Absent with a code that is not report-derived.
    const Code layer = facts.ocr_layer_declared ? Code{S::Applicable, "report_derived_ocr_layer_declared"}
                                                : Code{S::Absent, "no_ocr_layer_sequence"};
    EXPECT_EQ(code(14), layer);
  }
}

TEST(CheckRegistry, OneTableInReportOrder) {
  const auto& rows = check_registry();
  EXPECT_EQ(rows.front().id, "veskar.check.region-emptiness");
  EXPECT_EQ(rows.back().id, "veskar.check.ocr-layer");
  size_t acknowledgeable = 0;
  for (const RegistryRow& row : rows) {
    EXPECT_EQ(row.version, 1u);
    EXPECT_FALSE(row.coverage.empty());
    // Checked in both directions: an advisory row must be acknowledgeable and a row of another
    // class must not be. The total below then pins this to exactly one row.
    EXPECT_EQ(row.acknowledgeable, row.check_class == CheckClass::AdvisoryJudgment) << row.id;
    acknowledgeable += row.acknowledgeable;
    // Compares addresses, so the lookup must return the row of this same table and not a copy of
    // it.
    EXPECT_EQ(registry_row(row.id, 1), &row);
  }
  EXPECT_EQ(acknowledgeable, 1u);
  // The version is part of the key: every row is at version 1, so asking for version 2 of a known
  // check finds nothing.
  EXPECT_EQ(registry_row("veskar.check.metadata", 2), nullptr);
}

// Returns a fresh copy for a test to change. With three entries the valid entry indices are 0 to
// 2, which is why a label naming entry 3 is refused.
AuditV2 base_report() {
  AuditV2 r = audit_fixtures::release_report().record;
  r.entries.push_back(r.entries.back());  // three entries
  return r;
}

TEST(DeclaredLabels, FormRules) {
  // NaN compares false with everything, so a rule that only rejects values below the minimum or
  // above the maximum would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto labels = [](std::vector<DeclaredLabelV2> l) { return l; };
  // Entries must strictly rise, though gaps are fine, as 0 then 2 shows. Text may be 1 to 256
  // bytes long, and sizes of 4 and 1000 pass while 3.99 and 1000.5 do not. The row with four
  // labels for three entries also repeats entry 2, yet the count is what gets reported.
  const std::vector<std::pair<std::vector<DeclaredLabelV2>, std::optional<std::string>>> cases = {
      {labels({{0, "REDACTED", 9.5}, {2, "X", 4}}), std::nullopt},
      {labels({{0, "A", 12}, {0, "B", 12}}), "declared labels are repeated or out of entry order"},
      {labels({{2, "A", 12}, {1, "B", 12}}), "declared labels are repeated or out of entry order"},
      {labels({{3, "A", 12}}), "a declared label names an entry out of range"},
      {labels({{0, "A", 12}, {1, "A", 12}, {2, "A", 12}, {2, "A", 12}}), "more declared labels than entries"},
      {labels({{0, "\xE2\x9C\x93", 12}}), "a declared label's text is empty, too long or not encodable"},
      {labels({{0, "a\x01", 12}}), "a declared label's text is empty, too long or not encodable"},
      {labels({{0, "", 12}}), "a declared label's text is empty, too long or not encodable"},
      {labels({{0, std::string(256, 'a'), 12}}), std::nullopt},
      {labels({{0, std::string(257, 'a'), 12}}), "a declared label's text is empty, too long or not encodable"},
      {labels({{0, "A", 1000}}), std::nullopt},
      {labels({{0, "A", 3.99}}), "a declared label's font_size is out of range"},
      {labels({{0, "A", 1000.5}}), "a declared label's font_size is out of range"},
      {labels({{0, "A", nan}}), "a declared label's font_size is out of range"},
  };
  for (const auto& [declared, sentence] : cases) {
    AuditV2 r = base_report();
    r.declared_labels = declared;
    EXPECT_EQ(check_declared_labels(r), sentence) << (sentence ? *sentence : "passes");
  }
  AuditV2 presented = base_report();
  // Only the mode changes here, so the refusal comes from the mode and not from the form of the
  // labels.
  presented.release_check.mode = ReleaseMode::Presented;
  EXPECT_EQ(check_declared_labels(presented), "declared_labels in a presented report");
}

TEST(DeclaredOcrLayer, FormRules) {
  const std::string digest(64, 'a');
  // An examined page carries a word count and a digest and has neither a low-coverage flag nor a
  // reason. The cases break this shape one member at a time.
  const auto examined = [&](uint64_t page, std::optional<uint64_t> words) {
    return DeclaredOcrPageV2{page, true, words, digest, std::nullopt, std::nullopt};
  };
  // The mirror image of an examined page: no words and no digest, but a reason. The low-coverage
  // flag is a parameter because even an explicit false makes such a page malformed.
  const auto unexamined = [](uint64_t page, std::optional<bool> low, std::string reason) {
    return DeclaredOcrPageV2{page, false, std::nullopt, std::nullopt, low, std::move(reason)};
  };
  struct Case {
    std::string name;
    std::function<void(DeclaredOcrLayerV2&)> mutate;
    std::optional<std::string> sentence;
  };
  // Each row starts from the fixture's layer and breaks one rule. Zero words is a valid count and
  // 100,001 is not. The confidence 356 equals 100 modulo 256, so a value cut to eight bits before
  // the range test would wrongly pass.
  const std::vector<Case> cases = {
      {"as the fixture declares it", [](auto&) {}, std::nullopt},
      {"no pages", [](auto& l) { l.pages.clear(); }, std::nullopt},
      {"unexamined with low_coverage false", [&](auto& l) { l.pages = {unexamined(2, false, "render_failed")}; },
       "an unexamined recognised-text page is malformed"},
      {"unexamined without low_coverage", [&](auto& l) { l.pages = {unexamined(2, std::nullopt, "render_failed")}; },
       std::nullopt},
      {"unexamined with an unknown reason", [&](auto& l) { l.pages = {unexamined(2, std::nullopt, "Timeout")}; },
       "an unexamined recognised-text page is malformed"},
      {"examined with no words", [&](auto& l) { l.pages = {examined(0, 0)}; }, std::nullopt},
      {"examined without words", [&](auto& l) { l.pages = {examined(0, std::nullopt)}; },
       "an examined recognised-text page is malformed"},
      {"examined with too many words", [&](auto& l) { l.pages = {examined(0, 100'001)}; },
       "an examined recognised-text page is malformed"},
      {"examined with an upper-case digest",
       [&](auto& l) {
         l.pages = {examined(0, 1)};
         l.pages[0].text_sha256 = std::string(64, 'A');
       },
       "an examined recognised-text page is malformed"},
      {"examined with a reason",
       [&](auto& l) {
         l.pages = {examined(0, 1)};
         l.pages[0].reason = "unknown";
       },
       "an examined recognised-text page is malformed"},
      {"page out of range", [&](auto& l) { l.pages = {examined(3, 1)}; },
       "a declared recognised-text page is out of range"},
      {"page repeated",
       [&](auto& l) {
         l.pages = {examined(1, 1), examined(1, 1)};
       },
       "declared recognised-text pages are repeated or out of order"},
      {"bad assertion", [](auto& l) { l.asserted.lang = "ENG"; },
       "the declared recogniser assertion is not in the allowed form"},
      {"confidence above 100", [](auto& l) { l.asserted.min_confidence = 356; },
       "the declared recogniser assertion is not in the allowed form"},
      {"too many pages", [&](auto& l) { l.pages.assign(100'001, unexamined(0, std::nullopt, "timeout")); },
       "declared recognised-text pages exceed the bound"},
  };
  for (const Case& c : cases) {
    AuditV2 r = base_report();
    // Relies on the fixture report declaring a layer, since the optional is dereferenced without a
    // test.
    c.mutate(*r.declared_ocr_layer);
    EXPECT_EQ(check_declared_ocr_layer(r), c.sentence) << c.name;
  }
  AuditV2 presented = base_report();
  presented.release_check.mode = ReleaseMode::Presented;
  EXPECT_EQ(check_declared_ocr_layer(presented), "declared_ocr_layer in a presented report");

  // A layer exactly as the engine declares it, written and read back.
  TextLayerDeclaration engine;
  // The struct takes the digest, then the scale 2, then the confidence 60, while the array form in
  // the next test lists confidence, scale and digest. Swapping the two numbers would still
  // compile.
  engine.assertion = {"tesseract.js", "7.0.0", "eng", std::string(64, 'c'), 2, 60};
  engine.pages.push_back({0, true, 2, digest, std::nullopt, std::nullopt});
  engine.pages.push_back({1, false, std::nullopt, std::nullopt, std::nullopt, "timeout"});
  Json tree = audit_fixtures::release_report().tree;
  tree["declared_ocr_layer"] = declared_ocr_layer_json(engine);
  // An unset flag must be left out, not written as false, because the form rule refuses an
  // unexamined page that has low_coverage false.
  EXPECT_FALSE(tree["declared_ocr_layer"]["pages"][1].contains("low_coverage"));
  auto parsed = parse_audit_v2(write_report_json(tree));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(check_declared_ocr_layer(*parsed), std::nullopt);
}

// What a report's declared layer grants is taken only through the reader
// Verify uses and the form rules above: the object and the array form read,
// and every fault is refused, those a lenient reading once skipped (members
// it did not know) included.
TEST(DeclaredOcrLayer, TakenOnlyThroughTheStrictReaderAndTheFormRules) {
  const std::string digest(64, 'a');
  // Page 1 gives words as null and leaves the digest out. Both must read as unset, so this layer
  // has to equal the expected one below.
  const Json layer = {{"asserted",
                       {{"engine", "tesseract.js"},
                        {"version", "7.0.0"},
                        {"lang", "eng"},
                        {"min_confidence", 60},
                        {"render_scale", 2},
                        {"candidate_sha256", std::string(64, 'c')}}},
                      {"pages",
                       {{{"page", 0}, {"examined", true}, {"words", 2}, {"text_sha256", digest}},
                        {{"page", 1}, {"examined", false}, {"reason", "timeout"}, {"words", nullptr}}}}};
  // Taken: the layer granted, or the sentence it is refused with (the
  // reader's leading words, or the form rule's sentence).
  struct Taken {
    std::optional<TextLayerDeclaration> layer;
    std::string refusal;
  };
  // Puts the layer into a full report and sends it through writing and parsing, so a refusal can
  // come from the reader or, if parsing succeeds, from the form rules.
  const auto take = [](const Json& declared) {
    Json tree = audit_fixtures::release_report().tree;
    tree["declared_ocr_layer"] = declared;
    auto parsed = parse_audit_v2(write_report_json(tree));
    if (!parsed.ok()) return Taken{std::nullopt, parsed.error()};
    const std::optional<std::string> form = check_declared_ocr_layer(*parsed);
    Taken out{declared_text_layer(*parsed), form.value_or("")};
    // Ties the two functions together: a layer is granted exactly when the form rules have no
    // objection.
    EXPECT_EQ(out.layer.has_value(), !form.has_value()) << out.refusal;
    return out;
  };

  TextLayerDeclaration expected;
  expected.assertion = {"tesseract.js", "7.0.0", "eng", std::string(64, 'c'), 2, 60};
  expected.pages = {{0, true, 2, digest, std::nullopt, std::nullopt},
                    {1, false, std::nullopt, std::nullopt, std::nullopt, "timeout"}};
  const Taken read = take(layer);
  EXPECT_EQ(read.layer, expected) << read.refusal;

  // The array form: values in declaration order, trailing optional ones left out.
  const Json as_array = Json::array({Json::array({"tesseract.js", "7.0.0", "eng", 60, 2.5, std::string(64, 'c')}),
                                     Json::array({Json::array({0, true, 2, digest}),
                                                  Json::array({1, false, nullptr, nullptr, nullptr, "timeout"})})});
  TextLayerDeclaration from_array = expected;
  // The array uses 2.5 where the object form used 2, so the test also shows that a fractional
  // scale survives and lands in the right member.
  from_array.assertion.render_scale = 2.5;
  const Taken array_read = take(as_array);
  EXPECT_EQ(array_read.layer, from_array) << array_read.refusal;

  // The sentences show which stage refuses. A confidence of -1 cannot be read as unsigned, so the
  // reader stops it, whereas 256 reads well and is stopped by the form rules.
  const std::vector<std::pair<std::function<void(Json&)>, std::string>> refusals = {
      {[](Json& l) { l["pages"][1]["reason"] = "Timeout"; }, "an unexamined recognised-text page is malformed"},
      {[](Json& l) { l["pages"][0].erase("examined"); }, "missing field `examined`"},
      {[](Json& l) { l.erase("pages"); }, "missing field `pages`"},
      {[](Json& l) { l["asserted"]["min_confidence"] = 256; },
       "the declared recogniser assertion is not in the allowed form"},
      {[](Json& l) { l["asserted"]["min_confidence"] = -1; }, "invalid value: integer `-1`, expected u64"},
      {[](Json& l) { l["asserted"] = "x"; }, "invalid type: string \"x\", expected struct OcrAssertionV2"},
      {[](Json& l) { l["pages"][0] = 3; }, "invalid type: integer `3`, expected struct DeclaredOcrPageV2"},
      {[](Json& l) { l["pages"][0]["words"] = 1.5; }, "invalid type: floating point `1.5`, expected u64"},
      {[](Json& l) { l["pages"][0]["text_sha256"] = std::string(64, 'A'); },
       "an examined recognised-text page is malformed"},
      {[](Json& l) { l["pages"][0]["page"] = 3; }, "a declared recognised-text page is out of range"},
      {[](Json& l) { l["asserted"]["extra"] = true; }, "unknown field `extra`, expected one of `engine`, "},
      {[](Json& l) { l["pages"][0]["note"] = "x"; }, "unknown field `note`, expected one of `page`, "},
      {[](Json& l) { l["z"] = 1; }, "unknown field `z`, expected `asserted` or `pages`"},
      {[](Json& l) { l = "x"; }, "invalid type: string \"x\", expected struct DeclaredOcrLayerV2"},
  };
  for (const auto& [mutate, sentence] : refusals) {
    SCOPED_TRACE(sentence);
    Json l = layer;
    mutate(l);
    const Taken refused = take(l);
    EXPECT_EQ(refused.layer, std::nullopt);
    // Finding the sentence at position 0 means the refusal starts with it. Only the start is
    // compared, because the reader's messages go on, for example with the rest of the field names.
    EXPECT_EQ(refused.refusal.rfind(sentence, 0), 0u) << refused.refusal;
  }

  // The same layer in a presented report grants nothing either.
  Json presented = audit_fixtures::release_report().tree;
  presented["declared_ocr_layer"] = layer;
  // The report must still parse in this mode. The layer is withheld when it is asked for, not by
  // the reader.
  presented["release_check"]["mode"] = "presented";
  auto parsed = parse_audit_v2(write_report_json(presented));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(declared_text_layer(*parsed), std::nullopt);
  // And a report without a layer declares none.
  parsed->release_check.mode = ReleaseMode::Release;
  parsed->declared_ocr_layer.reset();
  EXPECT_EQ(declared_text_layer(*parsed), std::nullopt);
}

}  // namespace
}  // namespace veskar
