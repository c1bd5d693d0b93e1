// Saving a Check's result through the command router on real files: the
// refusals (with nothing left at either destination), the sealed report as
// any reader reads it, one-time keys while the keyring is unavailable, and
// the certificate together with the report it cites, read by pdftotext.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "../support/check_rig.hpp"
#include "../support/sealed_documents.hpp"
#include "memory_keyring.hpp"
#include "run_tool.hpp"
#include "seal/keystore_internal.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/batch_manifest/manifest_commands.hpp"
#include "veskar/certificate/certificate.hpp"
#include "veskar/check/save_check_report.hpp"
#include "veskar/inspect/check_report.hpp"
#include "veskar/publish/safe_publish.hpp"
#include "veskar/report/audit_v2.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/json_seal.hpp"

namespace veskar {
namespace {

std::span<const uint8_t> save_span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string save_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool save_exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

const std::string& save_statement_pdf() {
  static const std::string pdf = testing::one_page_document("Quarterly statement of account");
  return pdf;
}

std::string save_error_of(const CommandAnswer& a) {
  const auto* e = std::get_if<CommandError>(&a);
  return e != nullptr ? e->sentence : std::string("(no error)");
}

// SaveFixture: a private folder, approvals, the Check's session and the seal
// key store on an in-memory keyring, with check_pdf and save_check_report in
// one router.
struct SaveFixture : testing::CheckRig {
  testing::MemoryKeyring keyring;
  keystore_detail::SealKeyStore store = [this] {
    keystore_detail::SealKeyStore s;
    s.config_dir = dir.file("config");
    s.client = &keyring;
    return s;
  }();
  CheckServices check{read_paths, write_paths, session, jobs, {}, "5.0.1", "0123456789abcdef0123456789abcdef01234567",
                      {}};
  SaveCheckServices services{check, [this] { return keystore_detail::load_or_create_seal_key_with(store); }};
  CommandRouter router = [this] {
    CommandRouter r;
    add_check_commands(r, check);
    add_save_check_report_command(r, services);
    return r;
  }();

  std::string install_key_id() {
    auto keys = keystore_detail::load_or_create_seal_key_with(store);
    EXPECT_TRUE(keys.ok());
    return keys.ok() ? seal_key_id_hex(*keys) : std::string();
  }

  CommandAnswer dispatch(const std::string& command, CommandArgs args) {
    std::promise<CommandAnswer> answered;
    EXPECT_TRUE(router.dispatch(command, args, [&](CommandAnswer a) { answered.set_value(std::move(a)); }));
    return answered.get_future().get();
  }
  // check_file runs check_pdf and answers its view's JSON.
  OrderedJson check_file(const std::string& path) {
    CommandArgs args;
    args.object["path"] = path;
    const CommandAnswer answer = dispatch("check_pdf", args);
    const auto* view = std::get_if<OrderedJson>(&answer);
    EXPECT_NE(view, nullptr) << save_error_of(answer);
    return view != nullptr ? *view : OrderedJson();
  }
  // save answers the saved file's path, or the refusal's sentence.
  Result<std::string> save(const std::string& path, const std::string& kind) {
    CommandArgs args;
    args.object["path"] = path;
    args.object["kind"] = kind;
    const CommandAnswer answer = dispatch("save_check_report", args);
    if (const auto* saved = std::get_if<OrderedJson>(&answer)) return saved->get<std::string>();
    return fail(save_error_of(answer));
  }
};

// ReportRead: the members a reader of a saved report relies on.
struct ReportRead {
  std::string mode;
  std::string public_key;
  std::string key_scope;  // "" when the member is absent
  std::string input_sha256;
  bool operator==(const ReportRead&) const = default;
  friend void PrintTo(const ReportRead& r, std::ostream* os) {
    *os << "{" << r.mode << ", " << r.public_key << ", " << r.key_scope << ", " << r.input_sha256 << "}";
  }
};

// read_with_python reads the saved report's JSON prefix with python3's json
// module, which stops at the end of the value, and answers where it ended.
std::pair<size_t, ReportRead> read_with_python(const std::string& saved) {
  const std::string out = testing::python_output(
      "import json, sys\n"
      "text = open(sys.argv[1], 'rb').read().decode('utf-8', 'surrogateescape')\n"
      "doc, end = json.JSONDecoder().raw_decode(text)\n"
      "sig = doc['signature']\n"
      "print(len(text[:end].encode('utf-8', 'surrogateescape')))\n"
      "print(doc['release_check']['mode'])\n"
      "print(sig['public_key'])\n"
      "print(sig.get('key_scope', ''))\n"
      "print(doc['document']['input_sha256'])\n",
      saved);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(out.substr(start, nl - start));
  EXPECT_EQ(lines.size(), 5u) << out;
  if (lines.size() != 5) return {};
  return {std::stoul(lines[0]), ReportRead{lines[1], lines[2], lines[3], lines[4]}};
}

// read_with_ours reads the JSON before the seal region with the strict
// report reader.
std::pair<size_t, ReportRead> read_with_ours(const std::string& saved) {
  const std::optional<SealTail> tail = parse_seal_v2_tail(save_span(saved));
  EXPECT_TRUE(tail.has_value());
  if (!tail) return {};
  auto report = parse_audit_v2(std::string_view(saved).substr(0, tail->region_offset));
  EXPECT_TRUE(report.ok()) << report.error();
  if (!report.ok()) return {};
  return {tail->region_offset,
          ReportRead{report->release_check.mode == ReleaseMode::Presented ? "presented" : "release",
                     report->signature.public_key, report->signature.key_scope ? "one_time" : "",
                     report->document.input_sha256}};
}

// Every refusal answers before anything lands: neither the report nor the
// certificate exists afterwards and no staging file is left beside them.
TEST(SaveCheckReport, RefusalsLeaveNothingAtEitherDestination) {
  struct Row {
    const char* name;
    const char* kind;
    // prepare gets the checked path and answers the path to save.
    std::function<std::string(SaveFixture&, const std::string&)> prepare;
    std::string sentence;
    bool check_first = true;
    bool not_a_pdf = false;
  };
  const Row rows[] = {
      {"never checked", "certificate", [](SaveFixture&, const std::string& p) { return p; },
       std::string(kSaveNotChecked), false},
      {"checked under another spelling of the path", "certificate",
       [](SaveFixture& f, const std::string& p) {
         const std::string other = f.dir.path() + "/./" + p.substr(f.dir.path().size() + 1);
         f.approve(other);
         return other;
       },
       std::string(kSaveNotChecked)},
      {"one byte changed after the check", "report",
       [](SaveFixture&, const std::string& p) {
         std::string edited = save_statement_pdf();
         edited[edited.find("Quarterly")] = 'q';
         std::ofstream(p, std::ios::binary | std::ios::trunc) << edited;
         return p;
       },
       std::string(kSaveFileChanged)},
      {"a capitalised kind", "Certificate", [](SaveFixture&, const std::string& p) { return p; },
       "unknown report kind \"Certificate\""},
      {"a kind with a quote and a backslash", "a\"b\\c", [](SaveFixture&, const std::string& p) { return p; },
       "unknown report kind \"a\\\"b\\\\c\""},
      {"the path replaced by a link after the check", "certificate",
       [](SaveFixture& f, const std::string& p) {
         const std::string moved = f.dir.file("moved.pdf");
         EXPECT_EQ(rename(p.c_str(), moved.c_str()), 0);
         EXPECT_EQ(symlink(moved.c_str(), p.c_str()), 0);
         return p;
       },
       std::string(kNotRegularCheck)},
      {"the path replaced by a FIFO after the check", "certificate",
       [](SaveFixture&, const std::string& p) {
         EXPECT_EQ(unlink(p.c_str()), 0);
         EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
         return p;
       },
       std::string(kNotRegularCheck)},
      {"the recorded verdict differs from a fresh check", "certificate",
       [](SaveFixture& f, const std::string& p) {
         f.session.records.with([](std::vector<CheckSessionRecord>& r) { r.back().state = CheckState::NeedsReview; });
         return p;
       },
       std::string(kSaveResultChanged)},
      {"a file that is not a PDF, checked as Cannot Verify", "certificate",
       [](SaveFixture&, const std::string& p) { return p; }, std::string(kSaveNoSealedReport), true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SaveFixture f;
    const std::string checked =
        f.file("statement.pdf", row.not_a_pdf ? "these are notes, not a PDF\n" : save_statement_pdf());
    if (row.check_first) f.check_file(checked);
    const std::string path = row.prepare(f, checked);
    const std::vector<CheckSessionRecord> before = f.records();
    const Result<std::string> saved = f.save(path, row.kind);
    ASSERT_FALSE(saved.ok()) << *saved;
    EXPECT_EQ(saved.error(), row.sentence);
    for (const std::string& target : {path, checked}) {
      EXPECT_FALSE(save_exists(target + std::string(kCheckReportSuffix))) << target;
      EXPECT_FALSE(save_exists(target + std::string(kCheckCertificateSuffix))) << target;
    }
    EXPECT_EQ(f.records(), before);
  }
}

// A link where the report goes is the publish routine's to refuse; the link,
// its target and the certificate's place stay as they were.
TEST(SaveCheckReport, ALinkAtTheReportsPlaceIsRefusedAndLeftAlone) {
  SaveFixture f;
  const std::string checked = f.file("statement.pdf", save_statement_pdf());
  f.check_file(checked);
  const std::string target = f.dir.file("elsewhere.json");
  std::ofstream(target, std::ios::binary) << "someone else's file";
  const std::string link = checked + std::string(kCheckReportSuffix);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  for (const char* kind : {"report", "certificate"}) {
    SCOPED_TRACE(kind);
    const Result<std::string> saved = f.save(checked, kind);
    ASSERT_FALSE(saved.ok()) << *saved;
    EXPECT_EQ(saved.error(), publish::kNotRegularFile);
    char pointed[4096] = {};
    ASSERT_GT(readlink(link.c_str(), pointed, sizeof(pointed) - 1), 0);
    EXPECT_EQ(std::string(pointed), target);
    EXPECT_EQ(save_contents(target), "someone else's file");
    EXPECT_FALSE(save_exists(checked + std::string(kCheckCertificateSuffix)));
  }
}

TEST(SaveCheckReport, BothReportKindsWriteOneReportThatVerifiesForAnyReader) {
  SaveFixture f;
  const std::string checked = f.file("statement.pdf", save_statement_pdf());
  f.check_file(checked);
  const std::vector<CheckSessionRecord> recorded = f.records();
  const std::string install_key = f.install_key_id();
  const std::string other_pdf = testing::one_page_document("Quarterly statement of account, amended");

  std::string first;
  for (const char* kind : {"report", "sealed_report"}) {
    SCOPED_TRACE(kind);
    const Result<std::string> saved = f.save(checked, kind);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(*saved, checked + ".veskar-check.json");
    const std::string report = save_contents(*saved);

    auto verified = verify_check_report(save_span(report), save_span(save_statement_pdf()));
    ASSERT_TRUE(verified.ok()) << verified.error();
    EXPECT_EQ(verified->overall, Overall::Pass);
    auto other = verify_check_report(save_span(report), save_span(other_pdf));
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error(), "the check report describes a different file");

    const auto [python_end, python_read] = read_with_python(report);
    const auto [our_end, our_read] = read_with_ours(report);
    EXPECT_EQ(python_end, our_end);
    EXPECT_EQ(python_read, our_read);
    EXPECT_EQ(our_read, (ReportRead{"presented", install_key, "", sha256_hex(save_statement_pdf())}));

    // The second save seals a fresh report over the first.
    if (first.empty()) {
      first = report;
    } else {
      EXPECT_NE(report, first);
    }
    EXPECT_FALSE(save_exists(checked + std::string(kCheckCertificateSuffix)));
    EXPECT_EQ(f.records(), recorded);
  }
}

// Whatever keeps the install's key from being had, the save seals with
// one-time keys and says so; once the keyring answers again, the report
// records the install's key.
TEST(SaveCheckReport, WithoutTheKeyringTheReportIsSealedWithOneTimeKeys) {
  SaveFixture f;
  const std::string checked = f.file("statement.pdf", save_statement_pdf());
  f.check_file(checked);
  const KeyringAnswer answers[] = {KeyringAnswer::Locked,       KeyringAnswer::Dismissed, KeyringAnswer::Cancelled,
                                   KeyringAnswer::AccessDenied, KeyringAnswer::NoBus,     KeyringAnswer::NoService,
                                   KeyringAnswer::Protocol,     KeyringAnswer::Failed};
  std::vector<std::string> one_time_keys;
  for (const KeyringAnswer answer : answers) {
    SCOPED_TRACE(int(answer));
    f.keyring.read_error = KeyringError{answer, "the keyring is not available"};
    const Result<std::string> saved = f.save(checked, "report");
    ASSERT_TRUE(saved.ok()) << saved.error();
    const std::string report = save_contents(*saved);
    ASSERT_TRUE(verify_check_report(save_span(report), save_span(save_statement_pdf())).ok());
    const ReportRead read = read_with_ours(report).second;
    EXPECT_EQ(read.key_scope, "one_time");
    for (const std::string& earlier : one_time_keys) EXPECT_NE(read.public_key, earlier);
    one_time_keys.push_back(read.public_key);
  }
  EXPECT_EQ(f.keyring.writes(), 0);

  f.keyring.read_error.reset();
  const Result<std::string> saved = f.save(checked, "report");
  ASSERT_TRUE(saved.ok()) << saved.error();
  const ReportRead read = read_with_ours(save_contents(*saved)).second;
  EXPECT_EQ(read.key_scope, "");
  EXPECT_EQ(read.public_key, f.install_key_id());
}

// pdftotext's lines of |pdf|, joined by single spaces.
std::string certificate_text(const std::string& path) {
  auto run = testing::run_tool({"pdftotext", "-layout", path, "-"});
  EXPECT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? testing::describe_run("pdftotext", *run) : run.error());
  if (!run.ok()) return {};
  std::string joined;
  for (const char c : run->out) {
    const bool space = c == '\n' || c == ' ' || c == '\f';
    if (space && (joined.empty() || joined.back() == ' ')) continue;
    joined += space ? ' ' : c;
  }
  return joined;
}

// The certificate cites the report beside it: its digest is sha256sum's of
// that file, its fingerprint is the report seal's, and its verdict is the
// one the Check answered.
TEST(SaveCheckReport, ACertificateSaveWritesTheReportItCites) {
  SaveFixture f;
  const std::string checked = f.file("statement.pdf", save_statement_pdf());
  const OrderedJson view = f.check_file(checked);
  const Result<std::string> saved = f.save(checked, "certificate");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, checked + ".veskar-check.pdf");

  const std::string report_path = checked + std::string(kCheckReportSuffix);
  const std::string report = save_contents(report_path);
  ASSERT_TRUE(verify_check_report(save_span(report), save_span(save_statement_pdf())).ok());
  auto sum = testing::run_tool({"sha256sum", report_path});
  ASSERT_TRUE(sum.ok() && sum->exit_code == 0);
  const std::string report_digest = sum->out.substr(0, 64);
  const std::optional<SealV2Outcome> seal = verify_json_seal(save_span(report), seal_v2::kSubjectCheckReport);
  ASSERT_TRUE(seal.has_value() && seal->key_fingerprint.has_value());

  const std::string text = certificate_text(*saved);
  EXPECT_NE(text.find("Sealed check report SHA-256: " + report_digest), std::string::npos) << text;
  EXPECT_NE(text.find("Report seal key fingerprint (compare out of band): " + *seal->key_fingerprint),
            std::string::npos)
      << text;
  EXPECT_EQ(view["state"], "safe_to_send");
  const std::string verdict =
      "Result: " + std::string(verdict_text(CheckState::SafeToSend, view["blocking"].get<bool>()));
  EXPECT_NE(text.find(verdict), std::string::npos) << text;
  EXPECT_NE(text.find("Name: statement.pdf"), std::string::npos) << text;
  auto qpdf = testing::run_tool({"qpdf", "--check", *saved});
  ASSERT_TRUE(qpdf.ok());
  EXPECT_EQ(qpdf->exit_code, 0) << qpdf->out << qpdf->err;
}

}  // namespace
}  // namespace veskar
