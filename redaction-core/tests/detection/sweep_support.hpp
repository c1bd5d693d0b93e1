// Support for the sweep tests: the access-layer services over the object
// model alone (its own page walk, Flate-only decoding that reports anything
// else as not decoded), needles made from removed words, and loading a
// fixture.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "veskar/detect/document_services.hpp"
#include "veskar/detect/removed_text.hpp"
#include "veskar/pdf_document.hpp"
#include "veskar/pdf_flate.hpp"

namespace veskar::testing {

class ModelServices : public DocumentServices {
 public:
  PageListing page_list(const Document& doc) const override {
    auto ids = doc.page_ids();
    if (!ids) return {{}, true};
    return {ids.value(), ids.value().empty()};
  }
  StreamBytes decode_stream(const Document&, const Object& stream, size_t cap) const override {
    const Stream* s = stream.as_stream();
    if (s == nullptr) return {};
    auto d = decode_model_stream(*s, cap);
    if (!d) return {};
    return {d.value(), true};
  }
};

// removed_words returns the needles of |words| removed one after another,
// each by its own text-showing operation on its own line.
inline std::optional<RemovedTextNeedles> removed_words(const std::vector<std::string>& words) {
  std::vector<RemovedTextRef> refs;
  double y = 700;
  uint64_t op = 0;
  for (const std::string& w : words) {
    refs.push_back({std::string_view(w), RemovedGlyphOrigin{0, op++, Rect{100, y, 100 + 6.0 * w.size(), y + 12}}, 0});
    y -= 40;
  }
  return build_removed_text_needles(refs);
}

inline Document load_fixture(const std::string& bytes) {
  auto doc = Document::load(bytes);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().text());
  if (!doc) return Document();
  return std::move(doc.value());
}

}  // namespace veskar::testing
