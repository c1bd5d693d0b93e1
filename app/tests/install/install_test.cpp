// cmake --install puts the program, its desktop entry and its icons in place.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "run_tool.hpp"
#include "veskar/base/private_fs.hpp"

namespace veskar {
namespace {

namespace fs = std::filesystem;

// Installs the build tree once for the whole suite, into a temporary prefix, and checks the files
// that land there. The suite setup makes the folder and runs the cmake tool on it; the tests then
// share the prefix through a static pointer and only read from it, so they can run in any order.
class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = make_work_dir("veskar-install-");
    ASSERT_TRUE(made.ok()) << made.error();
    // Held by pointer so that the folder object lives exactly as long as the suite, not until
    // static destruction at exit.
    prefix_ = new WorkDir(std::move(*made));
    auto run = testing::run_tool({VESKAR_CMAKE, "--install", VESKAR_BUILD_DIR, "--prefix", prefix_->path()});
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_EQ(run->exit_code, 0) << testing::describe_run("cmake --install", *run);
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  static WorkDir* prefix_;
};
WorkDir* Install::prefix_ = nullptr;

TEST_F(Install, TheProgramIsInstalled) {
  fs::path program = prefix_->file("bin/veskar");
  EXPECT_TRUE(fs::is_regular_file(program));
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
  // Where the program looks for its web extension: beside it, in ../lib.
  EXPECT_TRUE(fs::is_regular_file(prefix_->file("lib/veskar/web-extensions/veskar-web-bridge.so")));
}

TEST_F(Install, DesktopFileValidateAcceptsTheEntry) {
  std::string entry = prefix_->file("share/applications/app.veskar.desktop");
  ASSERT_TRUE(fs::is_regular_file(entry));
  auto run = testing::run_tool({"desktop-file-validate", entry});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
  // The validator can print warnings or hints and still exit with 0, so both streams must be empty
  // too.
  EXPECT_EQ(run->out + run->err, "");
}

TEST_F(Install, TheIconsArePngsOfTheirStatedSizes) {
  for (int size : {32, 128, 256}) {
    std::string dir = std::to_string(size) + "x" + std::to_string(size);
    std::string icon = prefix_->file("share/icons/hicolor/" + dir + "/apps/app.veskar.png");
    GError* error = nullptr;
    // The format is found from the file's contents and belongs to gdk-pixbuf, so it is not freed;
    // its name below is a fresh copy and is.
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(icon.c_str(), nullptr, nullptr);
    ASSERT_NE(format, nullptr) << icon;
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "png") << icon;
    g_free(name);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(icon.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << icon << ": " << (error ? error->message : "");
    // Size 128 must decode to 128 by 128 pixels: a valid PNG put in the wrong size folder fails
    // here.
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), size) << icon;
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), size) << icon;
    g_object_unref(pixbuf);
  }
}

}  // namespace
}  // namespace veskar
