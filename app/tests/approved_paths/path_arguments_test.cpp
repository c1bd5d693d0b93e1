// Every command that takes a path refuses one holding a NUL, or longer than
// the system takes, before any work, with the sentence naming its key, on
// the router the program builds:
// the path names a file inside a folder approved for reading and writing,
// and the folder stays empty.
#include <dirent.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "veskar/base/private_fs.hpp"
#include "veskar/config/app_context.hpp"
#include "veskar/shell/app_commands.hpp"
#include "veskar/shell/program_commands.hpp"

namespace veskar {
namespace {

std::vector<std::string> folder_entries(const std::string& dir) {
  std::vector<std::string> out;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.c_str()), closedir);
  if (!listing) return {"<unreadable>"};
  while (const dirent* entry = readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  return out;
}

TEST(PathArguments, EveryCommandRefusesANulBeforeAnyWorkNamingItsKey) {
  auto dir = make_work_dir("veskar-nulpath-");
  ASSERT_TRUE(dir.ok()) << dir.error();
  ApprovedReadPaths read_paths;
  ApprovedWritePaths write_paths;
  ASSERT_TRUE(write_paths.folders.with([&](PathSet& s) { s.insert(dir->path()); }));
  ASSERT_TRUE(read_paths.folders.with([&](PathSet& s) { s.insert(dir->path()); }));
  OpenRequests open_requests(read_paths, [](const std::string&) -> Status { return {}; });
  AppMenu menu(nullptr, open_requests, [](const std::string&) -> Status { return {}; });
  // Tasks run on the calling thread, so every answer is in when dispatch returns.
  CommandRouter router([](std::function<void()> job) { job(); });
  ProgramCommandStatePtr state =
      add_program_commands(router, ProgramCommandHost{nullptr, menu, open_requests, read_paths, write_paths,
                                                      std::make_shared<Presence>(std::string(kProgramVersion)),
                                                      std::string(kProgramVersion)});

  const std::string cut = dir->file("out.pdf") + std::string("\0.x", 3);
  const std::string pdf = "%PDF-1.7\n%%EOF\n";
  const Json region = {{"page", 0}, {"x", 10}, {"y", 10}, {"width", 20}, {"height", 20}, {"reason_code", "MANUAL"}};
  struct Row {
    const char* command;
    const char* key;
    Json object;                     // the other arguments the command reads first
    std::vector<std::string> bytes;  // byte arguments, each given the PDF
  };
  const std::vector<Row> rows = {
      {"redact_pdf", "outputPath", {{"regions", {region}}, {"drawBox", true}, {"preserveMetadata", false}}, {"input"}},
      {"finalize_candidate", "outputPath", {{"candidateId", "c1"}}, {}},
      {"sign_pdf", "outputPath", Json::object(), {"pdf"}},
      {"export_certificate", "outputPath", Json::object(), {"pdf"}},
      {"write_batch_manifest", "outputDir", {{"manifestJson", "{}"}, {"terms", {"x"}}, {"labels", Json::object()}}, {}},
      {"read_batch_manifest", "outputDir", Json::object(), {}},
      {"verify_batch_manifest", "path", Json::object(), {}},
      {"read_file_bytes", "path", Json::object(), {}},
      {"path_exists", "path", Json::object(), {}},
      {"write_file_bytes", "path", Json::object(), {"contents"}},
      {"list_pdfs_under", "dir", Json::object(), {}},
      {"open_output_folder", "dir", Json::object(), {}},
      {"probe_output_folder", "dir", Json::object(), {}},
      {"open_output_sidecar", "path", Json::object(), {}},
      {"check_pdf", "path", Json::object(), {}},
      {"save_check_report", "path", {{"kind", "report"}}, {}},
      {"pick_open_path", "defaultPath", {{"filters", Json::array()}}, {}},
      {"pick_save_path", "defaultPath", {{"filterName", "PDF"}, {"filterExtensions", {"pdf"}}}, {}},
      {"proposals_resolve", "output", {{"id", "p1"}, {"status", "accepted"}}, {}},
  };
  // A path one byte longer than the system takes, inside the same folder.
  const std::string base = dir->file("");
  const std::string overlong = base + std::string(kArgPathBytes + 1 - base.size(), 'p');
  const struct {
    std::string path;
    std::string reason;
  } faults[] = {
      {cut, "the path holds a NUL byte, which no file name can hold; nothing was read or written"},
      {overlong,
       "the text is 4096 bytes long, more than the 4095 bytes a path may hold on this system; nothing was read or "
       "written"},
  };
  for (const auto& fault : faults) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.command);
      CommandArgs args;
      args.object = row.object;
      args.object[row.key] = fault.path;
      for (const std::string& key : row.bytes) args.bytes[key] = pdf;
      CommandAnswer answer = CommandError{"not answered"};
      ASSERT_TRUE(router.dispatch(row.command, std::move(args), [&](CommandAnswer a) { answer = std::move(a); }));
      ASSERT_TRUE(std::holds_alternative<CommandError>(answer));
      EXPECT_EQ(std::get<CommandError>(answer).sentence,
                "invalid args `" + std::string(row.key) + "` for command `" + row.command + "`: " + fault.reason);
    }
  }
  EXPECT_EQ(folder_entries(dir->path()), std::vector<std::string>{});
}

// Every command of the program refuses a string longer than its limit
// wherever it lies in the arguments, before its body reads any of them:
// the sentence names where it lies and the limit. Keys that carry whole
// files take more, as their commands say.
TEST(TextArguments, EveryCommandRefusesAnOverlongStringBeforeAnyWorkNamingWhereItLies) {
  ApprovedReadPaths read_paths;
  ApprovedWritePaths write_paths;
  OpenRequests open_requests(read_paths, [](const std::string&) -> Status { return {}; });
  AppMenu menu(nullptr, open_requests, [](const std::string&) -> Status { return {}; });
  CommandRouter router([](std::function<void()> job) { job(); });
  ProgramCommandStatePtr state =
      add_program_commands(router, ProgramCommandHost{nullptr, menu, open_requests, read_paths, write_paths,
                                                      std::make_shared<Presence>(std::string(kProgramVersion)),
                                                      std::string(kProgramVersion)});
  const std::vector<std::string> names = router.names();
  ASSERT_GT(names.size(), 20u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    CommandArgs args;
    // Shorter strings first, so that the one named is the first too long.
    args.object = {{"first", "fits"}, {"nested", {{"list", {"fits", std::string(kArgTextBytes + 1, 'x')}}}}};
    CommandAnswer answer = CommandError{"not answered"};
    ASSERT_TRUE(router.dispatch(name, std::move(args), [&](CommandAnswer a) { answer = std::move(a); }));
    ASSERT_TRUE(std::holds_alternative<CommandError>(answer));
    EXPECT_EQ(std::get<CommandError>(answer).sentence,
              "invalid args `nested.list[1]` for command `" + name +
                  "`: the text is 65537 bytes long, more than the 65536 bytes this argument may hold; nothing was "
                  "done");
  }
}

TEST(TextArguments, AKeyGivenItsOwnLimitIsHeldToItAlone) {
  const ArgTextLimit limits[] = {{"contents", 100}, {"reason_code", 4}};
  CommandArgs args;
  args.object = {{"contents", std::string(100, 'c')},
                 {"regions", {{{"reason_code", "four"}}, {{"reason_code", "five!"}}}},
                 {"other", std::string(kArgTextBytes, 'o')}};
  EXPECT_EQ(oversized_text_argument("cmd", args, limits),
            "invalid args `regions[1].reason_code` for command `cmd`: the text is 5 bytes long, more than the 4 bytes "
            "this argument may hold; nothing was done");
  args.object["regions"][1]["reason_code"] = "four";
  EXPECT_EQ(oversized_text_argument("cmd", args, limits), std::nullopt);
  args.object["contents"] = std::string(101, 'c');
  EXPECT_EQ(oversized_text_argument("cmd", args, limits),
            "invalid args `contents` for command `cmd`: the text is 101 bytes long, more than the 100 bytes this "
            "argument may hold; nothing was done");
  // Byte buffers are no text, whatever their size, whether sent as a buffer
  // or as a list of numbers; a string after such a list is still found.
  CommandArgs bytes;
  bytes.bytes["contents"] = std::string(kArgTextBytes * 2, 'b');
  bytes.object = {{"pdf", std::vector<int>(kArgTextBytes * 2, 37)}};
  EXPECT_EQ(oversized_text_argument("cmd", bytes, {}), std::nullopt);
  bytes.object["pdf"].push_back(std::string(kArgTextBytes + 1, 'x'));
  EXPECT_EQ(oversized_text_argument("cmd", bytes, {}),
            "invalid args `pdf[131072]` for command `cmd`: the text is 65537 bytes long, more than the 65536 bytes "
            "this argument may hold; nothing was done");
}

}  // namespace
}  // namespace veskar
