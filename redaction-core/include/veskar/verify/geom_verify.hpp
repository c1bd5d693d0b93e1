// Geometric re-reading of finished output: everything that can put marks on a
// page, each with a box in the page's default user space. The interpreter is
// the measuring instrument of the output check, so it shares no shortcut with
// the engine that wrote the file: it models a fixed set of operators, refuses
// whatever it cannot measure, and ignores everything that can only hide marks
// (clipping, colour, transparency, render mode), so that a hidden mark still
// counts as rendering.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/geometry.hpp"
#include "veskar/base/rect_grid.hpp"
#include "veskar/base/result.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

struct ContentOp;

// Bounds of one interpretation.
inline constexpr uint64_t kGeometryStreamOpCap = 1'048'576;   // operations of one stream
inline constexpr uint64_t kGeometryWalkBudget = 4'194'304;    // operations of one top-level walk
inline constexpr size_t kGeometryMaxFormDepth = 4;            // forms below top-level content
inline constexpr size_t kGeometryFormDecodeCap = 33'554'432;  // decoded bytes of one form or appearance

enum class GeometryFindingKind : uint8_t { Glyph = 0, Image = 1, Path = 2, AnnotationRect = 3, FieldValue = 4 };

// ImagePlacement: the image XObject a Do placed and the CTM at the Do.
struct ImagePlacement {
  ObjectId id;
  Matrix matrix;
};

// GeometryFinding: one thing that renders. |box| is in the space the
// top-level starting CTM maps into; |label| says where the mark comes from
// (for annotation findings: the finding's sentence). |sanitisation_fill| is
// set only on the fill of the exact black-box run q, g ~0, re, f, Q. A
// glyph also carries its body, in the same space: a region holds the glyph
// only where it would take it (glyph_body_takes).
struct GeometryFinding {
  GeometryFindingKind kind = GeometryFindingKind::Glyph;
  std::string label;
  Rect box;
  bool sanitisation_fill = false;
  std::optional<ImagePlacement> image;
  std::optional<Rect> body;
};

enum class GeometryFailureKind : uint8_t {
  Unparsable = 0,
  UnmodeledOperator = 1,
  NestingTooDeep = 2,
  FormRecursion = 3,
  UnresolvedXObject = 4,
  InlineImage = 5,
  PatternNotInterpreted = 6,
  Type3Font = 7,  // |text|: the font's resource name, without the slash
  MalformedGeometry = 8,
  SafetyBound = 9,
  FontResourcesUnresolved = 10,  // |text|: the stream label
  VerticalFont = 11,             // |text|: the font's resource name, without the slash
};

// GeometryFailure: why a stream could not be measured. |text| is the
// payload (a sentence, an operator name, a font resource name or a stream
// label, by kind); |object| the form's id for FormRecursion.
struct GeometryFailure {
  GeometryFailureKind kind = GeometryFailureKind::Unparsable;
  std::string text;
  ObjectId object;

  // message returns the display sentence with the payload filled in.
  std::string message() const;
};

// GeometryWalk: the state one top-level interpretation shares with every form
// and soft-mask group it enters: the operator budget and the form stack.
// When |keep| is not empty, only findings whose box meets one of its
// rectangles (overlapping or touching; a coordinate that is not a number
// never meets) are recorded: a caller that judges only what meets those
// rectangles need not have every other mark of the page labelled and kept.
// Everything is still interpreted, so failures are the same either way.
struct GeometryWalk {
  const Document* doc = nullptr;
  uint64_t budget = kGeometryWalkBudget;
  std::vector<ObjectId> form_stack;
  std::span<const Rect> keep;
  // The same rectangles filed for search, when the caller made the grid:
  // a page's marks are each tested against the rectangles they lie near.
  const RectGrid* keep_grid = nullptr;
};

// kFragmentMaxBytes: the most bytes of a name or string from the file that
// a sentence carries.
inline constexpr size_t kFragmentMaxBytes = 64;

// sentence_fragment returns |raw| (bytes taken from the file) fit to stand in
// a sentence: control characters, invalid UTF-8 bytes and the characters that
// reorder or hide text (bidirectional embeddings, overrides, isolates and
// marks) escaped as \xNN or \u{NNNN}, cut after |max_bytes| input bytes with
// "..." appended.
std::string sentence_fragment(std::string_view raw, size_t max_bytes = kFragmentMaxBytes);

using GeometryResult = Result<std::vector<GeometryFinding>, GeometryFailure>;
using GeometryStatus = Result<void, GeometryFailure>;

// verify_page_geometry measures page |page|: its content streams
// |content_ids| (in /Contents order; the caller may leave some out) with the
// Form XObjects and soft masks they enter, then its annotations. Findings of
// the content come first, in interpretation order, then those of the
// annotations in /Annots order. The first failure is the result; a Type 3
// font selected by the content fails with GeometryFailureKind::Type3Font,
// a vertical-writing font with GeometryFailureKind::VerticalFont, each
// naming the font's resource name. With |keep| not empty only the findings
// that meet one of its rectangles are returned (see GeometryWalk). When
// |marked_semantic_text| is given and the content streams were read in full,
// it is set to whether a BDC or DP operation of theirs carries /ActualText,
// /Alt or /E, so that a caller need not read them again to know.
GeometryResult verify_page_geometry(const Document& doc, ObjectId page, std::vector<ObjectId> content_ids,
                                    std::span<const Rect> keep = {},
                                    std::optional<bool>* marked_semantic_text = nullptr);

// interpret_geometry measures |ops| with resources |resources| (the keys
// /Font, /XObject and /ExtGState are read), fonts |fonts|, starting CTM
// |ctm|, form depth |depth| (0 for top-level content) and stream label
// |label|, appending to |out|. Findings appended before a failure stay in
// |out|; callers drop the list on failure.
GeometryStatus interpret_geometry(GeometryWalk& walk, const std::vector<ContentOp>& ops, const Dictionary& resources,
                                  const FontMap& fonts, const Matrix& ctm, size_t depth, const std::string& label,
                                  std::vector<GeometryFinding>& out);

// interpret_form_xobject enters form (or soft-mask group) |form| invoked at
// |ctm| from content at |depth| with |resources|, under |label|.
GeometryStatus interpret_form_xobject(GeometryWalk& walk, ObjectId form, const Matrix& ctm, size_t depth,
                                      const Dictionary& resources, const std::string& label,
                                      std::vector<GeometryFinding>& out);

// page_geometry_resources returns the page's merged resources: exactly the
// keys /Font, /XObject and /ExtGState, each a dictionary, the nearest
// definition of a name winning.
Dictionary page_geometry_resources(const Document& doc, ObjectId page);

// usable_annotation_rect returns the normalised /Rect of an annotation, or
// none when it is not an array of exactly four finite numbers.
std::optional<Rect> usable_annotation_rect(const Document& doc, const Dictionary& annot);

// check_appearance_entry walks one /N, /R or /D value (or a value of an
// appearance state dictionary) of an annotation with usable rectangle
// |rect|, appending findings to |out|. |stack| holds the state dictionaries
// being walked; |depth| is 0 for the /N, /R or /D value itself.
GeometryStatus check_appearance_entry(const Document& doc, const Object& entry, const std::optional<Rect>& rect,
                                      std::vector<GeometryFinding>& out, std::vector<ObjectId>& stack, size_t depth);

// interpret_appearance_stream places appearance stream |entry| (id |id| when
// it was a reference) onto |rect| as a viewer does and measures it.
GeometryResult interpret_appearance_stream(const Document& doc, const Object& entry, std::optional<ObjectId> id,
                                           const std::optional<Rect>& rect);

}  // namespace veskar
