#include "engine/read_back.hpp"

#include <chrono>
#include <span>
#include <string_view>
#include <utility>

#include "engine/heap.hpp"

namespace veskar {

Result<PrivateCopy, EngineError> write_private_copy(std::span<const uint8_t> bytes) {
  auto dir = make_work_dir(kReadBackDirPrefix);
  if (!dir) return fail(EngineError::io("cannot create a work directory for the output's check: " + dir.error()));
  PrivateCopy copy{std::move(dir).value(), {}};
  copy.path = copy.dir.file("output.pdf");
  if (auto written = write_new_private_file(copy.path, bytes); !written)
    return fail(EngineError::io("cannot write the output's private copy: " + written.error()));
  return copy;
}

Result<OutputReadBack, EngineError> read_back_output(const std::string& path, size_t region_count,
                                                     const RemovedTexts& removed, const QpdfConfig& qpdf,
                                                     bool locate, double* qpdf_seconds) {
  auto bytes = read_whole_file(path, kQpdfStdoutCap);
  if (!bytes) return fail(EngineError::io(bytes.error()));
  OutputReadBack out;
  out.bytes = std::move(bytes).value();
  {
    auto copy = write_private_copy(out.bytes);
    if (!copy) {
      out.normalise_failure = copy.take_error();
      return out;
    }
    const auto start = std::chrono::steady_clock::now();
    auto normalised = qpdf_qdf(qpdf, copy->path);
    if (qpdf_seconds != nullptr)
      *qpdf_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!normalised) {
      out.normalise_failure = normalised.take_error();
      return out;
    }
    const std::string_view text(reinterpret_cast<const char*>(normalised->data()), normalised->size());
    out.survivors = find_region_survivors(text, region_count, removed);
    if (locate) {
      std::vector<bool> surviving(out.survivors.size());
      for (size_t i = 0; i < surviving.size(); ++i) surviving[i] = out.survivors[i].has_value();
      out.locations = locate_survivors(text, removed_bytes_by_region(removed, region_count), surviving);
    }
  }
  release_free_heap();
  return out;
}

}  // namespace veskar
