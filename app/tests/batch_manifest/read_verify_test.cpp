/*
 * Checks how a sealed manifest is read back from an output folder and how it is judged when opened
 * by itself. The read tests seal records through a FolderRun, damage or replace files, and then
 * follow the run.resumes links from the folder's manifest through the records kept beside it. The
 * verify tests pass one path and compare the verdict, the key details and the state of the outputs
 * in the same folder. Approved paths and the keyring belong to a FolderRun, so a test has to plant
 * its files and set the key state before the call it judges.
 */
#include <sys/stat.h>

#include <functional>

#include "folder_run_fixture.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/json_seal.hpp"
#include "veskar/seal/keys.hpp"

namespace veskar::batch::testing {
namespace {

// Folds a Result into one string, so a single comparison covers both success and the exact error
// sentence. It is a template because reading and verifying answer different value types.
template <class T>
std::string answer_text(const Result<T>& r) {
  return r ? "ok" : r.error();
}

// approve_reading lets the folder's manifest be read as an open dialog would.
void approve_reading(FolderRun& f, const std::string& path) {
  f.read_paths.files.with([&](PathSet& s) { s.insert(path); });
}

// write_chain writes runs A, B, C into the folder, each resuming the one
// before; the folder's manifest is C's and A and B are kept beside it.
void write_chain(FolderRun& f, const std::vector<std::string>& ids) {
  // Empty for the first id, so the oldest record starts the chain. For A, B, C the values used are
  // none, A, B.
  std::optional<std::string> resumes;
  for (const std::string& id : ids) {
    BatchManifest m = f.manifest(id);
    m.run.resumes = resumes;
    // A failed ASSERT leaves this helper only, not the calling test, which would then go on with a
    // shorter chain.
    ASSERT_TRUE(f.write(m).ok()) << id;
    resumes = id;
  }
}

// Keeps the order of the history, so a comparison checks the sequence as well as the members.
std::vector<std::string> earlier_ids(const ManifestHistory& h) {
  std::vector<std::string> out;
  for (const SealedManifest& m : h.earlier) out.push_back(m.manifest.run.id);
  return out;
}

TEST(ReadManifest, AnswersNullWithoutAManifestAndRefusesWithoutApproval) {
  FolderRun f;
  // With no approved write folder left, nothing covers the manifest's path. The folder holds no
  // manifest yet either, so the refusal shows that approval is checked before presence.
  f.write_paths.folders.with([&](PathSet& s) { s.clear(); });
  EXPECT_EQ(answer_text(read_batch_manifest(f.services, f.out)),
            "read refused: this path was not approved via an OS open dialog (or a prior write) in this session");
  approve_reading(f, f.manifest_path());
  // A kept record alone does not start a chain. The reader begins at the folder's manifest, so
  // this unreadable text is not reported.
  put_file(f.in_out(kept_manifest_name(kRunA)), "kept only");
  auto none = read_batch_manifest(f.services, f.out);
  ASSERT_TRUE(none.ok()) << none.error();
  // The answer has two layers: the Result says whether the read was allowed and worked, and the
  // optional inside says whether there was a manifest.
  EXPECT_FALSE(none->has_value());
}

TEST(ReadManifest, FollowsTheChainAndStopsQuietlyAtAnyDoubt) {
  // Newest first: C, then B, then A.
  struct Row {
    const char* name;
    // Runs once the whole chain is on disk, so the damage is done to records that were valid when
    // written.
    std::function<void(FolderRun&)> spoil;
    // The ids still expected, newest first. Damage shortens this list but does not turn the read
    // into an error.
    std::vector<std::string> earlier;
  };
  const Row rows[] = {
      {"the whole chain", [](FolderRun&) {}, {kRunB, kRunA}},
      {"a kept record missing",
       [](FolderRun& f) { std::filesystem::remove(f.in_out(kept_manifest_name(kRunA))); },
       {kRunB}},
      {"a kept record tampered",
       [](FolderRun& f) {
         const std::string path = f.in_out(kept_manifest_name(kRunB));
         auto bytes = file_bytes(path);
         // One flipped bit is enough to end the walk at B. A is intact, but it can be reached only
         // through B's resumes, so the expected list is empty rather than just A.
         bytes[20] ^= 1;
         std::filesystem::remove(path);
         put_file(path, std::string(bytes.begin(), bytes.end()));
       },
       {}},
      {"a kept record under another run's name",
       [](FolderRun& f) {
         std::filesystem::remove(f.in_out(kept_manifest_name(kRunA)));
         // The copy is a properly sealed record, but its run id is B. The walk goes from C to B,
         // looks for A, finds a record that calls itself B, and stops with B alone.
         std::filesystem::copy_file(f.in_out(kept_manifest_name(kRunB)), f.in_out(kept_manifest_name(kRunA)));
       },
       {kRunB}},
      {"a kept record replaced by a link",
       [](FolderRun& f) {
         const std::string path = f.in_out(kept_manifest_name(kRunB));
         // The bytes stay the same and only the kind of directory entry changes, so this row fails
         // if the reader follows links.
         std::filesystem::rename(path, f.root() + "/elsewhere.json");
         std::filesystem::create_symlink(f.root() + "/elsewhere.json", path);
       },
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FolderRun f;
    write_chain(f, {kRunA, kRunB, kRunC});
    row.spoil(f);
    // The fixture's approved write folder is left in place here, which lets the read through
    // without approve_reading.
    auto read = read_batch_manifest(f.services, f.out);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->latest.manifest.run.id, kRunC);
    EXPECT_EQ(earlier_ids(**read), row.earlier);
    // The JSON answer is built from the same history, so its length and ids have to agree with the
    // struct checked above.
    const OrderedJson answer = manifest_history_json(**read);
    EXPECT_EQ(answer["earlier"].size(), row.earlier.size());
    EXPECT_EQ(answer["latest"]["manifest"]["run"]["id"], kRunC);
    EXPECT_EQ(answer["latest"]["key_id"], f.install_key_id());
  }
}

TEST(ReadManifest, ALoopStopsWithoutRepeatingAndALongChainGivesSixtyFour) {
  // A loop: the kept record of A names C, the folder's own run.
  {
    FolderRun f;
    write_chain(f, {kRunA, kRunB, kRunC});
    // Rewrite the kept A so that it resumes C: seal a record with the
    // install's keys directly.
    BatchManifest a = f.manifest(kRunA);
    // Closes the ring: C resumes B, B resumes A, and A now resumes C.
    a.run.resumes = kRunC;
    // The write command stamps these fields itself. This record goes around the command, so they
    // are filled by hand, with a mac of 64 characters like the one a record sealed with the
    // install's keys carries.
    a.run.app_version = "5.0.1";
    a.run.engine_commit = std::string(engine_commit());
    a.terms.mac = std::string(64, 'c');
    const std::string kept = f.in_out(kept_manifest_name(kRunA));
    std::filesystem::remove(kept);
    const std::string text = serialize_production_manifest(a);
    std::vector<uint8_t> json(text.begin(), text.end());
    // The lambda turns the Result into an optional. A sealing failure is recorded inside it, and
    // the ASSERT after it ends the test before an empty value is used.
    auto sealed = [&] {
      std::optional<std::vector<uint8_t>> out;
      auto keys = f.services.load_keys();
      auto bytes = write_manifest_json(json, *keys, false);
      EXPECT_TRUE(bytes.ok());
      if (bytes.ok()) out = *bytes;
      return out;
    }();
    ASSERT_TRUE(sealed.has_value());
    put_file(kept, std::string(sealed->begin(), sealed->end()));
    auto read = read_batch_manifest(f.services, f.out);
    ASSERT_TRUE(read.ok()) << read.error();
    // The walk answers B and A, then meets C again, which is already the latest record. It ends
    // there instead of listing C a second time or running on.
    EXPECT_EQ(earlier_ids(**read), (std::vector<std::string>{kRunB, kRunA}));
  }
  // 65 kept records: exactly 64 are answered. The records are sealed
  // directly; writing 66 runs through the command would only repeat it.
  {
    FolderRun f;
    // Called for its effect, as the id is dropped. A folder where this was not done has no seed
    // yet, which the verify test below relies on.
    f.install_key_id();
    auto keys = f.services.load_keys();
    ASSERT_TRUE(keys.ok());
    std::vector<std::string> ids;
    for (int i = 0; i < 66; ++i) {
      // 36 characters of the id and the terminating zero. The counter fills the first eight hex
      // digits: i = 0 gives 00000001 and i = 65 gives 00000042.
      char id[37];
      std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", i + 1);
      BatchManifest m = f.manifest(id);
      // The first record resumes nothing, and a later one names the record made just before it.
      if (!ids.empty()) m.run.resumes = ids.back();
      m.run.app_version = "5.0.1";
      m.run.engine_commit = std::string(engine_commit());
      m.terms.mac = std::string(64, 'c');
      const std::string text = serialize_production_manifest(m);
      auto sealed = write_manifest_json(bytes_of(text), *keys, false);
      ASSERT_TRUE(sealed.ok()) << sealed.error();
      // Records 0 to 64 go under their kept names, which makes 65, and record 65 becomes the
      // folder's manifest where the walk starts.
      put_file(i == 65 ? f.manifest_path() : f.in_out(kept_manifest_name(id)),
               std::string(sealed->begin(), sealed->end()));
      ids.push_back(id);
    }
    auto read = read_batch_manifest(f.services, f.out);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ((*read)->earlier.size(), 64u);
    // The walk starts at ids[65], so the first earlier record is ids[64]. Counting 64 entries down
    // from there ends at ids[1], and ids[0] is left out by the limit.
    EXPECT_EQ((*read)->earlier.front().manifest.run.id, ids[64]);
    EXPECT_EQ((*read)->earlier.back().manifest.run.id, ids[1]);
  }
}

TEST(ReadManifest, RefusesARecordItCannotTrustOrContinue) {
  const std::string prefix = "production-manifest.json in the output folder: ";
  const std::string cannot = "it records an earlier production into this output folder that Veskar cannot continue";
  // One-time keys.
  {
    FolderRun f;
    // The key state at the time of writing decides how the record is sealed. The keys are restored
    // before the read, so the refusal comes from the record and not from the present keyring.
    f.keys_lost(true);
    ASSERT_TRUE(f.write(f.manifest()).ok());
    f.keys_lost(false);
    EXPECT_EQ(answer_text(read_batch_manifest(f.services, f.out)),
              prefix + cannot + ", because it was sealed with temporary keys (one-time keys)");
    // With the keyring locked the same prefix says so.
    f.keys_lost(true);
    // rfind with position 0 can match only at the start, so this is a prefix test. The record is
    // still a one-time one, yet the unavailable keyring is named first.
    EXPECT_EQ(answer_text(read_batch_manifest(f.services, f.out)).rfind(prefix + cannot + " right now", 0), 0u);
  }
  // Another install's key: the folder's record moves to a fresh install.
  {
    FolderRun first;
    ASSERT_TRUE(first.write(first.manifest()).ok());
    FolderRun second;
    // Two FolderRuns act as two installs. The copied file keeps a valid seal, but its key id is
    // the first install's, so the second can check it and still not continue it.
    std::filesystem::copy_file(first.manifest_path(), second.manifest_path());
    EXPECT_EQ(answer_text(read_batch_manifest(second.services, second.out)),
              prefix + cannot + ", because it was sealed by another copy of Veskar, not this one");
  }
  // Not sealed, and a link in the manifest's place.
  {
    FolderRun f;
    // Valid JSON without a seal gets a different sentence from the ones above: it cannot be
    // trusted at all, while those records were genuine but could not be continued.
    put_file(f.manifest_path(), "{}");
    EXPECT_EQ(answer_text(read_batch_manifest(f.services, f.out)),
              "production-manifest.json in the output folder cannot be trusted, so Veskar will not use it (the "
              "manifest carries no seal)");
    std::filesystem::remove(f.manifest_path());
    std::filesystem::create_symlink(f.root(), f.manifest_path());
    EXPECT_EQ(answer_text(read_batch_manifest(f.services, f.out)), "the production manifest is not a regular file");
  }
}

TEST(VerifyManifest, VerdictsKeysAndOutputs) {
  FolderRun f;
  BatchManifest m = f.manifest();
  const std::string key_id = f.install_key_id();
  FolderRun::add_row(m, f.produced_row(0, "zero", key_id));
  // This row has no output. It makes positions in the outputs list differ from row indexes, which
  // the check on outputs[1] depends on.
  FileRow failed;
  failed.index = 1;
  failed.source = Source{"in-1.pdf", std::nullopt, std::nullopt, std::nullopt};
  failed.disposition = Disposition::failed;
  failed.reason = Reason{ReasonCode::read_failed, std::nullopt};
  FolderRun::add_row(m, failed);
  // Raised to cover the four rows, indexes 0 to 3.
  m.run.files_planned = 4;
  FolderRun::add_row(m, f.produced_row(2, "two", key_id));
  FolderRun::add_row(m, f.produced_row(3, "three", key_id));
  ASSERT_TRUE(f.write(m).ok());
  // The texts match the ones given to produced_row, so the digests in the rows agree with the
  // files. Row 1 gets no file.
  put_file(f.in_out("out-0.pdf"), "zero");
  put_file(f.in_out("out-2.pdf"), "two");
  put_file(f.in_out("out-3.pdf"), "three");
  approve_reading(f, f.manifest_path());
  // Taken before any verification, so that the comparison further down shows whether verifying
  // stored something in the keyring.
  const int writes = f.keyring.writes();

  // The services vary but the path stays that of f, so another install can judge the same file.
  auto verify = [&](FolderRun& on) { return verify_batch_manifest(on.services, f.manifest_path()); };
  {
    auto v = verify(f);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->verdict, "valid");
    EXPECT_EQ(v->sealed_by_this_install, std::optional<bool>(true));
    EXPECT_EQ(v->one_time_key, std::optional<bool>(false));
    EXPECT_EQ(v->key_id, std::optional<std::string>(key_id));
    EXPECT_EQ(v->outputs_missing + v->outputs_differ, 0u);
    ASSERT_EQ(v->outputs.size(), 3u);
    EXPECT_EQ(v->outputs[1].index, 2u);  // the rows' indexes, not positions
  }
  // Another install: false. A locked keyring or no seed: null, and nothing is written.
  {
    FolderRun other;
    other.install_key_id();
    // Approvals are not shared between FolderRuns, so this one needs its own entry for the other
    // folder's file.
    other.read_paths.files.with([&](PathSet& s) { s.insert(f.manifest_path()); });
    auto v = verify(other);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->sealed_by_this_install, std::optional<bool>(false));
    FolderRun fresh;
    fresh.read_paths.files.with([&](PathSet& s) { s.insert(f.manifest_path()); });
    auto unseeded = verify(fresh);
    ASSERT_TRUE(unseeded.ok());
    // Null and not false: an install without keys of its own cannot tell whether the seal is its
    // own. The write count shows that asking does not create a seed.
    EXPECT_EQ(unseeded->sealed_by_this_install, std::nullopt);
    EXPECT_EQ(fresh.keyring.writes(), 0);
    f.keys_lost(true);
    auto locked = verify(f);
    ASSERT_TRUE(locked.ok());
    EXPECT_EQ(locked->sealed_by_this_install, std::nullopt);
    f.keys_lost(false);
    EXPECT_EQ(f.keyring.writes(), writes);
  }
  // One output deleted, one changed, one replaced by a link to an identical
  // copy; then a FIFO in an output's place.
  {
    std::filesystem::remove(f.in_out("out-0.pdf"));
    // The same length as "two", so comparing sizes would miss the change and only the content can
    // show it.
    put_file(f.in_out("out-2.pdf"), "twO");
    std::filesystem::remove(f.in_out("out-3.pdf"));
    put_file(f.root() + "/copy.pdf", "three");
    std::filesystem::create_symlink(f.root() + "/copy.pdf", f.in_out("out-3.pdf"));
    auto v = verify(f);
    ASSERT_TRUE(v.ok());
    // The two are out-0, which was deleted, and out-3, which is now a link. The link counts as
    // missing although its target has the right bytes, and out-2 is the one that differs.
    EXPECT_EQ(v->outputs_missing, 2u);
    EXPECT_EQ(v->outputs_differ, 1u);
    // The first flag tells whether a regular file is there, the second whether its content
    // matches. A changed file is true, false, and a missing one is false, false.
    EXPECT_EQ(v->outputs[1], (OutputPresence{2, "out-2.pdf", true, false}));
    EXPECT_EQ(v->outputs[2], (OutputPresence{3, "out-3.pdf", false, false}));
    // An ordinary open of a FIFO for reading waits for a writer, and there is none here, so the
    // check has to settle the file type without such an open.
    ASSERT_EQ(mkfifo(f.in_out("out-0.pdf").c_str(), 0600), 0);
    auto fifo = verify(f);
    ASSERT_TRUE(fifo.ok());
    EXPECT_EQ(fifo->outputs[0], (OutputPresence{0, "out-0.pdf", false, false}));
    const OrderedJson answer = manifest_verification_json(*fifo);
    // Still two, as the FIFO has taken the deleted file's place and out-3 remains a link.
    EXPECT_EQ(answer["outputs_missing"], 2);
    EXPECT_EQ(answer["reason"], nullptr);
    EXPECT_EQ(answer["manifest"]["run"]["id"], kRunA);
  }
}

TEST(VerifyManifest, EverySealOutcomeIsAVerdictAndOnlyAnUnreadableFileIsAnError) {
  FolderRun f;
  ASSERT_TRUE(f.write(f.manifest()).ok());
  const auto sealed = file_bytes(f.manifest_path());
  const std::string path = f.in_out("record.json");
  approve_reading(f, path);
  auto seed = std::array<uint8_t, 32>{};
  auto keys = derive_seal_keys(seed);
  ASSERT_TRUE(keys.ok());
  // The seal covers bytes and not their meaning, so sealing an empty object succeeds. The verifier
  // has to reject it by its content.
  auto not_manifest = seal_json_sidecar(*keys, std::vector<uint8_t>{'{', '}'}, 2);
  ASSERT_TRUE(not_manifest.ok()) << not_manifest.error();
  std::vector<uint8_t> tampered = sealed;
  tampered[15] ^= 1;

  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string verdict;
    // An empty prefix matches any reason, so for the row with one byte changed it is the non-empty
    // check below that counts.
    std::string reason;  // a prefix
  };
  const Row rows[] = {
      {"plain JSON", bytes_of("{\"schema\":\"veskar.batch/v1\"}"), "not_sealed",
       "this file carries no Veskar seal, so nothing in it can be relied on"},
      {"one byte changed", tampered, "invalid", ""},
      {"sealed, not a manifest", *not_manifest, "invalid", "the signed content is not a Veskar production manifest"},
      {"a kept record verified in its folder", sealed, "valid", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(path);
    put_file(path, std::string(row.bytes.begin(), row.bytes.end()));
    auto v = verify_batch_manifest(f.services, path);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->verdict, row.verdict);
    // The remaining checks describe what a failed verdict withholds: the key id, the install
    // answer, the manifest and the outputs are left blank, because nothing in the file has been
    // proven.
    if (row.verdict == "valid") continue;
    ASSERT_TRUE(v->reason.has_value());
    EXPECT_EQ(v->reason->rfind(row.reason, 0), 0u) << *v->reason;
    EXPECT_FALSE(v->reason->empty());
    EXPECT_EQ(v->key_id, std::nullopt);
    EXPECT_EQ(v->sealed_by_this_install, std::nullopt);
    EXPECT_FALSE(v->manifest.has_value());
    EXPECT_TRUE(v->outputs.empty());
  }
  std::filesystem::remove(path);
  EXPECT_EQ(answer_text(verify_batch_manifest(f.services, path)), "the file is no longer there");
  // This file does not exist either, yet the answer is about approval. An unapproved path
  // therefore does not reveal whether a file is there.
  EXPECT_EQ(answer_text(verify_batch_manifest(f.services, f.root() + "/elsewhere.json")),
            "read refused: this path was not approved via an OS open dialog (or a prior write) in this session");
}

TEST(OutputPresence, NamesThatAreNotPlainAreNeverOpened) {
  FolderRun f;
  put_file(f.root() + "/secret.pdf", "secret");
  FileRow row;
  row.index = 4;
  row.output = Output{};
  row.output->name = "../secret.pdf";
  // The digest is the right one for the file one level up. Had the name been followed, the answer
  // would have been true, true, so false, false shows the file was not consulted.
  row.output->sha256 = sha256_hex(std::string_view("secret"));
  const auto presence = check_output_presence({row}, f.out);
  ASSERT_EQ(presence.size(), 1u);
  EXPECT_EQ(presence[0], (OutputPresence{4, "../secret.pdf", false, false}));
}

// Records as they may be stored: version 1 as published, version 1 with each
// output's verdict as the builds that kept it under that identifier wrote it,
// and the version-2 record written now. Each verifies and answers its output
// as written; the same run continues it and another run resumes it, and what
// is written then is version 2.
TEST(StoredManifest, EveryVersionVerifiesAsWrittenAndIsContinued) {
  struct Case {
    const char* name;
    std::string_view schema;
    std::optional<OutputVerdict> verdict;
  };
  const std::vector<Case> cases = {
      {"version 1 as published", kManifestSchemaV1, std::nullopt},
      {"version 1 with the stray verdict", kManifestSchemaV1, OutputVerdict::needs_review},
      {"version 2", kManifestSchema, OutputVerdict::needs_review},
      {"version 2 with a null verdict", kManifestSchema, std::nullopt},
  };
  // stored puts the run's first record into |f|'s folder in |c|'s shape,
  // sealed by the install, and answers it.
  const auto stored = [](FolderRun& f, const Case& c) {
    BatchManifest m = f.manifest();
    FileRow row = f.produced_row(0, "a", f.install_key_id());
    row.output->verdict = c.verdict;
    FolderRun::add_row(m, row);
    put_file(f.in_out("out-0.pdf"), "a");
    // The command writes the record first, so its stamped fields are real. The record is then read
    // back, given the wanted schema and sealed again, which yields a stored form the command
    // itself does not write.
    EXPECT_TRUE(f.write(m).ok());
    auto written = read_sealed_manifest(file_bytes(f.manifest_path()));
    EXPECT_TRUE(written.ok());
    // ASSERT cannot be used in a function that returns a value, so failures are recorded with
    // EXPECT and the lambda returns early.
    if (!written) return m;
    BatchManifest record = written->manifest;
    record.schema = std::string(c.schema);
    auto keys = f.services.load_keys();
    EXPECT_TRUE(keys.ok());
    if (!keys) return m;
    auto sealed = seal_json_sidecar(*keys, bytes_of(render_manifest_json(record)), seal_v2::kSubjectBatchManifest);
    EXPECT_TRUE(sealed.ok());
    if (sealed) put_file(f.manifest_path(), std::string(sealed->begin(), sealed->end()));
    // The caller gets the record as composed and not the stored one, because the next write has to
    // start from the interface's form.
    return m;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderRun f;
    BatchManifest m = stored(f, c);

    auto v = verify_batch_manifest(f.services, f.manifest_path());
    ASSERT_TRUE(v.ok());
    ASSERT_EQ(v->verdict, "valid") << v->reason.value_or("");
    EXPECT_EQ(v->manifest->schema, c.schema);
    EXPECT_EQ(v->manifest->files[0].output->verdict, c.verdict);
    EXPECT_EQ(v->outputs_missing + v->outputs_differ, 0u);
    const OrderedJson output = manifest_verification_json(*v)["manifest"]["files"][0]["output"];
    // Version 2 writes the member even when it is null, while version 1 has it only when there is
    // a verdict. For the four cases this gives false, true, true, true.
    const bool member = c.schema == kManifestSchema || c.verdict.has_value();
    ASSERT_EQ(output.contains("verdict"), member);
    if (member) EXPECT_EQ(output["verdict"], c.verdict ? OrderedJson(output_verdict_name(*c.verdict)) : OrderedJson());

    // The same run goes on.
    FolderRun::add_row(m, f.produced_row(1, "b", f.install_key_id()));
    // Row 0 is unchanged in m, so this counts as adding a row to the stored record, whichever
    // version that record has.
    ASSERT_TRUE(f.write(m).ok());
    auto continued = read_sealed_manifest(file_bytes(f.manifest_path()));
    ASSERT_TRUE(continued.ok());
    EXPECT_EQ(continued->manifest.schema, kManifestSchema);
    EXPECT_EQ(continued->manifest.files[0].output->verdict, c.verdict);

    // Another run resumes the stored record and keeps it byte for byte.
    FolderRun g;
    stored(g, c);
    // Read before the next write replaces the file. Rendering the record anew could change its
    // version or seal, so the kept copy is compared as bytes.
    const std::vector<uint8_t> kept = file_bytes(g.manifest_path());
    BatchManifest next = g.manifest(kRunB);
    next.run.resumes = kRunA;
    ASSERT_TRUE(g.write(next).ok());
    EXPECT_EQ(file_bytes(g.in_out(kept_manifest_name(kRunA))), kept);
  }
}

}  // namespace
}  // namespace veskar::batch::testing
