// Fuzz target: the check report reader, against the one-page file its seeds
// were made for (sealed check reports of both seal versions, and reports
// with a cut tail, a manifest's seal or a release-mode body). A report that
// is accepted must describe exactly that file, in presented mode, with the
// verdict it records.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "veskar/base/digest.hpp"
#include "veskar/inspect/check_report.hpp"

namespace {

constexpr std::string_view kCheckedFile =
    "%PDF-1.7\n"
    "%\xe2\xe3\xcf\xd3\n"
    "1 0 obj\n"
    "<< /Type /Catalog /Pages 2 0 R  >>\n"
    "endobj\n"
    "2 0 obj\n"
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>\n"
    "endobj\n"
    "3 0 obj\n"
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> /XObject << >> >>"
    " /Contents 4 0 R >>\n"
    "endobj\n"
    "4 0 obj\n"
    "<< /Length 51 >>\n"
    "stream\n"
    "BT /F1 12 Tf 72 700 Td (Statement of account) Tj ET\n"
    "endstream\n"
    "endobj\n"
    "5 0 obj\n"
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\n"
    "endobj\n"
    "xref\n"
    "0 6\n"
    "0000000000 65535 f \n"
    "0000000015 00000 n \n"
    "0000000065 00000 n \n"
    "0000000122 00000 n \n"
    "0000000263 00000 n \n"
    "0000000364 00000 n \n"
    "trailer\n"
    "<< /Size 6 /Root 1 0 R >>\n"
    "startxref\n"
    "434\n"
    "%%EOF\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(reinterpret_cast<const uint8_t*>(kCheckedFile.data()), kCheckedFile.size());
  auto checked = veskar::verify_check_report(std::span<const uint8_t>(data, size), file);
  if (!checked.ok()) return 0;
  if (checked->input_sha256 != veskar::sha256_hex(kCheckedFile)) __builtin_trap();
  if (checked->release_check.mode != veskar::ReleaseMode::Presented) __builtin_trap();
  if (checked->release_check.overall != checked->overall) __builtin_trap();
  return 0;
}
