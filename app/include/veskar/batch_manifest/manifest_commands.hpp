// The folder-run commands: writing a run's record into its output folder,
// reading what an output folder already records before a run, verifying a
// record and the outputs beside it, and asking whether an output carries
// attachments beyond the program's own. Each runs its work as one blocking
// job; what an output folder holds decides everything, nothing is kept
// between calls.
//
// Paths come from outside. Every file read or written is one the user's
// approvals allow, named by the folder the user chose and a fixed name (or
// a name the verified record holds, which is a plain file name); a link,
// FIFO or folder in a manifest's place is refused without being followed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/batch_manifest/manifest_files.hpp"
#include "veskar/batch_manifest/sealed_manifest.hpp"
#include "veskar/batch_manifest/terms_mac.hpp"
#include "veskar/config/build_facts.hpp"
#include "veskar/router/approved_paths.hpp"
#include "veskar/router/command_router.hpp"
#include "veskar/seal/keystore.hpp"

namespace veskar::batch {

// What the core stamps into every manifest it writes.
inline constexpr std::string_view kStampedAppVersion = "5.0.1";

// ---- Shared checks ---------------------------------------------------------------

// check_manifest_continuable decides whether this install (|install_key_id|,
// none when its keys cannot be read) may continue the run |sealed| records.
Status check_manifest_continuable(const SealedManifest& sealed, const std::optional<std::string>& install_key_id);

// check_manifest_rewrite decides whether |next| may replace |earlier| as the
// folder's manifest: a run that resumes it, or the same run still in
// progress with its identity unchanged and only rows added. One change is
// allowed besides: the last row of |earlier|, written before its output was
// published, settled as a row without an output for the same file when that
// publish failed, that is when |output_in_folder| does not find that output
// (the file of its name with its digest) in the folder.
Status check_manifest_rewrite(const SealedManifest& earlier, const BatchManifest& next,
                              const std::function<bool(const FileRow&)>& output_in_folder);

// ---- The commands ------------------------------------------------------------------

// What the commands need of the rest of the program.
struct ManifestServices {
  ApprovedReadPaths& read_paths;
  ApprovedWritePaths& write_paths;
  BlockingJobPool& jobs;
  // Loads, or on first use creates, this install's seal keys.
  SealKeyLoader load_keys;
  // Only read by the verify command, which never creates a seed.
  KeyringClient& keyring;
};

// WriteManifestArgs: the arguments of write_batch_manifest.
struct WriteManifestArgs {
  std::string output_dir;
  std::string manifest_json;
  std::vector<std::string> terms;
  TermLabels labels;
};

// write_batch_manifest checks the composed record against the run's terms,
// stamps it, decides whether it may replace the folder's record (keeping
// the earlier run's record beside it when the new run resumes that one),
// seals and publishes it. Answers the manifest's path text or one sentence.
Result<std::string> write_batch_manifest(ManifestServices& services, const WriteManifestArgs& args);

// ManifestHistory: the folder's record and the earlier ones it resumed,
// newest first, at most 64.
struct ManifestHistory {
  SealedManifest latest;
  std::vector<SealedManifest> earlier;
};

inline constexpr size_t kMaxEarlierManifests = 64;

// read_batch_manifest answers what |output_dir| records: none without a
// "production-manifest.json", its history when this install may continue
// it, or one sentence.
Result<std::optional<ManifestHistory>> read_batch_manifest(ManifestServices& services, const std::string& output_dir);

// manifest_history_json is the answer's form: {"latest": {...}, "earlier": [...]}.
OrderedJson manifest_history_json(const ManifestHistory& history);

// ManifestVerification: the verdict on a record and the outputs beside it.
struct ManifestVerification {
  std::string verdict;  // "valid", "invalid", "unsupported" or "not_sealed"
  std::optional<std::string> reason;
  std::optional<std::string> fingerprint;
  std::optional<std::string> key_id;
  std::optional<bool> one_time_key;
  std::optional<bool> sealed_by_this_install;
  uint64_t outputs_missing = 0;
  uint64_t outputs_differ = 0;
  std::optional<BatchManifest> manifest;
  std::vector<OutputPresence> outputs;
};

// verify_batch_manifest verifies the record at |path| and the outputs it
// lists beside it. Only a file that cannot be read is an error.
Result<ManifestVerification> verify_batch_manifest(ManifestServices& services, const std::string& path);

OrderedJson manifest_verification_json(const ManifestVerification& verification);

// ---- The attachment test -----------------------------------------------------------

// OwnAttachmentProof: what the seal library proves of a PDF's own
// attachments: the seal attachment is exactly the region of a valid seal,
// and the embedded report verifies against that seal.
struct OwnAttachmentProof {
  bool seal_attachment_intact = false;
  bool report_verifies = false;
};
using OwnAttachmentProver = std::function<OwnAttachmentProof(std::span<const uint8_t> pdf)>;

// envelope_proof is the proof this build gives: the seal attachment when it
// is exactly the region of a valid seal, and the report attachment when it
// verifies through that seal (seal_attachment_intact).
OwnAttachmentProof envelope_proof(std::span<const uint8_t> pdf);

// output_attachments_clean answers true when |pdf| loads and carries no
// embedded file beyond the program's own two, each allowed only when
// |prove| vouches for it. Never fails: anything that goes wrong is false.
bool output_attachments_clean(BlockingJobPool& jobs, const OwnAttachmentProver& prove, std::span<const uint8_t> pdf);

// ---- Command rows ------------------------------------------------------------------

// add_batch_manifest_commands puts batch_terms_mac, write_batch_manifest,
// read_batch_manifest, verify_batch_manifest and output_attachments_clean in
// |router| as task commands. |services| and |prove| must outlive |router|.
void add_batch_manifest_commands(CommandRouter& router, ManifestServices& services, OwnAttachmentProver prove);

// CallerThreadJobs runs each job on the thread that asks (a task command's
// own thread) and describes an exception that escapes it by its message.
class CallerThreadJobs final : public BlockingJobPool {
 public:
  Status run_blocking(const std::function<void()>& job) override;
};

}  // namespace veskar::batch
