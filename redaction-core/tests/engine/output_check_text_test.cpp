// The wording of the engine output check's removed-text findings: the label
// sweep and the string sweep turned into the sentences the user reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/output_check_text.hpp"
#include "veskar/engine/engine.hpp"

namespace veskar::testing {
namespace {

// Builds one label as the sweep would report it. With no object the location stays unset, which
// the finding words as "a direct entry"; with readable false the text stays unset, which it words
// as "[not readable as text]".
LabelSource source(LabelKind kind, std::optional<uint32_t> object, std::optional<uint32_t> page = std::nullopt,
                   bool readable = true) {
  LabelSource s;
  s.kind = kind;
  if (readable) s.text = "some title";
  s.page = page;
  // Generation is fixed at 0, and the expected sentences print just the object number.
  if (object) s.location = EntryLocation::of(ObjectId{*object, 0});
  return s;
}

TEST(LabelsFinding, TwoCleanBookmarksStillFail) {
  // The first title carries a page and the second does not, so the details must read "object 12
  // (page 1)" and then plain "object 14". The page is printed as given, with no 1 added.
  const std::vector<LabelSource> sources = {source(LabelKind::bookmark_title, 12, 1),
                                            source(LabelKind::bookmark_title, 14)};
  // Zero matches with a conclusive comparison still yields a finding: text left in a bookmark is
  // reported for being there, and the match count merely picks the second sentence.
  EXPECT_EQ(labels_check_detail(sources, {}, 0, false),
            "This file still contains text in places Veskar did not remove: 2 bookmark titles. None of them contain "
            "text you redacted. PDF readers can show these, for example in the bookmarks panel. Remove them in the "
            "source document and redact again. Or redact again with the option to remove all bookmarks and "
            "tooltips from the redacted copy. Details: bookmark titles: object 12 (page 1), object 14.");
  // With neither a label nor an uninspected place there is nothing to report, and the result is
  // empty rather than an empty sentence.
  EXPECT_EQ(labels_check_detail({}, {}, 0, false), std::nullopt);
}

TEST(LabelsFinding, MatchSentencesAndOffers) {
  struct Case {
    const char* name;
    // The verb follows this number, not the number of labels: 1 gives "contains" and 2 gives
    // "contain", though two labels are listed in each case.
    uint64_t matched;
    // True means that some labels could not be compared. A count above zero then becomes a lower
    // bound ("At least"), and a count of zero becomes "could not tell" instead of "None of them".
    bool inconclusive;
    const char* sentence;
  };
  const Case cases[] = {
      {"one", 1, false, "1 of them contains text you redacted."},
      {"two", 2, false, "2 of them contain text you redacted."},
      {"at least one", 1, true, "At least 1 of them contains text you redacted; Veskar could not tell for the others."},
      {"at least two", 2, true, "At least 2 of them contain text you redacted; Veskar could not tell for the others."},
      {"cannot tell", 0, true, "Veskar could not tell whether they contain text you redacted."},
  };
  // A tooltip written in a direct dictionary cannot be removed by the option,
  // so the option is not offered.
  const std::vector<LabelSource> sources = {source(LabelKind::form_tooltip, std::nullopt, 2, false),
                                            source(LabelKind::tag_title, 7)};
  // The sources stay the same through the loop, so the wording around the match sentence must not
  // move when the count or the certainty changes.
  for (const Case& c : cases) {
    const auto detail = labels_check_detail(sources, {}, c.matched, c.inconclusive);
    ASSERT_TRUE(detail) << c.name;
    // Each kind gets its own count and its own group in the details. The count takes the singular
    // ("1 form tooltip") while the group heading stays plural ("form tooltips:").
    EXPECT_EQ(*detail, "This file still contains text in places Veskar did not remove: 1 form tooltip, 1 tag title. " +
                           std::string(c.sentence) +
                           " PDF readers can show these, for example in the bookmarks panel. Remove them in the "
                           "source document and redact again. Details: form tooltips: a direct entry (page 2) [not "
                           "readable as text]; tag titles: object 7.")
        << c.name;
  }
}

TEST(LabelsFinding, LongListsAndUnreadablePlaces) {
  std::vector<LabelSource> sources;
  // Objects 100 to 124. The details list the first 20, up to object 119, and sum up the rest as
  // "+5 more", while the opening sentence still counts 25.
  for (uint32_t i = 0; i < 25; ++i) sources.push_back(source(LabelKind::form_tooltip, 100 + i));
  const std::vector<std::string> notes = {"the structure tree"};
  const auto detail = labels_check_detail(sources, notes, 0, false);
  ASSERT_TRUE(detail);
  EXPECT_NE(detail->find("25 form tooltips. None of them contain text you redacted. Some of the document could not "
                         "be inspected for these."),
            std::string::npos);
  // No removal option is offered here, although each tooltip has an object number, because the
  // expected text must not contain that sentence when a place went uninspected.
  EXPECT_EQ(detail->find("Or redact again"), std::string::npos);
  EXPECT_NE(detail->find("object 118, object 119, +5 more; not inspected: the structure tree."), std::string::npos);
  // Object 120 is the first one past the limit, so finding it would mean the list was cut one
  // entry too late.
  EXPECT_EQ(detail->find("object 120"), std::string::npos);

  // Notes without labels must still produce a finding. An empty list from an incomplete search
  // proves nothing, so the opening says the check was not finished instead of counting labels.
  EXPECT_EQ(labels_check_detail({}, notes, 0, false),
            "Veskar could not finish checking this file for bookmark titles, form tooltips, tag titles and annotation "
            "descriptions, which it does not remove. Some of the document could not be inspected for these. PDF "
            "readers can show these, for example in the bookmarks panel. Remove them in the source document and "
            "redact again. Details: not inspected: the structure tree.");
}

// Builds one string hit. The metadata flag decides which advice the user gets, and a hit without
// an object is worded as lying in the trailer.
StringFinding found(std::string where, std::optional<uint32_t> object, bool metadata,
                    std::optional<uint32_t> page = std::nullopt) {
  StringFinding f;
  f.where = std::move(where);
  f.page = page;
  if (object) f.location = EntryLocation::of(ObjectId{*object, 0});
  f.metadata = metadata;
  return f;
}

TEST(StringsFinding, MetadataOnlyGivesTheSingleSentence) {
  StringSweep sweep;
  // Both hits are metadata, which selects the short wording whose remedy is the metadata option
  // alone. One hit has an object and the other has none, so both forms of the details are covered.
  sweep.findings = {found("/Title", 9, true), found("/Info/Subject", std::nullopt, true)};
  sweep.strings_checked = 40;
  EXPECT_EQ(strings_check_detail(sweep, RemovedTextNeedles{}),
            "Text you redacted is still in the document metadata you asked Veskar to keep (2 places). Redact again "
            "with \"Preserve document metadata\" turned off to remove it. Details: object 9 /Title; trailer "
            "/Info/Subject.");
}

TEST(StringsFinding, GeneralSentencesNoteAndLimit) {
  StringSweep sweep;
  // Objects 50 to 71 on page 3, followed by one metadata hit, make 23 places. Mixing the two sorts
  // forces the general wording, with the metadata advice added as its last sentence.
  for (uint32_t i = 0; i < 22; ++i) sweep.findings.push_back(found("/T", 50 + i, false, 3));
  sweep.findings.push_back(found("/Author", 9, true));
  sweep.stop_reason = "the matching work limit was reached";
  const auto detail = strings_check_detail(sweep, RemovedTextNeedles{});
  ASSERT_TRUE(detail);
  // The sentences are cut off before the details, so that they can be compared exactly while the
  // long list is checked by its ends.
  EXPECT_EQ(detail->substr(0, detail->find(" Details: ")),
            "Text you redacted still appears in 23 places in this file that Veskar did not remove, such as a page "
            "label, a layer name, a link target name or a document property. Veskar could not finish checking the "
            "rest of this file for text you redacted, so it may appear in more places. PDF readers and text tools "
            "can show it. Remove it in the source document and redact again. Some of it is in the document metadata "
            "you asked Veskar to keep; redacting again with \"Preserve document metadata\" turned off removes that "
            "part.");
  EXPECT_NE(detail->find("Details: object 50 /T (page 3); "), std::string::npos);
  // Twenty entries are shown, objects 50 to 69. The remaining 3 are objects 70 and 71 and the
  // metadata hit on object 9. The stop reason closes the list.
  EXPECT_NE(detail->find("object 69 /T (page 3); +3 more; not checked: the matching work limit was reached."),
            std::string::npos);
}

TEST(StringsFinding, UnreadableRemovedTextAndCleanSweep) {
  StringSweep sweep;
  sweep.strings_checked = 12;
  RemovedTextNeedles needles;
  // Strings were checked, none matched and no removed text was unreadable, so there is no finding.
  EXPECT_EQ(strings_check_detail(sweep, needles), std::nullopt);
  // Unreadable removals turn the same empty sweep into a finding, since the 12 strings were
  // compared with the readable part alone.
  needles.glyphs_without_text = 4;
  needles.removals_without_text = 1;
  EXPECT_EQ(strings_check_detail(sweep, needles),
            "Some of the text you redacted could not be read, so Veskar could not check whether it still appears "
            "elsewhere in this file. Remove it in the source document if it may appear in a bookmark, link, page "
            "label or document property. Details: 4 removed character(s) in a font that does not say what they are; "
            "1 drawing(s) removed whole whose text could not be read; 12 strings were checked for the readable part "
            "only.");
  // With no strings in the file there is nowhere for the unread text to survive, so the same
  // unreadable removals no longer raise a finding.
  sweep.strings_checked = 0;
  EXPECT_EQ(strings_check_detail(sweep, needles), std::nullopt);
}

TEST(HiddenContentWarning, SentenceNameAndKind) {
  const EngineWarning w = hidden_content_warning(
      {EngineWarningKind::engine_hidden_content_hidden_layers, "optional-content layer configuration is unparseable"});
  // The check's name in quotes comes from the kind, and the detail is carried over unchanged
  // between the fixed words. The page stays empty because this warning concerns the whole file.
  EXPECT_EQ(w.text,
            "output failed the 'hidden-layers' hidden-content check: optional-content layer configuration is "
            "unparseable — review manually");
  EXPECT_EQ(w.kind, EngineWarningKind::engine_hidden_content_hidden_layers);
  EXPECT_EQ(w.page, std::nullopt);
  EXPECT_EQ(hidden_check_name(EngineWarningKind::engine_hidden_content_labels), "labels");
  EXPECT_EQ(hidden_check_name(EngineWarningKind::engine_hidden_content_redacted_text_in_strings),
            "redacted-text-in-strings");
}

}  // namespace
}  // namespace veskar::testing
