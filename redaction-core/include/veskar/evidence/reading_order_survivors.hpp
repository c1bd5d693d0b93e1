// Removed text that still reads in the output: the survivor search compares
// code bytes as drawn, so a copy drawn in pieces out of order, kerned apart,
// split across a TJ array, written as a hex string, in another font, in
// capitals or inside a form passes it while every text extractor still reads
// the words whole. This search reads every page of the output the way a
// reader does, and as drawn: the page's own content, the forms it draws
// (nested ones too) and its annotations' appearances, and looks for each
// region's removed text there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/engine_error.hpp"
#include "veskar/base/result.hpp"
#include "veskar/content/redaction_inputs.hpp"
#include "veskar/content/removed_text.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace veskar {

// ReadPlace: what draws the text where a copy was read.
enum class ReadPlace : uint8_t {
  page_content = 0,  // the page's own content stream
  form = 1,          // a Form XObject the page draws, at any depth
  annotation = 2,    // an annotation's appearance on the page
  // The page as poppler's pdftotext reads it, whatever drew the text.
  independent_reader = 3,
};

// reading_survivor_sentence: the failure text of a region whose removed
// text still reads at |place| on page |page| (0-based; the text counts from 1).
std::string reading_survivor_sentence(uint64_t page, ReadPlace place);

// The failure text of a region whose removed text could not be looked for in
// all of the output's text within the search's work bound.
inline constexpr std::string_view kReadingSearchUnfinishedSentence =
    "the removed text could not be looked for in all of the output's text, so it is not proven gone";

// A region's removed text is searched as text when it holds at least this
// many characters besides white space and hyphens, one of them a letter or
// digit; a shorter one with a letter or digit (a surname like "Ng") is a
// short mark, searched only as a whole word.
inline constexpr size_t kReadingOrderMinChars = 3;

// The text of a region whose short mark still reads as a word in the
// output: one or two letters cannot be told apart from the same letters
// written anywhere else, so the mark is not proven gone (a review, not a
// survivor).
inline constexpr std::string_view kReadingTooShortSentence =
    "the removed text is too short to prove gone: the same one or two characters still read as a word in the output";

// The work all searches of one call may do together, in characters of page
// text read and bytes compared; past it the regions not yet found fail
// with kReadingSearchUnfinishedSentence.
inline constexpr uint64_t kReadingOrderSearchBudget = uint64_t{1} << 32;

// At most this many pages are listed for one region's copies.
inline constexpr size_t kReadingSurvivorMaxPages = 256;

// ReadingSurvivor: a region whose removed text still reads: the failure
// text (naming the first page and place, in page order) and every page it
// was read on, ascending (none when the search could not finish). With
// |too_short|, the region's short mark reads as a word on those pages, and
// the sentence is kReadingTooShortSentence: not a survivor, but not proven
// gone either.
struct ReadingSurvivor {
  std::string sentence;
  std::vector<uint64_t> pages;
  bool too_short = false;
  bool operator==(const ReadingSurvivor&) const = default;
};

// find_reading_order_survivors returns one entry per region of |regions|:
// a ReadingSurvivor when the region's removed text (its glyphs' Unicode text
// in removal order, or read by the runs the removal recorded in reading
// order) occurs in the text of any page of |doc|: the page's content, the
// forms it draws and its annotations' appearances, read in reading order
// (runs of glyphs by line from the top, each line from the left) or as
// drawn, and across each page break (the end of one page's reading runs on
// into the start of the next one's). Both sides are folded as a reader
// compares text (reader_fold.hpp: compatibility forms and compositions,
// case, apostrophes and hyphens, invisible characters dropped), white space
// and hyphens read past (so a word hyphenated at a line end reads whole),
// and a match begins and ends where words do (where the removed text itself
// begins or ends with a letter or digit, the page's text does not continue
// it with one). Where one region's text ends inside a word and the next
// region's (in reading order: by page, then line and place of the first
// run) goes on with it, the word the two make is looked for too, and a copy
// fails both. A short mark (kReadingOrderMinChars) is looked for as a whole
// word, and read gives a ReadingSurvivor with |too_short|; none otherwise. A
// region with a removed glyph that has no Unicode text, or no letter or
// digit, is not searched; a page that cannot be read in full is not searched.
// Glyphs drawn inside a region that has one of |labels| are not read: a
// replacement label may repeat what it replaces. Only this search may make
// a region fail: it never clears one.
std::vector<std::optional<ReadingSurvivor>> find_reading_order_survivors(const Document& doc,
                                                                         std::span<const RegionSpec> regions,
                                                                         const RemovedTexts& removed,
                                                                         std::span<const PlacedLabel> labels);

// short_mark_regions: for each region of |regions|, whether its removed text
// is a short mark, which find_reading_order_survivors and
// find_independent_reader_survivors look for as a whole word.
std::vector<bool> short_mark_regions(std::span<const RegionSpec> regions, const RemovedTexts& removed);

// find_text_survivors is the same search over plain text: |pages| hold each
// page's lines in reading order, |marked| each region's removed text, the
// regions in reading order (region k is marked[k]). It reads the text as the
// independent reader's words are read; the table of folding cases holds
// the search to it.
std::vector<std::optional<ReadingSurvivor>> find_text_survivors(std::span<const std::vector<std::string>> pages,
                                                                std::span<const std::string> marked);

// The prefix of the work directory the independent reader writes its text in.
inline constexpr std::string_view kIndependentReaderDirPrefix = "veskar-reader-";

// find_independent_reader_survivors is find_reading_order_survivors with
// poppler's pdftotext as the reader: the text it reads of the file at
// |pdf_path| (the bytes |doc| was loaded from), run as qpdf runs under
// |qpdf|, page by page in its reading order, is searched for each region's
// removed text the same way; the words it reads inside a region that has
// one of |labels| are left out. No run is made when no region has a text to
// look for. Fails (Verification kind, "the output's text could not be read
// by an independent reader (pdftotext: ...), so nothing about it is
// proven") when the program cannot run, ends with an error or writes what
// cannot be read; a cancelled run gives the cancellation unchanged.
Result<std::vector<std::optional<ReadingSurvivor>>, EngineError> find_independent_reader_survivors(
    const Document& doc, const std::string& pdf_path, std::span<const RegionSpec> regions, const RemovedTexts& removed,
    std::span<const PlacedLabel> labels, const QpdfConfig& qpdf);

}  // namespace veskar
