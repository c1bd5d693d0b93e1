// ShellServices without a window: calls made as the page makes them, their
// answers awaited on the main loop (work that runs elsewhere answers there).
#pragma once

#include <glib.h>

#include <optional>
#include <string>

#include "veskar/config/app_context.hpp"
#include "veskar/shell/shell_services.hpp"

namespace veskar::testing {

// An unhandled call leaves answer empty, and then ok() is false while error() is "". An empty
// error() is therefore no proof of success; check ok() as well.
struct Answer {
  bool handled = false;
  std::optional<CommandAnswer> answer;

  bool ok() const { return answer && !std::holds_alternative<CommandError>(*answer); }
  std::string error() const {
    return answer && std::holds_alternative<CommandError>(*answer) ? std::get<CommandError>(*answer).sentence : "";
  }
  // Call this only after ok(): an error or a raw bytes answer makes std::get throw, and an absent
  // answer must not be dereferenced.
  const OrderedJson& json() const { return std::get<OrderedJson>(*answer); }
};

inline CommandArgs args_of(const char* json) {
  CommandArgs args;
  args.object = Json::parse(json);
  return args;
}

struct Services {
  explicit Services(ShellServiceSettings settings = {})
      : events(nullptr, [](int) {}), services(nullptr, events, fill(std::move(settings))) {}

  static ShellServiceSettings fill(ShellServiceSettings settings) {
    // Built on first use and shared by every Services. Being static, it outlives them, so the
    // pointer stored in the settings stays valid.
    static const AppContext context = [] {
      Result<AppContext> built = build_app_context();
      return *built;
    }();
    if (settings.context == nullptr) settings.context = &context;
    if (settings.web_domain.empty()) settings.web_domain = "veskar.test";
    return settings;
  }

  Answer call(const std::string& name, CommandArgs args = {}) {
    // The callback holds its own share of the result, so it remains valid for as long as the
    // callback exists.
    auto out = std::make_shared<Answer>();
    out->handled = services.handle(name, args, [out](CommandAnswer a) { out->answer = std::move(a); });
    // The answer may already be there when handle returns, and then the loop does not run.
    // Otherwise each pass blocks for the next main loop event, so a handled command must answer
    // for this to return.
    if (out->handled)
      while (!out->answer) g_main_context_iteration(nullptr, TRUE);
    return *out;
  }

  // Declared before services, which is constructed with it, so it is built first and destroyed
  // last.
  RunEvents events;
  ShellServices services;
};

}  // namespace veskar::testing
