// Text the file stores where no page shows it. Every string and stream the
// object graph holds is either drawn by a page (and judged there by the
// hidden-text judge), structural (names, numbers, font and encoding data,
// the program's own evidence, producers' banners), kept by a probe of its
// own (document metadata, attachments, comments, labels, field values,
// undrawn content streams), or found here: a place a reader's tool reads
// and a viewer never paints. Words in such a place, or one value the
// detectors recognise (an address, a national number), are what a
// recipient can recover without seeing them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "veskar/pdf/document.hpp"
#include "veskar/pdf/inflate.hpp"

namespace veskar {

// StoredTextPlace: where words are stored unseen. The numbers are kept in
// the evidence; new places go at the end.
enum class StoredTextPlace : uint8_t {
  unshown_appearance = 0,  // an appearance state the annotation does not show (an "on" look while off, a pressed look)
  content_comment = 1,     // a % comment or an unknown operator's operands inside content
  pattern_cell = 2,        // text a pattern cell places outside its own box
  glyph_procedure = 3,     // text shown inside a Type 3 glyph procedure
  xfa_data = 4,            // XFA form data (datasets) no viewer of the page shows
  image_tail = 5,          // bytes after an image's declared samples
  unseen_picture = 6,      // a picture drawn under a cover, fully transparent, too small to see, or by no page
  custom_key = 7,          // a key no standard defines (a producer's own data, any name)
  piece_info = 8,          // application data (/PieceInfo)
  thread_title = 9,        // an article thread's information
  field_name = 10,         // a form field's name (/T, /TM)
  annotation_name = 11,    // an annotation's name (/NM)
  named_destination = 12,  // the name of a destination
  page_label = 13,         // a page label's prefix
  page_xmp = 14,           // metadata (XMP) attached to a page
  file_bytes = 15,         // the file's bytes outside its objects: the header line, comments, text between objects
  embedded_data = 16,      // a font program, colour profile, image or character map the file embeds
  structure_value = 17,    // a name, key or identifier of the file's structure (/BaseFont, /CharSet, /ID, /Info)
  link_target = 18,        // the address a link goes to
};
inline constexpr uint8_t kStoredTextPlaces = 19;

// StoredText: one place, on page |page| (0-based) when it belongs to one.
struct StoredText {
  StoredTextPlace place = StoredTextPlace::custom_key;
  std::optional<uint64_t> page;
  auto operator<=>(const StoredText&) const = default;
};

// holds_words: whether |text| (UTF-8) holds at least two words: runs of two
// or more letters with a vowel (or any non-ASCII letters), touching no
// digit, at most 30 letters long. Hex digests, numbers, dates, single names
// and identifiers written as one token hold none.
bool holds_words(std::string_view text);

// binary_holds_words: whether bytes of unknown kind hold readable words: a
// run of at least 16 printable characters that holds_words accepts (random
// bytes almost never make such a run).
bool binary_holds_words(std::string_view bytes);

// maker_boilerplate: whether |text| reads as what font programs, colour
// profiles and producers carry of their own: a copyright, licence or
// trademark notice (it names one of those), a version or producer banner
// or a profile's name (it names one of those with at most two words of
// prose, plain words in lower case, beside it), or a name
// of at most eight words each starting with a capital letter or holding a
// digit, hyphen or underscore, joined by the small words names hold in
// lower case ("Times New Roman Bold", "U.S. Web Coated", "Luc de Groot",
// "TeX Palladio L Small Caps & Old Style Figures", "ec-qplb-q-ec").
// Writing a person wrote has a word in lower case or a value a detector
// recognises, which is never boilerplate.
bool maker_boilerplate(std::string_view text);

// find_stored_text lists, ascending and without repeats, every place of
// |doc| holding words no page shows. |file_bytes| is the file as stored (its
// seal tail left out), swept for text outside the objects. Every stream is
// decoded within |budget|; what cannot be read is left to the probes that
// report unread streams. Never fails.
std::vector<StoredText> find_stored_text(const Document& doc, DecodeBudget& budget, std::string_view file_bytes = {});

// find_unseen_pictures lists the pages (0-based, ascending, no repeats) that
// draw a picture no person can see: painted over by a later opaque fill,
// masked to nothing by a soft mask whose samples are all zero, painted (by
// the page's content or a form it draws, inline or not) with a fill opacity
// (/ca) of zero, or drawn under one point across while its samples hold
// more than that. Pictures no page draws at all are found with the undrawn
// streams.
std::vector<uint64_t> find_unseen_pictures(const Document& doc, DecodeBudget& budget);

}  // namespace veskar
