// The redaction engine end to end on documents real producers made: a word
// under a region is gone for poppler, for a byte search of every decoded
// stream and for the engine's own check, every other word keeps its place,
// and qpdf finds the output sound. Slow: each case runs Ghostscript, qpdf and
// poppler several times.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "e2e_fixtures.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/writer.hpp"

namespace veskar::testing {
namespace {

TEST(RedactEndToEnd, TextUnderRegionsGoneAcrossProducersAndConversions) {
  const std::string plain = make_pdf(ps_text_document());
  ASSERT_FALSE(plain.empty());
  const std::vector<std::string> removed = {"Walrus", "Charlie", "Quokka"};
  for (const ProducerCase& c : kProducerCases) {
    SCOPED_TRACE(c.name);
    const std::string input = as_produced(plain, c);
    ASSERT_FALSE(input.empty());
    const std::string input_streams = decoded_streams(input);
    std::vector<RegionSpec> regions;
    for (const auto& [page, word] : {std::pair<size_t, const char*>{0, "Walrus"}, {0, "Charlie"}, {1, "Quokka"}}) {
      auto region = word_region(input, page, word);
      ASSERT_TRUE(region) << word;
      regions.push_back(*region);
      ASSERT_NE(input_streams.find(word), std::string::npos) << word << " is not in the input's streams";
    }

    auto outcome = redact(input, regions);
    ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
    EXPECT_TRUE(outcome->all_passed) << warnings_of(*outcome);
    ASSERT_EQ(outcome->entries.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(outcome->entries[i].failure, std::nullopt) << i;
      EXPECT_EQ(outcome->entries[i].reason_code, "PII");
      EXPECT_EQ(outcome->entries[i].timestamp, "2026-01-02T03:04:05Z");
      EXPECT_EQ(outcome->entries[i].x, regions[i].x);
    }
    EXPECT_TRUE(outcome->metadata_scrubbed);
    EXPECT_FALSE(outcome->removed_texts.empty());

    const std::string output = text_of(outcome->output);
    auto text = pdftotext_text(pdf_bytes(output));
    ASSERT_TRUE(text.ok()) << text.error();
    const std::string output_streams = decoded_streams(output);
    for (const std::string& word : removed) {
      EXPECT_EQ(text->find(word), std::string::npos) << word;
      EXPECT_EQ(output_streams.find(word), std::string::npos) << word;
    }
    for (const char* kept : {"Secret", "keeps", "Bravo", "Type", "words", "Second", "stays"}) {
      EXPECT_NE(text->find(kept), std::string::npos) << kept;
    }
    expect_words_kept(input, output, removed);
    auto check = qpdf_check(pdf_bytes(output));
    ASSERT_TRUE(check.ok());
    EXPECT_TRUE(check->clean()) << check->output;
    wipe_removed_texts(outcome->removed_texts);
  }
}

// A form placed three times with its word "Echo" covered in each placement:
// every placement draws a rewritten copy, so the form's other words stay
// where they were and nothing is removed whole.
TEST(RedactEndToEnd, FormPlacedThriceAndImage) {
  const std::string input = make_pdf(ps_form_image_document());
  ASSERT_FALSE(input.empty());
  auto words = pdftotext_words(pdf_bytes(input));
  ASSERT_TRUE(words.ok()) << words.error();
  std::vector<RegionSpec> regions;
  for (const TextWord& w : (*words)[0].words) {
    if (w.text == "Echo")
      regions.push_back(
          box(0, w.box.x0 + 0.3, 792 - w.box.y1 + 0.5, w.box.x1 - w.box.x0 - 0.6, w.box.y1 - w.box.y0 - 1.0));
  }
  ASSERT_EQ(regions.size(), 3u);
  RegionSpec image = box(0, 320, 320, 40, 40);
  image.reason_code = "PHOTO";
  regions.push_back(image);
  auto foxtrot = word_region(input, 0, "Foxtrot");
  ASSERT_TRUE(foxtrot);
  regions.push_back(*foxtrot);
  EngineOptions options;
  options.draw_box = true;
  auto outcome = redact(input, regions, options);
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  EXPECT_TRUE(outcome->all_passed) << warnings_of(*outcome);
  EXPECT_TRUE(outcome->engine_warnings.empty()) << warnings_of(*outcome);
  const std::string output = text_of(outcome->output);
  expect_words_kept(input, output, {"Echo", "Foxtrot"}, BboxMode::Layout);
  EXPECT_EQ(decoded_streams(output).find("Echo"), std::string::npos);
  // The page's own removals come first, then those of the forms' copies.
  std::string page_text, form_text;
  for (const RemovedTextView& r : outcome->removed_texts) {
    if (r.text == " ") continue;
    (r.region == 4 ? page_text : form_text) += r.text.value_or("?");
  }
  EXPECT_EQ(page_text, "Foxtrot");
  EXPECT_EQ(form_text, "EchoEchoEcho");
  for (const std::string& d : outcome->disclosures) EXPECT_EQ(d.find("is placed 3 times"), std::string::npos) << d;
  auto check = qpdf_check(pdf_bytes(output));
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check->clean()) << check->output;
  wipe_removed_texts(outcome->removed_texts);
}

// A region on a page whose content is wrapped in one full-page form removes
// the words inside it and keeps every other word where poppler had it,
// whether the form is placed as it is or scaled and moved, and whatever
// shape the producer left the file in.
TEST(RedactEndToEnd, RegionOnPageWrappedInOneForm) {
  struct Case {
    const char* name;
    const char* placement;  // PostScript before the form is drawn
  };
  const Case cases[] = {{"placed as it is", ""}, {"scaled and moved", "100 150 translate 0.6 0.6 scale "}};
  for (const Case& c : cases) {
    const std::string ps = ps_prelude() +
                           "/F << /FormType 1 /BBox [0 0 612 792] /Matrix [1 0 0 1 0 0] /PaintProc { pop "
                           "14 TT 72 700 moveto (Secret Walrus keeps Bravo) show "
                           "12 T1 72 650 moveto (Type one Charlie words) show } >> def\n"
                           "gsave " +
                           c.placement + "F execform grestore\nshowpage\n";
    const std::string made = make_pdf(ps);
    ASSERT_FALSE(made.empty());
    for (const ProducerCase& producer : {kProducerCases[0], kProducerCases[1]}) {
      SCOPED_TRACE(std::string(c.name) + ", " + producer.name);
      const std::string input = as_produced(made, producer);
      ASSERT_NE(decoded_streams(input).find("/Subtype /Form"), std::string::npos) << "the page draws no form";
      auto walrus = word_region(input, 0, "Walrus");
      auto charlie = word_region(input, 0, "Charlie");
      ASSERT_TRUE(walrus && charlie);
      auto outcome = redact(input, {*walrus, *charlie});
      ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
      EXPECT_TRUE(outcome->all_passed) << warnings_of(*outcome);
      EXPECT_TRUE(outcome->engine_warnings.empty()) << warnings_of(*outcome);
      const std::string output = text_of(outcome->output);
      expect_words_kept(input, output, {"Walrus", "Charlie"}, BboxMode::Layout);
      const std::string streams = decoded_streams(output);
      EXPECT_EQ(streams.find("Walrus"), std::string::npos);
      EXPECT_EQ(streams.find("Charlie"), std::string::npos);
      auto check = qpdf_check(pdf_bytes(output));
      ASSERT_TRUE(check.ok());
      EXPECT_TRUE(check->clean()) << check->output;
      wipe_removed_texts(outcome->removed_texts);
    }
  }
}

TEST(RedactEndToEnd, MetadataKeptOnRequest) {
  const std::string input = make_pdf(ps_text_document());
  auto region = word_region(input, 0, "Charlie");
  ASSERT_TRUE(region);
  EngineOptions options;
  options.preserve_metadata = true;
  auto kept = redact(input, {*region}, options);
  ASSERT_TRUE(kept.ok()) << engine_error_text(kept.error());
  EXPECT_FALSE(kept->metadata_scrubbed);
  EXPECT_TRUE(kept->metadata_preserved_by_request);
  EXPECT_TRUE(kept->all_passed) << warnings_of(*kept);
  EXPECT_NE(decoded_streams(text_of(kept->output)).find("/Producer"), std::string::npos);
  wipe_removed_texts(kept->removed_texts);
}

TEST(RedactEndToEnd, BookmarkHoldingRemovedWord) {
  const std::string input = make_pdf(ps_form_image_document("Bookmark Foxtrot"));
  ASSERT_FALSE(input.empty());
  auto foxtrot = word_region(input, 0, "Foxtrot");
  ASSERT_TRUE(foxtrot);

  auto outcome = redact(input, {*foxtrot});
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  EXPECT_FALSE(outcome->all_passed);
  // The title is also a string of the file holding the removed word, and
  // its bytes survive in the output: the string sweep and the region's own
  // survivor search say so too.
  ASSERT_EQ(outcome->engine_warnings.size(), 2u) << warnings_of(*outcome);
  EXPECT_EQ(outcome->engine_warnings[1].kind, EngineWarningKind::engine_hidden_content_redacted_text_in_strings);
  EXPECT_EQ(outcome->entries.at(0).failure, "removed text recoverable in output");
  const EngineWarning& w = outcome->engine_warnings[0];
  EXPECT_EQ(w.kind, EngineWarningKind::engine_hidden_content_labels);
  EXPECT_EQ(w.page, std::nullopt);
  EXPECT_TRUE(
      w.text.starts_with("output failed the 'labels' hidden-content check: This file still contains text in "
                         "places Veskar did not remove: 1 bookmark title. 1 of them contains text you "
                         "redacted. PDF readers can show these"))
      << w.text;
  EXPECT_TRUE(w.text.ends_with(" — review manually"));
  wipe_removed_texts(outcome->removed_texts);

  // Removing bookmarks on request leaves nothing to warn about.
  EngineOptions options;
  options.remove_labels = true;
  auto removed = redact(input, {*foxtrot}, options);
  ASSERT_TRUE(removed.ok()) << engine_error_text(removed.error());
  EXPECT_TRUE(removed->all_passed) << warnings_of(*removed);
  ASSERT_FALSE(removed->disclosures.empty());
  EXPECT_NE(removed->disclosures.back().find("1 bookmark title"), std::string::npos);
  wipe_removed_texts(removed->removed_texts);
}

// A bookmark holding nothing removed is a hidden label only when no page
// shows its words: a heading's bookmark is read on the page anyway.
TEST(RedactEndToEnd, BookmarkHoldingNothingRemovedIsALabelOnlyWhenNoPageShowsIt) {
  struct Case {
    const char* title;
    bool warned;
  };
  for (const Case& c :
       {Case{"Page Foxtrot line", false}, Case{"page foxtrot LINE", false}, Case{"Quarterly figures", true}}) {
    SCOPED_TRACE(c.title);
    const std::string input = make_pdf(ps_form_image_document(c.title));
    ASSERT_FALSE(input.empty());
    auto image = word_region(input, 0, "Echo");
    ASSERT_TRUE(image);
    auto outcome = redact(input, {*image});
    ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
    const bool warned =
        std::any_of(outcome->engine_warnings.begin(), outcome->engine_warnings.end(),
                    [](const EngineWarning& w) { return w.kind == EngineWarningKind::engine_hidden_content_labels; });
    EXPECT_EQ(warned, c.warned) << warnings_of(*outcome);
    if (c.warned) {
      EXPECT_FALSE(outcome->all_passed);
      EXPECT_NE(warnings_of(*outcome).find("None of them contain text you redacted."), std::string::npos);
    }
    wipe_removed_texts(outcome->removed_texts);
  }
}

TEST(RedactEndToEnd, UnparseableLayerConfiguration) {
  const std::string plain = make_pdf(ps_text_document());
  auto doc = Document::load(plain);
  ASSERT_TRUE(doc.ok());
  const ObjectId root = *doc->trailer().get("Root")->as_reference();
  doc->get_mut(root).value()->as_dict()->set("OCProperties",
                                             parse_pdf_value("<< /OCGs [] /D << /OFF (not an array) >> >>").value());
  auto saved = save_document(*doc);
  ASSERT_TRUE(saved.ok());

  auto region = word_region(*saved, 0, "Walrus");
  ASSERT_TRUE(region);
  auto outcome = redact(*saved, {*region});
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  EXPECT_FALSE(outcome->all_passed);
  ASSERT_EQ(outcome->engine_warnings.size(), 1u) << warnings_of(*outcome);
  EXPECT_EQ(outcome->engine_warnings[0].kind, EngineWarningKind::engine_hidden_content_hidden_layers);
  EXPECT_EQ(outcome->warnings[0],
            "output failed the 'hidden-layers' hidden-content check: optional-content layer configuration is "
            "unparseable — review manually");
  wipe_removed_texts(outcome->removed_texts);
}

}  // namespace
}  // namespace veskar::testing
