// The Check flow through the command router on real files: its progress
// events, cancelling, the session's records, the files it refuses to read
// and the answer's JSON.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "../support/check_rig.hpp"
#include "../support/sealed_documents.hpp"
#include "fixture_pdf.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/batch_manifest/manifest_commands.hpp"
#include "veskar/check/check_commands.hpp"

namespace veskar {
namespace {

// CheckFixture: a private folder of files, approvals, a session and a
// recorder of every "check-progress" payload.
struct CheckFixture : testing::CheckRig {
  std::mutex mutex;
  std::vector<uint64_t> done;  // the "done" of each event, in order
  std::function<void(uint64_t)> on_event;
  CheckServices services{read_paths,
                         write_paths,
                         session,
                         jobs,
                         [this](const OrderedJson& payload) -> Status {
                           const uint64_t d = payload["done"].get<uint64_t>();
                           {
                             std::lock_guard<std::mutex> lock(mutex);
                             done.push_back(d);
                           }
                           if (on_event) on_event(d);
                           return {};
                         },
                         "5.0.1",
                         "0123456789abcdef0123456789abcdef01234567",
                         {}};

  std::vector<uint64_t> events() {
    std::lock_guard<std::mutex> lock(mutex);
    return done;
  }
};

const std::string& pdf_text() {
  static const std::string pdf = testing::one_page_document("Quarterly statement of account");
  return pdf;
}

// dispatch_check runs check_pdf through the router (a task on its own
// thread) and waits for its one answer.
CommandAnswer dispatch_check(CheckFixture& f, const std::string& path) {
  CommandRouter router;
  add_check_commands(router, f.services);
  std::promise<CommandAnswer> answered;
  CommandArgs args;
  args.object["path"] = path;
  EXPECT_TRUE(router.dispatch("check_pdf", args, [&](CommandAnswer a) { answered.set_value(std::move(a)); }));
  return answered.get_future().get();
}

std::string error_of(const CommandAnswer& a) {
  const auto* e = std::get_if<CommandError>(&a);
  return e != nullptr ? e->sentence : std::string("(no error)");
}

TEST(CheckPdf, ReportsEveryStepThenAnswersTheViewAndKeepsARecord) {
  CheckFixture f;
  const std::string path = f.file("statement.pdf", pdf_text());
  const CommandAnswer answer = dispatch_check(f, path);
  const auto* json = std::get_if<OrderedJson>(&answer);
  ASSERT_NE(json, nullptr) << error_of(answer);
  EXPECT_EQ(f.events(), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ((*json)["state"], "safe_to_send");
  EXPECT_EQ((*json)["canWrite"], true);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json->items()) keys.push_back(key);
  const std::vector<std::string> expected = {"state",     "blocking",   "summary",   "pagesTotal",     "pagesRead",
                                             "checked",   "notChecked", "problems",  "review",         "information",
                                             "decisions", "reasons",    "checkedAt", "veskarVersion",  "sha256",
                                             "canWrite",  "sizeBytes",  "producer",  "decisionChannel"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(f.records(), (std::vector<CheckSessionRecord>{{path, sha256_hex(pdf_text()), CheckState::SafeToSend}}));
}

// hiding_page: one page drawing |content| with Helvetica as /F1 and a
// black 1x1 image as /Im1, with |page_extra| in its dictionary.
std::string hiding_page(std::string_view content, std::string_view page_extra = {}) {
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3,
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 "
              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /XObject << /Im1 5 0 R >> >> " +
                  std::string(page_extra) + " >>")
      .stream(4, "", content)
      .stream(5, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
              std::string(1, '\0'));
  return pdf.xref_table().trailer().startxref().str();
}

// The window's check of files that hide text a reader recovers, and of
// one whose links only navigate.
TEST(CheckPdf, HiddenTextIsNeverSafeAndNavigationNeverBlocks) {
  struct Case {
    const char* name;
    std::string pdf;
    const char* state;
    bool blocking;
  };
  const std::string text = "BT /F1 12 Tf 72 700 Td (Witness ana@example.org) Tj ET";
  const Case cases[] = {
      {"white text", hiding_page("1 g " + text), "needs_review", true},
      {"an image over the text", hiding_page(text + " q 200 20 0 0 70 695 cm /Im1 Do Q"), "needs_review", true},
      {"a link that jumps within the file",
       hiding_page(text,
                   "/Annots [<< /Type /Annot /Subtype /Link /Rect [72 690 300 714] /A << /S /GoTo /D [3 0 R "
                   "/Fit] >> >>]"),
       "safe_to_send", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckFixture f;
    const CommandAnswer answer = dispatch_check(f, f.file("hiding.pdf", c.pdf));
    const auto* json = std::get_if<OrderedJson>(&answer);
    ASSERT_NE(json, nullptr) << error_of(answer);
    EXPECT_EQ((*json)["state"], c.state) << write_json_compact_ordered(*json);
    EXPECT_EQ((*json)["blocking"], c.blocking);
  }
}

TEST(CheckPdf, ProgressPayloadsNameTheSteps) {
  const OrderedJson two = check_progress_payload(2);
  EXPECT_EQ(write_json_compact_ordered(two),
            "{\"done\":2,\"total\":5,\"steps\":[{\"label\":\"Opening the file\",\"state\":\"done\"},{\"label\":"
            "\"Metadata, layers, attachments, links, earlier versions, comments and forms\",\"state\":\"done\"},{"
            "\"label\":\"Text on every page, and text under boxes\",\"state\":\"running\"},{\"label\":"
            "\"Accessibility and alternate text\",\"state\":\"pending\"},{\"label\":\"Building and verifying the "
            "result\",\"state\":\"pending\"}]}");
  const OrderedJson all = check_progress_payload(9);
  EXPECT_EQ(all["done"], 5);
  for (const auto& step : all["steps"]) EXPECT_EQ(step["state"], "done");
}

TEST(CheckPdf, NotAPdfIsAViewWithTheFirstAndLastEventsOnly) {
  CheckFixture f;
  const std::string path = f.file("notes.pdf", "these are notes, not a PDF\n");
  const CommandAnswer answer = dispatch_check(f, path);
  const auto* json = std::get_if<OrderedJson>(&answer);
  ASSERT_NE(json, nullptr) << error_of(answer);
  EXPECT_EQ((*json)["state"], "cannot_verify");
  EXPECT_EQ((*json)["reasons"][0]["text"], "The file could not be read as a PDF.");
  EXPECT_EQ((*json)["canWrite"], true);
  EXPECT_EQ(f.events(), (std::vector<uint64_t>{0, 5}));
  EXPECT_EQ(f.records().size(), 1u);
}

TEST(CheckPdf, CancelMidCheckStopsItWithoutARecordOrLaterEvent) {
  CheckFixture f;
  const std::string path = f.file("statement.pdf", pdf_text());
  f.on_event = [&](uint64_t done) {
    if (done == 2) cancel_check(f.session);
  };
  const CommandAnswer answer = dispatch_check(f, path);
  EXPECT_EQ(error_of(answer), "Check cancelled");
  EXPECT_EQ(f.events(), (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_TRUE(f.records().empty());
}

TEST(CheckPdf, CancelBeforeACheckHasNoEffectOnIt) {
  CheckFixture f;
  const std::string path = f.file("statement.pdf", pdf_text());
  CommandRouter router;
  add_check_commands(router, f.services);
  std::promise<CommandAnswer> cancelled;
  ASSERT_TRUE(router.dispatch("cancel_check", {}, [&](CommandAnswer a) { cancelled.set_value(std::move(a)); }));
  const CommandAnswer null_answer = cancelled.get_future().get();
  ASSERT_NE(std::get_if<OrderedJson>(&null_answer), nullptr);
  EXPECT_TRUE(std::get<OrderedJson>(null_answer).is_null());
  const CommandAnswer answer = dispatch_check(f, path);
  EXPECT_NE(std::get_if<OrderedJson>(&answer), nullptr) << error_of(answer);
  EXPECT_EQ(f.events().size(), 6u);
}

// A cancel followed at once by another check: the new check must not wipe
// out the cancel meant for the one already running.
TEST(CheckPdf, CancelThenASecondCheckStillStopsTheFirst) {
  CheckFixture f;
  const std::string first = f.file("first.pdf", pdf_text());
  const std::string second = f.file("second.pdf", pdf_text());
  std::optional<Result<CheckResultView>> second_answer;
  bool started_second = false;
  f.on_event = [&](uint64_t done) {
    if (done == 1 && !started_second) {
      started_second = true;
      cancel_check(f.session);
      second_answer.emplace(run_check_task(f.services, second));
    }
  };
  auto first_answer = run_check_task(f.services, first);
  ASSERT_FALSE(first_answer.ok());
  EXPECT_EQ(first_answer.error(), "Check cancelled");
  ASSERT_TRUE(second_answer.has_value());
  ASSERT_TRUE(second_answer->ok()) << second_answer->error();
  const std::vector<CheckSessionRecord> records = f.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, second);
}

// Two checks through the router at once, each held at its second event
// until both are there: one cancel then stops both.
TEST(CheckPdf, OneCancelStopsEveryRunningCheck) {
  CheckFixture f;
  const std::string first = f.file("first.pdf", pdf_text());
  const std::string second = f.file("second.pdf", pdf_text());
  std::mutex held_mutex;
  std::condition_variable both_held;
  int held = 0;
  f.on_event = [&](uint64_t done) {
    if (done != 1) return;
    std::unique_lock<std::mutex> lock(held_mutex);
    if (++held == 2) {
      cancel_check(f.session);
      both_held.notify_all();
    } else {
      both_held.wait(lock, [&] { return held == 2; });
    }
  };
  CommandRouter router;
  add_check_commands(router, f.services);
  std::promise<CommandAnswer> answered[2];
  const std::string paths[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    CommandArgs args;
    args.object["path"] = paths[i];
    ASSERT_TRUE(
        router.dispatch("check_pdf", args, [&answered, i](CommandAnswer a) { answered[i].set_value(std::move(a)); }));
  }
  for (auto& a : answered) EXPECT_EQ(error_of(a.get_future().get()), "Check cancelled");
  std::vector<uint64_t> events = f.events();  // the two checks' events interleave
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<uint64_t>{0, 0, 1, 1}));
  EXPECT_TRUE(f.records().empty());
}

// A check that began before a cancel stops even when the cancel comes
// before its first step.
TEST(CheckPdf, ACancelBeforeTheFirstStepStopsACheckAlreadyBegun) {
  CheckFixture f;
  const std::string path = f.file("statement.pdf", pdf_text());
  const uint64_t started = f.session.cancel_generation.load();
  cancel_check(f.session);
  auto answer = run_check_task(f.services, path, started);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Check cancelled");
  EXPECT_TRUE(f.events().empty());
  EXPECT_TRUE(f.records().empty());
}

TEST(CheckPdf, RefusesWhatIsNotARegularFileAtOnce) {
  CheckFixture f;
  const std::string target = f.file("target.pdf", pdf_text());
  const std::string link = f.dir.file("link.pdf");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string fifo = f.dir.file("pipe.pdf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = f.dir.file("folder.pdf");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const std::string& path : {link, fifo, folder}) {
    f.approve(path);
    EXPECT_EQ(error_of(dispatch_check(f, path)), kNotRegularCheck) << path;
  }
  EXPECT_TRUE(f.events().empty());
  EXPECT_TRUE(f.records().empty());
  const CommandAnswer direct = dispatch_check(f, target);
  EXPECT_NE(std::get_if<OrderedJson>(&direct), nullptr) << error_of(direct);

  // A link or FIFO swapped in after the path was examined is refused too,
  // never followed or waited on.
  for (const std::string& swapped : {link, fifo}) {
    const std::string path = f.file("swapped.pdf", pdf_text());
    f.services.after_stat = [&](const std::string& p) { ASSERT_EQ(rename(swapped.c_str(), p.c_str()), 0); };
    EXPECT_EQ(error_of(dispatch_check(f, path)), kNotRegularCheck);
    f.services.after_stat = {};
    unlink(path.c_str());
  }
  const std::string missing = f.dir.file("missing.pdf");
  f.approve(missing);
  const std::string missing_error = error_of(dispatch_check(f, missing));
  EXPECT_TRUE(missing_error.starts_with("stat failed: ")) << missing_error;
}

TEST(CheckPdf, UnapprovedPathIsRefusedBeforeAnythingIsRead) {
  CheckFixture f;
  const std::string path = f.dir.file("unapproved.pdf");
  ASSERT_TRUE(
      write_new_private_file(path, {reinterpret_cast<const uint8_t*>(pdf_text().data()), pdf_text().size()}).ok());
  auto refused = approve_read(f.read_paths, f.write_paths, path);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_of(dispatch_check(f, path)), refused.error());
  EXPECT_TRUE(f.events().empty());
}

TEST(CheckPdf, RecordsKeepOnePerPathAndAtMost64) {
  CheckFixture f;
  const std::string path = f.file("statement.pdf", pdf_text());
  ASSERT_TRUE(run_check_task(f.services, path).ok());
  // The same path again, its file changed: one record, the second digest.
  const std::string changed = "not a PDF any more\n";
  unlink(path.c_str());
  f.file("statement.pdf", changed);
  ASSERT_TRUE(run_check_task(f.services, path).ok());
  EXPECT_EQ(f.records(), (std::vector<CheckSessionRecord>{{path, sha256_hex(changed), CheckState::CannotVerify}}));

  // Fill the session with 63 other paths (small non-PDF files check fast).
  for (int i = 1; i < 64; ++i) {
    ASSERT_TRUE(run_check_task(f.services, f.file("n" + std::to_string(i), "x")).ok());
  }
  ASSERT_EQ(f.records().size(), 64u);
  // A held path replaces its own record and drops no other.
  ASSERT_TRUE(run_check_task(f.services, f.dir.file("n10")).ok());
  std::vector<CheckSessionRecord> held = f.records();
  ASSERT_EQ(held.size(), 64u);
  EXPECT_EQ(held.front().path, path);
  EXPECT_EQ(held.back().path, f.dir.file("n10"));
  // A 65th path drops the oldest.
  ASSERT_TRUE(run_check_task(f.services, f.file("n64", "x")).ok());
  const std::vector<CheckSessionRecord> after = f.records();
  ASSERT_EQ(after.size(), 64u);
  EXPECT_EQ(after.front().path, f.dir.file("n1"));
  EXPECT_EQ(after.back().path, f.dir.file("n64"));
}

TEST(CheckPdf, CheckKeysAreFreshEachTime) {
  auto a = new_check_key();
  auto b = new_check_key();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->public_key(), b->public_key());
}

}  // namespace
}  // namespace veskar
