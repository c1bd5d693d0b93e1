#include "veskar/content/removed_text.hpp"

#include <string_view>
#include <variant>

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

void PackedRemovedTexts::pack(std::vector<RemovedText>& records) {
  size_t bytes = bytes_.size();
  for (const RemovedText& r : records) bytes += r.code.size() + (r.text ? r.text->size() : 0);
  // Grown to its exact size once: every reallocation would leave a wiped
  // copy behind but cost a copy of everything packed so far.
  bytes_.reserve(bytes);
  entries_.reserve(entries_.size() + records.size());
  for (const RemovedText& r : records) {
    Entry e;
    e.region = r.region;
    e.code_size = r.code.size();
    bytes_.append(r.code);
    if (r.text) {
      e.has_text = true;
      e.text_size = r.text->size();
      bytes_.append(*r.text);
    }
    if (const auto* at = std::get_if<InContent>(&r.location)) {
      e.placed = true;
      e.stream = at->stream;
      e.op_index = at->op_index;
      e.box = at->box;
    }
    entries_.push_back(e);
  }
  wipe_removed_texts(records);
}

void PackedRemovedTexts::unpack_into(std::vector<RemovedText>& out) {
  size_t at = 0;
  const std::string_view bytes = bytes_.view();
  for (const Entry& e : entries_) {
    // Made in place: a record moved into the list would leave its short
    // texts behind in the one it was moved from.
    RemovedText& r = out.emplace_back();
    r.code.assign(bytes.substr(at, e.code_size));
    at += e.code_size;
    if (e.has_text) {
      r.text.emplace(bytes.substr(at, e.text_size));
      at += e.text_size;
    }
    if (e.placed) r.location = InContent{e.stream, e.op_index, e.box};
    r.region = e.region;
  }
  SensitiveText().swap(bytes_);
  std::vector<Entry>().swap(entries_);
}

}  // namespace veskar
