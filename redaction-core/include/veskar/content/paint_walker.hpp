// Paint-coverage walker: interprets parsed content operations with a reduced
// graphics state and records every filled and stroked path as a PaintRecord
// (device-space area, paint-order key, clip in force, colour reduced to one
// gray when known and composited plainly). Form XObjects are walked
// recursively; text, images and shadings make no record, unless the walk is
// asked to record what can hide text (images, shadings, and the colour,
// render mode and clip of every text-showing operation). Whatever cannot be
// modelled sets the walk's incomplete flag instead of being skipped silently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "veskar/base/geometry.hpp"
#include "veskar/content/colour_spaces.hpp"
#include "veskar/content/paint_record.hpp"
#include "veskar/content/walker_paths.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

inline constexpr uint64_t kMaxFormOperations = 2'000'000;  // form content walked per walk tree
inline constexpr size_t kMaxFormDepth = 5;                 // forms nested inside each other
inline constexpr size_t kMaxColourStack = 256;             // saved colour states
inline constexpr size_t kMaxPaintRecords = 2'000'000;      // records per walk tree

enum class ColourFamily { Gray = 0, Rgb = 1, Cmyk = 2, Pattern = 3 };  // Pattern: every other space too

// colour_space_family returns the family of a device colour space name ("G",
// "DeviceGray", "RGB", "DeviceRGB", "CMYK", "DeviceCMYK", "Pattern"), or
// none for any other name (then the resources are asked).
std::optional<ColourFamily> colour_space_family(std::string_view name);

// CompositeFlags: whether paint is composited plainly.
struct CompositeFlags {
  bool fill_opaque = true;        // /ca at least 1
  bool stroke_opaque = true;      // /CA at least 1
  bool normal_blend = true;       // /BM Normal or Compatible
  bool no_soft_mask = true;       // /SMask /None
  bool identity_transfer = true;  // no transfer function in effect
  bool multiply_blend = false;    // /BM Multiply
  // /ca and /CA as numbers 0 to 1; not a number when they cannot be read.
  double fill_alpha = 1;
  double stroke_alpha = 1;
};

struct ColourState {
  bool fill_known = true;
  double fill_gray = 0;
  bool stroke_known = true;
  double stroke_gray = 0;
  CompositeFlags flags;
  ColourFamily fill_family = ColourFamily::Gray;
  ColourFamily stroke_family = ColourFamily::Gray;
  Rgb fill_rgb{};
  Rgb stroke_rgb{};
  // What a person sees of each colour, followed beside the families above
  // for walks that judge whether text shows: the colour evaluated through
  // its space's definition (none when it cannot be), the space it is set
  // in (none: not evaluable), and whether that space paints nothing at all.
  std::optional<Rgb> fill_seen = Rgb{0, 0, 0};
  std::optional<Rgb> stroke_seen = Rgb{0, 0, 0};
  std::shared_ptr<const ColourSpaceEval> fill_space = device_colour_space("DeviceGray");
  std::shared_ptr<const ColourSpaceEval> stroke_space = device_colour_space("DeviceGray");
  bool fill_nothing = false;
  bool stroke_nothing = false;
};

// WalkState: the initial state of a walk, and what a form's walk inherits.
// The defaults are the page walk's: black, plain compositing, no clip,
// identity matrix, line width 1, and the resources asked about default spaces.
struct WalkState {
  ColourState colour;
  std::optional<Clip> clip;
  Matrix ctm;
  double device_gray = 0;  // gray of the latest g, rg or k in operation order
  double line_width = 1.0;
  bool default_spaces = false;  // the resources define a default colour space
  int render_mode = 0;          // Tr, followed only by walks that record text
  bool type3_font = false;      // the font set by Tf is a Type 3 font not proven to paint
  bool text_clipped = false;    // an earlier text object clipped to its glyphs (render modes 4 to 7)
};

// ExtGStateFlags: what one /ExtGState resource says about each composite
// flag; none where its key is absent (the flag stays as it is).
struct ExtGStateFlags {
  std::optional<bool> fill_opaque, stroke_opaque, normal_blend, no_soft_mask, identity_transfer, multiply_blend;
  std::optional<double> fill_alpha, stroke_alpha;  // not a number: present but not readable
  bool sets_font = false;                          // a /Font entry: a font and size the text model does not follow
  bool sets_line_width = false;                    // a /LW entry
};

class PaintResources;

// FormXObject: a Form XObject as the walker needs it. The operations are
// parsed once per object and shared; |resources| is the form's own resource
// chain falling back to its caller's.
struct FormXObject {
  std::optional<Rect> bbox;
  Matrix matrix;
  std::shared_ptr<const std::vector<ContentOp>> operations;
  std::shared_ptr<PaintResources> resources;
  ObjectId id;
  bool indirect = false;  // reached through an indirect reference
  bool partial = false;   // its content was only partly parsed
};
struct FormNotPaintable {};  // no such name, not a stream, or not /Form (an image)
struct FormUnreadable {};    // no /Subtype, content that cannot be parsed, or budget spent
using FormLookup = std::variant<FormXObject, FormNotPaintable, FormUnreadable>;

// PaintResources: the resource dictionaries the walker reads through.
class PaintResources {
 public:
  virtual ~PaintResources() = default;
  // colour_space returns the family of the /ColorSpace resource |name|
  // (Pattern when it cannot be told).
  virtual ColourFamily colour_space(std::string_view name) = 0;
  // ext_gstate returns the flags of the /ExtGState resource |name|, or none
  // when it is unknown (not found, or not a dictionary).
  virtual std::optional<ExtGStateFlags> ext_gstate(std::string_view name) = 0;
  // default_spaces returns true when a default colour space is defined (or
  // /ColorSpace is not a dictionary).
  virtual bool default_spaces() = 0;
  // form_xobject looks up the /XObject resource |name|; |allowed| is false
  // once the operation budget is spent, so that nothing more need be parsed.
  virtual FormLookup form_xobject(std::string_view name, bool allowed) = 0;
  // mark_incomplete records that the walk could not see everything.
  virtual void mark_incomplete() = 0;
  // image_xobject returns how the /XObject resource |name| paints when it is
  // an image, none otherwise. Asked only by walks that record images.
  virtual std::optional<PaintSource> image_xobject(std::string_view name) {
    (void)name;
    return std::nullopt;
  }
  // image_object returns the object of the image XObject |name| when it is
  // reached through a reference. Asked only by walks that record images.
  virtual std::optional<ObjectId> image_object(std::string_view name) {
    (void)name;
    return std::nullopt;
  }
  // shading_range returns the colours the /Shading resource |name| paints,
  // or none. Asked only by walks that record shadings.
  virtual std::optional<ColourRange> shading_range(std::string_view name) {
    (void)name;
    return std::nullopt;
  }
  // colour_space_eval returns the /ColorSpace resource |name| as a space
  // whose colours can be evaluated, or none. Asked only by walks that
  // record text.
  virtual std::shared_ptr<const ColourSpaceEval> colour_space_eval(std::string_view name) {
    (void)name;
    return nullptr;
  }
  // type3_unproven returns whether the glyphs of the /Font resource |name|
  // are not proven to paint what its text says: a Type 3 font whose glyph
  // procedures are not proven to paint, or a font whose encoding draws
  // blank glyphs for codes its ToUnicode reads as text. Asked only by walks
  // that record text.
  virtual bool type3_unproven(std::string_view name) {
    (void)name;
    return false;
  }
};

// TextPaint: how one text-showing operation paints its glyphs, as a walk
// that records them sees it.
struct TextPaint {
  PaintKey key;
  int render_mode = 0;           // Tr: 0 fill, 1 stroke, 2 both, 3 neither; 4 to 7 the same and clip
  std::optional<Rgb> fill_seen;  // the fill colour evaluated, none when it cannot be
  std::optional<Rgb> stroke_seen;
  bool fill_nothing = false;  // the fill colour's space paints nothing (the None colorant)
  bool stroke_nothing = false;
  bool fill_opaque = true;  // /ca at least 1
  bool stroke_opaque = true;
  bool plain = true;   // normal blend, no soft mask, no transfer function
  bool type3 = false;  // shown in a font whose glyphs are not proven to paint (see type3_unproven)
  // clip_by_text: shown inside the glyph outlines an earlier text object
  // clipped to; the model has no outlines, so what shows is not known.
  bool clip_by_text = false;
  // stroke_width: the line width in device units, infinite when a graphics
  // state set it (the walk does not follow /LW).
  double stroke_width = 1;
  std::optional<Clip> clip;
};

// WalkOutput: shared by a walk and every form walk below it.
struct WalkOutput {
  std::vector<PaintRecord> records;  // in painting order
  uint64_t form_operations = 0;      // form-content operations walked so far
  bool incomplete = false;
  // Paints beyond this many records are not recorded and set |incomplete|.
  size_t max_records = kMaxPaintRecords;
  // Set by the caller: also record images and shadings (as records of their
  // source), text-showing operations (in |texts|) and the keys of forms
  // that draw nothing because their box lies outside the clip.
  bool record_hidden = false;
  std::vector<TextPaint> texts;
  std::vector<PaintKey> clipped_forms;
  std::vector<ObjectId> drawn_forms;  // every form reached through a reference
};

// walk_paint_coverage walks |ops| from |initial| and appends a record for
// every fill and stroke to |out|, each keyed by |key_prefix| followed by the
// index of its operation; |depth| counts the forms around |ops| and
// |form_stack| holds the ids of the indirect forms being walked. Never fails:
// what it cannot model sets out.incomplete.
void walk_paint_coverage(std::span<const ContentOp> ops, PaintResources& resources, const WalkState& initial,
                         std::span<const uint64_t> key_prefix, size_t depth, std::vector<ObjectId>& form_stack,
                         WalkOutput& out);

}  // namespace veskar
