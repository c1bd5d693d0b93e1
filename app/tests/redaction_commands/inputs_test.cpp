// The redaction commands' inputs: labels bound to regions by exact geometry,
// the provenance of reason codes, the recognised-text layer's page rules,
// and the JSON readers' refusals as the command bridge words them.
#include "veskar/redaction_commands/inputs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace veskar {
namespace {

// Every region built here carries MANUAL, so only the page and the four numbers can tell one from
// another in the binding cases.
RegionSpec region_at(size_t page, double x, double y, double w, double h) {
  return RegionSpec{page, x, y, w, h, "MANUAL"};
}

// Without a fit argument the label has no fit at all, and the cases below expect that to bind with
// fit false, the same as not shrinking.
LabelInput label_at(uint64_t page, double x, double y, double w, double h, std::string text = "[A]",
                    std::optional<std::string> fit = std::nullopt) {
  return LabelInput{page, x, y, w, h, std::move(text), std::move(fit)};
}

// Each label takes the first region not yet taken whose page and four numbers equal its own. The
// results come back in label order, which is why entry i is compared with the text of label i. One
// label that cannot be bound refuses the whole call, even when the labels before it found their
// regions.
TEST(RedactionInputs, LabelsBindToFreeRegionsOfExactlyTheirGeometry) {
  // Regions 0 and 1 are identical and region 2 is the same rectangle on page 1. The expected index
  // therefore shows which twin was taken and whether the page was compared.
  const std::vector<RegionSpec> twins = {region_at(0, 10, 20, 30, 40), region_at(0, 10, 20, 30, 40),
                                         region_at(1, 10, 20, 30, 40)};
  struct Case {
    const char* name;
    std::vector<RegionSpec> regions;
    std::vector<LabelInput> labels;
    // One pair per label, in label order: the index into regions, and true where the label asked
    // for shrink. It stays empty for a case that expects a refusal, where it is not looked at.
    std::vector<std::pair<size_t, bool>> bound;  // region, fit
    std::string refusal;
  };
  // This is the double directly above 20, larger by 2^-48. Any tolerance in the comparison would
  // let it match a region at y 20, so the case using it holds the binding to exact equality.
  const double next_up = std::nextafter(20.0, 30.0);
  const std::vector<Case> cases = {
      {"two identical regions take two labels in order",
       twins,
       {label_at(0, 10, 20, 30, 40, "first"), label_at(0, 10, 20, 30, 40, "second")},
       {{0, false}, {1, false}},
       ""},
      {"a third label of that geometry finds no free region",
       twins,
       {label_at(0, 10, 20, 30, 40), label_at(0, 10, 20, 30, 40), label_at(0, 10, 20, 30, 40)},
       {},
       std::string(kLabelMatchesNoRegion)},
      {"a label off by the last bit of one coordinate",
       twins,
       {label_at(0, 10, next_up, 30, 40)},
       {},
       std::string(kLabelMatchesNoRegion)},
      {"the same rectangle on another page binds there", twins, {label_at(1, 10, 20, 30, 40)}, {{2, false}}, ""},
      {"no regions at all", {}, {label_at(0, 10, 20, 30, 40)}, {}, std::string(kLabelMatchesNoRegion)},
      {"fit shrink", twins, {label_at(0, 10, 20, 30, 40, "x", "shrink")}, {{0, true}}, ""},
      {"fit with a capital letter",
       twins,
       {label_at(0, 10, 20, 30, 40, "x", "Shrink")},
       {},
       "unknown replacement label fit Shrink"},
      // The fit is read before the search: an unknown fit names itself even
      // where no region would match.
      {"unknown fit before the search",
       twins,
       {label_at(5, 1, 1, 1, 1, "x", "wide")},
       {},
       "unknown replacement label fit wide"},
      {"an empty text still takes its region", twins, {label_at(0, 10, 20, 30, 40, "")}, {{0, false}}, ""},
      {"no labels", twins, {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bound = bind_replacement_labels(c.regions, c.labels);
    // An empty refusal marks a case that must succeed. The ASSERT forms leave the whole test on
    // failure, so cases after a failed one do not run.
    if (!c.refusal.empty()) {
      ASSERT_FALSE(bound.ok());
      EXPECT_EQ(bound.error(), c.refusal);
      continue;
    }
    ASSERT_TRUE(bound.ok()) << bound.error();
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(bound->size(), c.bound.size());
    for (size_t i = 0; i < c.bound.size(); ++i) {
      EXPECT_EQ((*bound)[i].region, c.bound[i].first);
      EXPECT_EQ((*bound)[i].fit, c.bound[i].second);
      EXPECT_EQ((*bound)[i].text, c.labels[i].text);
    }
  }
}

// An absent third argument must come out as false, not as an error or as true.
TEST(RedactionInputs, EngineOptionsDefaultRemoveLabelsToFalse) {
  EXPECT_FALSE(engine_options(true, true, std::nullopt).remove_labels);
  // The second argument differs from the other two, so swapping it with either of them inside
  // engine_options would fail one of these checks.
  const EngineOptions all = engine_options(true, false, true);
  EXPECT_TRUE(all.draw_box);
  EXPECT_FALSE(all.preserve_metadata);
  EXPECT_TRUE(all.remove_labels);
}

// layer_of wraps |pages| (a JSON array text) into a whole layer.
std::string layer_of(const std::string& pages) {
  // The text is spliced in as it stands, so |pages| must bring its own brackets and be valid JSON.
  // The page test below expects these asserted values back, among them confidence 60 and scale
  // 2.0, so a change here has to be made there too.
  return R"({"asserted":{"engine":"tesseract","version":"5.3","lang":"eng","min_confidence":60,)"
         R"("render_scale":2.0,"candidate_sha256":")" +
         std::string(64, 'a') + R"("},"pages":)" + pages + "}";
}

// Two steps share the work: the parser accepts each record by its types, then text_layer_spec
// judges the combination. An examined page needs a word list, possibly empty, and no reason. A
// skipped page needs a reason and may have neither a word list, even an empty one, nor low
// coverage.
TEST(RedactionInputs, TextLayerPagesEitherExaminedOrSkippedWithAReason) {
  struct Case {
    const char* name;
    std::string page;  // the third page's record
    std::string refusal;
  };
  // The refusals count pages from one, so the record with "page":2 is named as page 3.
  const std::vector<Case> cases = {
      {"examined with words null", R"({"page":2,"examined":true,"words":null})",
       "text-layer page 3 mixes examined and unexamined fields"},
      {"unexamined with an empty word list", R"({"page":2,"examined":false,"words":[],"reason":"timeout"})",
       "text-layer page 3 mixes examined and unexamined fields"},
      {"unexamined with low coverage", R"({"page":2,"examined":false,"reason":"cancelled","low_coverage":true})",
       "text-layer page 3 mixes examined and unexamined fields"},
      {"examined with a reason", R"({"page":2,"examined":true,"words":[],"reason":"unknown"})",
       "text-layer page 3 mixes examined and unexamined fields"},
      {"unexamined without a reason", R"({"page":2,"examined":false})",
       "text-layer page 3 mixes examined and unexamined fields"},
      {"examined with no words", R"({"page":2,"examined":true,"words":[]})", ""},
      {"skipped, reason as an object", R"({"page":2,"examined":false,"reason":{"timeout":null}})", ""},
  };
  // Both records are valid, one examined and one skipped, so a refusal can only be due to the
  // third. The string ends in a comma because the case's own record follows directly. Whole
  // numbers such as 30 stand beside 2.5 to show that both read as doubles.
  const std::string first_two =
      R"({"page":0,"examined":true,"words":[{"x":1,"y":2.5,"width":30,"height":9,"text":"Hello","confidence":91}],)"
      R"("low_coverage":true},{"page":1,"examined":false,"reason":"render_failed"},)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = parse_ocr_layer_input(layer_of("[" + first_two + c.page + "]"));
    // Parsing has to succeed even for the cases that end in a refusal; otherwise the test would
    // not reach the rule about mixed fields.
    ASSERT_TRUE(input.ok()) << input.error();
    auto spec = text_layer_spec(*input);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(spec.ok());
      EXPECT_EQ(spec.error(), c.refusal);
      continue;
    }
    ASSERT_TRUE(spec.ok()) << spec.error();
    ASSERT_EQ(spec->pages.size(), 3u);
    const OcrPageSpec& word_page = spec->pages[0];
    ASSERT_TRUE(word_page.words);
    ASSERT_EQ(word_page.words->size(), 1u);
    EXPECT_EQ((*word_page.words)[0].text, "Hello");
    EXPECT_EQ((*word_page.words)[0].y, 2.5);
    EXPECT_EQ((*word_page.words)[0].width, 30.0);
    EXPECT_TRUE(word_page.low_coverage);
    EXPECT_FALSE(word_page.reason);
    EXPECT_EQ(spec->pages[1].reason, "render_failed");
    EXPECT_FALSE(spec->pages[1].words);
    const OcrPageSpec& third = spec->pages[2];
    EXPECT_EQ(third.page, 2u);
    // Both accepted cases pass through here. The examined one keeps a list that is present but
    // empty, while the skipped one has no list and a reason. Its JSON gave the reason as an
    // object, {"timeout":null}, which comes out as the plain name.
    if (third.words) {
      EXPECT_TRUE(third.words->empty());
    } else {
      EXPECT_EQ(third.reason, "timeout");
    }
    EXPECT_EQ(spec->assertion.engine, "tesseract");
    EXPECT_EQ(spec->assertion.min_confidence, 60);
    EXPECT_EQ(spec->assertion.render_scale, 2.0);
    EXPECT_EQ(spec->assertion.candidate_sha256, std::string(64, 'a'));
  }
}

// The tables expect the exact sentence, so the wording of these refusals is part of what the
// readers promise.
TEST(RedactionInputs, ReadersRefuseMalformedRecords) {
  struct Case {
    const char* name;
    std::string json;
    std::string refusal;
  };
  // A fraction such as 1.5 is the wrong type for a page, while -1 is an integer with the wrong
  // value, and the two are worded differently. The repeated key has to be noticed during reading,
  // since an object that keeps one value per key would no longer show it.
  const std::vector<Case> regions = {
      {"page 1.5", R"([{"page":1.5,"x":0,"y":0,"width":1,"height":1,"reason_code":"PII"}])",
       "invalid type: floating point `1.5`, expected u64"},
      {"page -1", R"([{"page":-1,"x":0,"y":0,"width":1,"height":1,"reason_code":"PII"}])",
       "invalid value: integer `-1`, expected u64"},
      {"missing reason", R"([{"page":0,"x":0,"y":0,"width":1,"height":1}])", "missing field `reason_code`"},
      {"repeated key", R"([{"page":0,"page":1,"x":0,"y":0,"width":1,"height":1,"reason_code":"PII"}])",
       "duplicate field `page`"},
      {"a number as text", R"([{"page":0,"x":"0","y":0,"width":1,"height":1,"reason_code":"PII"}])",
       "invalid type: string \"0\", expected f64"},
  };
  for (const Case& c : regions) {
    SCOPED_TRACE(c.name);
    auto read = parse_region_inputs(c.json);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), c.refusal);
  }
  // Null is refused for the two booleans, although the reader lets "words":null through to the
  // page rules. 256 is one more than a u8 can hold. The last two layers are written out whole
  // because layer_of fixes the confidence at 60 and always adds pages.
  const std::vector<Case> layers = {
      {"examined null", layer_of(R"([{"page":0,"examined":null,"words":[]}])"),
       "invalid type: null, expected a boolean"},
      {"low coverage null", layer_of(R"([{"page":0,"examined":true,"words":[],"low_coverage":null}])"),
       "invalid type: null, expected a boolean"},
      {"an unknown reason", layer_of(R"([{"page":0,"examined":false,"reason":"bored"}])"),
       "unknown variant `bored`, expected one of `render_failed`, `malformed_rotate`, `cancelled`, `timeout`, "
       "`unknown`"},
      {"confidence above a byte",
       R"({"asserted":{"engine":"e","version":"1","lang":"eng","min_confidence":256,"render_scale":1,)"
       R"("candidate_sha256":"x"},"pages":[]})",
       "invalid value: integer `256`, expected u8"},
      {"no pages",
       R"({"asserted":{"engine":"e","version":"1","lang":"eng","min_confidence":1,"render_scale":1,)"
       R"("candidate_sha256":"x"}})",
       "missing field `pages`"},
  };
  for (const Case& c : layers) {
    SCOPED_TRACE(c.name);
    auto read = parse_ocr_layer_input(c.json);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), c.refusal);
  }
}

// Extra keys are passed over whatever they hold, including the nested object in "extra".
TEST(RedactionInputs, UnknownKeysAreSkippedAndIntegersReadAsNumbers) {
  auto regions = parse_region_inputs(
      R"([{"id":"r-17","page":3,"x":10,"y":20.25,"width":30,"height":40,"reason_code":"OCR|c=>a","extra":{"k":[1]}}])");
  ASSERT_TRUE(regions.ok()) << regions.error();
  ASSERT_EQ(regions->size(), 1u);
  // The whole record is compared, so the reason code has to arrive unsplit, with its bar and
  // arrow. Splitting it into provenance and label is not the reader's work.
  EXPECT_EQ((*regions)[0], (RegionInput{3, 10, 20.25, 30, 40, "OCR|c=>a"}));

  // A null fit reads as no fit, and an empty text is kept as it is and not refused.
  auto labels = parse_label_inputs(R"([{"page":0,"x":1,"y":2,"width":3,"height":4,"text":"","fit":null,"id":9}])");
  ASSERT_TRUE(labels.ok()) << labels.error();
  EXPECT_EQ(*labels, (std::vector<LabelInput>{LabelInput{0, 1, 2, 3, 4, "", std::nullopt}}));
}

// The argument readers put the argument and command names in front of the sentence the JSON reader
// gave, so "missing field `text`" arrives behind the `labels` prefix. Absent, null and empty
// labels all read as an empty list.
TEST(RedactionInputs, CommandArgumentsWrapTheReadersSentence) {
  struct Case {
    const char* name;
    const char* args;
    size_t labels;  // when read
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"labels absent", R"({})", 0, ""},
      {"labels null", R"({"labels":null})", 0, ""},
      {"labels empty", R"({"labels":[]})", 0, ""},
      {"one label", R"({"labels":[{"page":0,"x":1,"y":2,"width":3,"height":4,"text":"A"}]})", 1, ""},
      {"a label without text", R"({"labels":[{"page":0,"x":1,"y":2,"width":3,"height":4}]})", 0,
       "invalid args `labels` for command `redact_pdf`: missing field `text`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandArgs args;
    args.object = Json::parse(c.args);
    ArgReader reader("redact_pdf", args);
    auto labels = read_label_inputs(reader, "labels");
    if (!c.refusal.empty()) {
      ASSERT_FALSE(labels.ok());
      EXPECT_EQ(labels.error(), c.refusal);
      continue;
    }
    ASSERT_TRUE(labels.ok()) << labels.error();
    EXPECT_EQ(labels->size(), c.labels);
  }

  CommandArgs args;
  // One argument object covers four rules: null passes for the optional removeLabels but not for
  // drawBox, an object is no list of regions, and ocrLayer is left out altogether.
  args.object = Json::parse(R"({"removeLabels":null,"drawBox":null,"regions":{"page":0}})");
  ArgReader reader("redact_pdf", args);
  auto remove = read_optional_boolean(reader, "removeLabels");
  ASSERT_TRUE(remove.ok());
  EXPECT_FALSE(*remove);
  auto draw = reader.boolean("drawBox");
  ASSERT_FALSE(draw.ok());
  EXPECT_EQ(draw.error(), "invalid args `drawBox` for command `redact_pdf`: invalid type: null, expected a boolean");
  auto regions = read_region_inputs(reader, "regions");
  ASSERT_FALSE(regions.ok());
  EXPECT_EQ(regions.error(), "invalid args `regions` for command `redact_pdf`: invalid type: map, expected a sequence");
  auto layer = read_ocr_layer_input(reader, "ocrLayer");
  ASSERT_FALSE(layer.ok());
  // Only this fragment is required here, so the rest of the sentence may change without failing
  // the test.
  EXPECT_NE(layer.error().find("missing required key ocrLayer"), std::string::npos) << layer.error();
}

}  // namespace
}  // namespace veskar
