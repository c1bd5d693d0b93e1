// The engine's proof about a written candidate: the region checks on exactly
// the bytes read back and the document-wide output evidence.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "veskar/base/engine_error.hpp"
#include "veskar/base/result.hpp"
#include "veskar/content/ocr_layer.hpp"
#include "veskar/content/redaction_inputs.hpp"
#include "veskar/content/removed_text.hpp"
#include "veskar/evidence/output_evidence.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace veskar {

// verify_candidate reads the written candidate at |path| once and proves
// about exactly those bytes that every region is empty, that no region's
// removed bytes survive in qpdf's normalised copy (and where they would
// show), and gathers the document-wide evidence. Fails (no evidence) when the
// file cannot be read (Io), loaded (Verification, "reload output: ..."),
// normalised (qpdf's own error) or swept, or when the gathering stops.
// |clean_search|, the engine's own search of its output, stands in for the
// normalisation and search only when the bytes read and the removed texts
// are those it searched.
Result<OutputEvidence, EngineError> verify_candidate(
    const std::string& path, const std::vector<RegionSpec>& regions, const RemovedTexts& removed_texts,
    const QpdfConfig& qpdf, const std::vector<PlacedLabel>& labels,
    const std::optional<TextLayerDeclaration>& text_layer,
    const std::optional<CleanSurvivorSearch>& clean_search = std::nullopt);

}  // namespace veskar
