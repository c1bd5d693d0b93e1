// The forms of the safe-publish routine: each fixes the replace policy (or
// takes it from its caller) and the post-check the bytes read back from the
// staged file must pass before anything is put in place. A post-check's
// refusal reaches the caller as "refusing to publish the output: {}"; every
// other failure is one of the routine's own sentences.
//
// The checks that prove a PDF's own evidence and a sealed output as written
// belong to the seal library. The forms that need them take them as the two
// small interfaces below, which the seal library's own-evidence and
// written-output routines fill; nothing here decides on its own that such a
// file is sound.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "veskar/base/result.hpp"
#include "veskar/publish/safe_publish.hpp"

namespace veskar::publish {

inline constexpr char kReadBackDiffers[] = "the file read back from disk differs from the file written";
inline constexpr char kManifestReadBackDiffers[] = "the manifest read back from disk differs from the one written";
inline constexpr char kCertificateReadBackDiffers[] =
    "the certificate read back from disk differs from the one written";
inline constexpr char kReportReadBackDiffers[] = "the report read back from disk differs from the one written";
inline constexpr char kCertificateCarriesEvidence[] =
    "the certificate carries a Veskar report or seal; nothing was written";
// The written-output error "not finished" (the last of its ten sentences):
// the delivery form raises it itself when a verification that succeeded
// still lacks what a finished delivery must carry.
inline constexpr char kNotFinishedOutput[] =
    "the written file does not carry a sealed audit report with its session record that verifies, so it is not a "
    "finished output";

// same_bytes answers success when |read_back| equals |written| in length and
// every byte, else fails with |sentence|.
Status same_bytes(std::span<const uint8_t> read_back, std::span<const uint8_t> written, const char* sentence);

// publish_bytes publishes |bytes|, replacing an existing regular file; the
// post-check is byte equality.
Status publish_bytes(const std::string& destination, std::span<const uint8_t> bytes,
                     const FileOps& ops = system_file_ops());

// publish_never_replace publishes |bytes| only where no file exists yet; the
// post-check is byte equality.
Status publish_never_replace(const std::string& destination, std::span<const uint8_t> bytes,
                             const FileOps& ops = system_file_ops());

// publish_check_certificate publishes a check certificate PDF, replacing an
// existing regular file; the post-check is byte equality.
Status publish_check_certificate(const std::string& destination, std::span<const uint8_t> bytes,
                                 const FileOps& ops = system_file_ops());

// publish_sealed_check_report publishes a sealed check report, replacing an
// existing regular file: the bytes read back must equal |bytes|, then must
// verify with verify_check_report against |checked_file|, the bytes of the
// file the report describes (its sentence otherwise). The validation it
// answers is discarded.
Status publish_sealed_check_report(const std::string& destination, std::span<const uint8_t> bytes,
                                   std::span<const uint8_t> checked_file, const FileOps& ops = system_file_ops());

// publish_production_manifest publishes a folder run's sealed manifest,
// replacing an existing regular file: the bytes read back must equal |bytes|
// and must read back through read_sealed_manifest (its error's text
// otherwise); the manifest it reads is discarded.
Status publish_production_manifest(const std::string& destination, std::span<const uint8_t> bytes,
                                   const FileOps& ops = system_file_ops());

// OwnEvidenceChecks: the seal library's own-evidence routines as the plain
// forms use them.
class OwnEvidenceChecks {
 public:
  virtual ~OwnEvidenceChecks() = default;
  // carries_own_evidence answers whether |pdf| carries any of the program's
  // own evidence, intact or broken (its classification is not "none").
  virtual bool carries_own_evidence(std::span<const uint8_t> pdf) const = 0;
  // check_written_copy answers success when |read_back| is |written| and
  // carries no broken own evidence, else its refusal sentence.
  virtual Status check_written_copy(std::span<const uint8_t> read_back, std::span<const uint8_t> written) const = 0;
};

// seal_own_evidence_checks answers the checks of the seal library's
// own-evidence module (veskar/own_evidence.hpp).
const OwnEvidenceChecks& seal_own_evidence_checks();

// publish_plain_file publishes the bytes of a plain save, replacing an
// existing regular file; the post-check is |checks|.check_written_copy, so
// intact own evidence passes and broken evidence is refused.
Status publish_plain_file(const std::string& destination, std::span<const uint8_t> bytes,
                          const OwnEvidenceChecks& checks, const FileOps& ops = system_file_ops());

// publish_certificate publishes an exported certificate, replacing an
// existing regular file: bytes that carry any own evidence are refused
// ("the certificate carries a Veskar report or seal; nothing was written"),
// then |checks|.check_written_copy runs.
Status publish_certificate(const std::string& destination, std::span<const uint8_t> bytes,
                           const OwnEvidenceChecks& checks, const FileOps& ops = system_file_ops());

// FinishedOutputFacts: what the finished-output rule reads of a successful
// written-output verification.
struct FinishedOutputFacts {
  // The embedded report was found and verified under the expected key.
  bool report_verified = false;
  // The verification carries the report's verdict, its result view and the
  // report's session record.
  bool has_verdict = false;
  bool has_result_view = false;
  bool result_view_cannot_verify = false;
  bool has_session_record = false;
};

// WrittenOutputVerifier: the seal library's written-output verification with
// the caller's expectation (the seal key and the embedded report the file
// must carry) bound in. |Check| is its success value.
template <class Check>
class WrittenOutputVerifier {
 public:
  virtual ~WrittenOutputVerifier() = default;
  // expects_key / expects_report: whether the expectation names a seal key
  // and an embedded report.
  virtual bool expects_key() const = 0;
  virtual bool expects_report() const = 0;
  // verify proves |read_back| against |written| and the expectation: the
  // verification, or its error's sentence.
  virtual Result<Check> verify(std::span<const uint8_t> read_back, std::span<const uint8_t> written) const = 0;
  // facts answers what the finished-output rule reads of |check|.
  virtual FinishedOutputFacts facts(const Check& check) const = 0;
};

// BeforePlacing runs on a verified staged file's verification, before the
// file is put in place: what must be on disk before the output is (its
// reports). Its refusal stops the publish as a post-check's does.
template <class Check>
using BeforePlacing = std::function<Status(const Check& verified)>;

// publish_sealed_output publishes a sealed PDF whose bytes as read back must
// pass |verifier|; its verification is the success value. |never_replace|
// comes from the caller (signing replaces; a delivery follows the user's
// choice). |before_placing|, when set, runs last before the file is put in
// place.
template <class Check>
Result<Check> publish_sealed_output(const std::string& destination, std::span<const uint8_t> bytes,
                                    const WrittenOutputVerifier<Check>& verifier, bool never_replace,
                                    const FileOps& ops = system_file_ops(),
                                    const BeforePlacing<Check>& before_placing = {}) {
  return publish_checked_value<Check>(
      destination, bytes, never_replace,
      [&](std::span<const uint8_t> read_back) -> Result<Check> {
        Result<Check> check = verifier.verify(read_back, bytes);
        if (!check.ok() || !before_placing) return check;
        if (Status ready = before_placing(*check); !ready.ok()) return fail(ready.take_error());
        return check;
      },
      ops);
}

// publish_with_sealed_output_check takes the delivery form's arguments and
// publishes with the sealed-output check alone.
template <class Check>
Result<Check> publish_with_sealed_output_check(const std::string& destination, std::span<const uint8_t> bytes,
                                               const WrittenOutputVerifier<Check>& verifier, bool never_replace,
                                               const FileOps& ops = system_file_ops(),
                                               const BeforePlacing<Check>& before_placing = {}) {
  return publish_sealed_output(destination, bytes, verifier, never_replace, ops, before_placing);
}

// finished_output answers success when |facts| show a verified report with
// its verdict, a result view that is not Cannot Verify and the session
// record; else the not-finished sentence.
Status finished_output(const FinishedOutputFacts& facts);

// publish_delivery_output publishes a redaction delivery: the expectation
// must name both the seal key and the report (checked before the seal is
// read), the bytes as read back must pass |verifier|, and the verification
// must show a finished output. |before_placing|, when set, runs last before
// the file is put in place.
template <class Check>
Result<Check> publish_delivery_output(const std::string& destination, std::span<const uint8_t> bytes,
                                      const WrittenOutputVerifier<Check>& verifier, bool never_replace,
                                      const FileOps& ops = system_file_ops(),
                                      const BeforePlacing<Check>& before_placing = {}) {
  return publish_checked_value<Check>(
      destination, bytes, never_replace,
      [&](std::span<const uint8_t> read_back) -> Result<Check> {
        if (!verifier.expects_key() || !verifier.expects_report()) return fail(kNotFinishedOutput);
        Result<Check> check = verifier.verify(read_back, bytes);
        if (!check.ok()) return check;
        if (Status finished = finished_output(verifier.facts(*check)); !finished.ok())
          return fail(finished.take_error());
        if (before_placing) {
          if (Status ready = before_placing(*check); !ready.ok()) return fail(ready.take_error());
        }
        return check;
      },
      ops);
}

}  // namespace veskar::publish
