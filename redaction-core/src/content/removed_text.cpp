#include "veskar/content/removed_text.hpp"

#include "veskar/base/digest.hpp"

namespace veskar {

void wipe_removed_texts(std::vector<RemovedText>& removed) {
  for (RemovedText& r : removed) {
    // Wipe the whole capacity: a string that shrank keeps old bytes past size().
    r.code.resize(r.code.capacity());
    secure_wipe(r.code);
    if (r.text) {
      r.text->resize(r.text->capacity());
      secure_wipe(*r.text);
    }
  }
  removed.clear();
}

}  // namespace veskar
