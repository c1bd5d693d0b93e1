// Carries the page's calls to the command router over WebKit: the page calls
// window.veskar.invoke(cmd, args), which resolves with the answer (JSON as a
// value, raw bytes as an ArrayBuffer) or rejects with the error sentence. A
// byte argument may be a Uint8Array or an array of numbers. The page hears
// events with window.veskar.listen(event, handler).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veskar/router/command_router.hpp"

namespace veskar {

// PluginHandler answers the shell's own "plugin:" calls; true when it took
// the call (and will answer it), false to pass it on to the router.
using PluginHandler = std::function<bool(const std::string& name, const CommandArgs& args, CommandResponder respond)>;

// ByteChannel: byte buffers in flight between the page and the program as
// memory files (see attach_byte_channel).
struct ByteChannel;
std::shared_ptr<ByteChannel> new_byte_channel();

struct CommandBridge {
  const CommandRouter* router = nullptr;
  PluginHandler plugins;
  std::shared_ptr<ByteChannel> channel = new_byte_channel();
};

// install_command_bridge makes every page of |manager|'s views reach
// |bridge|, which must outlive them. Calls arrive on the main thread; task
// answers are posted back to it.
void install_command_bridge(WebKitUserContentManager* manager, const CommandBridge& bridge);

// attach_byte_channel lets large byte arguments and answers of |view|'s
// page cross as sealed memory files, without text in between, when the web
// process has loaded the program's web extension (web_extensions_dir);
// otherwise they cross as base64 text. One view per bridge.
void attach_byte_channel(WebKitWebView* view, const CommandBridge& bridge);

// web_extensions_dir: the folder of the program's web extension, beside the
// running program ("../lib/veskar/web-extensions"), when it exists.
std::optional<std::string> web_extensions_dir();

// emit_event delivers |event| with |payload| to the listeners the page of
// |view| registered with window.veskar.listen. A failure to deliver is
// written as one line to standard error.
void emit_event(WebKitWebView* view, std::string_view event, const OrderedJson& payload);

}  // namespace veskar
