/*
 * Turns the checks of a sealed report into the result a person reads, as sentences and as JSON.
 * view_verdict_of maps the report's overall result to a state, collect_report_findings sorts the
 * evidence into lists of notes, and build_result_view joins state, counts and lists into one view
 * with a summary. apply_decided_by adds the lines on how the decision was made, and
 * check_result_view_json writes the view out. The wording comes from three constant tables keyed
 * by check id or evidence code, whose placeholders are filled through fill_placeholder.
 */
#include "veskar/views/check_result_view.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "veskar/release/audit_v2_engine_warnings.hpp"

namespace veskar {
namespace {

// The tables read as rows, one per line.
// clang-format off
constexpr std::array<CheckPresentation, 15> kCheckPresentation = {{
    {"veskar.check.region-emptiness", "Areas Veskar redacted", ""},
    {"veskar.check.removed-byte-survivor", "Text Veskar removed", ""},
    {"veskar.check.metadata", "Document properties and metadata", ""},
    {"veskar.check.optional-content", "Hidden layers", ""},
    {"veskar.check.embedded-files", "Attached files", ""},
    {"veskar.check.active-content", "Scripts, automatic actions and links", ""},
    {"veskar.check.incremental-revisions", "Earlier versions saved inside the file", ""},
    {"veskar.check.thumbnails", "Page thumbnails", ""},
    {"veskar.check.annotations", "Comments and annotations", ""},
    {"veskar.check.form-values", "Form field values", "Form fields: none in this file"},
    {"veskar.check.page-text-coverage", "Text on every page", ""},
    {"veskar.check.semantic-content", "Accessibility and alternate text", "Accessibility tags and alternate text: none in this file"},
    {"veskar.check.detection-profile", "Detection profile", "Detection profile: none was requested for this file"},
    {"veskar.check.cover-without-removal", "Text still under black or white boxes", ""},
    {"veskar.check.ocr-layer", "Searchable text Veskar recognised on scanned pages", "Searchable text on scanned pages: none in this file"},
}};

// Each row joins up to three checks under one line: the ids padded with empty strings, the number
// of ids in use, the line when all of them passed and the line when none applied. The number must
// match the ids given. Each id of kCheckPresentation stands in exactly one row; an id in two rows
// would be reported twice. view_checked_lines fills {pages} and {all_pages} in the passed line
// only, so an absent line must hold no placeholder.
constexpr std::array<CheckedGroup, kCheckedGroupCount> kCheckedGroups = {{
    {{"veskar.check.cover-without-removal", "", ""}, 1, "No text found under any black or white box ({pages})", "Boxes over text: none in this file"},
    {{"veskar.check.optional-content", "veskar.check.embedded-files", "veskar.check.annotations"}, 3, "No hidden layers, embedded files or comments", "Layers, embedded files and comments: none in this file"},
    {{"veskar.check.incremental-revisions", "", ""}, 1, "Single version: no earlier saves recoverable", "Earlier versions: none in this file"},
    {{"veskar.check.page-text-coverage", "", ""}, 1, "Page text readable on {all_pages} (no scanned pages)", "Page text: none in this file"},
    {{"veskar.check.active-content", "veskar.check.thumbnails", ""}, 2, "No scripts, automatic actions or page thumbnails", "Scripts, actions and thumbnails: none in this file"},
    {{"veskar.check.semantic-content", "", ""}, 1, "No bookmarks, tooltips, labels or alternate text need review", "Bookmarks, tooltips, labels and alternate text: none in this file"},
    {{"veskar.check.metadata", "", ""}, 1, "Document properties and metadata read", "Document properties and metadata: none in this file"},
    {{"veskar.check.form-values", "", ""}, 1, "No form field holds a value that is not shown on a page", "Form fields: none in this file"},
    {{"veskar.check.region-emptiness", "veskar.check.removed-byte-survivor", ""}, 2, "Nothing remains under the areas Veskar redacted, and the removed text was not found", "Removed-text search: only applies to files Veskar redacted"},
    {{"veskar.check.detection-profile", "", ""}, 1, "Veskar's detector found no identifiers it recognises in the page text", "Detection profile: none was requested for this file"},
    {{"veskar.check.ocr-layer", "", ""}, 1, "Searchable text on scanned pages matches the sealed report", "Searchable text on scanned pages: none in this file"},
}};

// The kind decides where a sentence goes in collect_report_findings: Information notes are listed
// whatever the check's status, NoSentence codes give no note, and the other kinds follow the
// status of their check. {on_pages} stands directly after a word because its value brings its own
// leading space or is empty. {count}, {from_pages} and {found_at} are filled only for the codes
// with a branch of their own there, so a new sentence with such a placeholder needs a branch too,
// or the braces reach the reader.
constexpr std::array<EvidencePresentation, kEvidencePresentationCount> kEvidencePresentation = {{
    {"metadata_present", EvidenceKind::Information, "The file has document properties or metadata, such as an author or a title. A check does not remove them."},
    {"metadata_sensitive_text", EvidenceKind::Review, "Document properties, metadata or data a viewer does not show hold sensitive-looking text. Read them before sending."},
    {"hyperlinks_present", EvidenceKind::Information, "The file has links{on_pages}. They were not followed."},
    {"sensitive_text_visible", EvidenceKind::Information, "Sensitive-looking text is visible{on_pages} ({count})."},
    {"glyphs_not_read_back", EvidenceKind::Information, "Some letters{on_pages} are drawn in a font Veskar's text recogniser cannot read (symbols, or a script it has no data for), so what they draw was not compared with the text a reader copies."},
    {"detector_residual_identifier", EvidenceKind::Review, "Veskar's detector still finds possible identifiers in the redacted file{on_pages} ({count}). A person needs to review the file before it is sent."},
    {"prior_revision_present", EvidenceKind::Review, "The file keeps an earlier version of itself, which a recipient can recover."},
    {"unreferenced_object_text_present", EvidenceKind::Review, "The file stores text that nothing in it uses or shows, usually left over from an earlier save, which a recipient can recover."},
    {"stored_text_unshown_appearance", EvidenceKind::Review, "Text is stored where no page shows it: in an appearance its annotation does not show (a check box's ticked look while it is not ticked, or a button's pressed look){on_pages}. A recipient can read it out of the file, so read it before sending."},
    {"stored_text_content_comment", EvidenceKind::Review, "Text is stored where no page shows it: in comments or unrecognised instructions inside page content{on_pages}. A recipient can read it out of the file, so read it before sending."},
    {"stored_text_pattern_cell", EvidenceKind::Review, "Text is stored where no page shows it: in a pattern, outside the part of it that is drawn{on_pages}. A recipient can read it out of the file, so read it before sending."},
    {"stored_text_glyph_procedure", EvidenceKind::Review, "Text is stored where no page shows it: inside the drawing of a Type 3 font's characters{on_pages}. A recipient can read it out of the file, so read it before sending."},
    {"stored_text_xfa_data", EvidenceKind::Review, "Text is stored where no page shows it: in an XFA form's data or template, which the pages do not show{on_pages}. A recipient can read it out of the file, so read it before sending."},
    {"stored_text_image_tail", EvidenceKind::Review, "Text is stored where no page shows it: after the pixels of an image{on_pages}. A recipient can read it out of the file, so read it before sending."},
    {"pictures_nobody_can_see", EvidenceKind::Review, "Pictures nobody can see are in the file{on_pages}: drawn under a cover, fully transparent, too small to make out or drawn by no page. Anyone can extract them, so look at them before sending."},
    {"stored_text_custom_key", EvidenceKind::Review, "Text is stored where no page shows it: under a key of the file's own (a custom entry){on_pages}. A recipient can read it out of the file, so read it before sending."},
    {"stored_text_piece_info", EvidenceKind::Review, "Text is stored where no page shows it: in application data (/PieceInfo){on_pages}. A recipient can read it out of the file, so read it before sending."},
    {"stored_text_thread_title", EvidenceKind::Review, "Text is stored where no page shows it: in an article thread's title or information{on_pages}. A recipient can read it out of the file, so read it before sending."},
    {"stored_text_field_name", EvidenceKind::Review, "Text is stored where no page shows it: in a form field's name{on_pages}. A recipient can read it out of the file, so read it before sending."},
    {"stored_text_annotation_name", EvidenceKind::Review, "Text is stored where no page shows it: in an annotation's name{on_pages}. A recipient can read it out of the file, so read it before sending."},
    {"stored_text_named_destination", EvidenceKind::Review, "Text is stored where no page shows it: in the name of a destination links jump to{on_pages}. A recipient can read it out of the file, so read it before sending."},
    {"stored_text_page_label", EvidenceKind::Review, "Text is stored where no page shows it: in a page label{on_pages}. A recipient can read it out of the file, so read it before sending."},
    {"stored_text_page_xmp", EvidenceKind::Review, "Text is stored where no page shows it: in metadata attached to a page{on_pages}. A recipient can read it out of the file, so read it before sending."},
    {"stored_text_file_bytes", EvidenceKind::Review, "Text is stored where no page shows it: in the file's own bytes outside its objects (the header line, a comment, or text between objects){on_pages}. A recipient can read it out of the file, so read it before sending."},
    {"stored_text_embedded_data", EvidenceKind::Review, "Text is stored where no page shows it: inside a font, colour profile, image or character map the file embeds{on_pages}. A recipient can read it out of the file, so read it before sending."},
    {"stored_text_structure_value", EvidenceKind::Review, "Text is stored where no page shows it: in a name, key or identifier of the file's structure (a font's name or character set, the file's identifier, an output intent's information){on_pages}. A recipient can read it out of the file, so read it before sending."},
    {"stored_text_link_target", EvidenceKind::Review, "Text is stored where no page shows it: in the address a link goes to{on_pages}. A recipient can read it out of the file, so read it before sending."},
    {"comments_present", EvidenceKind::Review, "The file has comments or other markup annotations{on_pages}."},
    {"attachments_present", EvidenceKind::Review, "The file has attached files. Their contents were not checked."},
    {"alternate_text_present", EvidenceKind::Review, "The file has alternate or replacement text for screen readers{on_pages}. It is not shown on the page, so read it before sending."},
    {"labels_present", EvidenceKind::Review, "The file has bookmark titles, form-field tooltips, tag titles or link descriptions{on_pages}. They are not shown on the page, so read them before sending."},
    {"raster_only_page", EvidenceKind::Review, "Page content is an image only{on_pages}, so any text there was not read."},
    {"text_under_light_or_page_cover", EvidenceKind::Review, "Text is still in the file under a white box or a page-sized fill{on_pages}. Look at whether it should be there."},
    {"text_under_translucent_image", EvidenceKind::Review, "Text lies under a masked or partly transparent image{on_pages}. Look at whether it shows."},
    {"text_under_page_image", EvidenceKind::Review, "Text lies under an image that covers much of the page{on_pages}, as a scan's searchable text does. Look at whether it should be there."},
    {"form_xobject_never_drawn", EvidenceKind::Review, "A drawing object in the file is never shown on a page{on_pages}, but a reader can still recover what it holds, text included."},
    {"ocr_text_layer_present", EvidenceKind::Review, "A scanned page carries invisible searchable text{on_pages}. It was not compared with the image, so read it before sending."},
    {"text_colour_unproven", EvidenceKind::Review, "Text is drawn in a colour or by a Type 3 font that Veskar cannot evaluate{on_pages}, so Veskar could not prove a person can see it. Look at whether it should be there."},
    {"text_transparency_unproven", EvidenceKind::Review, "Text is drawn partly transparent, through a soft mask or with a blend mode{on_pages}, so Veskar could not prove a person can see it. Look at whether it should be there."},
    {"text_ground_unproven", EvidenceKind::Review, "Text stands on an image, a shading, a pattern or a colour close to its own{on_pages}, so Veskar could not prove a person can see it. Look at whether it should be there."},
    {"text_under_later_paint", EvidenceKind::Review, "Something drawn after the text lies over it{on_pages}, so Veskar could not prove a person can see it. Look at whether it should be there."},
    {"text_place_unproven", EvidenceKind::Review, "The visible area of the page could not be read{on_pages}, so Veskar could not prove its text lies where a person can see it."},
    {"text_draws_nothing", EvidenceKind::Review, "Text draws nothing a person can see when the page is drawn{on_pages}, but anyone can copy it out. Look at whether it should be there."},
    {"text_draws_solid_blocks", EvidenceKind::Review, "Text is drawn as solid blocks rather than letters{on_pages}, so a person cannot read what anyone can copy out. Look at whether it should be there."},
    {"text_glyphs_stacked", EvidenceKind::Review, "Letters of the text are drawn on top of one another{on_pages}, so a person cannot read what anyone can copy out. Look at whether it should be there."},
    {"text_glyph_claims_more", EvidenceKind::Review, "A letter drawn on the page stands for more text than it shows{on_pages}, so a person cannot read what anyone can copy out. Look at whether it should be there."},
    {"text_draws_other_letters", EvidenceKind::Review, "The page shows other words than anyone can copy out of it{on_pages}: its letters are drawn as other letters than the text they stand for. Look at whether it should be there."},
    {"text_drawing_unchecked", EvidenceKind::Review, "The page could not be drawn to confirm that its text shows{on_pages}, so Veskar could not prove a person can see it. Look at whether it should be there."},
    {"undecodable_cid_glyphs", EvidenceKind::Review, "Some characters could not be decoded to text, so they were not read."},
    {"text_recoverable_under_cover", EvidenceKind::Problem, "Text is still in the file under a painted box{on_pages}. Anyone can copy it out."},
    {"text_hidden_under_image", EvidenceKind::Problem, "Text is still in the file under an image or shading painted over it{on_pages}. Anyone can copy it out."},
    {"text_same_colour_as_background", EvidenceKind::Problem, "Text is drawn in the same colour as its background{on_pages}, such as white on white or black on black. A person cannot see it, but anyone can copy it out."},
    {"text_invisible_render_mode", EvidenceKind::Problem, "Text is drawn invisibly{on_pages}. A person cannot see it, but anyone can copy it out."},
    {"text_clipped_away", EvidenceKind::Problem, "Text is clipped away so that it does not show{on_pages}. Anyone can copy it out."},
    {"text_off_page", EvidenceKind::Problem, "Text is placed outside the visible page{on_pages}. Anyone can copy it out."},
    {"text_below_readable_size", EvidenceKind::Problem, "Text is too small to read{on_pages}. Anyone can copy it out."},
    {"semantic_text_payload_present", EvidenceKind::Problem, "The file has hidden alternate or replacement text{on_pages}."},
    {"redacted_text_in_label", EvidenceKind::Problem, "Text that was redacted is still in a bookmark, label or other text in the file."},
    {"label_text_not_compared", EvidenceKind::Problem, "The file has bookmark titles, form-field tooltips, tag titles or link descriptions that were not compared with the redacted text."},
    {"layer_hidden_by_default", EvidenceKind::Problem, "The file has a layer that is hidden when it opens."},
    {"unplaced_valued_field", EvidenceKind::Problem, "A form field holds a value that is not shown on any page."},
    {"active_content_check_failed", EvidenceKind::Problem, "The file has a script, an automatic action or another action that is not a plain link."},
    {"embedded_files_check_failed", EvidenceKind::Problem, "The file has attached-file structures Veskar could not read or classify."},
    {"annotations_check_failed", EvidenceKind::Problem, "The file has an annotation Veskar could not read, or of a kind it does not review."},
    {"incremental_revisions_check_failed", EvidenceKind::Problem, "Veskar could not prove the file holds a single version of itself."},
    {"thumbnails_check_failed", EvidenceKind::Problem, "The file carries page thumbnails, which can show content that was changed later."},
    {"inspection_disagreement", EvidenceKind::Problem, "Two of Veskar's own inspections disagreed, so this part is not trusted."},
    {"info_or_xmp_present", EvidenceKind::Problem, "Document properties or metadata remain in the file."},
    {"catalog_piece_info_present", EvidenceKind::Problem, "Application data (/PieceInfo) remains in the file."},
    {"signature_identity_field_present", EvidenceKind::Problem, "A signature still names its signer in plain text."},
    {"region_content_remains_or_unverifiable", EvidenceKind::Problem, "Content remains under an area Veskar redacted{on_pages}."},
    {"declared_label_not_found", EvidenceKind::CouldNotCheck, "A replacement label does not match what the report records{on_pages}, so the area under it could not be checked."},
    {"declared_label_ambiguous", EvidenceKind::CouldNotCheck, "A replacement label is drawn more than once{on_pages}, so the area under it could not be checked."},
    {"declared_label_excluded", EvidenceKind::Information, "Some areas Veskar redacted carry a replacement label{on_pages}."},
    {"declared_ocr_layer_consistent", EvidenceKind::Information, "Searchable text Veskar recognised on scanned pages{on_pages} matches the sealed report. It is invisible text Veskar wrote, not text from the original document."},
    {"ocr_layer_rule1_sequence_count", EvidenceKind::CouldNotCheck, "Searchable text on scanned pages{on_pages} is not where the report says it is, so it could not be checked."},
    {"ocr_layer_rule2_grammar", EvidenceKind::CouldNotCheck, "Searchable text on scanned pages{on_pages} is not written the way Veskar writes it, so it could not be checked."},
    {"ocr_layer_rule3_assertion_mismatch", EvidenceKind::CouldNotCheck, "Searchable text on scanned pages{on_pages} names a different recogniser from the report, so it could not be checked."},
    {"ocr_layer_rule4_text_mismatch", EvidenceKind::CouldNotCheck, "Searchable text on scanned pages{on_pages} does not match the text the report records, so it could not be checked."},
    {"ocr_layer_rule5_glyph_placement", EvidenceKind::CouldNotCheck, "Searchable text on scanned pages{on_pages} reaches a redacted area or the page edge, so it could not be checked."},
    {"ocr_layer_rule6_assertion_malformed", EvidenceKind::CouldNotCheck, "The report's description of the text recogniser is malformed, so the searchable text on scanned pages could not be checked."},
    {"ocr_layer_page_unreadable", EvidenceKind::CouldNotCheck, "A page{on_pages} could not be read, so its searchable text could not be checked."},
    {"removed_text_recoverable", EvidenceKind::Problem, "Text you removed{from_pages} can still be found{found_at}."},
    {"removed_text_found_on_page", EvidenceKind::NoSentence, ""},
    {"removed_text_found_off_page", EvidenceKind::NoSentence, ""},
    {"removed_text_location_unknown", EvidenceKind::NoSentence, ""},
    {"removed_text_too_short", EvidenceKind::Review, "Text removed from some areas{on_pages} is only one or two letters, and the same letters still read as a word elsewhere in the file, so Veskar cannot prove it is gone. A person needs to check whether those letters are the removed text before the file is sent."},
    {"removed_text_kept_elsewhere", EvidenceKind::Review, "Text you removed in one place still stands where it was not marked{on_pages}: those copies were kept. A person needs to check they are meant to stay before the file is sent."},
    {"removed_text_in_string_object", EvidenceKind::Problem, "Text that was redacted is still stored elsewhere in the file, outside the page."},
    {"page_content_unreadable", EvidenceKind::CouldNotCheck, "Page content could not be read{on_pages}, so its text was not checked."},
    {"embedded_stream_unreadable", EvidenceKind::CouldNotCheck, "Some content drawn by form objects or annotation appearances could not be read, so its text was not checked."},
    {"attachment_unreadable", EvidenceKind::CouldNotCheck, "An attached file could not be fully read, so it was not checked."},
    {"xmp_stream_unreadable", EvidenceKind::CouldNotCheck, "The file's hidden metadata block could not be fully read, so it was not checked."},
    {"private_data_unreadable", EvidenceKind::CouldNotCheck, "A program's private data in the file could not be fully read, so it was not checked."},
    {"acroform_tree_unscanned", EvidenceKind::CouldNotCheck, "Some form fields are nested too deeply to read, so their values were not checked."},
    {"survivor_scan_failed", EvidenceKind::CouldNotCheck, "Text under boxes could not be checked{on_pages}."},
    {"unverified_type0_codespace", EvidenceKind::CouldNotCheck, "A font's character encoding could not be verified, so some text may not have been read correctly."},
    {"prior_revision_unscanned", EvidenceKind::CouldNotCheck, "An earlier version saved inside the file could not be read."},
    {"unreferenced_object_unreadable", EvidenceKind::CouldNotCheck, "Parts of the file that nothing in it uses could not be read."},
    {"optional_content_config_unreadable", EvidenceKind::CouldNotCheck, "The file's layer settings could not be read."},
    {"object_graph_ambiguous", EvidenceKind::CouldNotCheck, "Parts of the file's structure can be read in more than one way, so hidden content (layers, attachments, comments, actions, thumbnails, form values, alternate text and metadata) could not be checked."},
    {"semantic_text_stream_unreadable", EvidenceKind::CouldNotCheck, "Some alternate text could not be read."},
    {"labels_uninspectable", EvidenceKind::CouldNotCheck, "Some bookmarks, form-field labels, tags or link descriptions could not be read."},
    {"string_sweep_incomplete", EvidenceKind::CouldNotCheck, "Text stored elsewhere in the file could not all be searched for the redacted text."},
    {"label_comparison_incomplete", EvidenceKind::CouldNotCheck, "Labels could not be fully compared with the redacted text."},
    {"applicability_not_established", EvidenceKind::CouldNotCheck, "Veskar could not tell whether part of this check applies to the file."},
    {"no_region_byte_searched", EvidenceKind::CouldNotCheck, "Removed text was not searched for."},
    {"region_not_byte_searched", EvidenceKind::CouldNotCheck, "Removed text was not searched for in some areas{on_pages}."},
    {"detection_profile_coverage_not_recorded", EvidenceKind::CouldNotCheck, "No detection profile coverage is recorded."},
    {"detector_scan_incomplete", EvidenceKind::Review, "Veskar's detector could not read part of the redacted file{on_pages}, so identifiers may remain there. A person needs to review the file before it is sent."},
    {"inspection_completed", EvidenceKind::NoSentence, ""},
}};
// clang-format on

constexpr std::string_view kResultViewRemovedText = "removed_text_recoverable";
// The number of evidence entries with this code, not of pages, becomes {count} in its sentence.
constexpr std::string_view kResultViewDetectorResidual = "detector_residual_identifier";
// Counted on passed checks, where it limits what the pass may claim.
constexpr std::string_view kResultViewRegionNotSearched = "region_not_byte_searched";

// --- The findings of a report's checks, as the strict reader typed them.

// Page numbers are shown counted from 1; the last page index a u64 holds
// stays itself rather than wrapping round to page 0.
uint64_t view_page_number(uint64_t index) { return index == UINT64_MAX ? index : index + 1; }

bool view_has_code(std::span<const Evidence> items, std::string_view code) {
  return std::any_of(items.begin(), items.end(), [&](const Evidence& i) { return i.code == code; });
}

// Either mark means the evidence list was cut short, so a count taken from it is a lower bound and
// a list of places may lack some.
bool view_truncated(std::span<const Evidence> items) {
  return view_has_code(items, kEvidenceTruncatedCode) || view_has_code(items, kEngineEvidenceTruncatedCode);
}

// The set makes the list ascending and free of duplicates. No pages gives nullopt rather than an
// empty list, so that view_write_notes leaves the "pages" key out.
std::optional<std::vector<uint64_t>> view_page_list(const std::set<uint64_t>& pages) {
  if (pages.empty()) return std::nullopt;
  return std::vector<uint64_t>(pages.begin(), pages.end());
}

std::string view_join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// "3 pages", "1 page".
std::string view_count_phrase(uint64_t n, std::string_view one, std::string_view many) {
  // Only 1 takes the singular, so zero reads "0 pages".
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The removed-text note: where the text removed from some pages can still be
// found. It only claims places its evidence names; anything unlocated,
// unfound or cut off makes it say "in the file".
ResultNote view_removed_text_note(std::string_view sentence, std::span<const Evidence> items) {
  // What the evidence says about one removed area. |found| means at least one place was named,
  // |unlocated| that some evidence gave no usable place, and |on_page| that a page was named. An
  // area can have all three set.
  struct RegionFlags {
    bool found = false, unlocated = false, on_page = false;
  };
  // The work takes two passes. The first collects the areas reported as recoverable, the second
  // the places found for those areas, so the order of the evidence entries does not matter. For
  // example, area 0 recoverable from page index 0, found on page index 2 and also off the page,
  // gives "Text you removed from page 1 can still be found on page 3 and elsewhere in the file
  // (not on a page)."
  std::set<uint64_t> from_pages;
  std::map<uint64_t, RegionFlags> regions;
  bool partial = false;
  for (const Evidence& i : items) {
    if (i.code != kResultViewRemovedText) continue;
    if (i.page) from_pages.insert(view_page_number(*i.page));
    if (i.region_index) {
      regions.emplace(*i.region_index, RegionFlags{});
    } else {
      // Without an area index no place entry can be matched to this one, so the note must not
      // claim that its list of places is complete.
      partial = true;
    }
  }
  std::set<uint64_t> on_pages;
  bool off_page = false;
  for (const Evidence& i : items) {
    if (!i.region_index) continue;
    auto it = regions.find(*i.region_index);
    // Places of an area that was not reported as recoverable are left out of the sentence.
    if (it == regions.end()) continue;
    RegionFlags& flags = it->second;
    // An on-page entry that names no page fails this test and reaches the prefix test below, which
    // marks the area as unlocated. The exact codes must therefore be tested before the prefix.
    if (i.code == "removed_text_found_on_page" && i.page) {
      on_pages.insert(view_page_number(*i.page));
      flags.found = true;
      flags.on_page = true;
    } else if (i.code == "removed_text_found_off_page") {
      flags.found = true;
      off_page = true;
    } else if (i.code.starts_with("removed_text_found_") || i.code == "removed_text_location_unknown") {
      flags.unlocated = true;
    }
  }
  if (view_truncated(items)) partial = true;
  for (const auto& [region, flags] : regions) {
    // One area without a known place is enough to weaken the whole sentence, since the places are
    // merged across areas and the reader could not tell which area lacks one.
    if (flags.unlocated || !flags.found) partial = true;
  }

  const std::vector<uint64_t> from(from_pages.begin(), from_pages.end());
  const std::vector<uint64_t> on(on_pages.begin(), on_pages.end());
  std::string from_phrase;
  // describe_page_list gives nothing for an empty list, so no bare " from " is left in the
  // sentence.
  if (auto list = describe_page_list(from)) from_phrase = " from " + *list;
  std::vector<std::string> parts;
  if (auto list = describe_page_list(on)) parts.push_back("on " + *list);
  // The off-page wording depends on |partial|, so this must run after the flag has its last value.
  // In a partial note the phrase follows "in the file, including", where "elsewhere in the file"
  // would say the same thing twice.
  if (off_page) parts.push_back(partial ? "outside the pages" : "elsewhere in the file (not on a page)");
  std::string found_at;
  if (partial) {
    // With the places of the example above and a truncated list, this gives " in the file,
    // including on page 3 and outside the pages".
    found_at = parts.empty() ? " in the file" : " in the file, including " + view_join(parts, " and ");
  } else if (!parts.empty()) {
    found_at = " " + view_join(parts, " and ");
  }

  ResultNote note;
  note.text = fill_placeholder(fill_placeholder(sentence, "{from_pages}", from_phrase), "{found_at}", found_at);
  // The note carries the pages where the text can still be found, not those it was removed from;
  // the latter appear in the sentence alone.
  if (!on.empty()) note.pages = on;
  std::vector<uint64_t> shown_regions;
  for (const auto& [region, flags] : regions) {
    // Areas found only off the page are left out, as there is no place on a page to show for them.
    if (flags.on_page) shown_regions.push_back(region);
  }
  if (!shown_regions.empty()) note.regions = std::move(shown_regions);
  return note;
}

// Keeps the first of equal notes and the order in which they arrived. The search is linear, which
// suits the short lists it serves.
void view_add_once(std::vector<ResultNote>& list, ResultNote note) {
  if (std::find(list.begin(), list.end(), note) == list.end()) list.push_back(std::move(note));
}

// The two outcomes that lead to a line under "checked" or "not applicable". A check with any other
// status gets no entry, and view_recorded then answers nullopt for it.
enum class ResultViewRecorded { Passed, NotApplicable };

std::string_view view_title(std::string_view id) {
  const CheckPresentation* row = find_check_presentation(id);
  return row != nullptr ? row->title : kUnknownCheckTitle;
}

// The line of one check shown on its own: its title when it passed, its
// absent line when it did not apply.
void view_single_check_line(std::string_view id, std::optional<ResultViewRecorded> status, ReportFindings& findings) {
  // No recorded outcome means the check ended in a finding, an operator decision or a technical
  // failure. collect_report_findings has already reported it in another list, so a line here would
  // repeat it.
  if (!status) return;
  const CheckPresentation* row = find_check_presentation(id);
  const std::string_view title = row != nullptr ? row->title : kUnknownCheckTitle;
  if (*status == ResultViewRecorded::Passed) {
    findings.checked.push_back({.text = std::string(title)});
  } else if (row != nullptr && !row->absent_line.empty()) {
    findings.not_applicable.push_back({.text = std::string(row->absent_line)});
  } else {
    // Used for checks with no absent line of their own and for unknown ids. The check titled
    // "Hidden layers" gives "Hidden layers: none in this file".
    findings.not_applicable.push_back({.text = std::string(title) + ": none in this file"});
  }
}

// If a report holds the same check id twice, the first recorded outcome is the one returned.
std::optional<ResultViewRecorded> view_recorded(const std::vector<std::pair<std::string, ResultViewRecorded>>& recorded,
                                                std::string_view id) {
  for (const auto& [rid, status] : recorded) {
    if (rid == id) return status;
  }
  return std::nullopt;
}

void view_checked_lines(std::span<const Check> checks, uint64_t page_count,
                        const std::vector<std::pair<std::string, ResultViewRecorded>>& recorded,
                        ReportFindings& findings) {
  // unread_pages is counted from the evidence and could exceed page_count, and the unsigned
  // subtraction would then wrap to a huge number; the test makes it 0 instead. With 5 pages of
  // which 2 were unread, the lines speak of 3. The caller must have set unread_pages, and filled
  // |unsearched|, before this call.
  const uint64_t n_read = page_count > findings.unread_pages ? page_count - findings.unread_pages : 0;
  for (const CheckedGroup& group : kCheckedGroups) {
    const std::vector<std::string_view> present = find_check_by_id(group.check_ids(), checks);
    // A group none of whose checks are in the report gets no line at all, so the view makes no
    // statement about a check that was not recorded.
    if (present.empty()) continue;
    std::vector<std::optional<ResultViewRecorded>> states;
    // |states| runs parallel to |present|; the loop over single checks below relies on the shared
    // index.
    for (std::string_view id : present) states.push_back(view_recorded(recorded, id));
    // An empty optional equals neither outcome, so a single check that failed or needs review
    // makes both tests false and sends the group to the line-by-line case. A group's passed line
    // thus needs a pass from each of its checks that the report holds.
    auto all = [&](ResultViewRecorded s) {
      return std::all_of(states.begin(), states.end(), [&](const auto& st) { return st == s; });
    };
    if (all(ResultViewRecorded::Passed)) {
      std::string line = fill_placeholder(group.passed_line, "{pages}", view_count_phrase(n_read, "page", "pages"));
      // Replacing {pages} first does not touch {all_pages}, because the search includes the
      // opening brace. With 4 pages read the text becomes "all 4 pages".
      line = fill_placeholder(line, "{all_pages}",
                              n_read == 1 ? std::string("the only page") : "all " + std::to_string(n_read) + " pages");
      // An area whose removed text could not be searched for was not looked
      // for, so "not found" holds only where the search ran.
      if (!findings.unsearched.empty() &&
          std::find(present.begin(), present.end(), kRemovedByteSurvivorCheck) != present.end()) {
        // The suffix goes on the whole line of the group, so it also follows when the removed-text
        // check is the only one of the group in the report.
        line += " where it could be searched";
      }
      findings.checked.push_back({.text = std::move(line)});
    } else if (all(ResultViewRecorded::NotApplicable)) {
      findings.not_applicable.push_back({.text = std::string(group.absent_line)});
    } else {
      // The checks of the group ended differently, so each speaks for itself. If active content
      // passed and thumbnails did not apply, "Scripts, automatic actions and links" goes under
      // checked and "Page thumbnails: none in this file" under not applicable.
      for (size_t i = 0; i < present.size(); ++i) view_single_check_line(present[i], states[i], findings);
    }
  }
  // Checks whose id stands in no group, such as an id this table does not know, would otherwise
  // pass without a trace. Each gets a single line after the grouped ones.
  for (const auto& [id, status] : recorded) {
    // A plain reference: older clang cannot capture a structured binding.
    const auto& check_id = id;
    const bool grouped = std::any_of(kCheckedGroups.begin(), kCheckedGroups.end(), [&](const CheckedGroup& g) {
      const auto ids = g.check_ids();
      return std::find(ids.begin(), ids.end(), check_id) != ids.end();
    });
    if (!grouped) view_single_check_line(id, status, findings);
  }
}

// The list itself is written even when empty, as [], while "pages" and "regions" appear on a note
// only if they are set. A reader of the JSON can count on the list but has to test for the two
// keys.
void view_write_notes(OrderedJson& object, std::string_view key, const std::vector<ResultNote>& notes) {
  OrderedJson list = OrderedJson::array();
  for (const ResultNote& note : notes) {
    OrderedJson n = OrderedJson::object();
    n["text"] = note.text;
    if (note.pages) n["pages"] = *note.pages;
    if (note.regions) n["regions"] = *note.regions;
    list.push_back(std::move(n));
  }
  object[std::string(key)] = std::move(list);
}

}  // namespace

const std::array<CheckPresentation, 15>& check_presentation_table() { return kCheckPresentation; }
const std::array<CheckedGroup, kCheckedGroupCount>& checked_group_table() { return kCheckedGroups; }
const std::array<EvidencePresentation, kEvidencePresentationCount>& evidence_presentation_table() {
  return kEvidencePresentation;
}

// Returns a pointer into the constant table, valid for the whole run and not owned by the caller,
// or nullptr for an unknown id. The match is exact, so letter case counts.
const CheckPresentation* find_check_presentation(std::string_view check_id) {
  for (const CheckPresentation& row : kCheckPresentation) {
    if (row.id == check_id) return &row;
  }
  return nullptr;
}

// Exact match on the code. Truncation marks and engine warnings can have no row here, so callers
// must be ready for nullptr.
const EvidencePresentation* find_evidence_presentation(std::string_view code) {
  for (const EvidencePresentation& row : kEvidencePresentation) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// Lets a code through only if it is a truncation mark, has a row in kEvidencePresentation or
// belongs to an engine warning. Any other string is replaced by one fixed code, so text a report
// carries in place of a known code does not reach the view.
std::string_view presentable_evidence_code(std::string_view code) {
  if (code == kEvidenceTruncatedCode || code == kEngineEvidenceTruncatedCode) return code;
  if (find_evidence_presentation(code) != nullptr) return code;
  // The cast walks the kinds by number, which needs them to run from 0 to kEngineWarningKindCount
  // - 1 without gaps.
  for (size_t k = 0; k < kEngineWarningKindCount; ++k) {
    if (engine_warning_code(static_cast<EngineWarningKind>(k)) == code) return code;
  }
  return kUnrecognizedEvidenceCode;
}

// The state is used as an index, so kCheckStateNames must keep the order of the enumerators in
// CheckState.
std::string_view check_state_name(CheckState state) { return kCheckStateNames[static_cast<size_t>(state)]; }

// Several overall results share a state. Review required and unsafe both become NeedsReview, and
// only the second value, |blocking|, tells them apart, so a caller has to pass on both. A pass
// with operator decisions counts as SafeToSend, like a plain pass.
ViewVerdict view_verdict_of(Overall overall) {
  switch (overall) {
    case Overall::Pass:
    case Overall::PassWithOperatorDecisions:
      return {CheckState::SafeToSend, false};
    case Overall::ReviewRequired:
      return {CheckState::NeedsReview, false};
    case Overall::Unsafe:
      return {CheckState::NeedsReview, true};
    case Overall::TechnicalFail:
      return {CheckState::CannotVerify, false};
  }
  // Reached only by a value outside the listed enumerators; it gets the state that promises
  // nothing. Without a default label in the switch, compilers can warn when a new enumerator is
  // not handled.
  return {CheckState::CannotVerify, false};
}

// Gives a view its state, summary and file facts. The fixed limitation notes go into not_checked
// here, so every view made through this function carries them, and a caller that adds notes must
// extend that list rather than overwrite it.
CheckResultView new_check_result_view(const FileFacts& facts, CheckState state, bool blocking, std::string summary) {
  CheckResultView view;
  view.state = state;
  view.blocking = blocking;
  view.summary = std::move(summary);
  for (std::string_view limitation : kLimitationNotes) view.not_checked.push_back({.text = std::string(limitation)});
  view.checked_at = facts.checked_at;
  view.veskar_version = facts.version;
  view.sha256 = facts.sha256;
  view.size_bytes = facts.size_bytes;
  return view;
}

// For each check the evidence is grouped by code, each group is turned into at most one note, and
// the check's status then picks the list that receives the notes. Notes of kind Information skip
// that last step and are listed directly. The lines on passed and inapplicable checks come last,
// since they depend on totals over all checks.
ReportFindings collect_report_findings(std::span<const Check> checks, uint64_t page_count) {
  ReportFindings findings;
  std::vector<std::pair<std::string, ResultViewRecorded>> recorded;
  // Shared by all checks, so a page that two checks could not read counts once. It holds indices
  // as recorded, and only its size is used.
  std::set<uint64_t> unread;
  for (const Check& check : checks) {
    ++findings.total_checks;
    const std::string& id = check.id;
    const std::string_view title = view_title(id);
    const std::span<const Evidence> items = check.evidence;

    // Groups by code, in order of first appearance, with their pages.
    std::vector<std::pair<std::string, std::set<uint64_t>>> groups;
    // A code keeps the place of its first entry, which fixes the order of the notes, and its pages
    // are merged. Three entries of one code on page indices 4, 1 and 4 become one group with pages
    // 2 and 5.
    for (const Evidence& i : items) {
      auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& p) { return p.first == i.code; });
      if (g == groups.end()) {
        groups.emplace_back(i.code, std::set<uint64_t>{});
        g = std::prev(groups.end());
      }
      if (i.page) {
        g->second.insert(view_page_number(*i.page));
        // Only these two codes mark a page as unread; they feed the "could not be read" part of
        // the summary and the page counts in the checked lines.
        if (i.code == "survivor_scan_failed" || i.code == "page_content_unreadable") unread.insert(*i.page);
      }
    }
    // Tells whether at least one code of this check has a sentence that says what was found. It
    // decides below what happens to codes without a row: beside such a sentence they are dropped,
    // otherwise they fall back to the check's title.
    const bool reportable = std::any_of(groups.begin(), groups.end(), [](const auto& g) {
      const EvidencePresentation* row = find_evidence_presentation(g.first);
      return row != nullptr && (row->kind == EvidenceKind::Problem || row->kind == EvidenceKind::Review ||
                                row->kind == EvidenceKind::CouldNotCheck);
    });

    // The notes of this check alone, held back until its status has chosen a list.
    std::vector<ResultNote> own;
    for (const auto& [code, page_set] : groups) {
      const std::optional<std::vector<uint64_t>> pages = view_page_list(page_set);
      const EvidencePresentation* row = find_evidence_presentation(code);
      // Gives no note here although its row is of kind Information, so the test must stand before
      // that branch. Its {count} placeholder would not be filled there.
      if (code == "sensitive_text_visible") continue;
      if (row != nullptr && row->kind == EvidenceKind::Information) {
        // Goes straight to the shared list, so the note also shows for a check that passed, for
        // which the notes in |own| are dropped.
        findings.information.push_back(note_with_pages(row->sentence, pages));
      } else if (row != nullptr && row->kind == EvidenceKind::NoSentence) {
        continue;
      } else if (code == kResultViewDetectorResidual) {
        // Counts the entries rather than the merged pages: two values on one page are "2 values".
        // This branch and the next read row->sentence without testing |row|, so both codes must
        // keep their rows in kEvidencePresentation.
        const auto n = static_cast<uint64_t>(std::count_if(
            items.begin(), items.end(), [](const Evidence& i) { return i.code == kResultViewDetectorResidual; }));
        std::string count = view_count_phrase(n, "value", "values");
        // A cut-off list proves only a minimum, so 50 listed entries read "at least 50 values".
        if (view_truncated(items)) count = "at least " + count;
        ResultNote note = note_with_pages(row->sentence, pages);
        note.text = fill_placeholder(note.text, "{count}", count);
        own.push_back(std::move(note));
      } else if (code == kResultViewRemovedText) {
        // Takes all evidence of the check, not just this group, because the places where the text
        // was found are recorded under other codes.
        own.push_back(view_removed_text_note(row->sentence, items));
      } else if (code == kEvidenceTruncatedCode) {
        own.push_back(ResultNote{.text = "More items of this kind were found than are listed here.", .pages = pages});
      } else if (row != nullptr) {
        own.push_back(note_with_pages(row->sentence, pages));
      } else if (!reportable) {
        // No sentence exists for this code or for any other of the check, so the title at least
        // names the check, with the pages the code was recorded on.
        own.push_back(ResultNote{.text = std::string(title), .pages = pages});
      }
    }

    // Stays null for a check that passed, did not apply or was acknowledged. The notes in |own|
    // are then discarded, and such a check shows only through its information notes and the line
    // its own branch adds.
    std::vector<ResultNote>* target = nullptr;
    if (check.status == CheckStatus::Pass) {
      recorded.emplace_back(id, ResultViewRecorded::Passed);
      const auto n = static_cast<uint64_t>(std::count_if(
          items.begin(), items.end(), [](const Evidence& i) { return i.code == kResultViewRegionNotSearched; }));
      // The check passed, yet some areas were not searched. The note added here also makes
      // view_checked_lines append "where it could be searched" to the line of the removed-text
      // check.
      if (n > 0) {
        // Two causes leave an area unsearched: too few characters to search
        // for, or glyphs whose font gives them no text to search for.
        findings.unsearched.push_back(
            {.text = std::to_string(n) +
                     " redacted area(s) held removed text that could not be searched for in the file (fewer than 3 "
                     "characters, or drawn without readable text)."});
      }
    } else if (check.status == CheckStatus::NotApplicable) {
      ++findings.not_applicable_checks;
      recorded.emplace_back(id, ResultViewRecorded::NotApplicable);
    } else if (check.status == CheckStatus::Acknowledged) {
      findings.decisions.push_back({.text = std::string(title) + ": a decision was recorded by the operator"});
    } else if (check.status == CheckStatus::Unsafe) {
      ++findings.unsafe_checks;
      target = &findings.problems;
    } else if (check.status == CheckStatus::ReviewRequired) {
      target = &findings.review;
    } else {  // technical_fail
      ++findings.incomplete_checks;
      target = &findings.reasons;
    }
    if (target != nullptr) {
      // A failed check with no evidence, or with information codes only, would otherwise leave no
      // line in its list, and the reader could not see which check it was.
      if (own.empty()) own.push_back({.text = std::string(title)});
      // Two checks can yield the same note, for instance when both report the same page as
      // unreadable; it is listed once. Since the summary counts the notes in |review|, this also
      // keeps that number down.
      for (ResultNote& note : own) view_add_once(*target, std::move(note));
    }
  }
  // Must come before view_checked_lines, which subtracts this number from the page count.
  findings.unread_pages = unread.size();
  view_checked_lines(checks, page_count, recorded, findings);
  return findings;
}

// Writes the summary for the state and copies the findings into the view. |state|, |blocking| and
// |pages_read| are taken as given and not checked against the findings, so the caller must pass
// values that come from the same report.
CheckResultView build_result_view(const FileFacts& facts, CheckState state, bool blocking, uint64_t page_count,
                                  uint64_t pages_read, const ReportFindings& findings) {
  const std::string read_phrase = view_count_phrase(pages_read, "page", "pages");
  const std::string total_phrase = view_count_phrase(page_count, "page", "pages");
  // Built for every state but used only where unread_pages is above zero. Its leading space lets
  // it follow a finished sentence: 2 unread pages of 5 give " 2 of 5 pages could not be read."
  const std::string unread_part = fill_placeholder(
      fill_placeholder(" {count} of {pages} could not be read.", "{count}", std::to_string(findings.unread_pages)),
      "{pages}", total_phrase);
  std::string summary;
  switch (state) {
    case CheckState::SafeToSend:
      summary = fill_placeholder("Every mandatory check that applies to this file passed. {pages} checked.", "{pages}",
                                 read_phrase);
      // The "(below)" refers to the lines for inapplicable checks, which reach the view through
      // not_checked. The count is of checks, so it can be higher than the number of those lines,
      // as grouped checks share one.
      if (findings.not_applicable_checks > 0) {
        summary +=
            fill_placeholder(fill_placeholder(" {count} of the {total} checks did not apply to this file (below).",
                                              "{count}", std::to_string(findings.not_applicable_checks)),
                             "{total}", std::to_string(findings.total_checks));
      }
      break;
    case CheckState::NeedsReview:
      if (blocking) {
        // Zero also reads as "1 check", because |blocking| comes from the caller and not from this
        // count.
        const std::string checks =
            findings.unsafe_checks < 2 ? std::string("1 check") : std::to_string(findings.unsafe_checks) + " checks";
        summary = fill_placeholder(
            fill_placeholder(
                "This file should not be sent. {checks} found content a reader can recover. {pages} checked.",
                "{checks}", checks),
            "{pages}", read_phrase);
        if (findings.unread_pages > 0) summary += unread_part;
      } else {
        // Counts notes, not checks: one check with two review codes adds two items. Number and
        // pronoun are filled in together, so 3 notes give "3 items need a person to look at them"
        // and a single one "1 item needs a person to look at it".
        const size_t n = findings.review.size();
        summary =
            "No problems found, but {items} a person to look at {them} before this file is sent. {pages} checked.";
        summary = fill_placeholder(summary, "{items}",
                                   n >= 2 ? std::to_string(n) + " items need" : std::string("1 item needs"));
        summary = fill_placeholder(summary, "{them}", n >= 2 ? "them" : "it");
        summary = fill_placeholder(summary, "{pages}", read_phrase);
      }
      break;
    case CheckState::CannotVerify:
      // Unread pages explain the missing result better than a count of checks, so they take
      // precedence. The count of incomplete checks appears only when no page was recorded as
      // unread.
      if (findings.unread_pages > 0) {
        summary = "Veskar could not read enough of this file to give a result." + unread_part;
      } else {
        summary = "Veskar could not complete every check, so it cannot say whether this file is safe to send.";
        if (findings.incomplete_checks > 0) {
          summary += fill_placeholder(fill_placeholder(" {count} of the {total} checks could not be completed.",
                                                       "{count}", std::to_string(findings.incomplete_checks)),
                                      "{total}", std::to_string(findings.total_checks));
        }
      }
      break;
  }

  CheckResultView view = new_check_result_view(facts, state, blocking, std::move(summary));
  view.pages_total = page_count;
  view.pages_read = pages_read;
  view.checked = findings.checked;
  view.problems = findings.problems;
  view.review = findings.review;
  view.information = findings.information;
  view.decisions = findings.decisions;
  view.reasons = findings.reasons;
  // The order shown to the reader is: areas that could not be searched, checks that did not apply,
  // checks that could not be completed, and last the limitation notes new_check_result_view put
  // into the view.
  std::vector<ResultNote> not_checked = findings.unsearched;
  not_checked.insert(not_checked.end(), findings.not_applicable.begin(), findings.not_applicable.end());
  // When the state is CannotVerify, the reasons explain the result itself and stand in
  // view.reasons alone. In the other states the incomplete checks are also listed among what was
  // not checked.
  if (state != CheckState::CannotVerify) {
    not_checked.insert(not_checked.end(), findings.reasons.begin(), findings.reasons.end());
  }
  // The limitation notes are moved out of the view before the joined list takes their place;
  // assigning first would lose them.
  append_result_notes(not_checked, std::move(view.not_checked));
  view.not_checked = std::move(not_checked);
  return view;
}

// Clears the old lines first, so a second call replaces them instead of adding to them. An empty
// |channel| and DecisionChannel::None differ: the first means that the report does not record a
// channel and is said so in a line, the second gives no line at all.
void apply_decided_by(CheckResultView& view, std::optional<DecisionChannel> channel) {
  view.decision_channel = channel;
  view.decided_by.clear();
  std::string_view line;
  if (!channel) {
    line = "Decided by: not recorded. This report was made before Veskar recorded it.";
  } else {
    switch (*channel) {
      case DecisionChannel::None:
        // Leaves before any line is added, so decided_by stays empty and the JSON has no
        // "decidedBy" key. The channel itself was stored above and is still written.
        return;
      case DecisionChannel::HumanDesktop:
        line = "Decided by: a person, in the Veskar app.";
        break;
      case DecisionChannel::McpAgent:
        line = "Decided by: an AI agent, through Veskar's MCP tools, not in the Veskar app.";
        break;
      case DecisionChannel::Cli:
        line = "Decided by: not recorded. The Veskar engine was run directly from the command line.";
        break;
    }
  }
  view.decided_by.push_back({.text = std::string(line)});
  // Follows whichever line was chosen, so that the recorded channel is not read as proof of a
  // person's identity.
  view.decided_by.push_back(
      {.text = "This is what the sealed report records. It does not prove who made the decision."});
}

// Replaces every occurrence, and returns the text unchanged if there is none. The search goes on
// after the inserted value, so a placeholder inside a value is not expanded by the same call. In
// "{pages} checked." with the value "3 pages", the match is at 0, |from| becomes 7 and the rest "
// checked." is appended.
std::string fill_placeholder(std::string_view text, std::string_view placeholder, std::string_view value) {
  // An empty placeholder matches at every position without moving |from| forward, so the loop
  // below would not end.
  if (placeholder.empty()) return std::string(text);
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder, from)) {
    out += text.substr(from, at - from);
    out += value;
    from = at + placeholder.size();
  }
  out += text.substr(from);
  return out;
}

// Expects page numbers counted from 1, in the order they are to be shown. One page gives "page 4",
// two give "pages 1 and 4", three "pages 1, 4 and 7". An empty list gives nullopt, which lets
// callers drop the words around it.
std::optional<std::string> describe_page_list(std::span<const uint64_t> pages) {
  if (pages.empty()) return std::nullopt;
  if (pages.size() == 1) return "page " + std::to_string(pages[0]);
  // Ten pages are still listed one by one; from eleven on only the number is given, such as "12
  // pages".
  if (pages.size() > 10) return std::to_string(pages.size()) + " pages";
  std::vector<std::string> head;
  // Stops before the last page, which is joined with "and" below. At least two pages are left at
  // this point, so |head| is not empty.
  for (size_t i = 0; i + 1 < pages.size(); ++i) head.push_back(std::to_string(pages[i]));
  return "pages " + view_join(head, ", ") + " and " + std::to_string(pages.back());
}

// With pages 2 and 5, "The file has links{on_pages}." becomes "The file has links on pages 2 and
// 5."; without pages the placeholder vanishes and the sentence still reads well. The full list
// stays in the note even where the text gives only the number of pages.
ResultNote note_with_pages(std::string_view text, const std::optional<std::vector<uint64_t>>& pages) {
  std::string on;
  if (pages) {
    if (auto list = describe_page_list(*pages)) on = " on " + *list;
  }
  return ResultNote{.text = fill_placeholder(text, "{on_pages}", on), .pages = pages};
}

// Takes page indices counted from 0, in any order and with repeats; the set sorts them and drops
// duplicates. Indices 4, 0, 1, 2 and 1 give "Pages 1–3, 5" when capitalised. Whether the word is
// singular depends on the distinct pages, so a repeated index still reads "page 1". An empty input
// gives the plural word with no numbers after it.
std::string describe_page_runs(std::span<const uint64_t> indices, bool capitalised) {
  std::set<uint64_t> numbers;
  for (uint64_t i : indices) numbers.insert(view_page_number(i));
  std::string_view word = numbers.size() == 1 ? (capitalised ? "Page" : "page") : (capitalised ? "Pages" : "pages");
  std::vector<std::string> runs;
  for (auto it = numbers.begin(); it != numbers.end();) {
    const uint64_t first = *it;
    uint64_t last = first;
    // Extends the run while the next number follows directly. |it| ends on the first number after
    // the run, which starts the next one, so the outer loop must not advance it again.
    for (++it; it != numbers.end() && *it == last + 1; ++it) last = *it;
    runs.push_back(first == last ? std::to_string(first) : std::to_string(first) + "\u2013" + std::to_string(last));
  }
  return std::string(word) + " " + view_join(runs, ", ");
}

// The result follows the order of |ids|, not of the report, and names an id once even if the
// report holds that check twice. The returned views point to the characters behind |ids|, which
// must therefore outlive them.
std::vector<std::string_view> find_check_by_id(std::span<const std::string_view> ids, std::span<const Check> checks) {
  std::vector<std::string_view> found;
  for (std::string_view id : ids) {
    const bool present = std::any_of(checks.begin(), checks.end(), [&](const Check& check) { return check.id == id; });
    if (present) found.push_back(id);
  }
  return found;
}

// Moving from the elements leaves them in |more| with unspecified content, so it is cleared.
// |more| must be another vector than |notes|, since a vector cannot insert a range of its own
// elements.
void append_result_notes(std::vector<ResultNote>& notes, std::vector<ResultNote>&& more) {
  notes.insert(notes.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  more.clear();
}

// The keys are added in a fixed order. The main lists are present even when empty, whereas
// decisionChannel, decidedBy, detectionProfile and ocrLayer are left out if they have nothing to
// say, so a reader must accept their absence. build_result_view does not set can_write, producer,
// detection_profile or ocr_layer; they keep their defaults unless the view is changed before it is
// written.
OrderedJson check_result_view_json(const CheckResultView& view) {
  OrderedJson o = OrderedJson::object();
  o["state"] = check_state_name(view.state);
  o["blocking"] = view.blocking;
  o["summary"] = view.summary;
  o["pagesTotal"] = view.pages_total;
  o["pagesRead"] = view.pages_read;
  view_write_notes(o, "checked", view.checked);
  view_write_notes(o, "notChecked", view.not_checked);
  view_write_notes(o, "problems", view.problems);
  view_write_notes(o, "review", view.review);
  view_write_notes(o, "information", view.information);
  view_write_notes(o, "decisions", view.decisions);
  view_write_notes(o, "reasons", view.reasons);
  o["checkedAt"] = view.checked_at;
  o["veskarVersion"] = view.veskar_version;
  o["sha256"] = view.sha256;
  o["canWrite"] = view.can_write;
  o["sizeBytes"] = view.size_bytes;
  o["producer"] = json_or_null(view.producer);
  if (view.decision_channel) o["decisionChannel"] = enum_name(kDecisionChannelNames, *view.decision_channel);
  if (!view.decided_by.empty()) view_write_notes(o, "decidedBy", view.decided_by);
  if (!view.detection_profile.empty()) view_write_notes(o, "detectionProfile", view.detection_profile);
  if (!view.ocr_layer.empty()) view_write_notes(o, "ocrLayer", view.ocr_layer);
  return o;
}

std::string write_check_result_view(const CheckResultView& view) {
  return write_json_compact_ordered(check_result_view_json(view));
}

// The key is always written, with null when there is no view, so a reader can tell "no view" from
// an object that never went through this function.
void write_audit_v2_view_field(OrderedJson& object, const std::optional<CheckResultView>& view) {
  object["audit_v2_view"] = view ? check_result_view_json(*view) : OrderedJson(nullptr);
}

}  // namespace veskar
