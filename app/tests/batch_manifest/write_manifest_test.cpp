/*
 * Checks what writing the production manifest accepts, what it refuses and what it leaves on disk.
 * The main table prepares a folder, takes a snapshot, makes one judged call and compares the
 * folder afterwards, so a refusal has to leave the files as they were and a success may add only
 * the expected names. Further tests cover the parser for the composed JSON, the fields stamped
 * while writing, the file reader's type and size limits, retrying after a failure, path approval,
 * and the order of checks that decide whether a record can be continued.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "folder_run_fixture.hpp"

namespace veskar::batch::testing {
namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;

// Takes a snapshot of one folder level as names and bytes, so that two states can be compared with
// ==.
Files folder_files(const std::string& dir) {
  Files out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // is_regular_file follows links, so the is_symlink test is needed to keep links apart. Other
    // entries get a marker instead of their content, because reading a FIFO without a writer would
    // hang the test.
    out[entry.path().filename().string()] =
        entry.is_regular_file() && !entry.is_symlink() ? file_bytes(entry.path().string()) : bytes_of("<other>");
  }
  return out;
}

std::string answer_text(const Result<std::string>& answer) { return answer ? "ok" : answer.error(); }

// python_fields has Python's JSON decoder read the manifest text before the
// seal region and print the fields a test looks at.
std::string python_fields(const std::string& path) {
  // raw_decode stops at the end of the first JSON value and so ignores the seal after it. The seal
  // need not be valid UTF-8, which is why decoding errors are replaced. A parser outside this
  // program also shows that the record is ordinary JSON.
  auto run = veskar::testing::run_tool(
      {"python3", "-c",
       "import json,sys\n"
       "d,_=json.JSONDecoder().raw_decode(open(sys.argv[1],encoding='utf-8',errors='replace').read())\n"
       "r=d['run'];t=d['terms']\n"
       "print(r['app_version'],len(r['engine_commit']),r['one_time_key'],t['mac'] is None,"
       "len(t['mac'] or ''),r['finished_at'],len(d['files']))",
       path});
  EXPECT_TRUE(run.ok());
  return run.ok() ? run->out : std::string();
}

// A row keeps its preparation apart from its judged call, because the snapshot is taken between
// them. Changes made to m during preparation do not touch the folder until something writes it.
TEST(WriteManifest, CallSequencesAnswerAndLeaveTheFolderAsTheRecordRequires) {
  struct Row {
    const char* name;
    // prepare runs the calls before the one judged; |m| is the run's record.
    std::function<void(FolderRun&, BatchManifest&)> prepare;
    std::function<Result<std::string>(FolderRun&, BatchManifest&)> call;
    std::string expected;  // "ok" or the sentence
    // changed: the judged call rewrites "production-manifest.json"; kept: the
    // kept name it adds (empty for none).
    bool changed = false;
    std::string kept;
  };
  // The ASSERT leaves only this lambda. Should the first write fail, the row still runs its judged
  // call, on a folder without the expected record.
  auto written = [](FolderRun& f, const BatchManifest& m) { ASSERT_TRUE(f.write(m).ok()); };
  // Adds the row to the record but puts no out-0.pdf on disk. The rows about unpublished outputs
  // depend on that.
  auto with_row = [](FolderRun& f, BatchManifest& m) {
    FolderRun::add_row(m, f.produced_row(0, "first output", f.install_key_id()));
  };
  auto write_it = [](FolderRun& f, BatchManifest& m) { return f.write(m); };
  const std::string kept_a = kept_manifest_name(kRunA);
  const Row rows[] = {
      {"first write", [](FolderRun&, BatchManifest&) {}, write_it, "ok", true, ""},
      {"keyring unreadable: one-time keys", [](FolderRun& f, BatchManifest&) { f.keys_lost(true); }, write_it, "ok",
       true, ""},
      {"an empty label does not count", [](FolderRun&, BatchManifest&) {},
       [](FolderRun& f, BatchManifest& m) {
         auto a = f.args(m);
         // The manifest states the number of substitute labels. An empty one is treated as absent,
         // so that number still agrees.
         a.labels["Bob"] = "";
         return write_batch_manifest(f.services, a);
       },
       "ok", true, ""},
      {"a label key differing in case", [](FolderRun&, BatchManifest&) {},
       [](FolderRun& f, BatchManifest& m) {
         auto a = f.args(m);
         // The label is empty and would not count, yet its key is still looked up, and with exact
         // case.
         a.labels = {{"alice", ""}};
         return write_batch_manifest(f.services, a);
       },
       "a substitute label names a term the run does not search for"},
      {"one label too many", [](FolderRun&, BatchManifest&) {},
       [](FolderRun& f, BatchManifest& m) {
         auto a = f.args(m);
         // Unlike the empty label above, this one counts, so the run now has one more label than
         // the manifest states.
         a.labels["Bob"] = "[B]";
         return write_batch_manifest(f.services, a);
       },
       "the batch manifest's label count does not match the run's labels"},
      {"count one above, the folder's manifest a FIFO",
       [](FolderRun& f, BatchManifest& m) {
         // The FIFO would bring its own refusal if it were looked at. Getting the term count
         // sentence shows that the arguments are checked before the folder's manifest.
         ASSERT_EQ(mkfifo(f.manifest_path().c_str(), 0600), 0);
         // The run has two terms, so 3 is one too many, and the next row tries 1.
         m.terms.count = 3;
       },
       write_it, "the batch manifest's term count does not match the run's terms"},
      {"count one below", [](FolderRun&, BatchManifest& m) { m.terms.count = 1; }, write_it,
       "the batch manifest's term count does not match the run's terms"},
      {"a row appended",
       [&](FolderRun& f, BatchManifest& m) {
         // Stores the record with no rows. The judged call then sends one, and the stored list is
         // still the beginning of the new one.
         written(f, m);
         with_row(f, m);
       },
       write_it, "ok", true, ""},
      {"the same rows again",
       [&](FolderRun& f, BatchManifest& m) {
         // The row is already stored by this write, so the judged call repeats it exactly. Adding
         // nothing is allowed, which lets a caller repeat a write.
         with_row(f, m);
         written(f, m);
       },
       write_it, "ok", true, ""},
      {"an earlier row changed",
       [&](FolderRun& f, BatchManifest& m) {
         with_row(f, m);
         written(f, m);
         // The number of rows stays the same, so the stored rows have to be compared by content
         // and not just counted.
         m.files[0].output->warnings_count = 7;
       },
       write_it, "a rewrite of the production manifest may only add rows"},
      // A row written before its output was published: settled when the publish failed, never once it succeeded.
      {"the row of an output not published, settled",
       [&](FolderRun& f, BatchManifest& m) {
         with_row(f, m);
         written(f, m);
         // The stored row promises an output that is not on disk. Such a row may be changed to one
         // without an output. The totals are tallied again because they have to agree with the
         // rows.
         m.files[0].disposition = Disposition::cancelled;
         m.files[0].reason = Reason{ReasonCode::cancelled, std::nullopt};
         m.files[0].output.reset();
         m.totals = tally_file_rows(m.files);
       },
       write_it, "ok", true, ""},
      {"the row of an output published, settled",
       [&](FolderRun& f, BatchManifest& m) {
         with_row(f, m);
         written(f, m);
         // The same change as in the row before, except that the output now exists. The record has
         // become true, so it may no longer be withdrawn.
         put_file(f.out + "/out-0.pdf", "first output");
         m.files[0].disposition = Disposition::cancelled;
         m.files[0].reason = Reason{ReasonCode::cancelled, std::nullopt};
         m.files[0].output.reset();
         m.totals = tally_file_rows(m.files);
       },
       write_it, "a rewrite of the production manifest may only add rows"},
      {"the row of an output not published, given to another file",
       [&](FolderRun& f, BatchManifest& m) {
         with_row(f, m);
         written(f, m);
         // Settling may change how a file ended but not which file the row is about. The output is
         // absent here too, so the new source name is what causes the refusal.
         m.files[0].source.name = "another.pdf";
         m.files[0].disposition = Disposition::cancelled;
         m.files[0].reason = Reason{ReasonCode::cancelled, std::nullopt};
         m.files[0].output.reset();
         m.totals = tally_file_rows(m.files);
       },
       write_it, "a rewrite of the production manifest may only add rows"},
      {"an earlier row removed",
       [&](FolderRun& f, BatchManifest& m) {
         with_row(f, m);
         written(f, m);
         // The totals are tallied again, so the record agrees with itself and the lost row is the
         // only thing wrong.
         m.files.clear();
         m.totals = tally_file_rows(m.files);
       },
       write_it, "a rewrite of the production manifest may only add rows"},
      {"files_planned changed",
       [&](FolderRun& f, BatchManifest& m) {
         written(f, m);
         // The plan was 2. It is part of what the run is, along with the term settings in the next
         // row, and is fixed by the first write.
         m.run.files_planned = 3;
       },
       write_it, "a rewrite of the production manifest changed what the run is"},
      {"a term flag changed",
       [&](FolderRun& f, BatchManifest& m) {
         written(f, m);
         m.terms.case_sensitive = true;
       },
       write_it, "a rewrite of the production manifest changed what the run is"},
      {"the last write finishes the run",
       [&](FolderRun& f, BatchManifest& m) {
         FolderRun::add_row(m, f.produced_row(0, "a", f.install_key_id()));
         written(f, m);
         FolderRun::add_row(m, f.produced_row(1, "b", f.install_key_id()));
         // Finishing changes only m. The judged call is the one that adds the last row and makes
         // the stored record final in the same write.
         FolderRun::finish(m);
       },
       write_it, "ok", true, ""},
      {"finished, then written again",
       [&](FolderRun& f, BatchManifest& m) {
         FolderRun::add_row(m, f.produced_row(0, "a", f.install_key_id()));
         FolderRun::add_row(m, f.produced_row(1, "b", f.install_key_id()));
         FolderRun::finish(m);
         // Nothing differs between the stored record and the one sent again. A final record
         // refuses even an identical write, unlike an unfinished one.
         written(f, m);
       },
       write_it, "this run's production manifest is already final"},
      {"another run without resumes",
       [&](FolderRun& f, BatchManifest& m) {
         written(f, m);
         m.run.id = kRunB;
       },
       write_it, "production-manifest.json in the output folder belongs to another run; a batch never replaces it"},
      {"another run resuming some other id",
       [&](FolderRun& f, BatchManifest& m) {
         written(f, m);
         m.run.id = kRunB;
         // Naming some run is not enough. The stored record is A's, so resumes has to be A before
         // it may be replaced.
         m.run.resumes = kRunC;
       },
       write_it, "production-manifest.json in the output folder belongs to another run; a batch never replaces it"},
      {"a resuming run keeps the earlier bytes",
       [&](FolderRun& f, BatchManifest& m) {
         written(f, m);
         m.run.id = kRunB;
         // This matches the stored record's id, so its bytes move to A's kept name and B's record
         // takes the manifest's place.
         m.run.resumes = kRunA;
       },
       write_it, "ok", true, kept_a},
      {"the kept name already holds the earlier bytes",
       [&](FolderRun& f, BatchManifest& m) {
         written(f, m);
         // The kept file is already right, as after an interrupted attempt. It is accepted as it
         // stands, and the row expects no new name because the file is in the snapshot.
         std::filesystem::copy_file(f.manifest_path(), f.in_out(kept_manifest_name(kRunA)));
         m.run.id = kRunB;
         m.run.resumes = kRunA;
       },
       write_it, "ok", true, ""},
      {"the kept name holds other bytes",
       [&](FolderRun& f, BatchManifest& m) {
         written(f, m);
         // Two different records cannot share one kept name. The call refuses and leaves both the
         // kept file and the current manifest alone.
         put_file(f.in_out(kept_manifest_name(kRunA)), "something else");
         m.run.id = kRunB;
         m.run.resumes = kRunA;
       },
       write_it, kept_a + " already exists and differs from the manifest it would keep"},
      {"the earlier manifest with one byte changed",
       [&](FolderRun& f, BatchManifest& m) {
         written(f, m);
         auto bytes = file_bytes(f.manifest_path());
         // The run id and rows in m are still the right ones, but the stored record no longer
         // verifies, so there is nothing sound to compare them with.
         bytes[10] ^= 1;
         put_file(f.manifest_path(), std::string(bytes.begin(), bytes.end()));
       },
       write_it, "production-manifest.json in the output folder does not verify; a batch never replaces it"},
      {"keys went part-way",
       [&](FolderRun& f, BatchManifest& m) {
         written(f, m);
         // The stored record was sealed with the install's keys, and the rewrite would have to use
         // one-time keys. A record may not change from one kind to the other.
         f.keys_lost(true);
       },
       write_it,
       "this install's seal keys became unavailable (or available) part-way through the run, so its record cannot "
       "be rewritten; run it again into a new output folder"},
      {"keys came part-way",
       [&](FolderRun& f, BatchManifest& m) {
         // Creates the install's key before it is hidden. The first write then uses one-time keys
         // and the judged call finds the install's keys again, the opposite change to the row
         // above.
         f.install_key_id();
         f.keys_lost(true);
         written(f, m);
         f.keys_lost(false);
       },
       write_it,
       "this install's seal keys became unavailable (or available) part-way through the run, so its record cannot "
       "be rewritten; run it again into a new output folder"},
      {"two writes with one-time keys",
       [&](FolderRun& f, BatchManifest& m) {
         // The keys stay unavailable for both writes, so the kind of key does not change and the
         // rewrite goes through.
         f.keys_lost(true);
         written(f, m);
       },
       write_it, "ok", true, ""},
      {"missing optional keys", [](FolderRun&, BatchManifest&) {},
       [](FolderRun& f, BatchManifest& m) {
         auto a = f.args(m);
         // The finished_at text includes its own comma because other members follow it. The other
         // two are the last members of their records, so the comma left in front of them is
         // removed below.
         for (const char* key : {"\"finished_at\":null,", "\"resumes\":null", "\"mac\":null"}) {
           const size_t at = a.manifest_json.find(key);
           a.manifest_json.erase(at, std::string_view(key).size());
         }
         // A record's last member went with its key; drop the comma before it.
         while (a.manifest_json.find(",}") != std::string::npos) a.manifest_json.erase(a.manifest_json.find(",}"), 1);
         return write_batch_manifest(f.services, a);
       },
       "ok", true, ""},
      {"records written as arrays", [](FolderRun&, BatchManifest&) {},
       [](FolderRun& f, BatchManifest& m) {
         auto a = f.args(m);
         const std::string naming = "{\"template\":\"{name}-redacted\",\"pinned_date\":\"2026-12-14\"}";
         // Members are given by position in this form: the template first, then the pinned date.
         a.manifest_json.replace(a.manifest_json.find(naming), naming.size(), "[\"{name}-redacted\",\"2026-12-14\"]");
         return write_batch_manifest(f.services, a);
       },
       "ok", true, ""},
      {"an extra key", [](FolderRun&, BatchManifest&) {},
       [](FolderRun& f, BatchManifest& m) {
         auto a = f.args(m);
         // The column in the expected sentence depends on the text before this point, so changing
         // an earlier fixture field moves it.
         a.manifest_json.insert(a.manifest_json.find("\"count\""), "\"colour\":1,");
         return write_batch_manifest(f.services, a);
       },
       "the batch manifest is malformed: unknown field `colour`, expected one of `count`, `case_sensitive`, "
       "`whole_word`, "
       "`substitutions`, `mac` at line 1 column 345"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FolderRun f;
    BatchManifest m = f.manifest();
    row.prepare(f, m);
    // Taken after the preparation, so only the judged call can account for a difference.
    const Files before = folder_files(f.out);
    const auto answer = row.call(f, m);
    EXPECT_EQ(answer_text(answer), row.expected);
    Files after = folder_files(f.out);
    if (row.expected != "ok") {
      // Comparing the whole map also catches an added kept copy, a staging file or a removed
      // entry, not just a changed manifest.
      EXPECT_EQ(after, before) << "a refused write changed the folder";
      continue;
    }
    EXPECT_EQ(*answer, f.manifest_path());
    // Reading the file back checks its seal as well as its JSON, and the run id shows that the new
    // record is the one in place.
    auto sealed = read_sealed_manifest(after.at("production-manifest.json"));
    ASSERT_TRUE(sealed.ok()) << manifest_seal_error_text(sealed.error());
    EXPECT_EQ(sealed->manifest.run.id, m.run.id);
    if (!row.changed) {
      EXPECT_EQ(after.at("production-manifest.json"), before.at("production-manifest.json"));
    }
    if (!row.kept.empty()) {
      ASSERT_EQ(after.count(row.kept), 1u);
      // The old manifest has to be kept byte for byte, as its seal would not survive a change.
      EXPECT_EQ(after.at(row.kept), before.at("production-manifest.json"));
    }
    // Nothing else appears: no staging file is left behind.
    for (const auto& [name, bytes] : after) {
      EXPECT_TRUE(before.count(name) || name == "production-manifest.json" || name == row.kept) << name;
    }
  }
}

// composed_replaced answers |text| with its one |from| replaced by |to|.
std::string composed_replaced(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  // A fixture change could make the searched text vanish or occur twice. Without these two checks
  // a case might then test unedited text or the wrong spot.
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ComposedManifest, ReadsTheInterfacesFormsAndRefusesAnyOtherWithOnePositionedSentence) {
  FolderRun f;
  BatchManifest m = f.manifest();
  // The key here is just a word. Parsing looks at form and type and does not check that a key is
  // real.
  FolderRun::add_row(m, f.produced_row(0, "first output", "key"));
  const std::string text = serialize_production_manifest(m);
  const std::string naming = R"({"template":"{name}-redacted","pinned_date":"2026-12-14"})";
  const std::string reason_free = R"("reason":null,)";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // "ok" or the sentence
  };
  // The columns are exact. The full text has 1187 characters, so cutting the last one ends the
  // input at column 1186, and an added x is reported at 1188. A bad value is reported where it
  // ends: in place of 2, which stands at column 266, the quoted "2" ends at 268 and -2 at 267.
  // Changes to the fixture's fields therefore move these numbers.
  const Case cases[] = {
      {"as written", text, "ok"},
      {"members that may be null left out",
       composed_replaced(composed_replaced(text, reason_free, ""), R"(,"resumes":null)", ""), "ok"},
      {"a record as an array", composed_replaced(text, naming, R"(["{name}-redacted","2026-12-14"])"), "ok"},
      // As in the object form, a member that may be null may be left out.
      {"an array without its trailing members that may be null",
       composed_replaced(text,
                         R"({"name":"in-0.pdf","sha256":")" + std::string(64, 'a') + R"(","bytes":100,"pages":1})",
                         R"(["in-0.pdf"])"),
       "ok"},
      {"not JSON", text.substr(0, text.size() - 1), "EOF while parsing an object at line 1 column 1186"},
      {"text after the document", text + "x", "trailing characters at line 1 column 1188"},
      {"a repeated key",
       composed_replaced(text, R"("source_dir":"Case files")", R"("source_dir":"a","source_dir":"b")"),
       "duplicate field `source_dir` at line 1 column 312"},
      {"a wrong type", composed_replaced(text, R"("files_planned":2)", R"("files_planned":"2")"),
       "invalid type: string \"2\", expected u64 at line 1 column 268"},
      {"a negative count", composed_replaced(text, R"("files_planned":2)", R"("files_planned":-2)"),
       "invalid value: integer `-2`, expected u64 at line 1 column 267"},
      {"a required member left out", composed_replaced(text, R"("started_at":"2026-12-14T18:00:00Z",)", ""),
       "missing field `started_at` at line 1 column 246"},
      {"a required member null", composed_replaced(text, R"("output_dir":"out")", R"("output_dir":null)"),
       "invalid type: null, expected a string at line 1 column 326"},
      {"an unknown key", composed_replaced(text, R"("count":2)", R"("colour":1,"count":2)"),
       "unknown field `colour`, expected one of `count`, `case_sensitive`, `whole_word`, `substitutions`, `mac` at "
       "line 1 column 345"},
      {"an unknown enumeration name", composed_replaced(text, R"("status":"in_progress")", R"("status":"running")"),
       "unknown variant `running`, expected one of `in_progress`, `complete`, `incomplete`, `cancelled` at line 1 "
       "column 152"},
      {"an enumeration as a number", composed_replaced(text, R"("disposition":"produced")", R"("disposition":0)"),
       "invalid type: integer `0`, expected a string at line 1 column 647"},
      {"bates not null", composed_replaced(text, R"("bates":null)", R"("bates":"B-1")"),
       "invalid type: string \"B-1\", expected null at line 1 column 1016"},
      {"an array form too short", composed_replaced(text, naming, R"(["{name}-redacted"])"),
       "invalid length 1, expected struct Naming with 2 elements at line 1 column 446"},
      {"an array form too long", composed_replaced(text, naming, R"(["{name}-redacted","2026-12-14",null])"),
       "trailing characters at line 1 column 460"},
      {"rows not a list", composed_replaced(composed_replaced(text, R"("files":[)", R"("files":{"a":)"), "}],", "}},"),
       "invalid type: map, expected a sequence at line 1 column 494"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_composed_manifest(c.text);
    EXPECT_EQ(read ? std::string("ok") : read.error(), c.expected);
    // Only the untouched text is compared with the whole record. For the edited forms that are
    // accepted, acceptance is what is judged.
    if (read && c.text == text) EXPECT_EQ(*read, m);
  }
}

TEST(WriteManifest, StampsWhatOnlyTheCoreVouchesFor) {
  FolderRun f;
  ASSERT_TRUE(f.write(f.manifest()).ok());
  const std::string commit(engine_commit());
  EXPECT_EQ(commit.size(), 40u);
  EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The values are the version, the commit's length, one_time_key, whether the mac is null, the
  // mac's length, finished_at and the number of rows. The test's own record does not set the
  // version, commit or mac, so the writer supplied them.
  EXPECT_EQ(python_fields(f.manifest_path()), "5.0.1 40 False False 64 None 0\n");
  auto sealed = read_sealed_manifest(file_bytes(f.manifest_path()));
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed->manifest.run.engine_commit, commit);
  EXPECT_EQ(sealed->key_id, f.install_key_id());

  // Without the install's keys the flag turns true and the mac is null, so its length prints as 0.
  // The version and commit are stamped all the same.
  FolderRun locked;
  locked.keys_lost(true);
  ASSERT_TRUE(locked.write(locked.manifest()).ok());
  EXPECT_EQ(python_fields(locked.manifest_path()), "5.0.1 40 True True 0 None 0\n");
}

TEST(WriteManifest, RefusesWhatIsNotARegularFileAndBoundsTheSize) {
  FolderRun f;
  ASSERT_TRUE(f.write(f.manifest()).ok());
  const std::string valid = f.in_out("valid.json");
  // Moves the good record aside, so the link below can point at a manifest that would be accepted
  // if it were followed.
  std::filesystem::rename(f.manifest_path(), valid);

  // A link, even to a valid manifest, a FIFO and a folder: refused at once.
  const std::function<void()> standins[] = {
      [&] { std::filesystem::create_symlink(valid, f.manifest_path()); },
      [&] { ASSERT_EQ(mkfifo(f.manifest_path().c_str(), 0600), 0); },
      [&] { std::filesystem::create_directory(f.manifest_path()); },
  };
  for (const auto& make : standins) {
    make();
    EXPECT_EQ(answer_text(f.write(f.manifest())), "the production manifest is not a regular file");
    // The file reader is asked directly too, and gives the same sentence as the write, so both
    // entry points share one rule.
    auto read = read_manifest_file(f.manifest_path());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "the production manifest is not a regular file");
    // Removes the link and not its target. The folder can be removed this way because it is empty.
    std::filesystem::remove(f.manifest_path());
  }

  // Exactly 64 MiB is read; one byte more is too large.
  const std::string big = f.in_out("big.json");
  put_file(big, "");
  // Extending an empty file gives it the full length without writing 64 MiB. The content does not
  // matter, as this reader returns bytes and does not parse them.
  ASSERT_EQ(truncate(big.c_str(), off_t(kMaxManifestFileBytes)), 0);
  auto whole = read_manifest_file(big);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ((*whole)->size(), kMaxManifestFileBytes);
  ASSERT_EQ(truncate(big.c_str(), off_t(kMaxManifestFileBytes + 1)), 0);
  auto too_big = read_manifest_file(big);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), "the production manifest is too large to be one Veskar wrote");

  auto absent = read_manifest_file(f.in_out("absent.json"));
  // A file that is not there is a successful answer without a value. This keeps a first write
  // apart from a manifest that exists but is refused.
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
}

TEST(WriteManifest, ARepeatedCallAfterAFailurePastTheKeepStepGoesOn) {
  FolderRun f;
  BatchManifest m = f.manifest();
  ASSERT_TRUE(f.write(m).ok());
  const auto earlier = file_bytes(f.manifest_path());
  m.run.id = kRunB;
  m.run.resumes = kRunA;
  // A record the consistency rules refuse fails after the earlier one was kept.
  BatchManifest broken = m;
  // The text is a valid string, so parsing accepts it and the failure comes later, from the
  // consistency rules.
  broken.naming.pinned_date = "yesterday";
  EXPECT_EQ(answer_text(f.write(broken)), "the manifest contradicts itself: the naming record is malformed");
  // The failed call has already made the kept copy, but the folder's manifest is still the earlier
  // one. Both files hold the same bytes, so no record is lost between the two steps.
  EXPECT_EQ(file_bytes(f.in_out(kept_manifest_name(kRunA))), earlier);
  EXPECT_EQ(file_bytes(f.manifest_path()), earlier);
  // The retry finds the kept name taken by the very bytes it would store there, and so goes on to
  // replace the manifest.
  ASSERT_TRUE(f.write(m).ok());
  EXPECT_EQ(file_bytes(f.in_out(kept_manifest_name(kRunA))), earlier);
  EXPECT_NE(file_bytes(f.manifest_path()), earlier);
}

TEST(WriteManifest, AJobThatThrowsNamesTheAction) {
  FolderRun f;
  // Loading the keys happens inside the write, so this exception starts there. It has to come back
  // as an error sentence and not pass through to the caller.
  f.services.load_keys = []() -> Result<SealKeys, SealKeyError> { throw std::runtime_error("torn down"); };
  EXPECT_EQ(answer_text(f.write(f.manifest())), "writing the manifest stopped unexpectedly: torn down");
  EXPECT_TRUE(std::filesystem::is_empty(f.out));
}

TEST(WriteManifest, WritesOnlyWhereTheUserApproved) {
  FolderRun f;
  WriteManifestArgs a = f.args(f.manifest());
  // The parent of the approved folder. Approval of a folder does not reach upwards.
  a.output_dir = f.root();
  EXPECT_EQ(answer_text(write_batch_manifest(f.services, a)),
            "write refused: this path was not approved via an OS save dialog in this session");
  // This leads back to the approved folder itself, but the path is refused for containing "..",
  // whatever it resolves to.
  a.output_dir = f.out + "/../out";
  EXPECT_EQ(answer_text(write_batch_manifest(f.services, a)).rfind("write refused: path may not contain a \"..\"", 0),
            0u);
  EXPECT_FALSE(std::filesystem::exists(f.root() + "/production-manifest.json"));
}

// The record starts with several faults at once, and they are mended one by one. The sentence
// after each step shows which check comes next.
TEST(ContinuableManifest, ChecksInItsOrder) {
  SealedManifest s;
  s.key_id = std::string(96, 'a');
  s.manifest.run.one_time_key = true;
  FileRow row;
  row.output = Output{};
  s.manifest.files = {row};
  const std::string prefix = "it records an earlier production into this output folder that Veskar cannot continue";
  auto text = [](const Status& st) { return st ? std::string("ok") : st.error(); };
  // No value means the install's own key could not be read. This is reported before the one-time
  // flag, since the reason may pass while the record's own fault would not.
  EXPECT_EQ(text(check_manifest_continuable(s, std::nullopt))
                .rfind(prefix + " right now, because this copy of "
                                "Veskar could not read its own signing keys "
                                "from the system keyring. If the keyring",
                       0),
            0u);
  // The key differs as well, but the one-time flag is reported first.
  EXPECT_EQ(text(check_manifest_continuable(s, std::string(96, 'b'))),
            prefix + ", because it was sealed with temporary keys (one-time keys)");
  s.manifest.run.one_time_key = false;
  EXPECT_EQ(text(check_manifest_continuable(s, std::string(96, 'b'))),
            prefix + ", because it was sealed by another copy of Veskar, not this one");
  // The record's key now matches, so the check reaches the rows, where an output still has no seal
  // key of its own.
  EXPECT_EQ(text(check_manifest_continuable(s, std::string(96, 'a'))).rfind(prefix + ", because at least one", 0), 0u);
  s.manifest.files[0].output->seal_public_key = std::string(96, 'a');
  s.manifest.files.push_back(FileRow{});  // a row without an output is not examined
  EXPECT_EQ(text(check_manifest_continuable(s, std::string(96, 'a'))), "ok");
}

}  // namespace
}  // namespace veskar::batch::testing
