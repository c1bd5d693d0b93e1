// Input the engine would refuse only after qpdf had run, or leave to its
// output check, is refused by the commands first: sent as the page sends it,
// each answer comes while a stand-in qpdf that records every run has not run
// once, and nothing is staged or kept.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../support/recording_qpdf.hpp"
#include "fixture_pdf.hpp"
#include "private_runtime.hpp"
#include "redaction_rig.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/qpdf/expansion.hpp"

namespace veskar {
namespace {

using redaction_testing::RedactionRig;
using redaction_testing::region_on;

// Registered while the program's globals are initialised, so the private runtime directory is set
// up before the first test. GoogleTest deletes the object.
[[maybe_unused]] const auto* const kRefusalRuntime =
    ::testing::AddGlobalTestEnvironment(new testing::PrivateRuntimeDir);

// Writes a region with the keys the commands read. The reason is spelled reason_code, unlike the
// camel-case names of the outer arguments such as sourceFilename.
Json region_json(const RegionInput& r) {
  return {{"page", r.page},   {"x", r.x},           {"y", r.y},
          {"width", r.width}, {"height", r.height}, {"reason_code", r.reason_code}};
}

// Each case makes one change to a request that is otherwise acceptable and expects the exact
// sentence back. The empty qpdf record then shows that the refusal came first, and the closing
// request on a real page shows that the record does fill up.
TEST(RedactionInputRefusals, AnsweredBeforeAnyQpdfRunNamingTheRegionOrField) {
  RedactionRig rig;
  testing::RecordingQpdf qpdf;
  rig.services.qpdf = [&qpdf] { return qpdf.config; };
  CommandRouter router;
  add_redaction_commands(router, rig.services);

  const RegionInput walrus = region_on(0, "Walrus", "MANUAL");
  const Json base = {{"outputPath", rig.approved("out.pdf")},
                     {"sourceFilename", "statement.pdf"},
                     {"regions", {region_json(walrus)}},
                     {"drawBox", true},
                     {"preserveMetadata", false}};
  struct Case {
    const char* name;
    // Receives the case's own copy of the base request, so a change made here cannot reach the
    // next case.
    std::function<void(Json&)> change;
    std::string refusal;
    // The case with the over-long output path sets this too, so it is also tried through
    // redact_pdf alone.
    bool password = false;  // redact_pdf only: prepare_candidate takes no password
  };
  // Pages are indexed from 0 in a request and counted from 1 in a sentence, as are regions. The
  // region with page index 2 is added after the base region, so it is named as region 2 on page 3.
  const std::string beyond_last_page =
      "redaction region 2 (on page 3) lies on a page the document does not have: it has 2 pages; nothing was "
      "redacted";
  // The page numbers near the limits check the step from index to page number. Index 2 to the
  // power 40, 1099511627776, is reported as 1099511627777. The largest 64-bit index,
  // 18446744073709551615, must be reported as 18446744073709551616, where 64-bit addition would
  // wrap round to 0.
  const std::vector<Case> cases = {
      {"a region on the page after the last",
       [&](Json& a) {
         RegionInput r = walrus;
         r.page = 2;
         a["regions"].push_back(region_json(r));
       },
       beyond_last_page},
      {"a region far beyond the document", [&](Json& a) { a["regions"][0]["page"] = uint64_t{1} << 40; },
       "redaction region 1 (on page 1099511627777) lies on a page the document does not have: it has 2 pages; "
       "nothing was redacted"},
      {"a region whose far edge is not a finite number",
       [](Json& a) {
         // Each number is finite, but their sum, 2e308, is beyond the largest double of about
         // 1.8e308 and becomes infinity. A check of x and width one by one would let this region
         // through.
         a["regions"][0]["x"] = 1e308;
         a["regions"][0]["width"] = 1e308;
       },
       "redaction region 1 (on page 1) has a position or size that is not a finite number, so the area it covers is "
       "unknown; nothing was redacted"},
      {"a region on the last page a 64-bit index can name",
       [&](Json& a) { a["regions"][0]["page"] = std::numeric_limits<uint64_t>::max(); },
       "redaction region 1 (on page 18446744073709551616) lies on a page the document does not have: it has 2 "
       "pages; nothing was redacted"},
      {"a region without height and without a label", [&](Json& a) { a["regions"][0]["height"] = 0; },
       "redaction region 1 (on page 1) has no width or height, so it covers nothing; nothing was redacted"},
      {"a region of negative width", [&](Json& a) { a["regions"][0]["width"] = -4.5; },
       "redaction region 1 (on page 1) has no width or height, so it covers nothing; nothing was redacted"},
      {"a label on a region without width",
       [&](Json& a) {
         // The label sits on the same empty rectangle as the region, so the two match. A matching
         // label must not excuse a region that covers nothing.
         a["regions"][0]["width"] = 0;
         a["labels"] = {
             {{"page", 0}, {"x", walrus.x}, {"y", walrus.y}, {"width", 0}, {"height", walrus.height}, {"text", "[A]"}}};
       },
       "redaction region 1 (on page 1) has no width or height, so it covers nothing; nothing was redacted"},
      {"a password with a line feed", [](Json& a) { a["encryptPassword"] = "pw\nother"; }, kEncryptPasswordRefusal,
       true},
      {"a password with a carriage return", [](Json& a) { a["encryptPassword"] = "pw\r"; }, kEncryptPasswordRefusal,
       true},
      {"a password with a NUL", [](Json& a) { a["encryptPassword"] = std::string("pw\0x", 4); },
       kEncryptPasswordRefusal, true},
      // Arguments bounded before any work, each sentence naming the key and
      // the limit ("COMMAND" stands for the command's name).
      {"a password longer than the 127 bytes AES-256 keeps",
       [](Json& a) { a["encryptPassword"] = std::string(128, 'p'); },
       "invalid args `encryptPassword` for command `COMMAND`: the text is 128 bytes long, more than the 127 bytes "
       "this argument may hold; nothing was done",
       true},
      {"an output path longer than the system takes",
       [&](Json& a) { a["outputPath"] = rig.approved(std::string(kArgPathBytes, 'o')); },
       "invalid args `outputPath` for command `COMMAND`: the text is " +
           std::to_string(rig.approved(std::string(kArgPathBytes, 'o')).size()) +
           " bytes long, more than the 4095 bytes a path may hold on this system; nothing was read or written",
       true},
      {"a source file name holding a NUL", [](Json& a) { a["sourceFilename"] = std::string("a.pdf\0.txt", 10); },
       "invalid args `sourceFilename` for command `COMMAND`: the name holds a NUL byte, which no file name can hold; "
       "nothing was read or written"},
      {"a source file name longer than a file name can be",
       [](Json& a) { a["sourceFilename"] = std::string(256, 's'); },
       "invalid args `sourceFilename` for command `COMMAND`: the text is 256 bytes long, more than the 255 bytes a "
       "file name may hold on this system; nothing was read or written"},
      {"a reason code of more than a kibibyte",
       [&](Json& a) {
         // The long code goes on a second region, so that the message has to find the right one.
         // Argument paths count from 0, hence regions[1], while the engine-style sentences above
         // would call it region 2.
         a["regions"].push_back(region_json(walrus));
         a["regions"][1]["reason_code"] = std::string(kReasonCodeBytes + 1, 'r');
       },
       "invalid args `regions[1].reason_code` for command `COMMAND`: the text is 1025 bytes long, more than the 1024 "
       "bytes this argument may hold; nothing was done"},
      {"a label text of more than a kibibyte",
       [&](Json& a) {
         // The label matches the base region's rectangle, so the length of its text, 1025 bytes,
         // is all that is wrong with it.
         a["labels"] = {{{"page", 0},
                         {"x", walrus.x},
                         {"y", walrus.y},
                         {"width", walrus.width},
                         {"height", walrus.height},
                         {"text", std::string(kReasonCodeBytes + 1, 't')}}};
       },
       "invalid args `labels[0].text` for command `COMMAND`: the text is 1025 bytes long, more than the 1024 bytes "
       "this argument may hold; nothing was done"},
      {"any other string longer than the router's limit",
       [](Json& a) { a["anchorTsaUrl"] = std::string(kArgTextBytes + 1, 'u'); },
       "invalid args `anchorTsaUrl` for command `COMMAND`: the text is 65537 bytes long, more than the 65536 bytes "
       "this argument may hold; nothing was done"},
      {"more regions than one request may hold",
       [&](Json& a) {
         // The base request already holds one region, so adding 50000 makes 50001. Spread over 20
         // pages that is 2500 a page, and 2501 on the first, well under the limit for one page.
         // Most of those pages do not exist in the two-page document, so the expected sentence
         // also fixes that the total is checked before the page numbers.
         for (size_t i = 0; i < kMaxRegionsPerRequest; ++i) {
           RegionInput r = walrus;
           r.page = i % 20;
           a["regions"].push_back(region_json(r));
         }
       },
       "invalid args `regions` for command `COMMAND`: the request holds 50001 regions, more than the 50000 one "
       "request may hold; nothing was redacted"},
      {"more regions on one page than a page may hold",
       [&](Json& a) {
         // Adding 10000 regions to the one on page 1 makes 10001 there, while the total stays far
         // below 50000. The limit for one page is the only one exceeded.
         for (size_t i = 0; i < kMaxRegionsPerPage; ++i) a["regions"].push_back(region_json(walrus));
       },
       "invalid args `regions` for command `COMMAND`: page 1 has more than 10000 regions, the most one page may "
       "hold; nothing was redacted"},
      {"more labels than one request may hold",
       [&](Json& a) {
         a["labels"] = Json::array();
         // The label list starts empty, so the loop runs one step further than the one for
         // regions, with <= in place of <, to reach 50001.
         for (size_t i = 0; i <= kMaxRegionsPerRequest; ++i)
           a["labels"].push_back({{"page", 0}, {"x", 1}, {"y", 1}, {"width", 1}, {"height", 1}, {"text", "[A]"}});
       },
       "invalid args `labels` for command `COMMAND`: the request holds 50001 labels, more than the 50000 one "
       "request may hold; nothing was redacted"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"redact_pdf", "prepare_candidate"}) {
      // The name is a C string, so it is compared through string_view; a plain != would compare
      // pointers.
      if (c.password && std::string_view(command) != "redact_pdf") continue;
      SCOPED_TRACE(std::string(c.name) + " through " + command);
      CommandArgs args;
      args.object = base;
      c.change(args.object);
      // The document travels as raw bytes beside the JSON arguments, not as an array of numbers
      // inside them.
      args.bytes["input"] = redaction_testing::text_document();
      CommandAnswer answer = CommandError{"not answered"};
      ASSERT_TRUE(router.dispatch(command, std::move(args), [&](CommandAnswer a) { answer = std::move(a); }));
      ASSERT_TRUE(std::holds_alternative<CommandError>(answer));
      std::string refusal = c.refusal;
      // Puts the command's name in place of the seven characters of the placeholder. Sentences
      // without it, such as those about a region, are compared unchanged.
      if (size_t at = refusal.find("COMMAND"); at != std::string::npos) refusal.replace(at, 7, command);
      EXPECT_EQ(std::get<CommandError>(answer).sentence, refusal);
      // The recorder is never reset, so an empty record means that no case up to this one has
      // started qpdf. After a first failure here, later cases fail as well.
      EXPECT_EQ(qpdf.runs(), "") << "qpdf ran";
    }
  }
  EXPECT_EQ(rig.pending_count(), 0u);
  // Looks into the store itself, because a refused prepare_candidate returns no id that could be
  // used to ask for leftovers.
  rig.candidates.with([](CandidateStore& s) { EXPECT_TRUE(s.entries.empty()); });

  // A document whose page content inflates past qpdf's output cap is
  // measured before the command reads it as a document, and refused with
  // the engine's sentence before qpdf runs.
  {
    // A minimal one-page document: the catalog leads to the page tree, the page, and its
    // compressed content stream, which is the object that inflates. The base request's region is
    // on page index 0, which exists here, so the page check cannot be what refuses.
    testing::FixturePdf bomb;
    bomb.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
        .stream(4, "/Filter /FlateDecode", testing::flate_bomb(600u << 10))
        .xref_table()
        .trailer()
        .startxref();
    CommandArgs args;
    args.object = base;
    args.bytes["input"] = bomb.str();
    CommandAnswer answer = CommandError{"not answered"};
    ASSERT_TRUE(router.dispatch("redact_pdf", std::move(args), [&](CommandAnswer a) { answer = std::move(a); }));
    ASSERT_TRUE(std::holds_alternative<CommandError>(answer));
    // The expected sentence is built from expansion_refusal with the engine's own formatter, so
    // the command has to give the same wording as the engine.
    EXPECT_EQ(std::get<CommandError>(answer).sentence, engine_error_text(expansion_refusal()));
    EXPECT_EQ(qpdf.runs(), "") << "qpdf ran";
  }

  // The same request on the document's last page reaches qpdf: the check
  // itself refuses nothing that the document has.
  CommandArgs args;
  args.object = base;
  // Index 1 is the second of two pages, the highest index the check may accept. A check that was
  // off by one would refuse it.
  args.object["regions"][0]["page"] = 1;
  args.bytes["input"] = redaction_testing::text_document();
  CommandAnswer answer = CommandError{"not answered"};
  ASSERT_TRUE(router.dispatch("redact_pdf", std::move(args), [&](CommandAnswer a) { answer = std::move(a); }));
  // Only the fact that qpdf was started matters here, so the answer is not examined. Without this,
  // a recorder that recorded nothing would let all the checks above pass.
  EXPECT_NE(qpdf.runs(), "");
}

// finalize_candidate redacts the candidate's input again with the layer
// drawn: a layer the engine's planning would refuse is refused first, with
// the engine's sentence.
TEST(RedactionInputRefusals, ALayerTheEngineWouldRefuseIsAnsweredBeforeTheSecondRun) {
  // Both cases send the candidate's own digest and an approved path, so neither of those checks
  // can refuse. The refusal has to come from the pages of the layer.
  RedactionRig rig;
  CommandRouter router;
  add_redaction_commands(router, rig.services);
  const RegionInput walrus = region_on(0, "Walrus", "MANUAL");
  struct Case {
    const char* name;
    Json pages;
    std::string refusal;
  };
  // The first layer names page index 2 of a two-page document, reported as page 3. The second puts
  // a word on exactly the rectangle of the redacted region, which would bring the removed word
  // back as text.
  const std::vector<Case> cases = {
      {"a page the document does not have",
       {{{"page", 0}, {"examined", true}, {"words", Json::array()}},
        {{"page", 2}, {"examined", true}, {"words", Json::array()}}},
       "pdf parse/edit failed: text-layer page 3 does not exist"},
      {"a word over the redacted region",
       {{{"page", 0},
         {"examined", true},
         {"words",
          {{{"x", walrus.x},
            {"y", walrus.y},
            {"width", walrus.width},
            {"height", walrus.height},
            {"text", "Walrus"}}}}}},
       "pdf parse/edit failed: recognised word 1 on page 1 lies inside a redaction region, so no text layer can be "
       "written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preparing a candidate is a real redaction and needs the real qpdf. Setting it again in each
    // pass is necessary, because the lambda left by the previous pass refers to a recorder that
    // was destroyed when that pass ended.
    rig.services.qpdf = [] { return locate_qpdf(); };
    auto prepared = prepare_candidate(rig.services, rig.request({walrus}));
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    // Created after the candidate is prepared, so its record covers the finalisation alone.
    testing::RecordingQpdf qpdf;
    rig.services.qpdf = [&qpdf] { return qpdf.config; };
    CommandArgs args;
    args.object = {{"candidateId", prepared->candidate_id},
                   {"outputPath", rig.approved("final.pdf")},
                   {"ocrLayer",
                    {{"asserted",
                      {{"engine", "tesseract"},
                       {"version", "5.3.0"},
                       {"lang", "eng"},
                       {"min_confidence", 60},
                       {"render_scale", 2.0},
                       {"candidate_sha256", prepared->sha256}}},
                     {"pages", c.pages}}}};
    CommandAnswer answer = CommandError{"not answered"};
    ASSERT_TRUE(
        router.dispatch("finalize_candidate", std::move(args), [&](CommandAnswer a) { answer = std::move(a); }));
    ASSERT_TRUE(std::holds_alternative<CommandError>(answer));
    EXPECT_EQ(std::get<CommandError>(answer).sentence, c.refusal);
    EXPECT_EQ(qpdf.runs(), "") << "qpdf ran";
    // The refusal must come before anything is staged, so no delivery may be pending after either
    // case.
    EXPECT_EQ(rig.pending_count(), 0u);
  }
}

}  // namespace
}  // namespace veskar
