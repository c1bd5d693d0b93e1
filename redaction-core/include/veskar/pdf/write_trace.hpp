// DocumentWriteTrace: which objects of a document may have changed while it
// was alive, so that work read from the document beforehand (on other
// threads, say) can be shown to still hold, or be done again.
#pragma once

#include <set>
#include <span>
#include <string>

#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// DocumentWriteTrace collects, on the thread that made it, the id of every
// object |doc| hands out for change (find_mut, and get_mut for every object
// of the chain), stores, adds or removes. The version and the trailer are
// compared with what they were when the trace began. Traces nest.
class DocumentWriteTrace {
 public:
  explicit DocumentWriteTrace(const Document& doc);
  ~DocumentWriteTrace();
  DocumentWriteTrace(const DocumentWriteTrace&) = delete;
  DocumentWriteTrace& operator=(const DocumentWriteTrace&) = delete;

  // changed_any returns whether any object of |ids|, the version or the
  // trailer may have changed since the trace began.
  bool changed_any(std::span<const ObjectId> ids) const;

 private:
  friend void note_document_write(const Document& doc, ObjectId id);
  const Document* doc_;
  DocumentWriteTrace* outer_;
  std::string version_;
  Dictionary trailer_;
  std::set<ObjectId> ids_;
};

// note_document_write adds |id| to the write traces of |doc| alive on this
// thread; the document's changing members call it.
void note_document_write(const Document& doc, ObjectId id);

}  // namespace veskar
