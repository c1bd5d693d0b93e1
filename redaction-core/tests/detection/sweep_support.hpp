// Support for the sweep tests: needles made from removed words, and loading
// a fixture.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "veskar/detect/removed_text_match.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar::testing {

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
