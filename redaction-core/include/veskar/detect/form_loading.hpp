// Form loading and paint resources for detection: Form XObject content read
// once per object and walk through a shared cache whose decoding budget
// bounds what hostile forms can cost, and the PaintResources through which
// the paint-coverage walker asks a page's (or a form's) resource
// dictionaries about colour spaces, graphics states and forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "veskar/base/geometry.hpp"
#include "veskar/content/paint_resources.hpp"
#include "veskar/content/paint_walker.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// Decoding bounds of the forms of one walk: 32 MiB in all, 16 MiB a stream.
inline constexpr size_t kFormWalkDecodeBudget = 33'554'432;
inline constexpr size_t kFormStreamDecodeCap = 16'777'216;

// FormContent: one loaded form. |bbox| has its corners ordered; |partial|:
// the stream decoded only in part and the operations are those read before
// the cut.
struct FormContent {
  std::optional<Rect> bbox;
  std::shared_ptr<const std::vector<ContentOp>> operations;
  Matrix matrix;
  bool partial = false;
};

// FormCache: the forms loaded in one walk, by object id (nullptr for a form
// that failed to load, which is not tried again), and the bytes decoded for
// forms so far, the budget of load_form_content.
struct FormCache {
  std::map<ObjectId, std::shared_ptr<const FormContent>> loaded;
  size_t decoded_bytes = 0;
};

// load_form_content decodes and parses the form |stream| within |cache|'s
// budget, or fails (none): the budget was already spent; the budget (not
// the 16 MiB cap) cut the decoding short, which spends the budget; the
// stream is still encoded or declares external data; nothing was decoded;
// the content cannot be parsed; or /Matrix is present but not six finite
// numbers. A stream cut by the 16 MiB cap is parsed as far as it reads and
// marked partial. A /BBox that is not four finite numbers is left out.
std::optional<FormContent> load_form_content(const Document& document, const Stream& stream, FormCache& cache);

// cached_form_content is load_form_content through |cache| for the form
// object |id|: loaded at most once per walk, a failure remembered.
std::shared_ptr<const FormContent> cached_form_content(const Document& document, ObjectId id, const Stream& stream,
                                                       FormCache& cache);

// number_list returns the elements of |array| that resolve to numbers, read
// as 32-bit floats, in order; the others are left out.
std::vector<double> number_list(const Document& document, const Array& array);

// lookup_resource returns the resolved value of |name| in the first
// dictionary of |resources| whose |category| entry resolves to a dictionary
// holding a resolvable value under |name|; nullptr when there is none.
const Object* lookup_resource(const Document& document, std::span<const Dictionary* const> resources,
                              std::string_view category, std::string_view name);

// DetectPaintResources: the PaintResources of one page's (or form's)
// resource dictionaries, searched in order: for a page its inherited chain,
// innermost first; for a form its own /Resources alone. Every object made
// for the forms of a walk shares the walk's FormCache; each has its own
// incomplete flag. The document and the dictionaries must outlive it.
class DetectPaintResources final : public PaintResources {
 public:
  DetectPaintResources(const Document& document, std::vector<const Dictionary*> resources,
                       std::shared_ptr<FormCache> cache);

  ColourFamily colour_space(std::string_view name) override;
  std::optional<ExtGStateFlags> ext_gstate(std::string_view name) override;
  bool default_spaces() override;
  // form_xobject: a form whose content is wanted is loaded (through the cache
  // when reached by reference); FormNotPaintable for a name no dictionary
  // holds, a value that is not a stream or an image; FormUnreadable for a
  // value that does not resolve, a stream without a /Subtype name, content
  // not wanted, or a form that failed to load. A form without a /Resources
  // dictionary is read with empty resources: what it names is then unknown,
  // which counts as able to cover.
  FormLookup form_xobject(std::string_view name, bool wanted) override;
  void mark_incomplete() override { incomplete_ = true; }
  // image_xobject: an image that paints its whole placement is opaque;
  // masked, soft-masked, stencil and decode-inverted images are not.
  std::optional<PaintSource> image_xobject(std::string_view name) override;
  std::shared_ptr<const ColourSpaceEval> colour_space_eval(std::string_view name) override {
    return plain_->colour_space_eval(name);
  }
  bool type3_unproven(std::string_view name) override { return plain_->type3_unproven(name); }
  std::optional<ObjectId> image_object(std::string_view name) override;
  std::optional<ColourRange> shading_range(std::string_view name) override { return plain_->shading_range(name); }

  bool incomplete() const { return incomplete_; }
  const std::shared_ptr<FormCache>& cache() const { return cache_; }

 private:
  const Document* document_;
  std::vector<const Dictionary*> resources_;
  std::shared_ptr<FormCache> cache_;
  // Colour spaces and graphics states are answered as every other reader of
  // the core answers them.
  std::shared_ptr<DocumentPaintResources> plain_;
  bool incomplete_ = false;
};

// form_paint_resources returns the resources of a form whose /Resources is
// |resources|, sharing |cache|.
std::shared_ptr<DetectPaintResources> form_paint_resources(const Document& document, const Dictionary& resources,
                                                           std::shared_ptr<FormCache> cache);

}  // namespace veskar
