/*
 * Answers what a walk over page content needs to know about named resources: colour spaces,
 * graphics states, forms, shadings and fonts. A name is searched along a chain of resource
 * dictionaries, and form_xobject returns a child object whose chain puts the form's own dictionary
 * first. Parent and children share one block with the document, the content reader, the parsed
 * forms, the font verdicts and the incomplete flag, so a form is parsed once and a mark set inside
 * a form shows at page level. Only pointers to the document and its dictionaries are kept, so the
 * document must outlive these objects.
 */
#include "veskar/content/paint_resources.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "veskar/content/model.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {

namespace {

bool normal_blend_name(const Object& obj) { return obj.is_name("Normal") || obj.is_name("Compatible"); }

// only_spaces: whether |text| (UTF-8) holds nothing but white space, the
// Unicode spaces a producer may draw with a space glyph included.
bool only_spaces(std::string_view text) {
  static constexpr std::string_view kWide[] = {"\xc2\xa0", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (size_t k = 0; k < text.size();) {
    if (text[k] == ' ' || text[k] == '\t' || text[k] == '\r' || text[k] == '\n') {
      ++k;
      continue;
    }
    // U+2000 to U+200B: the typographic spaces.
    if (text.substr(k, 2) == "\xe2\x80" && k + 2 < text.size() && static_cast<uint8_t>(text[k + 2]) >= 0x80 &&
        static_cast<uint8_t>(text[k + 2]) <= 0x8b) {
      k += 3;
      continue;
    }
    size_t step = 0;
    for (std::string_view wide : kWide) {
      if (text.substr(k, wide.size()) == wide) step = wide.size();
    }
    // The first character that is no space settles the answer; an empty text never gets here and
    // counts as only spaces.
    if (step == 0) return false;
    k += step;
  }
  return true;
}

// blank_glyphs_read_as_text: whether the encoding differences of simple
// font |font| (the /Font resource |entry|) name a blank glyph (space,
// no-break space, .notdef) for a code its ToUnicode reads as other text.
// A viewer then draws nothing where a reader extracts words.
bool blank_glyphs_read_as_text(const Document& document, const Object& entry, const Dictionary& font) {
  const Dictionary* encoding = resolve_dict(document, font.get("Encoding"));
  const Array* differences = encoding != nullptr ? resolve_array(document, encoding->get("Differences")) : nullptr;
  if (differences == nullptr) return false;
  const std::shared_ptr<const FontInfo> info = document_font(document, entry);
  // The differences of a composite font would not map its codes, and without a ToUnicode map there
  // is no reading to compare a blank glyph with.
  if (!info || info->composite || !info->unicode) return false;
  // A number sets the code for the next name, and each further name takes the following code: in
  // [65 /space /B /space] the blanks stand at 65 and 67. If ToUnicode reads 65 as "A", the answer
  // is true. Names before the first number have no code and are passed over.
  std::optional<double> code;
  for (const Object& item : *differences) {
    if (const std::optional<double> n = item.as_number()) {
      code = *n;
      continue;
    }
    if (!code) continue;
    const std::string* glyph = item.as_name();
    // The range check also keeps the cast below defined, since the array may hold a negative or
    // huge number.
    if (glyph != nullptr &&
        (*glyph == "space" || *glyph == "nbspace" || *glyph == "nonbreakingspace" || *glyph == ".notdef") &&
        *code >= 0 && *code <= 255) {
      const auto text = info->unicode->find(static_cast<uint32_t>(*code));
      if (text != info->unicode->end() && !only_spaces(text->second)) return true;
    }
    *code += 1;
  }
  return false;
}

// numbers returns the |n| numbers of an array, or none.
std::optional<std::vector<double>> numbers(const Object* obj, size_t n) {
  const Array* a = obj ? obj->as_array() : nullptr;
  // A wrong length or a single element that is no number rejects the whole array, so callers can
  // index the result without further checks.
  if (!a || a->size() != n) return std::nullopt;
  std::vector<double> out;
  for (const Object& v : *a) {
    const std::optional<double> d = v.as_number();
    if (!d) return std::nullopt;
    out.push_back(*d);
  }
  return out;
}

constexpr size_t kMaxType3Glyphs = 256;

// inline_mask_paints: whether the inline image |op| is an image mask
// (painted in the current fill colour, as bitmap fonts draw their glyphs)
// of unfiltered samples of which at least one paints.
bool inline_mask_paints(const ContentOp& op) {
  const Dictionary* dict = op.operands.empty() ? nullptr : op.operands[0].as_dict();
  if (dict == nullptr || op.operands.size() < 2) return false;
  // Inline images may write their keys short or in full; the short form is looked up first.
  auto entry = [&](std::string_view a, std::string_view b) {
    const Object* v = dict->get(a);
    return v != nullptr ? v : dict->get(b);
  };
  const Object* mask = entry("IM", "ImageMask");
  // Filtered data is refused because its bytes are not samples, so the byte test at the end would
  // say nothing about what is painted.
  if (mask == nullptr || !mask->as_bool().value_or(false) || entry("F", "Filter") != nullptr) return false;
  const std::optional<double> width = entry("W", "Width") ? entry("W", "Width")->as_number() : std::nullopt;
  const std::optional<double> height = entry("H", "Height") ? entry("H", "Height")->as_number() : std::nullopt;
  // Written as negated comparisons so that a NaN is refused as well.
  if (!width || !height || !(*width >= 1) || !(*height >= 1)) return false;
  bool inverted = false;
  if (const Object* decode = entry("D", "Decode")) {
    const Array* d = decode->as_array();
    if (d == nullptr || d->size() != 2) return false;
    inverted = (*d)[0].as_number() == std::optional<double>(1);
  }
  // Whole bytes are tested, eight samples at a time: by default 0xfe still holds one painting 0
  // bit while 0xff holds none, and inverted, 0x01 paints while 0x00 does not.
  const PdfString* data = op.operands[1].as_string();
  if (data == nullptr) return false;
  // With the default decoding a 0 bit paints; inverted, a 1 bit does.
  return std::any_of(data->bytes.begin(), data->bytes.end(),
                     [inverted](char c) { return inverted ? c != 0 : static_cast<uint8_t>(c) != 0xff; });
}

// type3_glyph_paints: whether one glyph procedure paints an area in the
// text's colour: it starts with d0 or d1, sets no colour or graphics state
// of its own and draws no image or shading (what a walk of paths does not
// measure) other than an image mask, and fills or strokes a shape at least
// |least| glyph units on each side, or draws an image mask that paints.
bool type3_glyph_paints(const Document& doc, const std::vector<ContentOp>& ops, const Dictionary* resources,
                        double least) {
  if (ops.empty() || (ops.front().op != "d0" && ops.front().op != "d1")) return false;
  static constexpr std::string_view kOwnState[] = {"g",  "G",  "rg",  "RG",  "k",  "K",  "cs", "CS",
                                                   "sc", "SC", "scn", "SCN", "gs", "sh", "Do"};
  bool mask_paints = false;
  // All operators are checked before anything is measured, so a colour set after the shape refuses
  // the glyph too.
  for (const ContentOp& op : ops) {
    if (std::find(std::begin(kOwnState), std::end(kOwnState), op.op) != std::end(kOwnState)) return false;
    if (op.op == "BI") {
      if (!inline_mask_paints(op)) return false;
      mask_paints = true;
    }
  }
  // A painting mask settles the matter without the walk, so |least| is not applied to masks.
  if (mask_paints) return true;
  std::vector<const Dictionary*> chain;
  if (resources != nullptr) chain.push_back(resources);
  // This walk gets a shared block of its own, so its caches and incomplete mark stay apart from
  // the page's. It needs no content reader, because a glyph using Do has been refused above.
  std::shared_ptr<DocumentPaintResources> walk_resources = DocumentPaintResources::for_chain(doc, std::move(chain));
  WalkOutput out;
  std::vector<ObjectId> stack;
  walk_paint_coverage(ops, *walk_resources, WalkState{}, {}, 0, stack, out);
  // A walk that could not follow everything proves nothing, so the glyph counts as not painting.
  if (out.incomplete) return false;
  return std::any_of(out.records.begin(), out.records.end(),
                     [least](const PaintRecord& r) { return r.box.width() >= least && r.box.height() >= least; });
}

// type3_glyphs_paint: whether every glyph procedure of the Type 3 font
// |font| paints (a font with one blank glyph, a space included, is not
// proven: the judge does not know which glyph a code draws).
bool type3_glyphs_paint(const Document& doc, const Dictionary& font, const FormContentReader& reader) {
  const Dictionary* procs = resolve_dict(doc, font.get("CharProcs"));
  // An empty font has nothing to prove, a very large one is not worth walking on each lookup, and
  // without a reader no procedure can be read; all three count as unproven.
  if (procs == nullptr || procs->size() == 0 || procs->size() > kMaxType3Glyphs || !reader) return false;
  const Array* matrix = resolve_array(doc, font.get("FontMatrix"));
  const std::optional<double> scale =
      matrix != nullptr && matrix->size() == 6 ? resolve_number(doc, &(*matrix)[0]) : std::nullopt;
  // The first number of the matrix scales glyph units to text units and is divided by next, hence
  // no zero. With 0.001 a shape must measure 50 glyph units on each side, with 0.01 only 5; a
  // negative scale, which mirrors the glyph, gives the same limit.
  if (!scale || !std::isfinite(*scale) || *scale == 0) return false;
  // A twentieth of an em on each side, in glyph units.
  const double least = 0.05 / std::fabs(*scale);
  const Dictionary* resources = resolve_dict(doc, font.get("Resources"));
  for (const DictEntry& entry : procs->entries()) {
    const std::optional<ObjectId> ref = entry.value.as_reference();
    // The reader finds content by object id, so a procedure without a reference cannot be
    // examined.
    if (!ref) return false;
    const std::optional<std::vector<ContentOp>> ops = reader(doc, *ref);
    if (!ops || !type3_glyph_paints(doc, *ops, resources, least)) return false;
  }
  return true;
}

}  // namespace

// Has the form in which the resources call their content reader. Only a complete parse yields
// operations; any other outcome of the read becomes nothing.
std::optional<std::vector<ContentOp>> read_form_content(const Document& document, ObjectId id) {
  StreamContentRead<ContentOp> read = stream_content_ops(document, id);
  auto* parsed = std::get_if<ContentParsed<ContentOp>>(&read);
  if (!parsed) return std::nullopt;
  return std::move(parsed->operations);
}

Result<std::shared_ptr<DocumentPaintResources>, PdfError> DocumentPaintResources::for_page(const Document& document,
                                                                                           ObjectId page,
                                                                                           FormContentReader reader) {
  auto dicts = document.page_resources(page);
  if (!dicts.ok()) return fail(dicts.error());
  std::vector<const Dictionary*> chain;
  for (const ResourceDict& r : *dicts) {
    // Null entries are dropped here because find uses each dictionary of the chain without a
    // check. The order is kept, as it decides which dictionary wins.
    if (r.dict) chain.push_back(r.dict);
  }
  return for_chain(document, std::move(chain), std::move(reader));
}

std::shared_ptr<DocumentPaintResources> DocumentPaintResources::for_chain(const Document& document,
                                                                          std::vector<const Dictionary*> chain,
                                                                          FormContentReader reader) {
  // Each call starts a new shared block, so two objects made here do not see each other's parsed
  // forms or incomplete mark; only children made by form_xobject do.
  auto shared = std::make_shared<Shared>();
  shared->document = &document;
  shared->reader = std::move(reader);
  return std::shared_ptr<DocumentPaintResources>(new DocumentPaintResources(std::move(shared), std::move(chain)));
}

const Object* DocumentPaintResources::resolved(const Object& obj) const {
  auto r = shared_->document->resolve(obj);
  return r.ok() ? *r : nullptr;
}

// The first dictionary that holds the name wins; one whose category is absent or unreadable is
// passed over and the search goes on. The entry is returned unresolved, because form_xobject needs
// to see the reference itself to learn the object's id.
const Object* DocumentPaintResources::find(std::string_view category, std::string_view name) const {
  for (const Dictionary* dict : chain_) {
    const Object* cat = dict->get(category);
    const Object* cat_value = cat ? resolved(*cat) : nullptr;
    const Dictionary* entries = cat_value ? cat_value->as_dict() : nullptr;
    if (!entries) continue;
    if (const Object* entry = entries->get(name)) return entry;
  }
  return nullptr;
}

ColourFamily DocumentPaintResources::colour_space(std::string_view name) {
  const Object* entry = find("ColorSpace", name);
  const Object* value = entry ? resolved(*entry) : nullptr;
  // Pattern is the answer whenever the family cannot be told from a plain name. [/DeviceRGB] is
  // read like /DeviceRGB, but an array of two or more elements, such as [/ICCBased 5 0 R], leaves
  // |family| null and ends as Pattern below.
  if (!value) return ColourFamily::Pattern;
  const std::string* family = value->as_name();
  if (const Array* a = value->as_array(); a && a->size() == 1) {
    const Object* element = resolved((*a)[0]);
    family = element ? element->as_name() : nullptr;
  }
  if (!family) return ColourFamily::Pattern;
  return colour_space_family(*family).value_or(ColourFamily::Pattern);
}

std::optional<ExtGStateFlags> DocumentPaintResources::ext_gstate(std::string_view name) {
  const Object* entry = find("ExtGState", name);
  const Object* value = entry ? resolved(*entry) : nullptr;
  const Dictionary* gs = value ? value->as_dict() : nullptr;
  // No dictionary at all gives nothing, while a dictionary lacking a key leaves just that flag
  // unset, so a caller can tell "not changed" from "changed to something unsuitable".
  if (!gs) return std::nullopt;

  auto key = [&](std::string_view k) -> const Object* {
    const Object* v = gs->get(k);
    if (!v) return nullptr;
    const Object* r = resolved(*v);
    // Static because its address leaves the lambda.
    static const Object null_object;
    return r ? r : &null_object;  // present but unresolvable: answers false below
  };
  ExtGStateFlags out;
  auto opaque = [&](std::string_view k) -> std::optional<bool> {
    const Object* v = key(k);
    if (!v) return std::nullopt;
    const std::optional<double> n = v->as_number();
    // A value that is present but no number answers false, not "unset": ca 1 gives true, ca 0.5 or
    // a name gives false, and only a missing key gives nothing.
    return n && *n >= 1;
  };
  out.fill_opaque = opaque("ca");
  out.stroke_opaque = opaque("CA");
  auto alpha = [&](std::string_view k) -> std::optional<double> {
    const Object* v = key(k);
    if (!v) return std::nullopt;
    const std::optional<double> n = v->as_number();
    // NaN marks an alpha that is present but unreadable, which an empty optional could not tell
    // from an absent one. Readable values are brought into 0 to 1, so 1.5 becomes 1.
    return n && std::isfinite(*n) ? std::clamp(*n, 0.0, 1.0) : std::numeric_limits<double>::quiet_NaN();
  };
  out.fill_alpha = alpha("ca");
  out.stroke_alpha = alpha("CA");
  if (const Object* bm = key("BM")) {
    bool normal = false;
    bool multiply = false;
    if (bm->as_name()) {
      normal = normal_blend_name(*bm);
      multiply = bm->is_name("Multiply");
    } else if (const Array* a = bm->as_array(); a && !a->empty() && a->size() <= 8) {
      // An array offers alternatives of which a viewer picks one it supports, so a flag holds only
      // if every element agrees: [/Normal /Compatible] is normal, while [/Normal /Multiply] is
      // neither. Empty arrays and those of more than eight elements are neither as well.
      normal = true;
      multiply = true;
      for (const Object& e : *a) {
        normal = normal && normal_blend_name(e);
        multiply = multiply && e.is_name("Multiply");
      }
    }
    out.normal_blend = normal;
    out.multiply_blend = multiply;
  }
  // Only the name None switches masking off; a mask dictionary or an unresolvable value gives
  // false.
  if (const Object* smask = key("SMask")) out.no_soft_mask = smask->is_name("None");
  const Object* tr = key("TR");
  const Object* tr2 = key("TR2");
  // If both keys are present both must leave colours unchanged. Default is accepted for TR2 only,
  // as TR does not define that name.
  if (tr || tr2) {
    const bool tr_ok = !tr || tr->is_name("Identity");
    const bool tr2_ok = !tr2 || tr2->is_name("Default") || tr2->is_name("Identity");
    out.identity_transfer = tr_ok && tr2_ok;
  }
  out.sets_font = gs->has("Font");
  out.sets_line_width = gs->has("LW");
  return out;
}

// Such an entry makes a viewer replace the plain device colours, so g or rg no longer mean what
// they say. One hit anywhere in the chain is enough, even where a nearer dictionary would hide it,
// and a ColorSpace entry that cannot be read counts as a hit because it may hold one.
bool DocumentPaintResources::default_spaces() {
  for (const Dictionary* dict : chain_) {
    const Object* cs = dict->get("ColorSpace");
    if (!cs) continue;
    const Object* value = resolved(*cs);
    const Dictionary* spaces = value ? value->as_dict() : nullptr;
    if (!spaces) return true;
    if (spaces->has("DefaultGray") || spaces->has("DefaultRGB") || spaces->has("DefaultCMYK")) return true;
  }
  return false;
}

// Separates what is no form (a missing name, a non-stream, another subtype such as Image) from
// what is or may be a form but cannot be looked into. The subtype is tested before |allowed|, so
// an image is reported as not paintable even where forms may not be entered.
FormLookup DocumentPaintResources::form_xobject(std::string_view name, bool allowed) {
  const Object* entry = find("XObject", name);
  if (!entry) return FormNotPaintable{};
  const std::optional<ObjectId> ref = entry->as_reference();
  const Object* value = resolved(*entry);
  const Stream* stream = value ? value->as_stream() : nullptr;
  if (!stream) return FormNotPaintable{};
  const Object* subtype = stream->dict.get("Subtype");
  if (!subtype) return FormUnreadable{};
  const Object* subtype_value = resolved(*subtype);
  if (!subtype_value || !subtype_value->is_name("Form")) return FormNotPaintable{};
  // Forms written directly into a resource dictionary have no object of
  // their own to read the content of.
  if (!allowed || !ref) return FormUnreadable{};

  FormXObject form;
  form.id = *ref;
  form.indirect = true;
  if (auto it = shared_->parsed.find(*ref); it != shared_->parsed.end()) {
    form.operations = it->second;
  } else {
    // Failures are remembered like successes, so a broken form drawn many times is tried once.
    // Without a reader every form ends up here.
    if (shared_->unparsable.count(*ref)) return FormUnreadable{};
    std::optional<std::vector<ContentOp>> ops =
        shared_->reader ? shared_->reader(*shared_->document, *ref) : std::nullopt;
    if (!ops) {
      shared_->unparsable.insert(*ref);
      return FormUnreadable{};
    }
    // The operations are held through a shared pointer, so each further use of the form gets the
    // same list and not a copy.
    form.operations = std::make_shared<const std::vector<ContentOp>>(std::move(*ops));
    shared_->parsed.emplace(*ref, form.operations);
  }

  auto entry_of = [&](std::string_view key) -> const Object* {
    const Object* v = stream->dict.get(key);
    return v ? resolved(*v) : nullptr;
  };
  // A box or matrix that is missing or malformed leaves the field as the FormXObject was created.
  if (auto b = numbers(entry_of("BBox"), 4)) form.bbox = Rect{(*b)[0], (*b)[1], (*b)[2], (*b)[3]};
  if (auto m = numbers(entry_of("Matrix"), 6))
    form.matrix = Matrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};

  // The form's own names come first and hide equal names further out: an F1 of the form wins over
  // the page's F1, while a name only the page has is still found. A form without resources sees
  // just the outer chain.
  std::vector<const Dictionary*> chain;
  const Object* res = stream->dict.get("Resources");
  const Object* res_value = res ? resolved(*res) : nullptr;
  if (const Dictionary* own = res_value ? res_value->as_dict() : nullptr) chain.push_back(own);
  chain.insert(chain.end(), chain_.begin(), chain_.end());
  form.resources = std::shared_ptr<DocumentPaintResources>(new DocumentPaintResources(shared_, std::move(chain)));
  return form;
}

void DocumentPaintResources::mark_incomplete() { shared_->incomplete = true; }

// Gives null for a name the resources do not list; nothing is assumed from the name itself.
std::shared_ptr<const ColourSpaceEval> DocumentPaintResources::colour_space_eval(std::string_view name) {
  const Object* entry = find("ColorSpace", name);
  return entry != nullptr ? read_colour_space(*shared_->document, entry) : nullptr;
}

std::optional<ColourRange> DocumentPaintResources::shading_range(std::string_view name) {
  const Object* entry = find("Shading", name);
  return entry != nullptr ? shading_colour_range(*shared_->document, entry) : std::nullopt;
}

// Covers two cases in one verdict: a Type 3 font is unproven unless every glyph procedure paints,
// and any other font is unproven if a blank glyph reads as text. A name that leads to no font
// dictionary answers false.
bool DocumentPaintResources::type3_unproven(std::string_view name) {
  const Object* entry = find("Font", name);
  const Object* value = entry != nullptr ? resolved(*entry) : nullptr;
  const Dictionary* font = value != nullptr ? value->as_dict() : nullptr;
  if (font == nullptr) return false;
  // The verdict is kept under the dictionary's address, so fonts reached under different names
  // share it. It is not renewed, so the document's fonts must not change while these objects are
  // in use.
  if (auto known = shared_->type3.find(font); known != shared_->type3.end()) return known->second;
  const bool unproven = is_type3_font(*shared_->document, *font)
                            ? !type3_glyphs_paint(*shared_->document, *font, shared_->reader)
                            : blank_glyphs_read_as_text(*shared_->document, *entry, *font);
  shared_->type3.emplace(font, unproven);
  return unproven;
}

bool DocumentPaintResources::incomplete() const { return shared_->incomplete; }

}  // namespace veskar
