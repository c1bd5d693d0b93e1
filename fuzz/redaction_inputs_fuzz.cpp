// Fuzz target: what the interface sends the redaction commands: the regions,
// the replacement labels and the recognised-text layer, read from JSON and
// converted into the engine's inputs, then judged against a two-page
// document before anything runs. The input is the regions on its first
// line, the labels on its second and the layer after. Every refusal is a
// sentence; every label bound names a region of its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_lines.hpp"
#include "veskar/redaction_commands/inputs.hpp"
#include "veskar/redaction_commands/redaction_commands.hpp"
#include "veskar/report/reason_code.hpp"

namespace {

// redaction_fuzz_document: two Letter pages, the second rotated.
const std::string& redaction_fuzz_document() {
  static const std::string pdf = [] {
    const char* objects[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 >>"};
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < 4; ++i) {
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 5\n0000000000 65535 f \n";
    for (const size_t offset : offsets) {
      char row[21];
      std::snprintf(row, sizeof row, "%010zu 00000 n \n", offset);
      out += row;
    }
    return out + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  }();
  return pdf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veskar;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view regions_json = veskar_fuzz::next_line(rest);
  const std::string_view labels_json = veskar_fuzz::next_line(rest);
  auto regions = parse_region_inputs(regions_json);
  auto labels = parse_label_inputs(labels_json);
  auto layer = parse_ocr_layer_input(rest);
  if ((!regions.ok() && regions.error().empty()) || (!labels.ok() && labels.error().empty()) ||
      (!layer.ok() && layer.error().empty())) {
    __builtin_trap();
  }
  if (!regions.ok()) return 0;
  for (const RegionInput& region : *regions) {
    const std::string_view provenance = parse_reason_code(region.reason_code).provenance;
    if (provenance.size() > region.reason_code.size()) __builtin_trap();
  }
  (void)required_gates(*regions, layer.ok());
  if (scanned_region_count(*regions) > regions->size()) __builtin_trap();
  const std::vector<RegionSpec>& specs = *regions;
  if (labels.ok()) {
    auto binding = bind_replacement_labels(specs, *labels);
    if (binding.ok()) {
      std::vector<bool> taken(specs.size(), false);
      for (const LabelSpec& label : *binding) {
        if (label.region >= specs.size() || taken[label.region]) __builtin_trap();
        taken[label.region] = true;
      }
    } else if (binding.error().empty()) {
      __builtin_trap();
    }
  }
  std::optional<TextLayerSpec> spec;
  if (layer.ok()) {
    auto converted = text_layer_spec(*layer);
    if (converted.ok()) {
      spec = std::move(*converted);
    } else if (converted.error().empty()) {
      __builtin_trap();
    }
  }
  const std::string& pdf = redaction_fuzz_document();
  const Status judged =
      check_engine_inputs(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()), specs,
                          spec ? &*spec : nullptr);
  if (!judged.ok() && judged.error().empty()) __builtin_trap();
  return 0;
}
