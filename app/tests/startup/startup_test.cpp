#include "veskar/shell/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run_tool.hpp"

namespace veskar {
namespace {

Result<AppContext> failing_builder() { return fail("the asset table is damaged"); }

TEST(StartupDeathTest, AFailingContextBuilderExits101WithOneLineBeforeAnyWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char program[] = "veskar";
  char* argv[] = {program, nullptr};
  EXPECT_EXIT(std::exit(run_veskar(1, argv, &failing_builder)), ::testing::ExitedWithCode(101),
              ::testing::StrEq("veskar: building the application context failed during creation: "
                               "the asset table is damaged\n"));
}

TEST(Startup, WithoutADisplayTheProgramSaysSoAndExits1) {
  // Arguments, including a file to open, do not change that.
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", VESKAR_PROGRAM},
           {"env", "DISPLAY=", "WAYLAND_DISPLAY=", VESKAR_PROGRAM, "/tmp/some.pdf"},
       }) {
    auto run = testing::run_tool(argv);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->exit_code, 1);
    EXPECT_EQ(run->err, "veskar: cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are unset)\n");
    EXPECT_EQ(run->out, "");
  }
}

}  // namespace
}  // namespace veskar
