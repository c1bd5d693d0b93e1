// PaintResources over a document's own resource dictionaries: the chain of a
// page (its own /Resources, then those it inherits) or of a form (the form's
// /Resources, then its caller's chain), innermost first, each lookup falling
// back to the enclosing dictionaries.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/content/paint_walker.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// FormContentReader: the parsed content operations of the stream |id|, or
// none when its content cannot be read in full (missing, not decoded
// completely, or not parsable). Content is never handed on shortened.
using FormContentReader = std::function<std::optional<std::vector<ContentOp>>(const Document&, ObjectId)>;

// read_form_content is the FormContentReader over stream_content_ops.
std::optional<std::vector<ContentOp>> read_form_content(const Document& document, ObjectId id);

class DocumentPaintResources final : public PaintResources {
 public:
  // for_page returns the resources of page |page| of |document|, which must
  // outlive them and every form resource made from them. Fails when the
  // page's resource chain cannot be read.
  static Result<std::shared_ptr<DocumentPaintResources>, PdfError> for_page(
      const Document& document, ObjectId page, FormContentReader reader = read_form_content);
  // for_chain returns resources over |chain| (innermost first).
  static std::shared_ptr<DocumentPaintResources> for_chain(const Document& document,
                                                           std::vector<const Dictionary*> chain,
                                                           FormContentReader reader = read_form_content);

  ColourFamily colour_space(std::string_view name) override;
  std::optional<ExtGStateFlags> ext_gstate(std::string_view name) override;
  bool default_spaces() override;
  FormLookup form_xobject(std::string_view name, bool allowed) override;
  void mark_incomplete() override;
  std::shared_ptr<const ColourSpaceEval> colour_space_eval(std::string_view name) override;
  bool type3_unproven(std::string_view name) override;
  std::optional<ColourRange> shading_range(std::string_view name) override;

  // incomplete returns whether mark_incomplete was called on these resources
  // or on those of any form reached from them.
  bool incomplete() const;

 private:
  struct Shared {
    const Document* document = nullptr;
    FormContentReader reader;
    std::map<ObjectId, std::shared_ptr<const std::vector<ContentOp>>> parsed;  // once per object
    std::set<ObjectId> unparsable;
    std::map<const Dictionary*, bool> type3;  // fonts judged, by dictionary: glyphs not proven to paint
    bool incomplete = false;
  };
  DocumentPaintResources(std::shared_ptr<Shared> shared, std::vector<const Dictionary*> chain)
      : shared_(std::move(shared)), chain_(std::move(chain)) {}

  // find returns the entry |name| of the first |category| dictionary of the
  // chain that has it, as stored (not resolved), or nullptr.
  const Object* find(std::string_view category, std::string_view name) const;
  const Object* resolved(const Object& obj) const;

  std::shared_ptr<Shared> shared_;
  std::vector<const Dictionary*> chain_;
};

}  // namespace veskar
