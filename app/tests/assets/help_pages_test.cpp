// The help pages as the page asks for them: written from the compiled-in
// table into a private folder and handed to the default handler as a file
// URI; nothing else can be asked for. The program's own table (the built
// interface) is read, so a build that leaves the pages out fails here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "../support/test_web_assets.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/shell/help_pages.hpp"
#include "veskar/shell/open_requests.hpp"
#include "veskar/shell/user_store.hpp"

namespace veskar {
namespace {

struct HelpRig {
  Result<WorkDir> made = make_work_dir("help-pages-");
  const std::string& root() const { return made->path(); }
  std::vector<std::string> shown;
  CommandRouter router;

  explicit HelpRig(const AssetTable& assets) {
    EXPECT_TRUE(made) << made.error();
    HelpPages pages;
    pages.assets = &assets;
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

// Every local link of |html| (href="name"), in order.
std::vector<std::string> local_links(const std::string& html) {
  std::vector<std::string> out;
  static const std::regex link(R"re(href="([^":/#]+))re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), link); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  return out;
}

TEST(HelpPages, TheBuiltPagesAreWrittenTogetherPrivatelyAndShownByFileUri) {
  HelpRig rig(embedded_web_assets());
  for (const char* page : {"help", "security"}) {
    SCOPED_TRACE(page);
    ASSERT_EQ(rig.open(std::string(R"({"page": ")") + page + "\"}"), "null");
    const std::string written = rig.root() + "/help/" + page + ".html";
    ASSERT_FALSE(rig.shown.empty());
    EXPECT_EQ(rig.shown.back(), "file://" + written);
    struct stat st {};
    ASSERT_EQ(stat((rig.root() + "/help").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Both pages are there whichever was asked, each as the build holds it,
    // and every link between them reaches a page written beside it.
    for (const char* other : {"help", "security"}) {
      const std::string path = rig.root() + "/help/" + other + ".html";
      ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      const std::string text = read_text(path);
      EXPECT_EQ(text, *embedded_web_assets().read(std::string("/help/") + other + ".html"));
      const std::vector<std::string> links = local_links(text);
      EXPECT_FALSE(links.empty()) << other << " links to no other page";
      for (const std::string& link : links) EXPECT_EQ(stat((rig.root() + "/help/" + link).c_str(), &st), 0) << link;
    }
  }
  EXPECT_EQ(rig.shown.size(), 2u);
}

TEST(HelpPages, TheSecurityPageNamesEveryPlaceTheProgramKeepsSomething) {
  const std::optional<std::string> page = embedded_web_assets().read("/help/security.html");
  ASSERT_TRUE(page);
  // Each file or item the program keeps between runs, by the name it is kept under.
  UserStore store;
  store.home = [] { return std::optional<std::string>("~"); };
  for (const std::string& kept :
       {std::string(".config/app.veskar/") + std::string(kRecentFilesName), store.veskar_dir(),
        std::string(seal_v2::kKeychainService), std::string(seal_v2::kPadesKeychainService)}) {
    EXPECT_NE(page->find(kept), std::string::npos) << kept;
  }
}

TEST(HelpPages, NamesOutsideTheListAndMissingPagesShowNothing) {
  HelpRig rig(testing::test_web_assets());  // holds the help page alone
  EXPECT_EQ(rig.open(R"({"page": "../../etc/passwd"})"), "unknown help page ../../etc/passwd");
  EXPECT_EQ(rig.open(R"({"page": "security"})"), "this build has no security page");
  // The help page alone would link to nothing: neither is written.
  EXPECT_EQ(rig.open(R"({"page": "help"})"), "this build has no security page");
  struct stat st {};
  EXPECT_NE(stat((rig.root() + "/help/help.html").c_str(), &st), 0);
  EXPECT_NE(rig.open(R"({})").find("missing required key page"), std::string::npos);
  EXPECT_TRUE(rig.shown.empty());
}

}  // namespace
}  // namespace veskar
