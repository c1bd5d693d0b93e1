/*
 * Checks the layer that reads and writes proposal records: which texts parse, what a rewrite looks
 * like to the byte, how ages are counted, and how files are opened, replaced and appended to. The
 * first tests work on strings alone, passing text through parse_proposal and back through the
 * serializers. The ProposalFiles tests use the fixture's directory, where temporary names come
 * from a fixed process id and a shared counter, so a test can plant a link at the exact name the
 * next write will pick. The number and order of writes in such a test therefore matter.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "channel_fixture.hpp"
#include "veskar/proposals/proposal_files.hpp"

namespace veskar::testing {
namespace {

// For example, nested(3) gives ,"deep":[[]], two arrays inside the outer object. The argument must
// be at least 2, since 1 would leave the key without a value.
std::string nested(int levels) {
  // |levels| containers counting the outer object: the extra key holds
  // levels - 1 nested arrays.
  return R"(,"deep":)" + std::string(size_t(levels - 1), '[') + std::string(size_t(levels - 1), ']');
}

TEST(ProposalReading, FollowsTheReadingRules) {
  const std::string region = R"({"page":0,"x":1,"y":2,"width":3,"height":4})";
  // Many rows use "t" as created_at and are still readable, so reading does not check that it is a
  // time. The edits by position depend on the exact text of proposal_text: offset 6 with length 26
  // is the quoted id, 24 characters and two quotes, and the 16 characters removed from the client
  // are its whole version member with the leading comma. Repeating a known key makes the text
  // unreadable, but repeating an unknown one does not.
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  } cases[] = {
      {"conforming", proposal_text(kId, "2026-01-01T00:00:00Z"), true},
      {"followed by a newline", proposal_text(kId, "t") + "\n", true},
      {"followed by other text", proposal_text(kId, "t") + "\nx", false},
      {"a repeated status", proposal_text(kId, "t", "pending", R"(,"status":"pending")"), false},
      {"a repeated known optional key", proposal_text(kId, "t", "pending", R"(,"note":"a","note":null)"), false},
      {"a repeated extra key", proposal_text(kId, "t", "pending", R"(,"x":1,"x":2)"), true},
      {"a missing required key",
       R"({"id":"a","created_at":"t","client":{"name":"n","version":"v"},"pdfPath":"p","outputPath":"o","status":"pending"})",
       false},
      {"null for a required key", proposal_text(kId, "t", "pending", "").replace(6, 26, "null"), false},
      {"null for an optional key", proposal_text(kId, "t", "pending", R"(,"note":null,"regions":null,"kinds":null)"),
       true},
      {"a wrong type", proposal_text(kId, "t", "pending", R"(,"note":5)"), false},
      {"a client without version",
       proposal_text(kId, "t").replace(proposal_text(kId, "t").find(R"(,"version":"1.2")"), 16, ""), false},
      {"a repeated client name",
       proposal_text(kId, "t").replace(proposal_text(kId, "t").find(R"("name")"), 6, R"("name":"x","name")"), false},
      {"a page of 1.5",
       proposal_text(kId, "t", "pending", R"(,"regions":[{"page":1.5,"x":1,"y":2,"width":3,"height":4}])"), false},
      {"a page of -1",
       proposal_text(kId, "t", "pending", R"(,"regions":[{"page":-1,"x":1,"y":2,"width":3,"height":4}])"), false},
      {"a page of 2^32",
       proposal_text(kId, "t", "pending", R"(,"regions":[{"page":4294967296,"x":1,"y":2,"width":3,"height":4}])"),
       false},
      {"a page of 2^32 - 1",
       proposal_text(kId, "t", "pending", R"(,"regions":[{"page":4294967295,"x":1,"y":2,"width":3,"height":4}])"),
       true},
      {"a region without height",
       proposal_text(kId, "t", "pending", R"(,"regions":[{"page":0,"x":1,"y":2,"width":3}])"), false},
      {"kinds holding a number", proposal_text(kId, "t", "pending", R"(,"kinds":["email",1])"), false},
      {"an array, not an object", "[" + region + "]", false},
      {"127 levels", proposal_text(kId, "t", "pending", nested(127)), true},
      {"128 levels", proposal_text(kId, "t", "pending", nested(128)), false},
      {"invalid UTF-8", proposal_text(kId, "t", "pending", ",\"note\":\"\xff\""), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_proposal(c.text).has_value(), c.readable) << c.name;
}

TEST(ProposalReading, RewriteKeepsExtrasInOrderAndDropsUnknownNestedKeys) {
  auto p = parse_proposal(proposal_text(
      kId, "2026-01-01T00:00:00Z", "pending",
      R"(,"zeta":1,"regions":[{"page":0,"x":12,"y":1.5,"width":3e0,"height":1e-7,"reason":"name","colour":"red"}],)"
      R"("note":"n","alpha":{"b":[],"a":true},"zeta":{"last":null})"));
  ASSERT_TRUE(p);
  // The text has three extra members but two names. The repeated zeta counts once and keeps its
  // last value, as the output below shows.
  EXPECT_EQ(p->extra.size(), 2u);
  // A key unknown inside the client is dropped as well.
  auto with_client_extra =
      parse_proposal(proposal_text(kId, "t").replace(proposal_text(kId, "t").find(R"("version")"), 0, R"("pid":5,)"));
  ASSERT_TRUE(with_client_extra);
  EXPECT_EQ(serialize_proposal(*with_client_extra), proposal_text(kId, "t"));

  // Known keys come out in a fixed order, with regions before status although the text had them
  // the other way round, and extras follow at the end. Region numbers are written as floating
  // point, so 12 becomes 12.0 and 3e0 becomes 3.0, while page stays an integer. The unknown colour
  // key is gone from the region.
  EXPECT_EQ(proposal_pretty_text(*p),
            "{\n"
            "  \"id\": \"0123456789abcdef01234567\",\n"
            "  \"created_at\": \"2026-01-01T00:00:00Z\",\n"
            "  \"client\": {\n"
            "    \"name\": \"cli\",\n"
            "    \"version\": \"1.2\"\n"
            "  },\n"
            "  \"tool\": \"finder\",\n"
            "  \"pdfPath\": \"/in.pdf\",\n"
            "  \"outputPath\": \"/out.pdf\",\n"
            "  \"regions\": [\n"
            "    {\n"
            "      \"page\": 0,\n"
            "      \"x\": 12.0,\n"
            "      \"y\": 1.5,\n"
            "      \"width\": 3.0,\n"
            "      \"height\": 1e-7,\n"
            "      \"reason\": \"name\"\n"
            "    }\n"
            "  ],\n"
            "  \"status\": \"pending\",\n"
            "  \"note\": \"n\",\n"
            "  \"alpha\": {\n"
            "    \"a\": true,\n"
            "    \"b\": []\n"
            "  },\n"
            "  \"zeta\": {\n"
            "    \"last\": null\n"
            "  }\n"
            "}");
  // Null regions are no regions, and the rewrite has no such key.
  auto no_regions = parse_proposal(proposal_text(kId, "t", "pending", R"(,"regions":null)"));
  ASSERT_TRUE(no_regions);
  EXPECT_FALSE(no_regions->regions);
  EXPECT_EQ(serialize_proposal(*no_regions).find("regions"), std::string::npos);
}

// What the channel writes reads back as the same record: every member set,
// none of the optional ones set, and extras of every JSON kind.
TEST(ProposalReading, WrittenRecordsReadBackEqual) {
  Proposal full;
  full.id = kId;
  full.created_at = "2026-01-01T00:00:00Z";
  full.client = {"cli", "1.2"};
  full.tool = "finder";
  full.pdf_path = "/in \u00e9.pdf";
  full.output_path = "/out.pdf";
  // The values sit at the edges: the largest page that is accepted, 2^32 - 1, a negative
  // coordinate, a very small height, and one region with a reason beside one without.
  full.regions = std::vector<ProposalRegion>{{0, 12, 1.5, 3, 1e-7, "name"}, {4294967295u, -1, 0, 0.1, 2, std::nullopt}};
  full.kinds = std::vector<std::string>{"email", ""};
  full.status = "accepted";
  full.resolved_at = "2026-01-02T00:00:00Z";
  full.output = "/out.pdf";
  full.verdict = "passed";
  full.note = "line\nbreak";
  full.extra = {{"alpha", Json::parse(R"({"b":[1,-2,0.5],"a":null})")}, {"zeta", Json("z")}, {"n", Json(false)}};
  Proposal bare = full;
  bare.regions.reset();
  bare.kinds.reset();
  bare.resolved_at.reset();
  bare.output.reset();
  bare.verdict.reset();
  bare.note.reset();
  bare.extra.clear();
  // An empty list is different from no list. It has to come back as present and empty, or the
  // comparison below fails.
  bare.regions = std::vector<ProposalRegion>{};
  // Two records in two forms, compact and indented, make four round trips.
  for (const Proposal& p : {full, bare}) {
    for (const std::string& text : {serialize_proposal(p), proposal_pretty_text(p)}) {
      const auto read = parse_proposal(text);
      ASSERT_TRUE(read) << text;
      EXPECT_EQ(*read, p) << text;
    }
  }
}

TEST(ProposalReading, LogLineCarriesOnlyTheDecisionFieldsPresent) {
  // The record has regions and an extra key, and neither may appear in the log line.
  auto p = parse_proposal(proposal_text(kId, "t", "rejected", R"(,"regions":[],"extra":1)"));
  ASSERT_TRUE(p);
  EXPECT_EQ(resolution_log_line(*p, "2026-01-10T00:00:00Z"),
            R"({"at":"2026-01-10T00:00:00Z","proposal_id":"0123456789abcdef01234567",)"
            R"("client":{"name":"cli","version":"1.2"},"tool":"finder","status":"rejected"})");
  // Setting one optional decision field adds just that field, at the end of the line. The time is
  // copied as given, so even "x" passes through.
  p->verdict = "passed";
  EXPECT_EQ(resolution_log_line(*p, "x"),
            R"({"at":"x","proposal_id":"0123456789abcdef01234567","client":{"name":"cli","version":"1.2"},)"
            R"("tool":"finder","status":"rejected","verdict":"passed"})");
}

TEST(AgeInSeconds, CutsFractionsTowardZeroAndHonoursOffsets) {
  const auto now = instant("2026-01-10T12:00:00Z");
  // A positive age lies in the past. The offset is applied first: 14:00 at +02:00 is 12:00 UTC,
  // age 0, and 12:00 at -01:00 is 13:00 UTC, age -3600. Fractions are then cut toward zero on both
  // sides: 60.9 s becomes 60, and 1.12 s in the future becomes -1, not -2. The leap day in 2024 is
  // 681 days back, while the same day in 2025 does not exist and has no age.
  struct Case {
    const char* text;
    std::optional<int64_t> age;
  } cases[] = {
      {"2026-01-10T12:00:00.9Z", 0},
      {"2026-01-10T11:58:59.1Z", 60},
      {"2026-01-10T11:59:00Z", 60},
      {"2026-01-10T14:00:00+02:00", 0},
      {"2026-01-10T13:59:00+02:00", 60},
      {"2026-01-10T12:00:00-01:00", -3600},
      {"2026-01-10t11:59:59z", 1},
      {"2026-01-10T12:00:01.123456789123Z", -1},
      {"9999-12-31T23:59:59Z", -251'634'254'399},
      {"2024-02-29T12:00:00Z", 681 * 86'400},
      {"2025-02-29T12:00:00Z", std::nullopt},
      {"2026-01-10T12:00:00", std::nullopt},
      {"2026-01-10 12:00:00Z", std::nullopt},
      {"2026-01-10T12:00:00.Z", std::nullopt},
      {"2026-01-10T24:00:00Z", std::nullopt},
      {"2026-01-10T12:00:00+0200", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(age_in_seconds(c.text, now), c.age) << c.text;
}

using ProposalFiles = ChannelTest;

TEST_F(ProposalFiles, TemporaryNamesCountPerProcessAndPlantedNamesAreNeverWrittenThrough) {
  const std::string target = state_ + "/desktop.json";
  ASSERT_TRUE(create_private_dir(state_).ok());
  // A link planted at the first temporary name: the name is refused, the
  // link's target untouched, and no temporary file stays behind.
  const std::string victim = root_.file("victim");
  put(victim, "keep");
  ASSERT_EQ(symlink(victim.c_str(), (state_ + "/.desktop.json.tmp-77-0").c_str()), 0);
  auto planted = write_json_atomically(env_, target, "{}");
  ASSERT_FALSE(planted.ok());
  EXPECT_EQ(planted.error(), "open " + state_ + "/.desktop.json.tmp-77-0: File exists");
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_FALSE(exists(target));
  // The next name, for any file, ends in -1.
  ASSERT_TRUE(write_json_atomically(env_, target, "{}").ok());
  // The writer adds the final newline; the caller passes the text without one.
  EXPECT_EQ(slurp(target), "{}\n");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(state_), 0700u);
  // The refused name used up a number too, so two attempts leave the counter at 2.
  EXPECT_EQ(counter_.load(), 2u);

  // A proposal rewrite meets a link at its next temporary name: the old
  // proposal stays as it was.
  put_proposal(kId, proposal_text(kId, "t"));
  // The counter is shared between files, so this proposal's first rewrite already uses number 2,
  // following the two attempts on desktop.json.
  ASSERT_EQ(symlink(victim.c_str(), (proposals_dir() + "/." + kId + ".json.tmp-77-2").c_str()), 0);
  auto p = read_proposal(proposal_path(kId));
  ASSERT_TRUE(p);
  p->status = "accepted";
  auto rewrite = write_proposal_file(env_, proposal_path(kId), *p);
  ASSERT_FALSE(rewrite.ok());
  EXPECT_EQ(rewrite.error(), "open " + proposals_dir() + "/." + kId + ".json.tmp-77-2: File exists");
  EXPECT_EQ(slurp(proposal_path(kId)), proposal_text(kId, "t"));
  EXPECT_EQ(slurp(victim), "keep");

  if (geteuid() != 0) {
    // A folder that cannot be written (root writes anyway).
    ASSERT_EQ(chmod(proposals_dir().c_str(), 0500), 0);
    auto denied = write_proposal_file(env_, proposal_path(kId), *p);
    // The permissions are restored before the first assertion that could end the test, so a
    // failure does not leave the folder unwritable.
    ASSERT_EQ(chmod(proposals_dir().c_str(), 0700), 0);
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error().rfind("open " + proposals_dir() + "/." + kId + ".json.tmp-77-3: ", 0), 0u);
    EXPECT_EQ(slurp(proposal_path(kId)), proposal_text(kId, "t"));
  }

  EXPECT_EQ(write_json_atomically(env_, "desktop.json", "{}").error(), "desktop.json has no parent");
  // The victim is a regular file, so it cannot serve as a folder. The write fails while preparing
  // the parent, before a temporary file is opened.
  auto no_folder = write_json_atomically(env_, victim + "/x.json", "{}");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().rfind("create " + victim + ": ", 0), 0u);
}

TEST_F(ProposalFiles, PlantedFifosLinksAndOversizedFilesAreSkippedAtOnce) {
  make_proposals_dir();
  const std::string fifo = proposal_path(kId);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(read_proposal(fifo));  // would block for ever if opened for reading plainly

  // The target is a valid proposal, and reading it directly succeeds below, so the refusal through
  // the link can only come from the link itself.
  const std::string real = root_.file("real.json");
  put(real, proposal_text(kId2, "t"));
  ASSERT_EQ(symlink(real.c_str(), proposal_path(kId2).c_str()), 0);
  EXPECT_FALSE(read_proposal(proposal_path(kId2)));
  EXPECT_TRUE(read_proposal(real));

  // Exactly the limit is read; one byte more is not.
  std::string text = proposal_text(kId, "t");
  // Trailing spaces are allowed after the object, so the padding changes the size and nothing
  // else. This needs a proposal text shorter than the limit, since resize would otherwise cut it.
  text.resize(size_t(kChannelFileLimit), ' ');
  put(real, text);
  EXPECT_TRUE(read_proposal(real));
  put(real, text + " ");
  EXPECT_FALSE(read_proposal(real));
}

TEST_F(ProposalFiles, TheLogOnlyGrowsNeverThroughALinkAndNeverGluesOntoACutLine) {
  auto p = parse_proposal(proposal_text(kId, "t", "accepted", R"(,"note":"ok")"));
  ASSERT_TRUE(p);
  const std::string log = proposals_dir() + "/log.jsonl";
  // No folder has been made at this point: the append creates the state and proposals folders as
  // well as the log, each with private permissions.
  append_resolution_log(env_, *p);
  const std::string line = resolution_log_line(*p, "2026-01-10T00:00:00Z") + "\n";
  EXPECT_EQ(slurp(log), line);
  EXPECT_EQ(mode_of(log), 0600u);
  EXPECT_EQ(mode_of(state_), 0700u);
  EXPECT_EQ(mode_of(proposals_dir()), 0700u);

  // A line cut short by a crash stays, and the next entry starts afresh.
  put(log, line + R"({"at":"2026-01-)");
  append_resolution_log(env_, *p);
  // The cut piece has no newline at its end, so one is added before the new entry. The broken line
  // remains, but the entry after it can be read by itself.
  EXPECT_EQ(slurp(log), line + R"({"at":"2026-01-)" + "\n" + line);

  // A link in place of the log: nothing is written anywhere.
  const std::string victim = root_.file("victim");
  put(victim, "keep");
  ASSERT_EQ(unlink(log.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), log.c_str()), 0);
  // The call gives the test no result to check, so the untouched victim is the evidence that
  // nothing was written.
  append_resolution_log(env_, *p);
  EXPECT_EQ(slurp(victim), "keep");

  // Without a state directory nothing happens.
  env_.state_dir = [] { return std::optional<std::string>(); };
  append_resolution_log(env_, *p);
}

}  // namespace
}  // namespace veskar::testing
