/*
 * Turns form XObject streams into parsed operations with a matrix and a box, and answers by-name
 * questions about the resources that content paints with. A lookup tries a chain of dictionaries
 * in order; a form found there is loaded through the cache when its entry is a reference, and
 * directly otherwise. The FormCache is handed on to the resources of nested forms, so one decode
 * budget and one set of loaded forms serve the whole nest. Colour space and graphics state
 * questions go to a plain resource object built over the same chain.
 */
#include "veskar/detect/form_loading.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "veskar/content/model.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {

namespace {

bool all_finite(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

// Elements that do not resolve to a number are dropped, so the result can be shorter than the
// array and later values move up. A caller that needs a fixed count has to check the size of the
// result too.
std::vector<double> number_list(const Document& document, const Array& array) {
  std::vector<double> out;
  for (const Object& element : array) {
    if (std::optional<float> v = resolve_f32(document, &element)) out.push_back(static_cast<double>(*v));
  }
  return out;
}

// None means the form cannot be used: the budget is spent, the content does not decode or parse,
// or its /Matrix is malformed. A bad /BBox is milder and leaves the box at its default.
std::optional<FormContent> load_form_content(const Document& document, const Stream& stream, FormCache& cache) {
  if (cache.decoded_bytes >= kFormWalkDecodeBudget) return std::nullopt;
  const size_t remaining = kFormWalkDecodeBudget - cache.decoded_bytes;
  // The smaller limit wins: with 3 MB of budget left under a stream cap of 8 MB, the decode would
  // stop at 3 MB.
  DecodedStream decoded = decode_stream(document, stream, std::min(remaining, kFormStreamDecodeCap));
  // Charged before the status is looked at, so a stream that fails to decode or parse still uses
  // up budget.
  cache.decoded_bytes += decoded.data.size();

  FormContent form;
  if (decoded.status == DecodeStatus::Complete) {
    Result<std::vector<ContentOp>> ops = parse_content(decoded.data);
    if (!ops.ok()) return std::nullopt;
    form.operations = std::make_shared<const std::vector<ContentOp>>(std::move(ops).value());
  } else {
    if (remaining < kFormStreamDecodeCap) {
      // The walk's budget, not the stream's cap, cut this form short: every
      // later form of the walk is refused too.
      cache.decoded_bytes = kFormWalkDecodeBudget;
      return std::nullopt;
    }
    // Only a stream that broke off after giving some bytes goes on to the lenient parser. Its form
    // is marked partial, so callers can tell that operations may be missing.
    if (decoded.status != DecodeStatus::Incomplete || decoded.data.empty()) return std::nullopt;
    auto ops = decode_content_lenient(decoded.data);
    if (!ops.ok()) return std::nullopt;
    form.operations = std::make_shared<const std::vector<ContentOp>>(std::move(ops).value());
    form.partial = true;
  }

  if (const Object* matrix = stream.dict.get("Matrix")) {
    const Array* array = resolve_array(document, matrix);
    // A matrix that is present but malformed refuses the form, since its content could not be
    // placed. The count is checked again after conversion: six elements with one name among them
    // give only five numbers.
    if (array == nullptr || array->size() != 6) return std::nullopt;
    const std::vector<double> m = number_list(document, *array);
    if (m.size() != 6 || !all_finite(m)) return std::nullopt;
    form.matrix = Matrix{m[0], m[1], m[2], m[3], m[4], m[5]};
  }
  if (const Array* bbox = resolve_array(document, stream.dict.get("BBox")); bbox != nullptr && bbox->size() == 4) {
    const std::vector<double> b = number_list(document, *bbox);
    if (b.size() == 4 && all_finite(b)) form.bbox = Rect{b[0], b[1], b[2], b[3]}.normalized();
  }
  return form;
}

// A failed load is stored as a null pointer, so the same form is neither decoded nor charged a
// second time. The id alone is the key, so it must be the id of the stream passed with it.
std::shared_ptr<const FormContent> cached_form_content(const Document& document, ObjectId id, const Stream& stream,
                                                       FormCache& cache) {
  if (auto it = cache.loaded.find(id); it != cache.loaded.end()) return it->second;
  std::shared_ptr<const FormContent> loaded;
  if (std::optional<FormContent> form = load_form_content(document, stream, cache))
    loaded = std::make_shared<const FormContent>(std::move(*form));
  cache.loaded.emplace(id, loaded);
  return loaded;
}

// An entry that does not resolve does not end the search; the next dictionary is tried.
// form_xobject differs here: it stops at the first stored entry, whatever that leads to.
const Object* lookup_resource(const Document& document, std::span<const Dictionary* const> resources,
                              std::string_view category, std::string_view name) {
  for (const Dictionary* dict : resources) {
    const Dictionary* entries = resolve_dict(document, dict->get(category));
    if (entries == nullptr) continue;
    if (const Object* value = resolve_object(document, entries->get(name))) return value;
  }
  return nullptr;
}

// Only pointers to the document and the dictionaries are kept, so both must outlive this object.
// plain_ is built from resources_ after the move, which needs resources_ to be declared before it
// in the class.
DetectPaintResources::DetectPaintResources(const Document& document, std::vector<const Dictionary*> resources,
                                           std::shared_ptr<FormCache> cache)
    : document_(&document),
      resources_(std::move(resources)),
      cache_(std::move(cache)),
      plain_(DocumentPaintResources::for_chain(document, resources_)) {}

ColourFamily DetectPaintResources::colour_space(std::string_view name) { return plain_->colour_space(name); }

std::optional<ExtGStateFlags> DetectPaintResources::ext_gstate(std::string_view name) {
  return plain_->ext_gstate(name);
}

bool DetectPaintResources::default_spaces() { return plain_->default_spaces(); }

// FormNotPaintable says the name leads to no form: it is absent, or is something other than a form
// stream. FormUnreadable says that something is there whose content is not available to the
// caller.
FormLookup DetectPaintResources::form_xobject(std::string_view name, bool wanted) {
  const Object* entry = nullptr;
  for (const Dictionary* dict : resources_) {
    const Dictionary* xobjects = resolve_dict(*document_, dict->get("XObject"));
    if (xobjects == nullptr) continue;
    if ((entry = xobjects->get(name)) != nullptr) break;
  }
  if (entry == nullptr) return FormNotPaintable{};
  // Read from the entry as stored, before resolving it, because this id is both the cache key and
  // the identity reported in form.id.
  const std::optional<ObjectId> ref = entry->as_reference();
  const Object* value = resolve_object(*document_, entry);
  if (value == nullptr) return FormUnreadable{};
  const Stream* stream = value->as_stream();
  if (stream == nullptr) return FormNotPaintable{};
  const std::optional<std::string> subtype = resolve_name(*document_, stream->dict.get("Subtype"));
  if (!subtype) return FormUnreadable{};
  if (*subtype != "Form") return FormNotPaintable{};
  // Answered before any decoding, so a form the caller does not want costs none of the budget.
  if (!wanted) return FormUnreadable{};

  std::shared_ptr<const FormContent> content;
  if (ref) {
    content = cached_form_content(*document_, *ref, *stream, *cache_);
  } else if (std::optional<FormContent> direct = load_form_content(*document_, *stream, *cache_)) {
    content = std::make_shared<const FormContent>(std::move(*direct));
  }
  if (!content) return FormUnreadable{};

  FormXObject form;
  form.bbox = content->bbox;
  form.matrix = content->matrix;
  form.operations = content->operations;
  form.partial = content->partial;
  form.indirect = ref.has_value();
  if (ref) form.id = *ref;
  if (const Dictionary* own = resolve_dict(*document_, stream->dict.get("Resources"))) {
    // The same cache is passed on; a fresh one would give each level of nesting a decode budget of
    // its own.
    form.resources = form_paint_resources(*document_, *own, cache_);
  } else {
    form.resources = std::make_shared<DetectPaintResources>(*document_, std::vector<const Dictionary*>{}, cache_);
  }
  return form;
}

// Any sign of masking decides for MaskedImage, and OpaqueImage is what remains when every test has
// passed. None means the name does not lead to an image stream.
std::optional<PaintSource> DetectPaintResources::image_xobject(std::string_view name) {
  const Object* entry = nullptr;
  for (const Dictionary* dict : resources_) {
    const Dictionary* xobjects = resolve_dict(*document_, dict->get("XObject"));
    if (xobjects == nullptr) continue;
    if ((entry = xobjects->get(name)) != nullptr) break;
  }
  const Object* value = resolve_object(*document_, entry);
  const Stream* stream = value != nullptr ? value->as_stream() : nullptr;
  if (stream == nullptr) return std::nullopt;
  const std::optional<std::string> subtype = resolve_name(*document_, stream->dict.get("Subtype"));
  if (!subtype || *subtype != "Image") return std::nullopt;
  const Dictionary& d = stream->dict;
  const Object* image_mask = resolve_object(*document_, d.get("ImageMask"));
  if (image_mask != nullptr && image_mask->as_bool().value_or(false)) return PaintSource::MaskedImage;
  const Object* smask = resolve_object(*document_, d.get("SMask"));
  if (smask != nullptr && !smask->is_null()) return PaintSource::MaskedImage;
  // Presence is enough here: the value is not resolved, so a mask that cannot be read still counts
  // as one.
  if (d.has("Mask")) return PaintSource::MaskedImage;
  const Object* in_data = resolve_object(*document_, d.get("SMaskInData"));
  if (in_data != nullptr && in_data->as_number().value_or(0) != 0) return PaintSource::MaskedImage;
  // A first pair of [0 1] passes, while [1 0] has its low bound above its high one and counts as
  // masked. So does a pair with a bound that cannot be read.
  if (const Array* decode = resolve_array(*document_, d.get("Decode")); decode != nullptr && decode->size() >= 2) {
    const std::optional<double> lo = resolve_number(*document_, &(*decode)[0]);
    const std::optional<double> hi = resolve_number(*document_, &(*decode)[1]);
    if (!lo || !hi || *lo > *hi) return PaintSource::MaskedImage;
  }
  return PaintSource::OpaqueImage;
}

// The first stored entry settles the answer: a direct one gives none, even if a later dictionary
// holds a reference under that name. The entry is not checked to be an image.
std::optional<ObjectId> DetectPaintResources::image_object(std::string_view name) {
  for (const Dictionary* dict : resources_) {
    const Dictionary* xobjects = resolve_dict(*document_, dict->get("XObject"));
    if (xobjects == nullptr) continue;
    if (const Object* entry = xobjects->get(name)) return entry->as_reference();
  }
  return std::nullopt;
}

std::shared_ptr<DetectPaintResources> form_paint_resources(const Document& document, const Dictionary& resources,
                                                           std::shared_ptr<FormCache> cache) {
  return std::make_shared<DetectPaintResources>(document, std::vector<const Dictionary*>{&resources}, std::move(cache));
}

}  // namespace veskar
