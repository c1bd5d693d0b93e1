// One small document under a version-2 seal over the whole file (evidence
// that still proves it), and the same document sealed with an embedded
// report, then edited so that its evidence no longer matches. Made once per
// test program: deriving the seal keys is the slow part.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fixture_pdf.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/seal/keys.hpp"
#include "veskar/seal/mint.hpp"

namespace veskar::testing {

struct SealedDocuments {
  std::string plain;   // the document before sealing
  std::string intact;  // sealed, without a report
  std::string broken;  // sealed with a report, then one letter of its text changed
};

inline const SealedDocuments& sealed_documents() {
  static const SealedDocuments docs = [] {
    auto span_of = [](std::string_view s) {
      return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    std::array<uint8_t, 32> seed{};
    seed.fill(0x5a);
    SealKeys keys = std::move(derive_seal_keys(seed).value());
    SealedDocuments out;
    out.plain = one_page_document("Sealed text");
    const std::string report = R"({"signature":{"public_key":")" + seal_key_id_hex(keys) + R"("}})";
    const std::string with_report =
        std::move(attach_to_pdf(out.plain, "veskar-audit.json", "application/json", "", report).value().bytes);
    std::vector<uint8_t> sealed = seal_pdf_v2(span_of(with_report), keys, span_of(report)).value();
    out.broken.assign(sealed.begin(), sealed.end());
    out.broken[out.broken.find("(Sealed text)") + 1] = 'X';
    std::vector<uint8_t> sealed_alone = seal_pdf_v2(span_of(out.plain), keys, std::nullopt).value();
    out.intact.assign(sealed_alone.begin(), sealed_alone.end());
    return out;
  }();
  return docs;
}

}  // namespace veskar::testing
