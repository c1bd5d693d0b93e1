/*
 * Builds one BatchManifest in memory and keeps its expected JSON beside it as a separate literal,
 * so the renderer and the reader are judged against text neither of them produced. The two are
 * matched by hand: a value changed in one needs the same change in the other, or the golden
 * comparison fails. Tests get variants either by editing the returned struct or by passing the
 * literal through the replacement helper, which insists on a single match so that a variant cannot
 * quietly equal the original.
 */
#include "manifest_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace veskar::batch::testing {

// Returns a new value on each call, so a test may change its copy freely. run.resumes is not
// assigned here and stands as null in the expected text.
BatchManifest consistent_manifest() {
  BatchManifest m;
  m.schema = std::string(kManifestSchema);
  m.run.id = std::string(kRunId);
  m.run.started_at = "2026-12-14T18:00:00Z";
  m.run.finished_at = "2026-12-14T18:05:30.25Z";
  m.run.status = RunStatus::incomplete;
  m.run.app_version = "0.4.0";
  m.run.engine_commit = "3e99018";
  m.run.decision_channel = "human-desktop";
  m.run.one_time_key = false;
  m.run.files_planned = 2;
  m.source_dir = "Case files";
  m.output_dir = "Case files redacted";
  // In order: count, case_sensitive, whole_word, substitutions and mac. The MAC has to be present
  // because one_time_key is false; the sealing writer refuses install keys without one.
  m.terms = Terms{3, false, true, 1, kMac};
  m.naming = Naming{"{name}-redacted", "2026-12-14"};

  FileRow produced;
  produced.index = 0;
  produced.source = Source{"contract.pdf", std::string(64, 'a'), 48213, 3};
  produced.disposition = Disposition::produced;
  // Filled by position, so a reordered member would shift values silently between neighbours of
  // the same type. The two true values are sealed and all_passed; 0, 4 and 1 are warnings_count,
  // occurrences_removed and labels_applied.
  produced.output = Output{"contract-redacted.pdf",
                           std::string(64, 'b'),
                           true,
                           true,
                           "veskar.audit/v2",
                           "contract-redacted.pdf.audit.json",
                           std::string(96, 'd'),
                           0,
                           4,
                           1,
                           false,
                           OutputVerdict::safe_to_send};
  FileRow failed;
  failed.index = 1;
  failed.source = Source{"scan.pdf", std::nullopt, std::nullopt, std::nullopt};
  failed.disposition = Disposition::failed;
  failed.reason = Reason{ReasonCode::read_failed, std::nullopt};
  m.files = {produced, failed};
  // Must follow the assignment of the rows, since the totals are counted from them: here 2 files,
  // 1 produced, 1 failed and 1 in needs_you.
  m.totals = tally_file_rows(m.files);
  return m;
}

const std::string kConsistentManifestText = R"({
  "schema": "veskar.batch/v2",
  "run": {
    "id": "0f8fad5b-d9cb-469f-a165-70867728950e",
    "started_at": "2026-12-14T18:00:00Z",
    "finished_at": "2026-12-14T18:05:30.25Z",
    "status": "incomplete",
    "app_version": "0.4.0",
    "engine_commit": "3e99018",
    "decision_channel": "human-desktop",
    "one_time_key": false,
    "files_planned": 2,
    "resumes": null
  },
  "source_dir": "Case files",
  "output_dir": "Case files redacted",
  "terms": {
    "count": 3,
    "case_sensitive": false,
    "whole_word": true,
    "substitutions": 1,
    "mac": "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
  },
  "naming": {
    "template": "{name}-redacted",
    "pinned_date": "2026-12-14"
  },
  "files": [
    {
      "index": 0,
      "source": {
        "name": "contract.pdf",
        "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        "bytes": 48213,
        "pages": 3
      },
      "disposition": "produced",
      "reason": null,
      "output": {
        "name": "contract-redacted.pdf",
        "sha256": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
        "sealed": true,
        "all_passed": true,
        "audit_schema": "veskar.audit/v2",
        "audit_log": "contract-redacted.pdf.audit.json",
        "seal_public_key": "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",
        "warnings_count": 0,
        "occurrences_removed": 4,
        "labels_applied": 1,
        "sidecars_missing": false,
        "verdict": "safe_to_send"
      },
      "bates": null
    },
    {
      "index": 1,
      "source": {
        "name": "scan.pdf",
        "sha256": null,
        "bytes": null,
        "pages": null
      },
      "disposition": "failed",
      "reason": {
        "code": "read_failed",
        "count": null
      },
      "output": null,
      "bates": null
    }
  ],
  "totals": {
    "files": 2,
    "produced": 1,
    "already_produced": 0,
    "no_occurrences": 0,
    "not_searchable": 0,
    "unresolved": 0,
    "skipped_encrypted": 0,
    "failed": 1,
    "cancelled": 0,
    "needs_you": 1
  }
}
)";

std::string replaced(const std::string& text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  // The second search starts one character after the first match, so overlapping matches count
  // too: "aa" in "aaa" is found at 0 and at 1 and is refused.
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) {
    // ADD_FAILURE records the failure without leaving the function, which a fatal assertion could
    // not do here because a string must be returned.
    ADD_FAILURE() << "\"" << from << "\" does not occur exactly once";
    return text;
  }
  return text.substr(0, at) + std::string(to) + text.substr(at + from.size());
}

}  // namespace veskar::batch::testing
