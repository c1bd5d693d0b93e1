// When the window may be driven: only on the driver's request, which needs
// both the switch and the driver's inspector address.
#include "veskar/shell/automation.hpp"

#include <gtest/gtest.h>

namespace veskar {
namespace {

TEST(Automation, IsRequestedOnlyWithTheSwitchAndTheDriversAddress) {
  struct Case {
    std::vector<std::string> argv;
    const char* server;
    bool requested;
  };
  const Case cases[] = {
      {{"veskar", "--automation"}, "127.0.0.1:4000", true},
      {{"veskar", "/tmp/a.pdf", "--automation"}, "127.0.0.1:4000", true},
      {{"veskar", "--automation"}, nullptr, false},
      {{"veskar", "--automation"}, "", false},
      {{"veskar"}, "127.0.0.1:4000", false},
      {{"veskar", "--automation=1"}, "127.0.0.1:4000", false},
      {{"veskar", "-automation"}, "127.0.0.1:4000", false},
      // The program's own name is never a switch.
      {{"--automation"}, "127.0.0.1:4000", false},
      {{}, "127.0.0.1:4000", false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.argv) shown += a + " ";
    EXPECT_EQ(automation_requested(c.argv, c.server), c.requested) << shown << (c.server ? c.server : "(unset)");
  }
}

}  // namespace
}  // namespace veskar
