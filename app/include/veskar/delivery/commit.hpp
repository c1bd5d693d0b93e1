// The second half of every redaction: a pending delivery is published only
// after the interface reported, for exactly the pending bytes, that every
// check the delivery needs was run and passed. Then the write approval and
// the verified-output guard are asked again, the PDF lands through the
// checked publish (and is verified as written), the optional timestamp is
// requested, and the three sidecars are written beside it. Any refusal
// before the PDF is written leaves the disk untouched; once it is
// published, sidecar trouble is only a warning in the answer, except for a
// folder run's output, which goes out only with its reports.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/anchor/anchor_record.hpp"
#include "veskar/base/result.hpp"
#include "veskar/delivery/pending.hpp"
#include "veskar/delivery/summary.hpp"
#include "veskar/router/approved_paths.hpp"
#include "veskar/router/command_router.hpp"

namespace veskar {

// The JSON names of GateKind, in the kind's order.
inline constexpr std::array<std::string_view, 5> kGateJsonNames = {"scanned_reocr", "pii_survivors", "text_survivors",
                                                                   "stamp_tally", "ocr_layer_bound"};

// GateOutcome: one check the interface ran on the pending bytes. Absent
// targets count as 0.
struct GateOutcome {
  GateKind gate = GateKind::ScannedReocr;
  bool passed = false;
  std::string bytes_sha256;
  std::optional<uint32_t> targets;
  bool operator==(const GateOutcome&) const = default;
};

// read_gate_outcomes reads a JSON list of gate outcomes, each an object
// {"gate", "passed", "bytes_sha256", "targets"} (the first three required,
// each key at most once, other keys skipped) or an array of those values in
// that order; a gate is one of kGateJsonNames or {name: null}. Failure: the
// reader's sentence without its position, e.g. "unknown variant `x`,
// expected one of `scanned_reocr`, ...".
Result<std::vector<GateOutcome>> read_gate_outcomes(std::string_view json);

// check_gates accepts |gates| for |delivery| or answers the first refusal:
// a gate that did not pass, too few ScannedReocr or OcrLayerBound targets,
// a gate run on other bytes (digests compared without regard to ASCII
// case), or required kinds not reported. Every refusal ends in "nothing was
// written".
Status check_gates(const PendingDelivery& delivery, std::span<const GateOutcome> gates);

inline constexpr std::string_view kPendingBytesChanged =
    "internal error: pending bytes changed since they were prepared";
inline constexpr std::string_view kSidecarExistsPrefix =
    "refusing to publish: a sidecar from an earlier export already exists beside the destination and this output "
    "never replaces one";
inline constexpr std::string_view kPublishedWithoutView =
    "internal error: a v2 delivery was published without its v2 verification";
inline constexpr std::string_view kAnchorUnreachable = "the timestamp authority could not be reached";
inline constexpr std::string_view kUnpinnedTsaWarning =
    "timestamp from unpinned TSA — valid but authority is unknown; verify TSA is trusted";

// CommitServices: the states and services a commit works with. The anchor
// options pin the compiled-in TSA roots unless changed.
// FolderRoom: what a folder's file system has left for this user.
struct FolderRoom {
  uint64_t free_bytes = 0;
  uint64_t block = 4096;  // files take whole blocks of this size
};

// folder_room answers statvfs's view of |folder|, or nothing when it cannot
// be asked.
std::optional<FolderRoom> folder_room(const std::string& folder);

struct CommitServices {
  PendingDeliveries* pending = nullptr;
  ApprovedWritePaths* write_paths = nullptr;
  AnchorRequestOptions anchor_options;
  // How much room the output's folder has; folder_room when unset.
  std::function<std::optional<FolderRoom>(const std::string& folder)> room;
};

// The sentence that starts a folder-run output's refusal for want of room.
inline constexpr std::string_view kNoRoomPrefix = "refusing to publish: No space left on device: ";

// commit_delivery takes the delivery |delivery_id| out of the pending store
// (whatever happens next, it is gone), checks |gates|, the write approval
// and the verified-output guard, and publishes.
//
// A delivery that may replace (|refuse_if_exists| false: the person chose
// the path) publishes the PDF, removes stale sidecars, requests the anchor
// when the delivery asks for one and writes the three sidecars, whose
// trouble is only a warning once the PDF is out.
//
// A delivery that never replaces (a folder run's output, which also refuses
// any earlier sidecar) is published only with its reports: the folder must
// have room for the output, its reports and the run's record to be brought
// up to date (else kNoRoomPrefix, nothing written); the PDF is staged and
// verified, then the anchor, the audit report and its page are written, and
// only then is the PDF put in place. The first that fails removes what was
// written and is the answer.
//
// Either way the output is registered as verified and the completed summary
// answered, or the first refusal's sentence.
Result<RedactionSummary> commit_delivery(const CommitServices& services, std::string_view delivery_id,
                                         std::span<const GateOutcome> gates, bool refuse_if_exists);

// add_commit_delivery_command puts "commit_delivery" {deliveryId, gates,
// refuseIfExists} on |router| (main thread), answering the summary's JSON.
// Arguments that do not decode are refused before the delivery is touched.
// The states in |services| must outlive the router.
void add_commit_delivery_command(CommandRouter& router, CommitServices services);

}  // namespace veskar
