// Prints what the page can call in the real program, as one JSON object:
// {"commands": [...], "plugins": [...], "content_security_policy": "...",
//  "records": {command: {argument: [keys]}}}.
// "commands" are the router's, registered exactly as the program registers
// them; "records" the keys a command reads inside a nested record argument;
// "plugins" the shell's own "plugin:" operations that the window's
// permission set grants and this shell builds. The interface's browser tests
// check their stand-in bridge against these lists and serve the built
// interface under this policy. Nothing is started: no window, no thread.
#include <cstdio>
#include <memory>
#include <string>

#include "veskar/config/app_context.hpp"
#include "veskar/config/shell_permissions.hpp"
#include "veskar/shell/app_commands.hpp"
#include "veskar/shell/program_commands.hpp"
#include "veskar/shell/shell_services.hpp"
#include "veskar/sign/signing_commands.hpp"

int main() {
  using namespace veskar;
  ApprovedReadPaths read_paths;
  ApprovedWritePaths write_paths;
  OpenRequests open_requests(read_paths, [](const std::string&) -> Status { return {}; });
  AppMenu menu(nullptr, open_requests, [](const std::string&) -> Status { return {}; });
  CommandRouter router;
  ProgramCommandStatePtr state =
      add_program_commands(router, ProgramCommandHost{nullptr, menu, open_requests, read_paths, write_paths,
                                                      std::make_shared<Presence>(std::string(kProgramVersion)),
                                                      std::string(kProgramVersion)});

  OrderedJson out = OrderedJson::object();
  out["commands"] = OrderedJson::array();
  for (const std::string& name : router.names()) out["commands"].push_back(name);
  out["plugins"] = OrderedJson::array();
  for (const ShellPermission& granted : shell_permission_set()) {
    std::string_view op = granted.operation.substr(std::string_view("plugin:").size());
    for (std::string_view built : built_shell_operations())
      if (built == op && granted.window == "main") out["plugins"].push_back(std::string(granted.operation));
  }
  out["content_security_policy"] = std::string(kReleaseContentSecurityPolicy);
  OrderedJson import_keys = OrderedJson::array();
  for (std::string_view key : kImportInputFields) import_keys.push_back(std::string(key));
  out["records"] = OrderedJson::object();
  out["records"]["import_signing_certificate"]["input"] = std::move(import_keys);
  std::string text = out.dump(2) + "\n";
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
