// Sealed results for the read-back tests: release reports built for a small
// one-page document, embedded and sealed the way delivery staging does it,
// and presented reports written compactly and sealed as check reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report_fixtures.hpp"
#include "veskar/report/audit_v2.hpp"
#include "veskar/seal/keys.hpp"
#include "veskar/seal/seal_v1.hpp"

namespace veskar::readback_testing {

// seal_keys: the key set every fixture is sealed with (derived once).
const SealKeys& seal_keys();

// v1_key: the Ed25519 key of the version-1 check reports.
Ed25519SigningKey v1_key();

// A 40-character build identifier, as the build records it.
inline constexpr std::string_view kBuildSha = "0123456789abcdef0123456789abcdef01234567";

// Which overall verdict a release report is built to have.
enum class Built { Pass, PassWithOperatorDecisions, ReviewRequired, Unsafe, TechnicalFail };

// release_args: the builder's arguments of a one-region release report of
// report_testing::plain_pdf() sealed with seal_keys(), built to |verdict|.
report_testing::ReportArgs release_args(Built verdict);

// SealedDelivery: a release report as staging embeds it, the PDF carrying it
// before and after sealing, and the overall verdict read back from the built
// report.
struct SealedDelivery {
  std::string report;
  std::vector<uint8_t> unsealed;
  std::vector<uint8_t> pdf;
  Overall built = Overall::TechnicalFail;
};

// seal_delivery builds the report of |args| with its session record, writes
// it, embeds it as "veskar-audit.json" and seals the PDF binding it with
// |keys| (the key set |args| declares).
SealedDelivery seal_delivery(const report_testing::ReportArgs& args, const SealKeys& keys = seal_keys());

// seal_report embeds |report| as "veskar-audit.json" into |pdf| and seals
// the result binding it with |keys|, whatever the report says; |built|
// stays technical_fail.
SealedDelivery seal_report(std::string_view pdf, std::string report, const SealKeys& keys = seal_keys());

// checked_pdf: the file the check reports describe; other_pdf: another
// one-page document with the same surfaces.
const std::string& checked_pdf();
const std::string& other_pdf();

// check_report_json: the compact presented report of a Check of |pdf|,
// declaring |public_key| and |fingerprint| (a v2 key id, or a v1 key when
// |version2| is false).
std::string check_report_json(const std::string& pdf, const std::string& public_key, const std::string& fingerprint,
                              bool version2 = true);

// sealed_check_report: check_report_json of checked_pdf() sealed with
// seal_keys() as a Check report (subject 1).
const std::vector<uint8_t>& sealed_check_report();

// v1_check_report: check_report_json of checked_pdf() declaring v1_key(),
// followed by its version-1 tail.
std::vector<uint8_t> v1_check_report();

// bytes_of and text_of convert between the two byte forms.
std::vector<uint8_t> bytes_of(std::string_view text);
std::string text_of(const std::vector<uint8_t>& bytes);

}  // namespace veskar::readback_testing
