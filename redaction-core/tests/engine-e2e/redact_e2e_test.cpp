// The redaction engine end to end on documents real producers made: a word
// under a region is gone for poppler, for a byte search of every decoded
// stream and for the engine's own check, every other word keeps its place,
// and qpdf finds the output sound. Slow: each case runs Ghostscript, qpdf and
// poppler several times.
#include <gtest/gtest.h>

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

TEST(RedactEndToEnd, FormPlacedThriceAndImage) {
  const std::string input = make_pdf(ps_form_image_document());
  ASSERT_FALSE(input.empty());
  auto echo = word_region(input, 0, "Echo");  // the first of the three placements
  ASSERT_TRUE(echo);
  RegionSpec image;
  image.page = 0;
  image.x = 320;
  image.y = 320;
  image.width = 40;
  image.height = 40;
  image.reason_code = "PHOTO";

  auto foxtrot = word_region(input, 0, "Foxtrot");
  ASSERT_TRUE(foxtrot);
  EngineOptions options;
  options.draw_box = true;
  auto outcome = redact(input, {*echo, image, *foxtrot}, options);
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  EXPECT_TRUE(outcome->all_passed) << warnings_of(*outcome);
  const std::string output = text_of(outcome->output);
  auto text = pdftotext_text(pdf_bytes(output));
  ASSERT_TRUE(text.ok());
  // The form is removed whole, so all three of its placements go.
  EXPECT_EQ(text->find("Echo"), std::string::npos);
  EXPECT_EQ(decoded_streams(output).find("Echo"), std::string::npos);
  EXPECT_EQ(text->find("Foxtrot"), std::string::npos);
  EXPECT_NE(text->find("Page"), std::string::npos);
  EXPECT_NE(text->find("line"), std::string::npos);
  // The page's own removals come first, then those of the form's content,
  // which the page's content never showed by code.
  size_t page_records = 0;
  std::string page_text;
  while (page_records < outcome->removed_texts.size() && !outcome->removed_texts[page_records].code.empty()) {
    page_text += outcome->removed_texts[page_records].text.value_or("");
    ++page_records;
  }
  EXPECT_EQ(page_records, 7u);
  EXPECT_EQ(page_text, "Foxtrot");
  ASSERT_GT(outcome->removed_texts.size(), page_records);
  for (size_t i = page_records; i < outcome->removed_texts.size(); ++i) {
    EXPECT_TRUE(outcome->removed_texts[i].code.empty()) << i;
  }
  bool notice = false;
  for (const std::string& d : outcome->disclosures) {
    notice = notice || d.find("is placed 3 times on this page and 1 placement met a redaction region") !=
                           std::string::npos;
  }
  EXPECT_TRUE(notice);
  auto check = qpdf_check(pdf_bytes(output));
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check->clean()) << check->output;
  wipe_removed_texts(outcome->removed_texts);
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
  EXPECT_TRUE(w.text.starts_with("output failed the 'labels' hidden-content check: This file still contains text in "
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

TEST(RedactEndToEnd, UnparseableLayerConfiguration) {
  const std::string plain = make_pdf(ps_text_document());
  auto doc = Document::load(plain);
  ASSERT_TRUE(doc.ok());
  const ObjectId root = *doc->trailer().get("Root")->as_reference();
  doc->get_mut(root).value()->as_dict()->set(
      "OCProperties", parse_pdf_value("<< /OCGs [] /D << /OFF (not an array) >> >>").value());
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
