// The check report file and its verification: the bytes of a sealed report as
// an independent JSON reader sees them, and verify_check_report against its
// own file, another file and each kind of damage, for both seal versions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "readback_fixtures.hpp"
#include "run_tool.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/inspect/check_report.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/json_seal.hpp"
#include "veskar/seal/keys.hpp"

namespace veskar {
namespace {

using readback_testing::bytes_of;
using readback_testing::checked_pdf;
using readback_testing::seal_keys;
using readback_testing::sealed_check_report;
using readback_testing::text_of;

// Rebuilds the unsealed JSON from the same PDF and key that the tests pair with
// sealed_check_report, so its length tells where the JSON ends in the sealed file and where the
// region after it begins.
std::string own_json() {
  return readback_testing::check_report_json(checked_pdf(), seal_key_id_hex(seal_keys()),
                                             seal_key_fingerprint(seal_keys()));
}

// python_raw_decode returns what python3's raw_decode reads from the start of
// |file|: the byte length of the JSON value, then the value written compactly
// with sorted keys.
std::vector<std::string> python_raw_decode(const std::vector<uint8_t>& file) {
  // raw_decode stops at the end of the first JSON value, so the region and tail behind it do not
  // matter. The surrogateescape handler lets bytes that are not UTF-8 pass through decoding, and
  // encoding the prefix again turns Python's character count into a byte count.
  const std::string out = testing::python_output(
      "import json,sys\n"
      "s=open(sys.argv[1],'rb').read().decode('utf-8','surrogateescape')\n"
      "obj,end=json.JSONDecoder().raw_decode(s)\n"
      "print(len(s[:end].encode('utf-8','surrogateescape')))\n"
      "print(json.dumps(obj,sort_keys=True,separators=(',',':'),ensure_ascii=False))\n",
      text_of(file));
  // A line is kept once its newline arrives, and text after the last newline is dropped. Python's
  // two print calls each end in a newline, so a good run gives exactly two entries.
  std::vector<std::string> lines;
  std::string line;
  for (char c : out) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

TEST(CheckReport, FileIsTheJsonItsRegionAndTheTail) {
  const std::string json = own_json();
  const std::vector<uint8_t>& file = sealed_check_report();
  // The tail names the JSON length and the region size in decimal. With a JSON of 2000 bytes it
  // reads "%%VESKAR-SEAL v2 2000 16384" between two newlines, 29 bytes in all, and the file is
  // 2000 + 16384 + 29 = 18413 bytes long.
  const std::string tail = "\n%%VESKAR-SEAL v2 " + std::to_string(json.size()) + " 16384\n";
  // Must stop the test on a mismatch: the substr below that starts at the tail throws if the file
  // is shorter than that offset.
  ASSERT_EQ(file.size(), json.size() + 16384 + tail.size());
  EXPECT_EQ(text_of(file).substr(0, json.size()), json);
  EXPECT_EQ(text_of(file).substr(json.size() + 16384), tail);
  // Compact, keys ascending: the writer's output is its own compact form.
  auto tree = parse_json(json);
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(write_json_compact(*tree), json);
  EXPECT_EQ((*tree)["provenance"]["platform"], "linux");
  EXPECT_EQ((*tree)["signature"]["public_key"], seal_key_id_hex(seal_keys()));

  const std::vector<std::string> read = python_raw_decode(file);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0], std::to_string(json.size()));
  auto python_tree = parse_json(read[1]);
  ASSERT_TRUE(python_tree.ok());
  // The trees are compared, not the texts, so a difference in how Python and the project's writer
  // spell the same value does not count.
  EXPECT_EQ(*python_tree, *tree);
}

// Searches from the end, because the same text may also occur earlier, as the key does in a
// version-1 report. If the text is not found, the test is marked failed and the bytes come back
// unchanged.
std::vector<uint8_t> with_tail_replaced(std::vector<uint8_t> file, std::string_view from, std::string_view to) {
  std::string text = text_of(file);
  const size_t at = text.rfind(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return bytes_of(text);
}

TEST(CheckReport, VerifiedOnlyAgainstItsOwnFileAndSeal) {
  const std::vector<uint8_t>& file = sealed_check_report();
  const std::string json = own_json();

  auto own = verify_check_report(file, bytes_of(checked_pdf()));
  ASSERT_TRUE(own.ok()) << own.error();
  EXPECT_EQ(own->overall, Overall::Pass);
  EXPECT_EQ(own->input_sha256, sha256_hex(checked_pdf()));
  EXPECT_EQ(own->release_check.mode, ReleaseMode::Presented);

  std::vector<uint8_t> edited = file;
  // The quoted name and its colon take 13 characters, so adding 13 to the match lands on the
  // digit. JSON offsets hold in the sealed file too because the JSON comes first, and swapping one
  // digit for another keeps the length the tail records.
  const size_t digit = json.find("\"page_count\":1") + 13;
  edited[digit] = '2';
  // The seal checker's own error is taken here, so the table below can require that
  // verify_check_report passes it on word for word behind its prefix.
  const std::optional<SealV2Outcome> edited_seal = verify_json_seal(edited, seal_v2::kSubjectCheckReport);
  ASSERT_TRUE(edited_seal && edited_seal->error && !edited_seal->error->empty());

  // Same JSON and same key as the good report, with just the subject changed, so the refusal can
  // come from nothing but the kind of document the seal names.
  auto manifest_sealed = seal_json_sidecar(seal_keys(), seal_v2::as_bytes(json), seal_v2::kSubjectBatchManifest);
  ASSERT_TRUE(manifest_sealed.ok()) << manifest_sealed.error();

  // This one has the right subject and a seal that verifies, but its content was built in Release
  // mode. It shows that a good seal does not replace the check of the report's mode.
  report_testing::ReportArgs release = readback_testing::release_args(readback_testing::Built::Pass);
  auto release_tree = report_testing::build(release);
  ASSERT_TRUE(release_tree.ok()) << release_tree.error();
  auto release_sealed = seal_json_sidecar(seal_keys(), seal_v2::as_bytes(write_report_json_compact(*release_tree)),
                                          seal_v2::kSubjectCheckReport);
  ASSERT_TRUE(release_sealed.ok()) << release_sealed.error();

  struct Case {
    const char* name;
    std::vector<uint8_t> report;
    std::string file;
    std::string sentence;
  };
  const std::string does_not_verify = "the check report's seal does not verify: ";
  // Each row damages one thing and expects one exact sentence. An empty PDF is reported as
  // unreadable, not as a different file. Cutting the tail but leaving the 16384-byte region counts
  // as no seal, while a tail whose digits are damaged counts as a seal that does not verify.
  for (const Case& c : std::vector<Case>{
           {"another file", file, readback_testing::other_pdf(), "the check report describes a different file"},
           {"an empty file", file, "",
            "applicability of veskar.check.form-values could not be established from the delivered PDF "
            "(pdf_unreadable); the report is unverified"},
           {"tail cut", bytes_of(text_of(file).substr(0, json.size() + 16384)), checked_pdf(),
            "the check report carries no seal"},
           {"no seal at all", bytes_of(json), checked_pdf(), "the check report carries no seal"},
           {"one JSON byte changed", edited, checked_pdf(), does_not_verify + *edited_seal->error},
           {"tail digits damaged", with_tail_replaced(file, " 16384\n", " 16x84\n"), checked_pdf(),
            does_not_verify + "malformed v2 seal tail"},
           {"a manifest's seal", *manifest_sealed, checked_pdf(),
            does_not_verify + "this seal is on a batch production manifest, not a Check report"},
           {"a release report", *release_sealed, report_testing::plain_pdf(),
            "audit v2 mode Release does not match the mode this verifier expects (Presented)"},
       }) {
    auto refused = verify_check_report(c.report, bytes_of(c.file));
    ASSERT_FALSE(refused.ok()) << c.name;
    EXPECT_EQ(refused.error(), c.sentence) << c.name;
  }
}

TEST(CheckReport, VersionOneTailVerifiesLikeVersionTwo) {
  const std::vector<uint8_t> v1 = readback_testing::v1_check_report();
  auto own = verify_check_report(v1, bytes_of(checked_pdf()));
  ASSERT_TRUE(own.ok()) << own.error();
  auto v2 = verify_check_report(sealed_check_report(), bytes_of(checked_pdf()));
  ASSERT_TRUE(v2.ok()) << v2.error();
  EXPECT_EQ(own->overall, v2->overall);
  EXPECT_EQ(own->input_sha256, v2->input_sha256);

  auto other = verify_check_report(v1, bytes_of(readback_testing::other_pdf()));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "the check report describes a different file");

  // The tail's key in upper case still verifies the signature, but it is not
  // the key the report records.
  const std::string key = hex_lower(readback_testing::v1_key().public_key());
  std::string upper = key;
  // The parameter is unsigned char because toupper has undefined behaviour for negative values,
  // which a plain char may hold.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  auto mismatch = verify_check_report(with_tail_replaced(v1, key, upper), bytes_of(checked_pdf()));
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(), "audit v2 untrusted: the report's recorded key does not match the seal");

  // A signature that does not verify.
  std::vector<uint8_t> forged = v1;
  // The last byte is left alone and the one before it is changed. A '0' becomes '1' and anything
  // else becomes '0', so the byte differs from before whatever it was.
  forged[forged.size() - 2] = forged[forged.size() - 2] == '0' ? '1' : '0';
  auto refused = verify_check_report(forged, bytes_of(checked_pdf()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "audit v2 untrusted: the whole-file seal does not verify");
}

}  // namespace
}  // namespace veskar
