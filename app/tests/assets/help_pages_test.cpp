// The help pages as the page asks for them: written from the compiled-in
// table into a private folder and handed to the default handler as a file
// URI; nothing else can be asked for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "../support/test_web_assets.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/shell/help_pages.hpp"

namespace veskar {
namespace {

struct HelpRig {
  Result<WorkDir> made = make_work_dir("help-pages-");
  const std::string& root() const { return made->path(); }
  std::vector<std::string> shown;
  CommandRouter router;

  HelpRig() {
    EXPECT_TRUE(made) << made.error();
    HelpPages pages;
    pages.assets = &testing::test_web_assets();
    pages.folder = [this]() -> Result<std::string> { return root() + "/help"; };
    pages.show = [this](const std::string& uri) -> Status {
      shown.push_back(uri);
      return {};
    };
    add_help_commands(router, std::move(pages));
  }

  std::string open(const std::string& args) {
    CommandArgs call;
    call.object = Json::parse(args);
    std::string out;
    EXPECT_TRUE(router.dispatch("open_help_page", call, [&](CommandAnswer answer) {
      if (auto* e = std::get_if<CommandError>(&answer))
        out = e->sentence;
      else
        out = std::get<OrderedJson>(answer).dump();
    }));
    return out;
  }
};

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(HelpPages, WritesTheCompiledInPagePrivatelyAndShowsItsFileUri) {
  HelpRig rig;
  ASSERT_EQ(rig.open(R"({"page": "help"})"), "null");
  std::string written = rig.root() + "/help/help.html";
  EXPECT_EQ(read_text(written), *testing::test_web_assets().read("/help/help.html"));
  struct stat st {};
  ASSERT_EQ(stat(written.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((rig.root() + "/help").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(rig.shown.size(), 1u);
  EXPECT_EQ(rig.shown[0], "file://" + written);
  // Asked again, the page is written anew over the last copy.
  ASSERT_EQ(rig.open(R"({"page": "help"})"), "null");
  EXPECT_EQ(rig.shown.size(), 2u);
}

TEST(HelpPages, NamesOutsideTheListAndMissingPagesShowNothing) {
  HelpRig rig;
  EXPECT_EQ(rig.open(R"({"page": "../../etc/passwd"})"), "unknown help page ../../etc/passwd");
  EXPECT_EQ(rig.open(R"({"page": "security"})"), "this build has no security page");
  EXPECT_NE(rig.open(R"({})").find("missing required key page"), std::string::npos);
  EXPECT_TRUE(rig.shown.empty());
}

}  // namespace
}  // namespace veskar
