// A folder run in a temporary output folder: real approvals, the seal key
// store on an in-memory keyring, and manifests composed the way the
// interface composes them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory_keyring.hpp"
#include "run_tool.hpp"
#include "seal/keystore_internal.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/batch_manifest/manifest_commands.hpp"

namespace veskar::batch::testing {

// Fixed, distinct run ids let a test tell several runs in one folder apart; manifest() uses the
// first unless told otherwise.
inline constexpr char kRunA[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr char kRunB[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
inline constexpr char kRunC[] = "16fd2706-8baf-433b-82eb-8c7fada847da";

inline std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any earlier content. The file is closed by the time this returns, so other processes
// can read it straight away.
inline void put_file(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), std::streamsize(data.size()));
}

// Owns the temporary folder and everything the manifest code needs to run in it. The key store
// points at this object's keyring and the key loader in |services| captures this, so an instance
// must not be copied or moved.
class FolderRun {
 public:
  FolderRun() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/veskar-folder-run-XXXXXX";
    root_ = mkdtemp(pattern);
    out = root_ + "/out";
    std::filesystem::create_directory(out);
    store_.config_dir = root_ + "/config";
    store_.client = &keyring;
    // Only the output folder is approved for writing, not the root above it; files that a test
    // puts elsewhere under the root lie outside the approval.
    write_paths.folders.with([&](PathSet& s) { s.insert(out); });
  }
  ~FolderRun() { std::filesystem::remove_all(root_); }

  std::string in_out(std::string_view name) const { return out + "/" + std::string(name); }
  std::string manifest_path() const { return in_out("production-manifest.json"); }
  std::string root() const { return root_; }

  // keys_lost makes the keyring refuse access, as a locked keyring does.
  void keys_lost(bool lost) {
    // Passing false clears the error again, so one test can lose the keyring and get it back.
    keyring.read_error =
        lost ? std::optional<KeyringError>(KeyringError{KeyringAnswer::Locked, "locked"}) : std::nullopt;
  }

  // install_key_id creates the install's seed when needed and answers its key id.
  std::string install_key_id() {
    // A failure is recorded without ending the test, and the empty id avoids reading keys that are
    // not there.
    auto keys = keystore_detail::load_or_create_seal_key_with(store_);
    EXPECT_TRUE(keys.ok());
    return keys.ok() ? seal_key_id_hex(*keys) : std::string();
  }

  // A run of two planned inputs searching two terms, one of them labelled,
  // as the interface sends it: no stamps, no MAC.
  BatchManifest manifest(std::string id = kRunA) const {
    BatchManifest m;
    m.schema = std::string(kManifestSchema);
    m.run.id = std::move(id);
    m.run.started_at = "2026-12-14T18:00:00Z";
    m.run.status = RunStatus::in_progress;
    m.run.decision_channel = "human-desktop";
    m.run.files_planned = 2;
    m.source_dir = "Case files";
    m.output_dir = "out";
    // The 2 and the 1 agree with what args() sends: the terms Alice and Bob, with a label for
    // Alice only.
    m.terms = Terms{2, false, true, 1, std::nullopt};
    m.naming = Naming{"{name}-redacted", "2026-12-14"};
    // Counted from the still empty row list, so the totals match the files from the start.
    m.totals = tally_file_rows(m.files);
    return m;
  }

  // produced_row records output "out-{index}.pdf" with |data|'s digest.
  FileRow produced_row(uint64_t index, std::string_view data, const std::string& key_id) const {
    // The row only describes an output and writes no file; for the digest to match, the test has
    // to put the same |data| under the same name itself. Index 3 gives in-3.pdf, out-3.pdf and
    // out-3.pdf.audit.json.
    FileRow row;
    row.index = index;
    row.source = Source{"in-" + std::to_string(index) + ".pdf", std::string(64, 'a'), 100, 1};
    row.disposition = Disposition::produced;
    row.output = Output{"out-" + std::to_string(index) + ".pdf",
                        sha256_hex(data),
                        true,
                        true,
                        "veskar.audit/v2",
                        "out-" + std::to_string(index) + ".pdf.audit.json",
                        key_id,
                        0,
                        1,
                        1,
                        false};
    return row;
  }

  // Rows should be added through here: pushing onto m.files directly would leave the totals at
  // their old count.
  static void add_row(BatchManifest& m, FileRow row) {
    m.files.push_back(std::move(row));
    m.totals = tally_file_rows(m.files);
  }

  // Sets the end time and the status together, so a finished run never lacks either; rows and
  // totals stay as they are.
  static void finish(BatchManifest& m) {
    m.run.finished_at = "2026-12-14T18:10:00Z";
    m.run.status = RunStatus::complete;
  }

  WriteManifestArgs args(const BatchManifest& m) const {
    return {out, serialize_production_manifest(m), {"Alice", "Bob"}, {{"Alice", "[A]"}}};
  }

  Result<std::string> write(const BatchManifest& m) { return write_batch_manifest(services, args(m)); }

  veskar::testing::MemoryKeyring keyring;
  ApprovedReadPaths read_paths;
  ApprovedWritePaths write_paths;
  CallerThreadJobs jobs;
  std::string out;

 private:
  std::string root_;
  // Holds a pointer to |keyring|, which is declared earlier and so is destroyed later.
  keystore_detail::SealKeyStore store_;

 public:
  // Has to stay the last member: members are initialised in declaration order, and this one is
  // built from those above. The lambda reads store_ only when it is called, after the constructor
  // body has filled it in.
  ManifestServices services{read_paths, write_paths, jobs,
                            [this] { return keystore_detail::load_or_create_seal_key_with(store_); }, keyring};
};

}  // namespace veskar::batch::testing
