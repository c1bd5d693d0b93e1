/*
 * Turns the results of two output checks into the finding text a user reads, or into no value when
 * there is nothing to report. Each check function first picks its sentences from counts and from
 * whether the check was complete, then gathers a capped list of locations, and mostly hands both
 * to with_details to form one string. Labels left in the file are a finding even when none holds
 * redacted text, whereas the string sweep needs a hit, an early stop or removed text that could
 * not be read. The functions share only constants, so they can be called in any order.
 */
#include "engine/output_check_text.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/engine/engine.hpp"

namespace veskar {
namespace {

// Locations listed in a finding's details; the rest are counted.
constexpr size_t kListedPlaces = 20;

constexpr std::string_view kMetadataOption = "\"Preserve document metadata\"";

struct LabelNoun {
  std::string_view one;
  std::string_view several;
};

// Indexed by the numeric value of LabelKind in noun_of, so the entries must stay in the enum's
// order. A new kind needs an entry here and one in kLabelKinds, or its lookup runs past the end or
// its hits go unreported.
constexpr std::array<LabelNoun, 5> kLabelNouns = {{
    {"bookmark title", "bookmark titles"},
    {"form tooltip", "form tooltips"},
    {"form export name", "form export names"},
    {"tag title", "tag titles"},
    {"annotation description", "annotation descriptions"},
}};

// Fixes the order in which kinds appear in both the summary sentence and the details, whatever
// order the sources arrive in.
constexpr std::array<LabelKind, 5> kLabelKinds = {LabelKind::bookmark_title, LabelKind::form_tooltip,
                                                  LabelKind::form_export_name, LabelKind::tag_title,
                                                  LabelKind::annotation_description};

const LabelNoun& noun_of(LabelKind kind) { return kLabelNouns[static_cast<size_t>(kind)]; }

// The separator goes before every part but the first, so one part comes back unchanged and an
// empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// with_details joins the sentences and the details into one finding.
std::string with_details(const std::vector<std::string>& sentences, const std::vector<std::string>& details) {
  // Callers supply the full stops of the sentences, but details must come without one because it
  // is added here. An empty details list would read "Details: .", so callers need at least one
  // entry.
  return join(sentences, " ") + " Details: " + join(details, "; ") + ".";
}

std::string places(uint64_t n) { return std::to_string(n) + (n == 1 ? " place" : " places"); }

}  // namespace

// Gives no value for zero, which lets the caller leave the kind out of its list instead of
// printing "0 form tooltips". One bookmark source gives "1 bookmark title", three give "3 bookmark
// titles".
std::optional<std::string> count_label_hits(std::span<const LabelSource> sources, LabelKind kind) {
  uint64_t n = 0;
  for (const LabelSource& s : sources) n += s.kind == kind ? 1 : 0;
  if (n == 0) return std::nullopt;
  return std::to_string(n) + " " + std::string(n == 1 ? noun_of(kind).one : noun_of(kind).several);
}

// A source with object 12, page 3 and no text gives "object 12 (page 3) [not readable as text]".
// The page is printed as stored, with no offset added.
std::string label_hit_location(const LabelSource& source) {
  std::string out = source.location.object ? "object " + std::to_string(source.location.object->number)
                                           : std::string("a direct entry");
  if (source.page) out += " (page " + std::to_string(*source.page) + ")";
  if (!source.text) out += " [not readable as text]";
  return out;
}

// Here matched counts the sources known to contain redacted text. With inconclusive set it is only
// a lower bound, which is why the wording changes to "At least" or to "could not tell".
std::optional<std::string> labels_check_detail(std::span<const LabelSource> sources,
                                               std::span<const std::string> unreadable, uint64_t matched,
                                               bool inconclusive) {
  // Only both lists being empty counts as a pass; a place that could not be inspected is enough
  // for a finding even with no label found.
  if (sources.empty() && unreadable.empty()) return std::nullopt;
  std::vector<std::string> hits;
  for (LabelKind kind : kLabelKinds) {
    if (auto hit = count_label_hits(sources, kind)) hits.push_back(std::move(*hit));
  }

  std::vector<std::string> sentences;
  if (!hits.empty()) {
    sentences.push_back("This file still contains text in places Veskar did not remove: " + join(hits, ", ") + ".");
    if (inconclusive && matched > 0) {
      sentences.push_back("At least " + std::to_string(matched) + " of them " +
                          (matched == 1 ? "contains" : "contain") +
                          " text you redacted; Veskar could not tell for the others.");
    } else if (inconclusive) {
      sentences.push_back("Veskar could not tell whether they contain text you redacted.");
    } else if (matched == 0) {
      // The inconclusive cases are handled above, so a zero here is a real negative and may be
      // stated flatly.
      sentences.push_back("None of them contain text you redacted.");
    } else if (matched == 1) {
      sentences.push_back("1 of them contains text you redacted.");
    } else {
      sentences.push_back(std::to_string(matched) + " of them contain text you redacted.");
    }
    if (!unreadable.empty()) sentences.push_back("Some of the document could not be inspected for these.");
  } else {
    sentences.push_back(
        "Veskar could not finish checking this file for bookmark titles, form tooltips, tag titles and annotation "
        "descriptions, which it does not remove.");
    sentences.push_back("Some of the document could not be inspected for these.");
  }
  sentences.push_back(
      "PDF readers can show these, for example in the bookmarks panel. Remove them in the source document and "
      "redact again.");
  // The removal option reaches only what an object of its own holds (and the
  // outline, which goes whole), so it is offered only when that is all.
  bool removable = hits.size() > 0 && unreadable.empty();
  for (const LabelSource& s : sources) {
    if (s.kind != LabelKind::bookmark_title && !s.location.object) removable = false;
  }
  if (removable)
    sentences.push_back("Or redact again with the option to remove all bookmarks and tooltips from the redacted copy.");

  std::vector<std::string> details;
  for (LabelKind kind : kLabelKinds) {
    std::vector<std::string> locations;
    size_t total = 0;
    for (const LabelSource& s : sources) {
      if (s.kind != kind) continue;
      // The count goes up for each source of the kind, while locations stop at kListedPlaces. With
      // 23 sources, 20 are listed and the line ends in ", +3 more".
      if (total++ < kListedPlaces) locations.push_back(label_hit_location(s));
    }
    if (total == 0) continue;
    std::string line = std::string(noun_of(kind).several) + ": " + join(locations, ", ");
    if (total > kListedPlaces) line += ", +" + std::to_string(total - kListedPlaces) + " more";
    details.push_back(std::move(line));
  }
  // These entries are not capped, unlike the label locations.
  for (const std::string& place : unreadable) details.push_back("not inspected: " + place);
  return with_details(sentences, details);
}

// Cases are tried in order: hits or an early stop first, then removed text that could not be read,
// then no finding. The later cases can therefore rely on a sweep that finished and found nothing.
std::optional<std::string> strings_check_detail(const StringSweep& sweep, const RemovedTextNeedles& needles) {
  const uint64_t n = sweep.findings.size();
  uint64_t m = 0;
  for (const StringFinding& f : sweep.findings) m += f.metadata ? 1 : 0;
  const std::optional<std::string>& note = sweep.stop_reason;

  if (n > 0 || note) {
    std::vector<std::string> sentences;
    // Turning the metadata option off is offered as the whole remedy only if every hit is metadata
    // and the sweep finished. With 3 hits of which 2 are metadata, or with a stop reason, the
    // general advice below is used and the option is said to remove just a part.
    if (n > 0 && !note && m == n) {
      sentences.push_back("Text you redacted is still in the document metadata you asked Veskar to keep (" + places(n) +
                          "). Redact again with " + std::string(kMetadataOption) + " turned off to remove it.");
    } else {
      if (n > 0)
        sentences.push_back("Text you redacted still appears in " + places(n) +
                            " in this file that Veskar did not remove, such as a page label, a layer name, a link "
                            "target name or a document property.");
      if (note)
        sentences.push_back(
            "Veskar could not finish checking the rest of this file for text you redacted, so it may appear in more "
            "places.");
      sentences.push_back("PDF readers and text tools can show it. Remove it in the source document and redact again.");
      if (m > 0)
        sentences.push_back("Some of it is in the document metadata you asked Veskar to keep; redacting again with " +
                            std::string(kMetadataOption) + " turned off removes that part.");
    }
    std::vector<std::string> details;
    for (size_t i = 0; i < sweep.findings.size() && i < kListedPlaces; ++i) {
      const StringFinding& f = sweep.findings[i];
      // A finding without an object number is reported as lying in the trailer.
      std::string d = f.location.object ? "object " + std::to_string(f.location.object->number) + " " + f.where
                                        : "trailer " + f.where;
      if (f.page) d += " (page " + std::to_string(*f.page) + ")";
      details.push_back(std::move(d));
    }
    // With 25 findings the loop lists 20 and this adds "+5 more".
    if (n > kListedPlaces) details.push_back("+" + std::to_string(n - kListedPlaces) + " more");
    if (note) details.push_back("not checked: " + *note);
    return with_details(sentences, details);
  }

  // Nothing found, but part of the removed text could not be read: what
  // could be read was searched, the rest could not be.
  if ((needles.glyphs_without_text > 0 || needles.removals_without_text > 0) && sweep.strings_checked > 0) {
    // At least one of the two counters is above zero here, so parts is never empty when it is
    // joined below.
    std::vector<std::string> parts;
    if (needles.glyphs_without_text > 0)
      parts.push_back(std::to_string(needles.glyphs_without_text) +
                      " removed character(s) in a font that does not say what they are");
    if (needles.removals_without_text > 0)
      parts.push_back(std::to_string(needles.removals_without_text) +
                      " drawing(s) removed whole whose text could not be read");
    return "Some of the text you redacted could not be read, so Veskar could not check whether it still appears "
           "elsewhere in this file. Remove it in the source document if it may appear in a bookmark, link, page "
           "label or document property. Details: " +
           join(parts, "; ") + "; " + std::to_string(sweep.strings_checked) +
           " strings were checked for the readable part only.";
  }
  // Also reached when some removed text was unreadable but the sweep checked no strings at all, as
  // there was then nothing to compare it with.
  return std::nullopt;
}

}  // namespace veskar
