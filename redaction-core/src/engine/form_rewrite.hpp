// Rewriting a Form XObject that a redaction region meets. The form is drawn
// under its /Matrix and the placement's CTM, so its content goes through
// the page rewriter read in that page space: only the glyphs, fills and
// strokes in the regions go and every other mark stays where it was drawn.
// The result is a copy of the form; the shared original is left for the
// orphan clean-up. Forms it places that meet a region are rewritten the
// same way under the composed matrix, each into a copy of its own, and the
// copy draws them under new names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veskar/base/geometry.hpp"
#include "veskar/base/result.hpp"
#include "veskar/content/rewriter.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/engine/page.hpp"
#include "veskar/evidence/warning.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {

// FormGeometry: a form's /BBox as written (x0, y0, x1, y1 of the array) and
// its /Matrix (the identity when absent).
struct FormGeometry {
  Rect bbox;
  Matrix matrix;
};

// form_geometry reads them; none when /BBox is not an array of four numbers
// or /Matrix, when present, not one of six (each at most one reference away).
std::optional<FormGeometry> form_geometry(const Document& doc, const Stream& form);

// form_placement_box returns the smallest rectangle holding the /BBox
// corners mapped through the /Matrix and then |ctm|; a coordinate that is
// not a number is passed over in favour of the others.
Rect form_placement_box(const FormGeometry& geometry, const Matrix& ctm);

// xobject_unresolvable_warning is the sentence of a placement dropped
// because its XObject could not be resolved or bounded.
std::string xobject_unresolvable_warning(size_t page_index, std::string_view name);

// kFormRewriteBudget: the content operations one page's form rewrites and
// counts may read in all, each form read counting kFormReadCost more, so
// that at most a few thousand copies are made. A form is rewritten once per
// placement, and forms placing forms many times each would otherwise
// multiply the work with every level; what is beyond the budget is removed
// whole instead.
inline constexpr uint64_t kFormRewriteBudget = 8'000'000;
inline constexpr uint64_t kFormReadCost = 1'000;

// FormRewriteScope: the page whose forms are rewritten, the budget left,
// and what the rewrites report besides their copies: glyphs placed with an
// estimated position, inline images the rewrite removed, fonts that could
// not all be read.
struct FormRewriteScope {
  Document& doc;
  size_t page_index;
  ObjectId page;
  std::span<const PageRegion> regions;
  const PageFonts& page_fonts;
  PageStageLists& lists;
  std::vector<EngineWarning>& warnings;
  uint64_t budget = kFormRewriteBudget;
  size_t uncertain_glyphs = 0;
  bool inline_image = false;
  bool fonts_incomplete = false;
};

// rewrite_form_copy adds a copy of form |form|, drawn under |ctm| with the
// inherited text state |params|, whose content no longer holds what lies in
// the scope's regions, and returns its id. The removed glyphs go onto the
// Form removed-text list (each form's records numbered by the form
// counter), the rewritten originals onto the candidate list. Fails, with
// the reason as a phrase ("its content could not be parsed"), when the form
// or one it places cannot be rewritten soundly; copies made on the way are
// then put on the delete list.
Result<ObjectId, std::string> rewrite_form_copy(FormRewriteScope& scope, ObjectId form, const Matrix& ctm,
                                                const TextParams& params);

// OutsideText: the glyphs of a form removed whole that lay outside every
// region; |complete| is false when some of its content could not be read,
// so that there may be more.
struct OutsideText {
  uint64_t glyphs = 0;
  bool complete = true;
};

// count_text_outside_regions adds to |out| the glyphs form |form| (and the
// forms it places) draws under |ctm| and |params| that touch none of
// |regions|, drawn on page |page|. A form without /Resources reads the
// page's |page_fonts| and names.
// Reading counts against |budget|; what is beyond it is not counted.
void count_text_outside_regions(const Document& doc, ObjectId page, ObjectId form, const Matrix& ctm,
                                const TextParams& params, std::span<const PageRegion> regions,
                                const PageFonts& page_fonts, uint64_t& budget, OutsideText& out);

// XObjectRebinding: how one content stream draws the copies made for some of
// its placements: |renames| give a placement (by operation index) a new
// name, |entries| bind names to copies in the stream's /XObject resources.
struct XObjectRebinding {
  std::vector<std::pair<size_t, std::string>> renames;
  std::vector<std::pair<std::string, ObjectId>> entries;
};

// plan_rebinding gives every placement of |copies| (operation index → its
// copy) a name of its own that |taken| turns down, and, for a name none of
// whose placements still draws the original (each copied or in |drop|), binds
// that name to its first copy as well, so that the original is no longer
// reached from the stream's resources.
XObjectRebinding plan_rebinding(std::span<const FormPlacement> placements, const std::map<size_t, ObjectId>& copies,
                                const DropSet& drop, const std::function<bool(std::string_view)>& taken);

// rebind_page_xobjects binds, in page |page|'s own copy of the resource
// location that holds |name|, every entry of |entries|; false when no
// location holds the name as a reference or an edit fails.
bool rebind_page_xobjects(Document& doc, ObjectId page, std::string_view name,
                          std::span<const std::pair<std::string, ObjectId>> entries);

// page_xobject_name_taken returns true when some resource dictionary of
// page |page| binds |name| in its /XObject (or the resources cannot be read).
bool page_xobject_name_taken(const Document& doc, ObjectId page, std::string_view name);

}  // namespace veskar
