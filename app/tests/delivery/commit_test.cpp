// Committing deliveries staged by the real staging from Ghostscript
// documents, driven through the command router: the gates' refusals word
// for word with nothing written, the existing-file rules both ways, the
// anchor against an unreachable URL and the loopback TSA, the published
// files judged by sha256sum, pdfdetach, qpdf and pdftotext, and the
// verified-output guard afterwards.
#include "veskar/delivery/commit.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "delivery/commit_seam.hpp"
#include "delivery_fixture.hpp"
#include "e2e_fixtures.hpp"
#include "loopback_tsa.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/delivery/legacy_export.hpp"
#include "veskar/outputs/written_output.hpp"

namespace veskar::commit_tests {
namespace {

using delivery_testing::as_bytes;

constexpr const char* kWalrus = "Walrus";

// Reads up to 64 MiB (64 << 20 bytes). A failed read comes back as bracketed text holding the
// reason, so a comparison with expected contents fails and prints why.
std::string file_text(const std::string& path) {
  auto bytes = read_whole_file(path, 64 << 20);
  return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string("<unreadable: " + bytes.error() + ">");
}

// lstat looks at the name itself, so a dangling symbolic link counts as existing; stat would
// follow it and report nothing there.
bool exists_no_follow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// names_in lists a folder's entries, sorted: leftovers of a refused publish
// (staging files included) show up here.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string_view n = e->d_name;
      // The two standard entries are dropped so that an empty folder gives an empty list, which
      // the tests compare against directly.
      if (n != "." && n != "..") names.emplace_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// staged_from stages |ps| redacted at |word| on page 0 as a sealed delivery.
PendingDelivery staged_from(const std::string& ps, const char* word) {
  // Failures are recorded with EXPECT because ASSERT cannot be used in a function that returns a
  // value. Each failed step then returns an empty delivery, and callers stop on its empty bytes.
  const std::string input = testing::make_pdf(ps);
  EXPECT_FALSE(input.empty());
  auto region = testing::word_region(input, 0, word);
  EXPECT_TRUE(region) << word;
  if (!region) return {};
  auto outcome = testing::redact(input, {*region});
  EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : engine_error_text(outcome.error()));
  if (!outcome.ok()) return {};
  auto staged = stage_and_seal_v2(delivery_testing::delivery_context(input), *outcome, testing::engine_qpdf(),
                                  delivery_testing::install_keys(), false);
  EXPECT_TRUE(staged.ok()) << (staged.ok() ? "" : staged.error());
  return staged.ok() ? std::move(staged).value() : PendingDelivery{};
}

// retarget moves a delivery to |output_path|, which keeps the file name the
// report was made for.
PendingDelivery retarget(PendingDelivery d, const std::string& output_path) {
  // The delivery comes in by value, so the shared Walrus delivery is not altered. The path is held
  // in the delivery and again in its summary, and the report paths are derived from it, so the
  // four fields have to change together. Bytes and digest stay as they were, so gates made for the
  // original digest still fit.
  d.output_path = output_path;
  d.summary.output_path = output_path;
  d.summary.audit_log_path = output_path + ".audit.json";
  d.summary.audit_html_path = output_path + ".audit.html";
  return d;
}

// Without a targets argument the key is still present, with the value null. The reader tests below
// cover the form in which the key is absent.
Json gate(std::string_view name, bool passed, const std::string& sha, Json targets = nullptr) {
  return Json{{"gate", name}, {"passed", passed}, {"bytes_sha256", sha}, {"targets", std::move(targets)}};
}

std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF. The digits 0 to 9 pass through unchanged.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return s;
}

// one_digit_off changes the last hexadecimal digit of |sha|.
std::string one_digit_off(std::string sha) {
  // The result keeps its length and stays valid hexadecimal, but differs for any lower-case
  // digest: a final 0 becomes 1, and any other final digit, such as a, becomes 0.
  sha.back() = sha.back() == '0' ? '1' : '0';
  return sha;
}

const PendingDelivery& walrus_delivery() {
  // Making, redacting and sealing the document is done once and shared. The reference is const, so
  // a test that wants changes works on the copy retarget returns.
  static const PendingDelivery d = staged_from(testing::ps_text_document(), kWalrus);
  return d;
}

// GoogleTest builds a new fixture for each test, so pending deliveries, approved paths and
// verified marks do not carry over between tests. Within one test they do persist across commits,
// which the guard and unknown-id checks rely on.
class CommitDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = make_work_dir("commit-");
    ASSERT_TRUE(made.ok()) << made.error();
    dir_ = std::move(made).value();
    output_ = dir_.file("redacted.pdf");
    // Staging failures show up as an empty delivery. A fatal failure here keeps the test body from
    // running on it.
    ASSERT_FALSE(walrus_delivery().bytes.empty());
  }

  // Put together again for each commit, so a test can change anchor_options_ or room_ between
  // cases. The stores go in by pointer, so what one commit takes out or marks is seen by the next.
  CommitServices services() { return CommitServices{&pending_, &write_paths_, anchor_options_, room_}; }

  // choose_output approves |path| as the save dialog does.
  void choose_output(const std::string& path) {
    write_paths_.files.with([&](PathSet& files) { files.insert(path); });
  }
  void choose_folder() {
    write_paths_.folders.with([&](PathSet& folders) { folders.insert(dir_.path()); });
  }

  std::string stage(PendingDelivery d) {
    // The delivery is moved into the pending store, and the returned id is what a commit names it
    // by. On failure the id is empty.
    auto id = stage_delivery(pending_, std::move(d));
    EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error());
    return id.ok() ? *id : std::string();
  }

  // Goes through the router as the interface would, so argument decoding is tested too. The answer
  // is captured by reference and has to be delivered before dispatch returns; otherwise the caller
  // sees "no answer" as an error.
  CommandAnswer run(Json args) {
    CommandRouter router;
    add_commit_delivery_command(router, services());
    CommandArgs call;
    call.object = std::move(args);
    std::optional<CommandAnswer> got;
    EXPECT_TRUE(router.dispatch("commit_delivery", std::move(call), [&](CommandAnswer a) { got = std::move(a); }));
    return got ? std::move(*got) : CommandAnswer{CommandError{"no answer"}};
  }

  CommandAnswer commit(const std::string& id, Json gates, bool refuse_if_exists) {
    // The argument names are spelled as the command expects them. A test that needs one missing or
    // malformed calls run directly.
    return run(Json{{"deliveryId", id}, {"gates", std::move(gates)}, {"refuseIfExists", refuse_if_exists}});
  }

  // the gates a Walrus delivery needs, passed on its bytes.
  static Json passing_gates(const PendingDelivery& d) {
    // Both gates quote the delivery's own digest, because a verdict quoted for other bytes is
    // refused even when it passed.
    return Json::array({gate("text_survivors", true, d.sha256), gate("pii_survivors", true, d.sha256)});
  }

  WorkDir dir_;
  std::string output_;
  PendingDeliveries pending_;
  ApprovedWritePaths write_paths_;
  // Left at its defaults except in the timestamp test, which supplies the root certificate of its
  // loopback authority.
  AnchorRequestOptions anchor_options_;
  // Empty unless a test sets it. The folder-run test uses it to state how much space a folder has
  // left, so a full disk need not be produced.
  std::function<std::optional<FolderRoom>(const std::string&)> room_;
};

// Turns an unexpected success into text, so a comparison with the expected sentence fails with a
// readable message.
std::string error_of(const CommandAnswer& answer) {
  if (const auto* e = std::get_if<CommandError>(&answer)) return e->sentence;
  return "<answered without an error>";
}

// summary_of returns the answered summary, or fails the test.
OrderedJson summary_of(const CommandAnswer& answer) {
  if (const auto* j = std::get_if<OrderedJson>(&answer)) return *j;
  // Records the refusal and its sentence without throwing. The return type is not void, so a fatal
  // assertion is not possible here.
  ADD_FAILURE() << "refused: " << error_of(answer);
  return OrderedJson::object();
}

// Each row stages its own copy of the Walrus delivery, adjusts what that delivery requires, and
// commits it with gates built from its digest. Refused rows must leave their folder empty, and a
// second commit of the same id must find the delivery gone whichever way the first one went.
TEST_F(CommitDelivery, GatesAreCheckedOnExactlyThePendingBytes) {
  struct Case {
    const char* name;
    std::function<void(PendingDelivery&)> prepare;
    // A function of the digest, so that a row can quote it exactly, in upper case, or with a digit
    // changed or dropped.
    std::function<Json(const std::string& sha)> gates;
    std::string sentence;  // empty: published
  };
  // Makes a preparation step that replaces the delivery's requirements. The inner lambda copies
  // its captures because it runs long after these parameters have gone out of scope.
  const auto required = [](RequiredGates gates, uint32_t scanned = 0, uint32_t words = 0) {
    return [=](PendingDelivery& d) {
      d.required_gates = gates;
      d.scanned_regions = scanned;
      d.layer_words = words;
    };
  };
  // A reported gate is judged even when the delivery does not require it. For scanned regions the
  // target count must reach the region count: 1 for 2 is refused, 3 for 2 is accepted. With no
  // region declared, null targets count as 0 and are measured against a minimum of 1. The
  // recognised-word check compares counts in the same spirit, so 6 of 7 is refused.
  const std::vector<Case> cases = {
      {"a gate that did not pass, though not required", required({}),
       [](const std::string& sha) { return Json::array({gate("pii_survivors", false, sha)}); },
       "refusing to publish: the PiiSurvivors check did not pass — nothing was written"},
      {"two OCR regions, one verification target", required({GateKind::ScannedReocr}, 2),
       [](const std::string& sha) { return Json::array({gate("scanned_reocr", true, sha, 1)}); },
       "refusing to publish: the ScannedReocr check reported 1 verification target(s) for 2 scanned redaction "
       "region(s) — a scanned redaction with nothing to verify against is not verified; nothing was written"},
      {"no scanned region, targets null", required({}),
       [](const std::string& sha) { return Json::array({gate("scanned_reocr", true, sha)}); },
       "refusing to publish: the ScannedReocr check reported 0 verification target(s) for 1 scanned redaction "
       "region(s) — a scanned redaction with nothing to verify against is not verified; nothing was written"},
      {"a text layer one word short", required({GateKind::OcrLayerBound}, 0, 7),
       [](const std::string& sha) { return Json::array({gate("ocr_layer_bound", true, sha, 6)}); },
       "refusing to publish: the OcrLayerBound check confirmed 6 of the 7 recognised word(s) the layer carries — "
       "the searchable text is not proven to be what the report declares; nothing was written"},
      {"a digest one digit off", required({GateKind::TextSurvivors}),
       [](const std::string& sha) {
         // The first gate passes on the right digest, so the refusal has to come from the second
         // one. It is not required here, yet its digest is still compared.
         return Json::array({gate("text_survivors", true, sha), gate("stamp_tally", true, one_digit_off(sha))});
       },
       "refusing to publish: the StampTally check was run on different bytes than the ones pending publication — "
       "nothing was written"},
      {"a digest one digit short", required({}),
       [](const std::string& sha) { return Json::array({gate("text_survivors", true, sha.substr(1))}); },
       "refusing to publish: the TextSurvivors check was run on different bytes than the ones pending publication "
       "— nothing was written"},
      {"two required kinds missing",
       required({GateKind::OcrLayerBound, GateKind::TextSurvivors, GateKind::ScannedReocr}),
       [](const std::string& sha) {
         // Of the three required kinds, text_survivors is reported and drops out of the list. The
         // stamp_tally gate passes but stands in for neither missing kind. The sentence names
         // ScannedReocr first although the delivery listed OcrLayerBound first, so it does not
         // follow the order of the requirements.
         return Json::array({gate("stamp_tally", true, sha), gate("text_survivors", true, sha)});
       },
       "refusing to publish: required check(s) [ScannedReocr, OcrLayerBound] were not reported — nothing was "
       "written"},
      {"the same kinds missing, gates listed the other way",
       required({GateKind::OcrLayerBound, GateKind::TextSurvivors, GateKind::ScannedReocr}),
       [](const std::string& sha) {
         // The gates are swapped and the sentence stays the same, so the order of the report does
         // not affect it either.
         return Json::array({gate("text_survivors", true, sha), gate("stamp_tally", true, sha)});
       },
       "refusing to publish: required check(s) [ScannedReocr, OcrLayerBound] were not reported — nothing was "
       "written"},
      {"an output the user never chose",
       [this](PendingDelivery& d) { d = retarget(std::move(d), dir_.file("elsewhere.pdf")); },
       [](const std::string& sha) {
         // The gates pass, which leaves the unapproved path as the reason for refusal. That path
         // lies in the fixture's own folder, which is checked after the loop.
         return Json::array({gate("text_survivors", true, sha), gate("pii_survivors", true, sha)});
       },
       "write refused: this path was not approved via an OS save dialog in this session"},
      {"digests in upper case", required({GateKind::TextSurvivors, GateKind::PiiSurvivors}),
       [](const std::string& sha) {
         // Digests are compared without regard to letter case.
         return Json::array({gate("text_survivors", true, upper(sha)), gate("pii_survivors", true, upper(sha))});
       },
       ""},
      {"manual boxes need no gate", required({}), [](const std::string&) { return Json::array(); }, ""},
      {"gates in array form, more targets than regions", required({GateKind::ScannedReocr, GateKind::PiiSurvivors}, 2),
       [](const std::string& sha) {
         // In array form the values are read by position: gate, passed, digest, then targets,
         // which may be left out as in the second entry.
         return Json::array({Json::array({"scanned_reocr", true, sha, 3}), Json::array({"pii_survivors", true, sha})});
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per row keeps one row's published files out of the next row's leftover check, and
    // avoids the guard placed on outputs already saved in this session.
    auto made = make_work_dir("commit-gates-");
    ASSERT_TRUE(made.ok());
    const std::string output = made->file("redacted.pdf");
    choose_output(output);
    PendingDelivery d = retarget(walrus_delivery(), output);
    c.prepare(d);
    // Staged from a copy, because the digest in d is still needed for the gates and for the checks
    // below.
    const std::string id = stage(d);
    const CommandAnswer answer = commit(id, c.gates(d.sha256), false);
    if (c.sentence.empty()) {
      const OrderedJson summary = summary_of(answer);
      EXPECT_EQ(sha256_hex(file_text(output)), d.sha256);
      EXPECT_EQ(summary["published_sha256"], d.sha256);
    } else {
      EXPECT_EQ(error_of(answer), c.sentence);
      EXPECT_EQ(names_in(made->path()), std::vector<std::string>{}) << "nothing is written";
    }
    // Committed or refused, the delivery is gone.
    EXPECT_EQ(error_of(commit(id, c.gates(d.sha256), false)), kUnknownDeliveryId);
  }
  // Covers the row whose output was redirected here instead of to its own folder.
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{});
}

// Reads gate lists straight from JSON text, without a router, so the accepted forms and the
// refusal sentences can be checked apart from any delivery.
TEST(GateOutcomeReading, FormsAndRefusals) {
  const std::string sha(64, 'a');
  struct Accepted {
    const char* name;
    std::string json;
    std::vector<GateOutcome> gates;
  };
  // Keys may come in any order, and unknown ones such as "note" are skipped. Absent targets, null
  // targets and a three-value array all read as no count, which differs from a count of 0. A gate
  // may also be written as an object with the name as its one key and null as its value.
  for (const Accepted& c : std::vector<Accepted>{
           {"object, targets absent and other keys skipped",
            R"([{"bytes_sha256":")" + sha + R"(","passed":true,"gate":"stamp_tally","note":[1]}])",
            {{GateKind::StampTally, true, sha, std::nullopt}}},
           {"arrays of three and four values",
            R"([["text_survivors",false,")" + sha + R"("],["ocr_layer_bound",true,")" + sha + R"(",12]])",
            {{GateKind::TextSurvivors, false, sha, std::nullopt}, {GateKind::OcrLayerBound, true, sha, 12u}}},
           {"a one-entry gate object, targets null",
            R"([{"gate":{"scanned_reocr":null},"passed":true,"bytes_sha256":")" + sha + R"(","targets":null}])",
            {{GateKind::ScannedReocr, true, sha, std::nullopt}}},
           {"no gates", "[]", {}},
       }) {
    SCOPED_TRACE(c.name);
    auto read = read_gate_outcomes(c.json);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, c.gates);
  }
  struct Refused {
    const char* name;
    std::string json;
    std::string sentence;
  };
  // The limits are tested at their edges: -1 is just below the unsigned range, and 4294967296 is
  // 2^32, one more than 32 bits can hold. "ocr_layer" is the beginning of a real name and is still
  // refused, so names must match in full. An array of two lacks the digest; the fourth value is
  // the one that may be left out.
  for (const Refused& c : std::vector<Refused>{
           {"an unknown name lists the five", R"([{"gate":"ocr_layer","passed":true,"bytes_sha256":"a"}])",
            "unknown variant `ocr_layer`, expected one of `scanned_reocr`, `pii_survivors`, `text_survivors`, "
            "`stamp_tally`, `ocr_layer_bound`"},
           {"a missing field", R"([{"gate":"stamp_tally","bytes_sha256":"a"}])", "missing field `passed`"},
           {"a repeated field", R"([{"gate":"stamp_tally","passed":true,"passed":true,"bytes_sha256":"a"}])",
            "duplicate field `passed`"},
           {"negative targets", R"([["stamp_tally",true,"a",-1]])", "invalid value: integer `-1`, expected u32"},
           {"targets beyond 32 bits", R"([["stamp_tally",true,"a",4294967296]])",
            "invalid value: integer `4294967296`, expected u32"},
           {"an array of two", R"([["stamp_tally",true]])",
            "invalid length 2, expected struct GateOutcome with 4 elements"},
       }) {
    SCOPED_TRACE(c.name);
    auto read = read_gate_outcomes(c.json);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), c.sentence);
  }
}

// Arguments have to be decoded before the delivery is taken from the store. A call that cannot be
// read therefore leaves it there for a corrected call, whereas a refusal by the gates uses it up.
TEST_F(CommitDelivery, ArgumentsThatDoNotDecodeLeaveTheDeliveryPending) {
  choose_output(output_);
  const PendingDelivery d = retarget(walrus_delivery(), output_);
  const std::string id = stage(d);
  // Reading errors inside the gate list are prefixed with the argument and the command. The row
  // without refuseIfExists has no such prefix, since its sentence names a different argument.
  const std::string prefix = "invalid args `gates` for command `commit_delivery`: ";
  struct Case {
    const char* name;
    Json args;
    std::string sentence;
  };
  for (const Case& c : std::vector<Case>{
           {"an unknown gate name",
            Json{{"deliveryId", id},
                 {"gates", Json::array({gate("ocr_layer", true, d.sha256)})},
                 {"refuseIfExists", false}},
            prefix + "unknown variant `ocr_layer`, expected one of `scanned_reocr`, `pii_survivors`, "
                     "`text_survivors`, `stamp_tally`, `ocr_layer_bound`"},
           {"a gate that is not a record",
            Json{{"deliveryId", id}, {"gates", Json::array({"text_survivors"})}, {"refuseIfExists", false}},
            prefix + "invalid type: string \"text_survivors\", expected struct GateOutcome"},
           {"no refuseIfExists", Json{{"deliveryId", id}, {"gates", passing_gates(d)}},
            "invalid args `refuseIfExists` for command `commit_delivery`: command commit_delivery missing required key "
            "refuseIfExists"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(run(c.args)), c.sentence);
    // One id serves the whole table, so a row that used up the delivery would be caught here.
    // Looking up the bytes does not remove them.
    EXPECT_TRUE(pending_delivery_bytes(pending_, id).ok()) << "still pending";
  }
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{});
}

// With refuseIfExists set, a leftover at the PDF's path or at a sidecar's path stops the whole
// export before anything is written. Each row plants its leftovers first and compares the folder's
// entries before and after.
TEST_F(CommitDelivery, NeverReplacingRefusesAnythingAlreadyThere) {
  struct Case {
    const char* name;
    std::function<void(const std::string& output)> leave;
    // A function of the output path, because the sidecar sentences quote the full path of the file
    // in the way.
    std::function<std::string(const std::string& output)> sentence;
  };
  // ASSERT works here because the lambda returns void, but it leaves the lambda alone and does not
  // stop the test that called it.
  const auto write_old = [](const std::string& path) {
    ASSERT_TRUE(write_new_private_file(path, as_bytes("old")).ok()) << path;
  };
  const auto sidecar_refusal = [](const std::string& path) {
    return std::string(kSidecarExistsPrefix) + " (" + path + ")";
  };
  // What occupies the name does not matter: a plain file, a dangling link and a folder are refused
  // alike. Where both the report and the timestamp names are taken, the sentence names the report.
  // An existing PDF is refused with a different sentence from the one used for sidecars.
  for (const Case& c : std::vector<Case>{
           {"an old timestamp sidecar", [&](const std::string& out) { write_old(out + ".anchor.json"); },
            [&](const std::string& out) { return sidecar_refusal(out + ".anchor.json"); }},
           {"a dangling link where the page goes",
            [](const std::string& out) { ASSERT_EQ(symlink("nowhere", (out + ".audit.html").c_str()), 0); },
            [&](const std::string& out) { return sidecar_refusal(out + ".audit.html"); }},
           {"a folder where the report goes, and an old timestamp",
            [&](const std::string& out) {
              ASSERT_EQ(mkdir((out + ".audit.json").c_str(), 0700), 0);
              write_old(out + ".anchor.json");
            },
            [&](const std::string& out) { return sidecar_refusal(out + ".audit.json"); }},
           {"an existing PDF", [&](const std::string& out) { write_old(out); },
            [](const std::string&) {
              return "write output: refusing to publish: a file already exists at the destination and this output "
                     "never replaces one";
            }},
       }) {
    SCOPED_TRACE(c.name);
    auto made = make_work_dir("commit-exists-");
    ASSERT_TRUE(made.ok());
    // Approves the folder and not the single file, as for a run that writes several outputs into
    // one place.
    write_paths_.folders.with([&](PathSet& folders) { folders.insert(made->path()); });
    const std::string output = made->file("redacted.pdf");
    c.leave(output);
    // Taken after the leftovers are planted, so the later comparison shows both added and removed
    // entries.
    const std::vector<std::string> before = names_in(made->path());
    PendingDelivery d = retarget(walrus_delivery(), output);
    const std::string id = stage(d);
    EXPECT_EQ(error_of(commit(id, passing_gates(d), true)), c.sentence(output));
    EXPECT_EQ(names_in(made->path()), before) << "nothing written, nothing removed";
    // Equal names would not reveal an overwritten file, so the contents are checked too. This
    // applies to the row that planted a PDF.
    if (exists_no_follow(output)) {
      EXPECT_EQ(file_text(output), "old");
    }
    // Unlike arguments that do not decode, a refusal at this stage uses up the delivery.
    EXPECT_FALSE(pending_delivery_bytes(pending_, id).ok()) << "the delivery is gone";
  }
}

// An output written into an approved folder is published together with its report and page or not
// at all. The rows cover too little space, before and after counting an existing run record, and a
// report that fails once the PDF has been staged.
TEST_F(CommitDelivery, AFolderRunOutputGoesOutOnlyWithItsReports) {
  const uint64_t mib = uint64_t{1} << 20;
  struct Case {
    const char* name;
    std::string file_name;
    uint64_t record_bytes;  // a record of the run already in the folder
    uint64_t free_bytes;    // what the folder says it has left
    const char* refusal;    // nullptr: published
  };
  // The space is stated by the test, so the figures are exact: a 4 MiB record with 6 MiB free is
  // refused, and with 16 MiB free it is published. In the last row the PDF's name has 244 + 4 =
  // 248 characters. Adding ".audit.json" makes 259, beyond the 255 bytes that common Linux file
  // systems allow for a name.
  const Case cases[] = {
      {"room for everything", "redacted.pdf", 0, 64 * mib, nullptr},
      {"a folder with a few KiB left", "redacted.pdf", 0, 8192, kNoRoomPrefix.data()},
      // The run's record must be able to be written again should the output fail.
      {"room for the output but not to rewrite a large record", "redacted.pdf", 4 * mib, 6 * mib, kNoRoomPrefix.data()},
      {"room for the output and a large record", "redacted.pdf", 4 * mib, 16 * mib, nullptr},
      // The PDF's own name fits; its reports' names do not: the report fails after the PDF was staged.
      {"a report the file system refuses", std::string(244, 'r') + ".pdf", 0, 64 * mib,
       "write output: refusing to publish the output: audit log sidecar could not be written: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = make_work_dir("commit-batch-");
    ASSERT_TRUE(made.ok());
    write_paths_.folders.with([&](PathSet& folders) { folders.insert(made->path()); });
    // The record is filler that is not valid JSON, yet the row with 16 MiB free publishes, so its
    // contents need not parse for the output to go out.
    if (c.record_bytes > 0) {
      ASSERT_TRUE(
          write_new_private_file(made->file("production-manifest.json"), std::vector<uint8_t>(c.record_bytes, '{'))
              .ok());
    }
    const std::vector<std::string> before = names_in(made->path());
    std::string asked;
    // The lambda refers to locals of this loop pass, so it must not be called after the pass ends.
    // The next pass replaces it before committing again.
    room_ = [&](const std::string& folder) -> std::optional<FolderRoom> {
      asked = folder;
      return FolderRoom{c.free_bytes, 4096};
    };
    const std::string output = made->file(c.file_name);
    PendingDelivery d = retarget(walrus_delivery(), output);
    const std::string id = stage(d);
    const CommandAnswer answer = commit(id, passing_gates(d), true);
    // Checked for refused and published rows alike: space is asked about for the folder the output
    // goes into.
    EXPECT_EQ(asked, made->path());
    if (c.refusal == nullptr) {
      const OrderedJson summary = summary_of(answer);
      EXPECT_EQ(sha256_hex(file_text(output)), d.sha256);
      EXPECT_EQ(summary["published_sha256"], d.sha256);
      EXPECT_EQ(file_text(output + ".audit.json"), d.audit_json);
      EXPECT_TRUE(file_text(output + ".audit.html").starts_with("<!DOCTYPE html>"));
      // The three new entries are the PDF, its JSON report and its HTML page. No timestamp was
      // requested, so no fourth file appears.
      EXPECT_EQ(names_in(made->path()).size(), before.size() + 3);
    } else {
      // The table holds just the opening of each refusal, so whatever follows it is not compared.
      EXPECT_TRUE(error_of(answer).starts_with(c.refusal)) << error_of(answer);
      EXPECT_EQ(names_in(made->path()), before) << "no output, no report, no staging file";
    }
    EXPECT_FALSE(pending_delivery_bytes(pending_, id).ok()) << "the delivery is gone";
  }
}

// With refuseIfExists false, the old PDF, report and page are replaced. An old timestamp has no
// successor here, because this delivery asks for none, so it is removed and the removal is
// reported.
TEST_F(CommitDelivery, ReplacingClearsWhatAnEarlierExportLeft) {
  choose_output(output_);
  for (const std::string& path :
       {output_, output_ + ".audit.json", output_ + ".audit.html", output_ + ".anchor.json"}) {
    ASSERT_TRUE(write_new_private_file(path, as_bytes("old")).ok());
  }
  const PendingDelivery d = retarget(walrus_delivery(), output_);
  const OrderedJson summary = summary_of(commit(stage(d), passing_gates(d), false));
  EXPECT_EQ(sha256_hex(file_text(output_)), d.sha256);
  EXPECT_EQ(sha256_hex(file_text(output_)), summary["published_sha256"]);
  EXPECT_EQ(file_text(output_ + ".audit.json"), d.audit_json);
  EXPECT_TRUE(file_text(output_ + ".audit.html").starts_with("<!DOCTYPE html>")) << "the old page is replaced";
  EXPECT_FALSE(exists_no_follow(output_ + ".anchor.json")) << "an old timestamp describes another file";
  // Null means that no timestamp was asked for. A request that failed gives false and still names
  // a sidecar, as the timestamp test shows.
  EXPECT_TRUE(summary["anchor_path"].is_null());
  EXPECT_TRUE(summary["anchored"].is_null());
  const std::vector<std::string> warnings = summary["warnings"];
  // Makes sure there is at least one warning after the delivery's own, since the check below reads
  // the one at that index. With two warnings from staging, for instance, the removal notice is
  // expected at index 2.
  ASSERT_GE(warnings.size(), d.summary.warnings.size() + 1);
  EXPECT_TRUE(std::equal(d.summary.warnings.begin(), d.summary.warnings.end(), warnings.begin()))
      << "the delivery's warnings come first";
  EXPECT_EQ(warnings[d.summary.warnings.size()],
            "removed " + output_ +
                ".anchor.json: a timestamp sidecar left by an earlier export to this path, which "
                "described a different file");
}

// A commit succeeds whether or not the authority answers. The sidecar is written both ways,
// recording either the timestamp or the reason there is none.
TEST_F(CommitDelivery, TimestampIsRequestedForThePublishedBytes) {
  const testing::TsaChain chain = testing::make_tsa_chain();
  testing::LoopbackTsa tsa(chain);
  // The loopback authority's certificates are made for this test, so their root has to be supplied
  // for its answer to verify.
  anchor_options_.roots_pem = chain.root_pem();
  struct Case {
    const char* name;
    std::string url;
    bool anchored;
  };
  for (const Case& c : std::vector<Case>{
           {"nothing listens at the authority's address", "http://127.0.0.1:1/tsa", false},
           {"the authority answers, its root pinned", tsa.url(), true},
       }) {
    SCOPED_TRACE(c.name);
    auto made = make_work_dir("commit-anchor-");
    ASSERT_TRUE(made.ok());
    const std::string output = made->file("redacted.pdf");
    choose_output(output);
    PendingDelivery d = retarget(walrus_delivery(), output);
    // The address belongs to the delivery, not to the commit call, so it has to be set before
    // staging.
    d.anchor_tsa_url = c.url;
    const OrderedJson summary = summary_of(commit(stage(d), passing_gates(d), false));
    EXPECT_EQ(sha256_hex(file_text(output)), d.sha256);
    EXPECT_EQ(file_text(output + ".audit.json"), d.audit_json);
    EXPECT_EQ(summary["anchored"], c.anchored);
    // Named even when the request failed, because the sidecar then holds the record of that
    // failure.
    EXPECT_EQ(summary["anchor_path"], output + ".anchor.json");
    auto record = parse_anchor_record(file_text(output + ".anchor.json"));
    ASSERT_TRUE(record.ok()) << record.error();
    EXPECT_EQ(record->anchored, c.anchored);
    EXPECT_EQ(record->leaf_digest, d.sha256) << "the timestamp covers the bytes as published";
    const std::vector<std::string> warnings = summary["warnings"];
    const auto not_timestamped = std::count_if(warnings.begin(), warnings.end(),
                                               [](const std::string& w) { return w.starts_with("NOT timestamped: "); });
    // Exactly one such warning is expected after a failure and none after a success.
    EXPECT_EQ(not_timestamped, c.anchored ? 0 : 1);
    if (!c.anchored) {
      // The error is dereferenced below. The warning has to quote the same text as the sidecar, so
      // the two accounts of the failure agree.
      ASSERT_TRUE(record->error);
      EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                          "NOT timestamped: " + *record->error +
                              ". The redaction is complete, verified and sealed — only the optional timestamp proof "
                              "is missing. Re-run with a connection to obtain one, or untick Timestamp proof to stop "
                              "asking."),
                warnings.end());
    }
  }
}

TEST_F(CommitDelivery, PublishedOutputIsWhatOtherReadersSee) {
  choose_output(output_);
  const PendingDelivery d = retarget(walrus_delivery(), output_);
  const OrderedJson summary = summary_of(commit(stage(d), passing_gates(d), false));

  auto summed = testing::run_tool({"sha256sum", output_});
  ASSERT_TRUE(summed.ok() && summed->exit_code == 0);
  // sha256sum prints the digest first and then the file name; the first 64 characters are the
  // hexadecimal SHA-256.
  EXPECT_EQ(summed->out.substr(0, 64), summary["published_sha256"]);
  const std::string saved = dir_.file("detached.json");
  auto detach = testing::run_tool({"pdfdetach", "-savefile", "veskar-audit.json", "-o", saved, output_});
  ASSERT_TRUE(detach.ok() && detach->exit_code == 0) << (detach.ok() ? detach->err : detach.error());
  // The report taken out of the PDF by another program must match the sidecar byte for byte, so
  // the two copies cannot tell different stories.
  EXPECT_EQ(file_text(saved), file_text(output_ + ".audit.json"));
  const std::string pdf = file_text(output_);
  auto check = testing::qpdf_check(testing::pdf_bytes(pdf));
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_TRUE(check->clean()) << check->output;
  auto text = testing::pdftotext_text(testing::pdf_bytes(pdf));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text->find(kWalrus), std::string::npos);

  // The answer states what the file as written verified as.
  auto written = verify_written_output(as_bytes(pdf), as_bytes(pdf), {d.expected_seal_key, d.audit_json});
  ASSERT_TRUE(written.ok()) << written_output_error_text(written.error());
  ASSERT_TRUE(written->report_v2);
  // The expected answer is the staged summary with the digest, the report view and the verdict
  // filled in from a separate verification of the file on disk. Comparing the whole JSON means
  // that a commit changing another field of the summary would fail here.
  RedactionSummary expected = d.summary;
  expected.published_sha256 = d.sha256;
  expected.audit_v2_view = written->report_v2->view;
  expected.all_passed = written->report_v2->overall == Overall::Pass;
  EXPECT_EQ(summary, redaction_summary_json(expected));
  // Without this, an answer and an expectation that both said "not passed" would still agree.
  EXPECT_TRUE(expected.all_passed);
  EXPECT_NE(file_text(output_ + ".audit.html").find("<div class=\"verdict ok\""), std::string::npos)
      << "the page states the verdict of the file as written";

  // Saved in this session, the output and each sidecar are guarded, and a
  // new delivery to the same path is refused before anything is written.
  for (const std::string& path :
       {output_, output_ + ".audit.json", output_ + ".audit.html", output_ + ".anchor.json"}) {
    // The timestamp path is guarded too, although this delivery asked for no timestamp.
    EXPECT_EQ(refuse_verified_output_overwrite(write_paths_, path).error(),
              "write refused: this file is a verified Veskar output saved in this session; choose it again in the "
              "save dialog to replace it")
        << path;
  }
  // The path is still approved from the start of the test, yet the verified mark outweighs that
  // approval. A new choice in the save dialog is what lifts the mark.
  EXPECT_EQ(error_of(commit(stage(d), passing_gates(d), false)),
            "write refused: this file is a verified Veskar output saved in this session; choose it again in the save "
            "dialog to replace it");
  EXPECT_EQ(sha256_hex(file_text(output_)), d.sha256);
}

// Here the redacted word is drawn by a form and not by the page's own content. The commit has to
// publish, and its verification must not end as undecidable.
TEST_F(CommitDelivery, WordDrawnOnlyInsideAFormPublishes) {
  const PendingDelivery d = retarget(staged_from(delivery_testing::form_once_document(), "Echo"), output_);
  ASSERT_FALSE(d.bytes.empty());
  choose_output(output_);
  const OrderedJson summary = summary_of(commit(stage(d), passing_gates(d), false));
  EXPECT_EQ(sha256_hex(file_text(output_)), d.sha256);
  // This rules out the one state in which the report could not be checked; it does not require a
  // particular verdict.
  EXPECT_NE(summary["audit_v2_view"]["state"], "cannot_verify");
  auto text = testing::pdftotext_text(testing::pdf_bytes(file_text(output_)));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text->find("Echo"), std::string::npos);
  // Finding the neighbouring word shows that the page's text can still be extracted, so the
  // missing word was removed and the reader did not simply return nothing.
  EXPECT_NE(text->find("Foxtrot"), std::string::npos);
}

// Covers bytes that change after the gates have run. The recorded digest and the gates still agree
// with each other, so comparing those two would not notice; the bytes themselves have to be hashed
// again at commit.
TEST_F(CommitDelivery, PendingBytesChangedAfterPreparationAreRefused) {
  choose_output(output_);
  const PendingDelivery d = retarget(walrus_delivery(), output_);
  const std::string id = stage(d);
  const std::vector<GateOutcome> gates = {{GateKind::TextSurvivors, true, d.sha256, std::nullopt},
                                          {GateKind::PiiSurvivors, true, d.sha256, std::nullopt}};
  // Commits through the test seam, whose hook edits the delivery once it has been taken from the
  // store. Flipping the lowest bit of the last byte keeps the length the same, so the content
  // alone gives the change away.
  auto committed = commit_seam::commit_delivery_with(services(), id, gates, false,
                                                     [](PendingDelivery& taken) { taken.bytes.back() ^= 0x01; });
  ASSERT_FALSE(committed.ok());
  EXPECT_EQ(committed.error(), kPendingBytesChanged);
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{});
}

// legacy_delivery assembles a password-protected delivery of a redacted
// Ghostscript document as the redaction command does: the engine's output
// encrypted by qpdf, its version-1 report as the only record.
PendingDelivery legacy_delivery(const std::string& output_path, const std::string& password) {
  // Each failed step records the failure and returns an empty delivery, which the test recognises
  // by its empty bytes.
  const std::string input = testing::make_pdf(testing::ps_text_document());
  auto region = testing::word_region(input, 0, kWalrus);
  EXPECT_TRUE(region);
  if (!region) return {};
  auto outcome = testing::redact(input, {*region});
  EXPECT_TRUE(outcome.ok());
  if (!outcome.ok()) return {};
  const QpdfConfig qpdf = testing::engine_qpdf();
  // The report records the digest of the engine's output before encryption. It therefore differs
  // from the delivery's own digest below, which is taken over the encrypted file.
  DocumentIdentity document{"statement.pdf", "redacted.pdf", sha256_hex(input), sha256_hex(outcome->output),
                            "the SHA-256 of the output before encryption"};
  AuditReport report = build_v1_report("2026-01-02T03:04:05Z", outcome->all_passed, outcome->metadata_scrubbed,
                                       outcome->warnings, audit_entries_of(outcome->entries),
                                       legacy_report_provenance(qpdf_version(qpdf)), std::move(document));
  std::vector<std::string> warnings;
  auto finished = finish_legacy_output(outcome->output, std::move(report), SensitiveText(password), qpdf, warnings);
  EXPECT_TRUE(finished.ok()) << (finished.ok() ? "" : finished.error());
  if (!finished.ok()) return {};
  PendingDelivery d;
  // Selects the version-1 form of the record, so this delivery carries no version-2 report for the
  // commit to read back.
  d.report = Legacy{finished->report};
  d.bytes = finished->pdf;
  // Hashed after encryption, because a commit compares this digest with the bytes it is about to
  // publish.
  d.sha256 = sha256_hex(d.bytes);
  d.output_path = output_path;
  // Kept as the exact text, since the sidecar must later equal it byte for byte.
  d.audit_json = finished->audit_json;
  d.unverifiable = true;
  d.summary = prepared_summary(*outcome, output_path, sha256_hex(input));
  d.summary.audit_schema = "veskar.audit/v1";
  d.summary.all_passed = outcome->all_passed;
  return d;
}

TEST_F(CommitDelivery, PasswordProtectedDeliveryIsPublishedWithItsVersionOneReport) {
  choose_output(output_);
  const PendingDelivery d = legacy_delivery(output_, "open sesame");
  ASSERT_FALSE(d.bytes.empty());
  // The delivery lists no required gates, so an empty list is enough to publish it.
  const OrderedJson summary = summary_of(commit(stage(d), Json::array(), false));
  EXPECT_EQ(summary["published_sha256"], d.sha256);
  EXPECT_EQ(sha256_hex(file_text(output_)), d.sha256);
  auto required = delivery_testing::run_on_file(file_text(output_), {"qpdf", "--requires-password"});
  ASSERT_TRUE(required.ok()) << required.error();
  EXPECT_EQ(required->exit_code, 0) << "0: the written file needs a password";
  const std::string report = file_text(output_ + ".audit.json");
  EXPECT_EQ(report, d.audit_json);
  // The schema is read back from the sidecar on disk, showing that a version-1 report was written
  // there.
  auto schema = read_schema_envelope(report);
  ASSERT_TRUE(schema.ok()) << schema.error();
  EXPECT_EQ(*schema, "veskar.audit/v1");
  const std::string page = file_text(output_ + ".audit.html");
  // The page must show the verdict that the report holds, whichever it is. The start of the page
  // is printed on failure to show what it said instead.
  EXPECT_NE(page.find(std::get<Legacy>(d.report).report.all_passed ? "<div class=\"verdict ok\""
                                                                   : "<div class=\"verdict fail\""),
            std::string::npos)
      << page.substr(0, 2000);
}

}  // namespace
}  // namespace veskar::commit_tests
