/*
 * Checks a written output by reading it into memory once and searching a qpdf-normalised private
 * copy of those bytes for the removed texts. read_back_output drives the work: write_private_copy
 * gives qpdf its input, and a matching record from clean_survivor_search replaces the whole
 * search. Both sides of that match rely on removed_texts_digest. Trouble with the copy or with
 * qpdf travels inside the result, while a failed read is returned as the error.
 */
#include "engine/read_back.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <memory>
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
                                                     const RemovedTexts& removed, const QpdfConfig& qpdf, bool locate,
                                                     double* qpdf_seconds, const CleanSurvivorSearch* clean) {
  auto bytes = read_whole_file(path, kQpdfStdoutCap);
  if (!bytes) return fail(EngineError::io(bytes.error()));
  OutputReadBack out;
  out.bytes = std::move(bytes).value();
  // The shortcut needs the region count, the file hash and the removed-texts digest all to match.
  // A digest that could not be made is an empty optional, which never equals the stored one, so
  // the full search runs.
  if (clean != nullptr && clean->region_count == region_count && clean->output == sha256(out.bytes) &&
      removed_texts_digest(removed) == clean->removed) {
    out.survivors.assign(region_count, std::nullopt);
    if (locate) out.locations.assign(region_count, SurvivorLocation{});
    return out;
  }
  {
    // This block ends the life of the work directory, the normalised bytes and the view into them
    // before release_free_heap runs, so nothing kept in out may point into that text.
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

std::optional<Sha256> removed_texts_digest(const RemovedTexts& removed) {
  Sha256 digest{};
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  // Once ok turns false, later updates are skipped and the function ends without a digest.
  auto add = [&](const void* data, size_t size) { ok = ok && EVP_DigestUpdate(ctx.get(), data, size) == 1; };
  auto add_size = [&](uint64_t n) { add(&n, sizeof n); };
  for (const RemovedTextView r : removed) {
    add_size(r.region);
    // Each yes-or-no field has its own bit: a placed record with text gives 1 + 8 = 9. The last
    // bit keeps a missing text apart from an empty one.
    const uint8_t flags = static_cast<uint8_t>((r.placed ? 1 : 0) | (r.joins_previous ? 2 : 0) |
                                               (r.same_line_as_previous ? 4 : 0) | (r.text ? 8 : 0));
    add(&flags, 1);
    // The length goes in before the bytes, so that moving a byte from the code to the text after
    // it changes the digest.
    add_size(r.code.size());
    add(r.code.data(), r.code.size());
    if (r.text) {
      add_size(r.text->size());
      add(r.text->data(), r.text->size());
    }
  }
  unsigned int size = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != digest.size()) return std::nullopt;
  return digest;
}

std::optional<CleanSurvivorSearch> clean_survivor_search(const Sha256& bytes, const RemovedTexts& removed,
                                                         const std::vector<std::optional<std::string>>& survivors) {
  if (std::any_of(survivors.begin(), survivors.end(), [](const auto& s) { return s.has_value(); })) return std::nullopt;
  const std::optional<Sha256> texts = removed_texts_digest(removed);
  if (!texts) return std::nullopt;
  return CleanSurvivorSearch{bytes, *texts, survivors.size()};
}

}  // namespace veskar
