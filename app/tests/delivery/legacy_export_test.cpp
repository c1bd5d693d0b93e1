// The password-protected export: real qpdf outputs judged by qpdf, pdftotext
// and python3; a recording stand-in qpdf for what the real one cannot show
// (its arguments, a second name for the working copy, a failing exit).
#include "veskar/delivery/legacy_export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "delivery_fixture.hpp"
#include "private_runtime.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/json.hpp"
#include "veskar/base/private_fs.hpp"

namespace veskar {
namespace {

using delivery_testing::as_bytes;
using delivery_testing::run_on_file;

std::string read_all(const std::string& path) {
  auto bytes = read_whole_file(path, 1 << 20);
  return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

AuditReport small_report(std::vector<AuditEntry> entries = {}) {
  DocumentIdentity document{"in.pdf", "out.pdf", std::string(64, 'a'), std::string(64, 'b'), "note"};
  return build_v1_report("2026-01-02T03:04:05Z", true, true, {"a warning"}, std::move(entries),
                         legacy_report_provenance("qpdf version 11.3.0"), std::move(document));
}

// Exports the text_pdf() page. A caller that passes no |warnings_out| is taken to expect no
// warnings, and one that appears fails its test.
Result<LegacyOutput> export_with(const QpdfConfig& config, std::string_view password,
                                 std::vector<std::string>* warnings_out = nullptr) {
  std::vector<std::string> warnings;
  const std::string pdf = delivery_testing::text_pdf();
  auto out = finish_legacy_output(as_bytes(pdf), small_report(), SensitiveText(password), config, warnings);
  if (warnings_out != nullptr)
    *warnings_out = warnings;
  else
    EXPECT_EQ(warnings, std::vector<std::string>{});
  return out;
}

TEST(LegacyExport, EveryPasswordOpensTheFileAndOnlyItDoes) {
  const QpdfConfig qpdf = locate_qpdf();
  // Passwords that a command line could mistake for something else: a leading dash, the
  // end-of-options mark, qpdf's @file syntax. The outer spaces would be lost by trimming, and the
  // last one holds a two-byte UTF-8 character.
  for (const std::string password : {"abc", "-a b ", "--", "@x", " a b ", "h\xC3\xA9llo"}) {
    SCOPED_TRACE("password \"" + password + "\"");
    auto out = export_with(qpdf, password);
    ASSERT_TRUE(out.ok()) << out.error();
    const std::string pdf(out->pdf.begin(), out->pdf.end());

    auto required = run_on_file(pdf, {"qpdf", "--requires-password"});
    ASSERT_TRUE(required.ok()) << required.error();
    EXPECT_EQ(required->exit_code, 0) << "0: a password is needed";

    auto text = run_on_file(pdf, {"pdftotext", "-enc", "UTF-8", "-upw", password}, {"-"});
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text->exit_code, 0) << text->err;
    EXPECT_NE(text->out.find(delivery_testing::kPageText), std::string::npos) << text->out;

    auto shown = run_on_file(pdf, {"qpdf", "--show-encryption", "--password=" + password});
    ASSERT_TRUE(shown.ok()) << shown.error();
    EXPECT_EQ(shown->exit_code, 0) << shown->err;
    // R = 6 with AESv3 is the 256-bit AES scheme. The last line shows that the password opened the
    // file as the user password, not as the owner one.
    for (const char* line : {"R = 6", "AESv3", "Supplied password is user password"}) {
      EXPECT_NE(shown->out.find(line), std::string::npos) << line << " in:\n" << shown->out;
    }

    // Only one character is added at the end, "abc" becoming "abcx", so a password cut short or
    // compared by prefix would be noticed.
    auto wrong = run_on_file(pdf, {"pdftotext", "-upw", password + "x"}, {"-"});
    ASSERT_TRUE(wrong.ok()) << wrong.error();
    EXPECT_NE(wrong->exit_code, 0) << "a wrong password opened the file";
    EXPECT_EQ(testing::leftover_work_dirs("veskar-encrypt-"), 0u);
  }

  // A fresh owner password each time: the same bytes never encrypt alike.
  auto first = export_with(qpdf, "abc");
  auto second = export_with(qpdf, "abc");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first->pdf, second->pdf);
}

TEST(LegacyExport, TheReportRecordsTheDigestTheQpdfToolDecryptsTo) {
  const QpdfConfig qpdf = locate_qpdf();
  auto out = export_with(qpdf, "pw");
  ASSERT_TRUE(out.ok()) << out.error();
  // Works on |out| in place: the report gains the digest, and the comparison of the parsed
  // audit_json with the report further down shows that the JSON was brought along.
  ASSERT_TRUE(record_decrypted_digest(*out, SensitiveText("pw"), qpdf).ok());
  const std::string pdf(out->pdf.begin(), out->pdf.end());

  // The qpdf tool itself, outside our sandbox, decrypts the file to bytes of that digest.
  auto decrypted = run_on_file(pdf, {"qpdf", "--password=pw", "--decrypt", "--deterministic-id"}, {"-"});
  ASSERT_TRUE(decrypted.ok()) << decrypted.error();
  ASSERT_EQ(decrypted->exit_code, 0) << decrypted->err;
  ASSERT_TRUE(out->report.document.decrypted_output_sha256);
  // Comparable only because --deterministic-id derives the file ID from the content; with an ID
  // that changes on each run, two decryptions of the same file would have different digests.
  EXPECT_EQ(*out->report.document.decrypted_output_sha256, sha256_hex(decrypted->out));
  // Neither the file's digest nor the content's before encryption.
  EXPECT_NE(*out->report.document.decrypted_output_sha256, sha256_hex(out->pdf));
  EXPECT_NE(*out->report.document.decrypted_output_sha256, sha256_hex(delivery_testing::text_pdf()));
  auto read = parse_audit_v1(out->audit_json);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, out->report);

  // A password that does not open the output delivers nothing.
  auto other = export_with(qpdf, "pw");
  ASSERT_TRUE(other.ok()) << other.error();
  // The export itself succeeded with "pw"; only the later step gets "px". The reason is appended
  // to the fixed sentence, so both parts are compared.
  auto refused = record_decrypted_digest(*other, SensitiveText("px"), qpdf);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), std::string(kProtectedOutputUnopened) + "WRONG_PASSWORD");
}

// RecordingQpdf: a stand-in qpdf that writes its arguments one a line to
// "args", copies its standard input to "job", hard-links the working copy
// to "link" and then succeeds with "%PDF-stub" or fails with exit 2.
struct RecordingQpdf {
  // Holds the script and all it records. It is separate from the export's own working folder, so
  // the recordings and the hard link are still there once that folder is gone.
  WorkDir dir;
  QpdfConfig config;

  // Uses EXPECT and a plain return because googletest's ASSERT macros cannot be used in a
  // constructor. If the folder cannot be made, |config| stays at its default.
  explicit RecordingQpdf(int exit_code) {
    auto made = make_work_dir("delivery-stub-");
    EXPECT_TRUE(made.ok());
    if (!made.ok()) return;
    dir = std::move(*made);
    // The hard link is a second name for the same file data. When the export overwrites its
    // working copy in place and then deletes it, the zeros can still be read through "link"; a
    // copy would keep the old content and show nothing. The doubled percent sign is printf's
    // escape for one.
    const std::string script =
        "#!/bin/sh\n"
        "printf '%s\\n' \"$@\" > '" +
        dir.file("args") +
        "'\n"
        "cat /dev/stdin > '" +
        dir.file("job") +
        "'\n"
        "for a in \"$@\"; do case \"$a\" in */plain.pdf) ln \"$a\" '" +
        dir.file("link") + "';; esac; done\n" +
        (exit_code == 0 ? "printf '%%PDF-stub'\n" : "echo 'qpdf: refused' >&2\nexit 2\n");
    const std::string path = dir.file("qpdf-stub");
    EXPECT_TRUE(write_new_private_file(path, as_bytes(script)).ok());
    // The script is started as a program, so it needs the execute bit.
    chmod(path.c_str(), 0700);
    config = {path, false};
  }
  std::string read(std::string_view name) const { return read_all(dir.file(name)); }
};

TEST(LegacyExport, NoArgumentCarriesAPasswordAndTheWorkingCopyEndsAsZeros) {
  const std::string user = "user-secret-7Qz";
  for (const int exit_code : {0, 2}) {
    SCOPED_TRACE("stand-in exits " + std::to_string(exit_code));
    RecordingQpdf stub(exit_code);
    auto out = export_with(stub.config, user);
    if (exit_code == 0) {
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_EQ(std::string(out->pdf.begin(), out->pdf.end()), "%PDF-stub");
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error(), "qpdf sidecar failed: qpdf could not process the document (exit 2)");
    }

    // The job read from standard input is where both passwords travel. Parsing it here yields the
    // random owner password, which is then searched for in the arguments.
    auto job = parse_json(stub.read("job"));
    ASSERT_TRUE(job.ok()) << stub.read("job");
    const Json& encrypt = (*job)["encrypt"];
    EXPECT_EQ(encrypt["userPassword"], user);
    const std::string owner = encrypt["ownerPassword"].get<std::string>();
    EXPECT_EQ(owner.size(), 32u);
    // Lowercase hexadecimal digits only; 32 of them stand for 16 bytes.
    EXPECT_TRUE(std::all_of(owner.begin(), owner.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
    EXPECT_TRUE(encrypt.contains("256bit"));
    EXPECT_EQ((*job)["outputFile"], "-");

    const std::string args = stub.read("args");
    EXPECT_EQ(args.find(user), std::string::npos) << args;
    EXPECT_EQ(args.find(owner), std::string::npos) << args;
    const size_t at = args.find("/plain.pdf\n");
    ASSERT_NE(at, std::string::npos) << args;
    // Arguments are recorded one a line, so the path starts after the last newline before
    // "/plain.pdf". The two options take 10 and 27 characters with their newlines, giving start =
    // 37. With no newline before it, npos + 1 wraps to 0, the start of the text.
    const size_t start = args.rfind('\n', at) + 1;
    const std::string working_dir = args.substr(start, at - start);
    EXPECT_TRUE(working_dir.substr(working_dir.rfind('/') + 1).starts_with("veskar-encrypt-")) << working_dir;
    EXPECT_EQ(args.substr(0, start), "--no-warn\n--job-json-file=/dev/stdin\n");

    const std::string linked = stub.read("link");
    // The size check has to come with the zero check: an empty string also has no nonzero byte, so
    // a missing link or a truncated file would otherwise pass.
    EXPECT_EQ(linked.size(), delivery_testing::text_pdf().size());
    EXPECT_EQ(linked.find_first_not_of('\0'), std::string::npos) << "the working copy was not zeroed";
    struct stat st {};
    // lstat does not follow links, so even a dangling symbolic link under that name would count as
    // a leftover.
    EXPECT_NE(lstat(working_dir.c_str(), &st), 0) << "the working folder remains";
    EXPECT_EQ(testing::leftover_work_dirs("veskar-encrypt-"), 0u);
  }
}

// Failing to remove the folder must not cost the person the export: the result is still delivered,
// and the warning names the path left behind.
TEST(LegacyExport, AWorkingFolderThatResistsRemovalIsNamedInAWarning) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  // The stand-in leaves a folder it cannot be emptied of inside the working
  // folder, as a process that keeps working there could.
  auto made = make_work_dir("delivery-stub-");
  ASSERT_TRUE(made.ok()) << made.error();
  WorkDir dir = std::move(*made);
  const std::string script =
      "#!/bin/sh\n"
      "for a in \"$@\"; do case \"$a\" in */plain.pdf)\n"
      "  w=${a%/plain.pdf}; echo \"$w\" > '" +
      dir.file("working") +
      "'\n"
      "  ln \"$a\" '" +
      dir.file("link") +
      "'\n"
      "  mkdir \"$w/kept\" && touch \"$w/kept/f\" && chmod 500 \"$w/kept\";;\n"
      "esac; done\nprintf '%%PDF-stub'\n";
  const std::string stub = dir.file("qpdf-stub");
  ASSERT_TRUE(write_new_private_file(stub, as_bytes(script)).ok());
  chmod(stub.c_str(), 0700);

  std::vector<std::string> warnings;
  auto out = export_with({stub, false}, "pw", &warnings);
  std::string working = read_all(dir.file("working"));
  if (!working.empty()) working.pop_back();
  ASSERT_FALSE(working.empty());
  // Gives the write permission back so that the folder can be emptied at the end of the test.
  chmod((working + "/kept").c_str(), 0700);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(warnings, std::vector<std::string>{"could not delete the temporary working copy at " + working +
                                               " (overwritten with zeros) — remove it manually if it remains"});
  const std::string linked = read_all(dir.file("link"));
  // Needed because the zero check below also passes on an empty string.
  EXPECT_FALSE(linked.empty());
  EXPECT_EQ(linked.find_first_not_of('\0'), std::string::npos) << "the working copy was not zeroed";
  // Hands the folder to a WorkDir, as other tests of this program expect no "veskar-encrypt-"
  // folder to be left.
  WorkDir leftover(working);
}

TEST(LegacyExport, RefusedPasswordsNeverReachQpdf) {
  RecordingQpdf stub(0);
  const std::string kBadCharacters =
      "qpdf sidecar failed: encryption password must not contain newline or NUL characters";
  // A carriage return is refused with the same sentence as a newline. The NUL case gives its
  // length, 3, because a string built from the bare literal would end at "a".
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb", kBadCharacters},
      {"a\rb", kBadCharacters},
      {std::string("a\0b", 3), kBadCharacters},
      {"", std::string(kEmptyEncryptionPassword)},
  };
  for (const auto& [password, sentence] : cases) {
    auto out = export_with(stub.config, password);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), sentence);
    EXPECT_EQ(stub.read("args"), "") << "qpdf ran";
    EXPECT_EQ(testing::leftover_work_dirs("veskar-encrypt-"), 0u);
  }
}

TEST(LegacyExport, TheVersionOneReport) {
  // Two entries on page 0 and one on page 4, with reason codes that differ only in case or sort
  // differently by byte. The expected totals below follow from these three.
  std::vector<AuditEntry> entries = {
      {0, {1, 2, 3, 4}, "t1", "b", {}},
      {0, {5, 6, 7, 8}, "t2", "B", {}},
      {4, {9, 10, 11, 12}, "t3", "a", {StepResult::Fail, "still there"}},
  };
  AuditReport report = small_report(std::move(entries));
  // A signature block the caller left would promise a check nobody can make.
  report.signature = SignatureBlock{"ed25519", "00", "ff", "covers"};
  RecordingQpdf stub(0);
  std::vector<std::string> warnings;
  const std::string pdf = delivery_testing::text_pdf();
  auto out = finish_legacy_output(as_bytes(pdf), report, SensitiveText("pw"), stub.config, warnings);
  ASSERT_TRUE(out.ok()) << out.error();

  EXPECT_EQ(out->report.region_count, 3u);
  // Counts the distinct pages that have entries, here 0 and 4. It is neither the number of
  // entries, 3, nor the length of the document.
  EXPECT_EQ(out->report.page_count, 2u);
  // "B" and "b" are counted apart, and byte order puts the capital first: B, a, b. The JSON text
  // checked below has the same order.
  EXPECT_EQ(out->report.summary_by_reason, (std::map<std::string, uint64_t>{{"B", 1}, {"a", 1}, {"b", 1}}));
  EXPECT_FALSE(out->report.signature);
  auto read = parse_audit_v1(out->audit_json);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, out->report);

  // python3 reads the members in the order they were written.
  auto members = run_on_file(out->audit_json, {"python3", "-c",
                                               "import json,sys\n"
                                               "r=json.load(open(sys.argv[1]))\n"
                                               "print(' '.join(r))\n"
                                               "print(' '.join(r['provenance']))\n"
                                               "print(json.dumps(r['summary_by_reason']), r['signature'])\n"
                                               "p=r['provenance']\n"
                                               "print(p['platform'], len(p['build_sha']), p['decision_channel'])\n"
                                               "print(' '.join(r['document']), '|', ' '.join(r['entries'][2]))\n"
                                               "print(json.dumps(r['entries'][2]['verification']))\n"});
  ASSERT_TRUE(members.ok()) << members.error();
  ASSERT_EQ(members->exit_code, 0) << members->err;
  // The dereference relies on the report having a build_sha; the next two checks hold it to eight
  // lowercase hexadecimal digits.
  const std::string sha = *read->provenance.build_sha;
  EXPECT_EQ(sha.size(), 8u);
  EXPECT_EQ(sha.find_first_not_of("0123456789abcdef"), std::string::npos) << sha;
  // Compared as one exact text, so an added, renamed or moved member fails here. The document has
  // no decrypted_output_sha256 because record_decrypted_digest was not called, whereas the dropped
  // signature is still written, as null, which python3 prints as None.
  EXPECT_EQ(members->out,
            "schema created_at all_passed metadata_scrubbed metadata_preserved_by_request provenance document "
            "region_count page_count summary_by_reason warnings disclosures entries signature\n"
            "veskar_version engine_version qpdf_version platform build_sha decision_channel\n"
            "{\"B\": 1, \"a\": 1, \"b\": 1} None\n"
            "linux 8 human-desktop\n"
            "source_filename output_filename input_sha256 output_sha256 output_sha256_note | "
            "page bbox timestamp reason_code verification\n"
            "{\"result\": \"fail\", \"detail\": \"still there\"}\n");
}

}  // namespace
}  // namespace veskar
