// The fixed qpdf command lines, mostly against the real qpdf (sandboxed) on
// small PDFs made at test time, and against stubs where qpdf cannot be made
// to misbehave on purpose.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "qpdf/internal.hpp"
#include "qpdf_test_support.hpp"
#include "veskar/qpdf/description.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace veskar {
namespace {

using testing::FixturePdf;
using testing_qpdf::read_text;
using testing_qpdf::StubDir;

const QpdfConfig kRealQpdf{"qpdf", true};

std::span<const uint8_t> input_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
std::string output_text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// one_page returns a small valid PDF; |page_extra| goes into the page dictionary.
std::string one_page(std::string_view page_extra = "") {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3,
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R " + std::string(page_extra) + " >>")
      .stream(4, "", "BT /F1 12 Tf 72 720 Td (Hello) Tj ET")
      .xref_table()
      .trailer()
      .startxref();
  return pdf.str();
}

// system_ok runs a shell command line built from fixed words and test paths.
void system_ok(const std::string& line) { ASSERT_EQ(std::system(line.c_str()), 0) << line; }

TEST(QpdfInvocations, DescribeReadsTheObjectTable) {
  StubDir dir;
  const std::string in = dir.file("in.pdf", one_page());
  auto d = qpdf_describe(kRealQpdf, in);
  ASSERT_TRUE(d.ok()) << d.error().message;
  ASSERT_TRUE((*d)["qpdf"].is_array());
  const Json& table = (*d)["qpdf"][1];
  EXPECT_EQ(table["obj:1 0 R"]["value"]["/Type"], "/Catalog");
  EXPECT_EQ(table["obj:4 0 R"]["stream"]["dict"]["/Length"].get<uint64_t>(), 36u);
  const std::string raw = read_text(in);
  EXPECT_TRUE(check_qpdf_description(*d, input_bytes(raw)).ok());
}

TEST(QpdfInvocations, DescriptionsTheStrictReaderRefuses) {
  // qpdf 11.3 writes a real "-3." as it stands and a name's raw non-UTF-8
  // bytes unescaped: neither is JSON, and both are refused.
  StubDir dir;
  for (const char* extra : {"/X -3.", "/X /caf\xE9", "/X /caf#E9"}) {
    SCOPED_TRACE(extra);
    const std::string in = dir.file("odd.pdf", one_page(extra));
    auto d = qpdf_describe(kRealQpdf, in);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error(), EngineError::qpdf(kQpdfDescriptionUnreadable));
  }
  // The same document with a well-formed real reads.
  ASSERT_TRUE(qpdf_describe(kRealQpdf, dir.file("fine.pdf", one_page("/X -3.5"))).ok());
}

TEST(QpdfInvocations, DescriptionNestingLimit) {
  StubDir dir;
  const auto nested = [](int levels) {
    // {"qpdf":[{}, ...]} counts two levels; the rest are arrays inside.
    std::string inner;
    for (int i = 0; i < levels - 2; ++i) inner += "[";
    for (int i = 0; i < levels - 2; ++i) inner += "]";
    return "{\"qpdf\":[{}," + inner + "]}";
  };
  for (const auto& [levels, ok] : {std::pair{127, true}, std::pair{128, false}}) {
    SCOPED_TRACE(levels);
    const std::string json = dir.file("d.json", nested(levels));
    const QpdfConfig stub{dir.stub("qpdf-describe", "cat '" + json + "'"), false};
    auto d = qpdf_describe(stub, dir.file("in.pdf", "x"));
    EXPECT_EQ(d.ok(), ok);
    if (!ok) {
      EXPECT_EQ(d.error(), EngineError::qpdf(kQpdfDescriptionUnreadable));
    }
  }
}

TEST(QpdfInvocations, NormalisePlainAndChecked) {
  StubDir dir;
  const std::string good = dir.file("good.pdf", one_page());
  auto plain = qpdf_qdf(kRealQpdf, good);
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  EXPECT_NE(output_text(*plain).find("%QDF-1.0"), std::string::npos);
  auto checked = qpdf_qdf_checked(kRealQpdf, good);
  ASSERT_TRUE(checked.ok()) << checked.error().message;
  EXPECT_NE(output_text(*checked).find("%QDF-1.0"), std::string::npos);

  // Damage qpdf repairs with warnings (exit 3): only the checked variant
  // refuses it. A table listing the page at the wrong offset, and a stream
  // whose /Length is wrong.
  FixturePdf misplaced;
  misplaced.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
      .misplace(3, 7)
      .xref_table()
      .trailer()
      .startxref();
  FixturePdf short_length;
  short_length.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
      .object(4, "<< /Length 5 >>\nstream\nBT /F1 12 Tf ET\nendstream")
      .xref_table()
      .trailer()
      .startxref();
  const std::string head =
      "the document contains damaged or undecodable data (3 qpdf warnings), so part of a page "
      "may have been lost before redaction; refusing to redact it";
  const std::pair<std::string, std::string> damaged[] = {
      // qpdf words its repair "cross-reference table", which no category names.
      {misplaced.str(), head},
      {short_length.str(), head + ": a stream is not terminated correctly; a stream's length is wrong"},
  };
  for (const auto& [file, sentence] : damaged) {
    const std::string bad = dir.file("bad.pdf", file);
    auto repaired = qpdf_qdf(kRealQpdf, bad);
    ASSERT_TRUE(repaired.ok()) << repaired.error().message;
    EXPECT_TRUE(qpdf_describe(kRealQpdf, bad).ok());
    auto refused = qpdf_qdf_checked(kRealQpdf, bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), EngineError::qpdf(sentence));
  }

  // Not a PDF at all: the exit sentence.
  auto junk = qpdf_qdf(kRealQpdf, dir.file("junk.pdf", "this is not a pdf"));
  ASSERT_FALSE(junk.ok());
  EXPECT_TRUE(junk.error().message.starts_with("qpdf could not process the document (exit 2)")) << junk.error().message;
}

TEST(QpdfInvocations, NormalisingARunawayExpansion) {
  // Stand-ins for qpdf decoding a small file into more than 512 MiB (the
  // real qpdf needs minutes to write that much here; the runner's handling is
  // the same). qpdf writes the normalised copy to the file named last; the
  // stand-ins make it sparse, so that the bound costs no disk.
  StubDir dir;
  const std::string in = dir.file("in.pdf", one_page());
  const std::string refused_write = dir.path("append-status");
  const std::string out = "eval out=\\${$#}\n";
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"a copy one byte over the cap", out + "truncate -s 536870913 \"$out\""},
      // The file's size limit refuses the second byte past the cap; the
      // write fails rather than ending the program.
      {"a copy that goes on writing past it",
       out + "truncate -s 536870912 \"$out\"; head -c 2 /dev/zero >> \"$out\"; echo $? > '" + refused_write + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QpdfConfig stub{dir.stub("qpdf-expands", c.body), false};
    auto checked = qpdf_qdf_checked(stub, in);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), EngineError::qpdf("this document expands too much when its compressed streams are "
                                                 "decoded (more than 512 MiB), so it cannot be redacted safely"));
    auto plain = qpdf_qdf(stub, in);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), EngineError::qpdf("qpdf output exceeded 536870912 bytes"));
  }
  EXPECT_EQ(read_text(refused_write), "1\n");
}

TEST(QpdfInvocations, NormalisedCopyIsReadFromItsOwnFile) {
  StubDir dir;
  const std::string in = dir.file("in.pdf", one_page());
  const std::string secret = dir.file("secret.txt", "not qpdf's to give");
  const std::string out = "eval out=\\${$#}\n";
  struct Case {
    const char* name;
    std::string body;
    const char* copy;   // nullptr: refused
    const char* error;  // the refusal's start
  } cases[] = {
      {"the file, not standard output", out + "echo stdout; printf '%%PDF-1.3 copy' > \"$out\"", "%PDF-1.3 copy", ""},
      // A link left in the copy's place is not read through.
      {"a link in its place", out + "ln -s '" + secret + "' \"$out\"", nullptr, "read qpdf's output file: "},
      {"a pipe in its place", out + "mkfifo \"$out\"", nullptr, "read qpdf's output file: "},
      {"a failed run's exit sentence", out + "printf partial > \"$out\"; exit 2", nullptr,
       "qpdf could not process the document (exit 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QpdfConfig stub{dir.stub("qpdf-copy", c.body), false};
    auto copy = qpdf_qdf(stub, in);
    if (c.copy != nullptr) {
      ASSERT_TRUE(copy.ok()) << copy.error().message;
      EXPECT_EQ(output_text(*copy), c.copy);
    } else {
      ASSERT_FALSE(copy.ok());
      EXPECT_TRUE(copy.error().message.starts_with(c.error)) << copy.error().message;
    }
  }
  // The real qpdf in its sandbox writes the same copy to its file as to its
  // standard output, less the /ID it draws afresh on every run.
  auto copy = qpdf_qdf(kRealQpdf, in);
  ASSERT_TRUE(copy.ok()) << copy.error().message;
  const std::string listed = dir.path("stdout.pdf");
  system_ok("qpdf --qdf --object-streams=disable --decode-level=all --static-id '" + in + "' - > '" + listed + "'");
  const std::string mine = output_text(*copy), theirs = read_text(listed);
  ASSERT_GT(theirs.size(), 100u);
  EXPECT_EQ(mine.substr(0, mine.rfind("/ID")), theirs.substr(0, theirs.rfind("/ID")));
}

// A caller may hold the copy's read back: its hook runs once qpdf has ended
// (the copy is whole) and before the copy is read, so what the hook leaves
// in the file is what the caller receives.
TEST(QpdfInvocations, TheCopyIsReadOnlyAfterTheHookReturns) {
  StubDir dir;
  const std::string in = dir.file("in.pdf", one_page());
  const std::string named = dir.path("named");
  const QpdfConfig stub{
      dir.stub("qpdf-copy", "eval out=\\${$#}\nprintf copy > \"$out\"; printf '%s' \"$out\" > '" + named + "'"), false};
  int calls = 0;
  auto copy = qpdf_qdf(stub, in, [&] {
    ++calls;
    const std::string out = read_text(named);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(read_text(out), "copy");
    std::ofstream(out, std::ios::app) << ", then held";
  });
  ASSERT_TRUE(copy.ok()) << copy.error().message;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(output_text(*copy), "copy, then held");
}

TEST(QpdfInvocations, FinaliseIsDeterministic) {
  StubDir dir;
  const std::string in = dir.file("in.pdf", one_page());
  const std::string a = dir.path("a.pdf"), b = dir.path("b.pdf");
  auto first = qpdf_finalise(kRealQpdf, in, a, "1.7");
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(qpdf_finalise(kRealQpdf, in, b, "1.7").ok());
  const std::string out_a = read_text(a);
  EXPECT_TRUE(out_a.starts_with("%PDF-1.7"));
  EXPECT_EQ(out_a, read_text(b));
  auto check = testing::qpdf_check(testing::pdf_file(a));
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_TRUE(check->clean()) << check->output;

  // The sandbox lets qpdf write only below the private temporary directory.
  char outside_template[] = "/tmp/veskar-finalise-XXXXXX";
  ASSERT_NE(mkdtemp(outside_template), nullptr);
  const std::string outside = std::string(outside_template) + "/out.pdf";
  auto refused = qpdf_finalise(kRealQpdf, in, outside, "1.7");
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(access(outside.c_str(), F_OK), 0);
  rmdir(outside_template);
}

TEST(QpdfInvocations, PathsMustBeUtf8) {
  const std::string bad = "/tmp/in\xFF.pdf";
  const EngineError expected = EngineError::io("non-utf8 path: \"/tmp/in\\xFF.pdf\"");
  EXPECT_EQ(qpdf_describe(kRealQpdf, bad).error(), expected);
  EXPECT_EQ(qpdf_qdf(kRealQpdf, bad).error(), expected);
  EXPECT_EQ(qpdf_qdf_checked(kRealQpdf, bad).error(), expected);
  EXPECT_EQ(qpdf_finalise(kRealQpdf, bad, "/tmp/out.pdf", "1.7").error(), expected);
  EXPECT_EQ(qpdf_finalise(kRealQpdf, "/tmp/in.pdf", bad, "1.7").error(), expected);
  EXPECT_EQ(qpdf_decrypt(kRealQpdf, bad, input_bytes("pw")).error(), expected);
}

TEST(QpdfInvocations, VersionProbe) {
  auto real = qpdf_version(kRealQpdf);
  ASSERT_TRUE(real.has_value());
  EXPECT_TRUE(real->starts_with("qpdf version 11.")) << *real;

  StubDir dir;
  // Never sandboxed, even when the config asks for it: the stub can write
  // outside the private temporary directory.
  char outside_template[] = "/tmp/veskar-version-XXXXXX";
  ASSERT_NE(mkdtemp(outside_template), nullptr);
  const std::string probe = std::string(outside_template) + "/probe";
  const QpdfConfig stub{
      dir.stub("qpdf-version", "touch '" + probe + "'; printf '  qpdf version 9.9 \\t\\nsecond line\\n'; exit 1"),
      true};
  EXPECT_EQ(qpdf_version(stub), "qpdf version 9.9");
  EXPECT_EQ(access(probe.c_str(), F_OK), 0);
  unlink(probe.c_str());
  rmdir(outside_template);

  EXPECT_EQ(qpdf_version({dir.stub("qpdf-silent", "exit 0"), true}), std::nullopt);
  EXPECT_EQ(qpdf_version({dir.stub("qpdf-blank", "echo"), true}), "");
  EXPECT_EQ(qpdf_version({"/nonexistent/qpdf", false}), std::nullopt);
}

TEST(QpdfInvocations, DecryptWithPassword) {
  StubDir dir;
  const std::string plain = dir.file("plain.pdf", one_page());
  const std::string locked = dir.path("locked.pdf");
  system_ok("qpdf --encrypt user-pw owner-pw 256 -- '" + plain + "' '" + locked + "'");

  auto wrong = qpdf_decrypt(kRealQpdf, locked, input_bytes("not-it"));
  ASSERT_TRUE(wrong.ok()) << wrong.error().message;
  EXPECT_TRUE(wrong->wrong_password);
  EXPECT_TRUE(wrong->bytes.empty());

  auto right = qpdf_decrypt(kRealQpdf, locked, input_bytes("user-pw"));
  ASSERT_TRUE(right.ok()) << right.error().message;
  ASSERT_FALSE(right->wrong_password);
  const std::string opened = dir.file("opened.pdf", output_text(right->bytes));
  const std::string shown = dir.path("shown.txt");
  system_ok("qpdf --show-encryption '" + opened + "' > '" + shown + "'");
  EXPECT_NE(read_text(shown).find("File is not encrypted"), std::string::npos) << read_text(shown);

  // The password travels on standard input: one byte is kept for the line
  // feed, so 8,192 bytes of password are refused before qpdf starts.
  const std::string long_password(8192, 'p');
  auto too_long = qpdf_decrypt(kRealQpdf, locked, input_bytes(long_password));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), EngineError::qpdf("qpdf stdin payload of 8193 bytes exceeds 8192"));

  // A file whose own chain ends in an unreadable startxref: qpdf still opens
  // it, but the check against the raw bytes stops it before decryption.
  const std::string broken = dir.file("broken.pdf", read_text(locked) + "startxref\nnowhere\n%%EOF\n");
  auto refused = qpdf_decrypt(kRealQpdf, broken, input_bytes("user-pw"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            EngineError::pdf("the file's cross-reference chain could not be read; it cannot be redacted safely"));

  auto missing = qpdf_decrypt(kRealQpdf, dir.path("missing.pdf"), input_bytes("user-pw"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, EngineErrorKind::Qpdf) << missing.error().message;
}

TEST(QpdfInvocations, DecryptStopsAtADisagreeingDescription) {
  // A stand-in qpdf that describes a stream whose filter and parameters
  // differ in shape, keeps what arrives on standard input, and marks any
  // decryption run.
  StubDir dir;
  const std::string json =
      dir.file("d.json", R"({"qpdf":[{},{"obj:4 0 R":{"stream":{"dict":{"/Filter":["/FlateDecode"],)"
                         R"("/DecodeParms":{"/Predictor":12}}}}}]})");
  const std::string got_stdin = dir.path("stdin"), decrypted = dir.path("decrypted");
  const QpdfConfig stub{dir.stub("qpdf-decrypt", "cat > '" + got_stdin +
                                                     "'\n"
                                                     "for a in \"$@\"; do [ \"$a\" = --decrypt ] && touch '" +
                                                     decrypted +
                                                     "'; done\n"
                                                     "cat '" +
                                                     json + "'"),
                        false};
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog >>").xref_table().trailer().startxref();
  auto r = qpdf_decrypt(stub, dir.file("in.pdf", pdf.str()), input_bytes("pw"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, EngineErrorKind::Pdf);
  EXPECT_TRUE(r.error().message.starts_with("stream 4 0 R has a /Filter and /DecodeParms of different shapes"));
  EXPECT_EQ(read_text(got_stdin), "pw\n");
  EXPECT_NE(access(decrypted.c_str(), F_OK), 0) << "no decryption run";
}

TEST(QpdfInvocations, DecryptionPayloadIsWiped) {
  const std::string password = "secret-pw";
  qpdf_internal::PasswordPayload payload(input_bytes(password));
  EXPECT_EQ(std::string(payload.bytes().begin(), payload.bytes().end()), "secret-pw\n");
  payload.wipe();
  for (const uint8_t b : payload.bytes()) EXPECT_EQ(b, 0);
  EXPECT_EQ(payload.bytes().size(), password.size() + 1);
}

TEST(QpdfInvocations, EncryptKeepsPasswordsOffTheCommandLine) {
  StubDir dir;
  const std::string plain = dir.file("plain.pdf", one_page());
  auto locked = qpdf_encrypt(kRealQpdf, plain, "-user \"pw\"\t");
  ASSERT_TRUE(locked.ok()) << locked.error().message;
  const std::string out = dir.file("locked.pdf", output_text(*locked));
  // --requires-password exits 0 when a password is needed.
  EXPECT_EQ(std::system(("qpdf --requires-password '" + out + "'").c_str()), 0);
  const std::string shown = dir.path("shown.txt");
  system_ok("qpdf --show-encryption '--password=-user \"pw\"\t' '" + out + "' > '" + shown + "'");
  EXPECT_NE(read_text(shown).find("Supplied password is user password"), std::string::npos) << read_text(shown);

  // What qpdf was given: the arguments, and the job on its standard input.
  const std::string args = dir.path("args"), job = dir.path("job");
  const QpdfConfig stub{
      dir.stub("qpdf-encrypt", "printf '%s\\n' \"$@\" > '" + args + "'\ncat /dev/stdin > '" + job + "'"), false};
  ASSERT_TRUE(qpdf_encrypt(stub, plain, "pw-1").ok());
  EXPECT_EQ(read_text(args), "--no-warn\n--job-json-file=/dev/stdin\n" + plain + "\n");
  auto parsed = parse_json(read_text(job));
  ASSERT_TRUE(parsed.ok()) << read_text(job);
  EXPECT_EQ((*parsed)["encrypt"]["userPassword"], "pw-1");
  EXPECT_EQ((*parsed)["encrypt"]["ownerPassword"].get<std::string>().size(), 32u);

  for (const std::string& bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
    std::remove(args.c_str());
    auto refused = qpdf_encrypt(stub, plain, bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), EngineError::qpdf(kEncryptPasswordRefusal));
    EXPECT_NE(access(args.c_str(), F_OK), 0) << "qpdf ran";
  }
}

TEST(QpdfInvocations, JobFilesAreZeroedAndRemoved) {
  const std::string json = R"({"encrypt":{"userPassword":"s3cret"}})";
  for (const bool memory : {true, false}) {
    SCOPED_TRACE(memory ? "memory file" : "file in the folder");
    StubDir dir;
    auto file = qpdf_internal::JobFile::open(input_bytes(json), dir.path(""), memory);
    ASSERT_TRUE(file.ok()) << file.error();
    const int fd = (*file)->fd();
    // qpdf opens the file again through /dev/stdin, from its start.
    EXPECT_EQ(read_text("/proc/self/fd/" + std::to_string(fd)), json);
    if (memory) {
      EXPECT_EQ((*file)->path(), "");
    } else {
      EXPECT_EQ((*file)->path(), dir.path("veskar-job.json"));
      struct stat st {};
      ASSERT_EQ(stat((*file)->path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      ASSERT_EQ(link((*file)->path().c_str(), dir.path("second-name").c_str()), 0);
    }
    (*file)->wipe();
    const std::string after =
        memory ? read_text("/proc/self/fd/" + std::to_string(fd)) : read_text(dir.path("second-name"));
    EXPECT_EQ(after, std::string(json.size(), '\0'));
    if (!memory) {
      EXPECT_NE(access(dir.path("veskar-job.json").c_str(), F_OK), 0);
    }
  }
}

}  // namespace
}  // namespace veskar
