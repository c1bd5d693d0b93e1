// simple_font_facts: gathers from a simple font dictionary what
// simple_font_encoding needs (SimpleFontFacts), reading the document through
// the object model's interface:
//   doc.resolve(obj)  the object a reference leads to, as a result with ok()
//                     and value() (a pointer)
// objects through as_name(), as_integer(), as_dict(), as_array(); and
// dictionaries through get(key). The embedded-program services come from
// |programs|:
//   programs.font_file_stream(font, key)  the stream object under /FontFile,
//                                         /FontFile2 or /FontFile3 of the
//                                         font's descriptor, or nullptr
//   programs.decode_program(stream)       its bytes when decoded in full
//                                         under the 8 MiB cap, else none
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "veskar/font/encoding.hpp"
#include "veskar/pdf/generic_resolve.hpp"

namespace veskar {

namespace font_facts_detail {

// utf8_well_formed returns true when |bytes| is well-formed UTF-8.
bool utf8_well_formed(std::string_view bytes);

using generic::resolved;
using generic::resolved_entry;

template <class Doc, class Dict>
std::optional<std::string> resolved_name(const Doc& doc, const Dict& dict, std::string_view key) {
  const auto* value = resolved_entry(doc, dict, key);
  if (value == nullptr || value->as_name() == nullptr) return std::nullopt;
  return *value->as_name();
}

}  // namespace font_facts_detail

template <class Doc, class Dict, class Programs>
SimpleFontFacts simple_font_facts(const Doc& doc, const Dict& font, const Programs& programs) {
  using namespace font_facts_detail;
  SimpleFontFacts facts;
  if (auto subtype = resolved_name(doc, font, "Subtype"); subtype && utf8_well_formed(*subtype))
    facts.subtype = *subtype;
  facts.base_font = resolved_name(doc, font, "BaseFont");

  const auto* descriptor_obj = resolved_entry(doc, font, "FontDescriptor");
  const auto* descriptor = descriptor_obj != nullptr ? descriptor_obj->as_dict() : nullptr;
  if (descriptor != nullptr) {
    const auto* flags = resolved_entry(doc, *descriptor, "Flags");
    const auto value = flags != nullptr ? flags->as_integer() : std::nullopt;
    facts.symbolic = value && (*value & 4) != 0;
  }
  const auto* font_file = programs.font_file_stream(font, "FontFile");
  const auto* font_file2 = programs.font_file_stream(font, "FontFile2");
  facts.embedded =
      font_file != nullptr || font_file2 != nullptr || programs.font_file_stream(font, "FontFile3") != nullptr;
  if ((facts.subtype == "Type1" || facts.subtype == "MMType1") && font_file != nullptr) {
    facts.font_file = programs.decode_program(*font_file);
  }
  if (facts.subtype == "TrueType" && facts.symbolic && font_file2 != nullptr &&
      wingdings_like(facts.base_font.value_or(""))) {
    facts.font_file2 = programs.decode_program(*font_file2);
  }

  const auto* encoding_raw = font.get("Encoding");
  if (encoding_raw == nullptr) {
    facts.encoding = EncodingAbsent{};
    return facts;
  }
  const auto* encoding = resolved(doc, *encoding_raw);
  if (encoding == nullptr) {
    facts.encoding = EncodingUnusable{};
  } else if (const std::string* name = encoding->as_name()) {
    facts.encoding = EncodingName{*name};
  } else if (const auto* dict = encoding->as_dict()) {
    EncodingDictionary entry;
    const auto* base = resolved_entry(doc, *dict, "BaseEncoding");
    if (base == nullptr) {
      entry.base_encoding = EncodingAbsent{};
    } else if (const std::string* base_name = base->as_name()) {
      entry.base_encoding = EncodingName{*base_name};
    } else {
      entry.base_encoding = BaseEncodingOther{};
    }
    const auto* differences = resolved_entry(doc, *dict, "Differences");
    if (const auto* array = differences != nullptr ? differences->as_array() : nullptr) {
      std::vector<DifferencesElement> elements;
      elements.reserve(array->size());
      for (const auto& element : *array) {
        const auto* value = resolved(doc, element);
        if (value != nullptr && value->as_integer()) {
          elements.emplace_back(*value->as_integer());
        } else if (value != nullptr && value->as_name() != nullptr) {
          elements.emplace_back(EncodingName{*value->as_name()});
        } else {
          elements.emplace_back(DifferencesOther{});
        }
      }
      entry.differences = std::move(elements);
    }
    facts.encoding = std::move(entry);
  } else {
    facts.encoding = EncodingUnusable{};
  }
  return facts;
}

}  // namespace veskar
