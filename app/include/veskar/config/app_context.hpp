// The configuration compiled into the executable: who the program is, its one
// window, the content security policy of every page and the web assets. It is
// built once at start-up on a thread of its own and never changed afterwards.
#pragma once

#include <string_view>

#include "veskar/assets/asset_table.hpp"
#include "veskar/base/result.hpp"

namespace veskar {

// kProgramVersion: the version the interface shows and the updater compares
// releases against.
inline constexpr std::string_view kProgramVersion = "5.0.1";

struct PackageInfo {
  std::string_view product_name;  // also the window's title and the start page's
  std::string_view version;
  std::string_view identifier;  // the GtkApplication id and the desktop entry's name
  std::string_view description;
};

struct WindowConfig {
  std::string_view label;       // how the core addresses the window
  std::string_view start_page;  // a path of the asset table, without its leading "/"
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
};

struct AppContext {
  PackageInfo package;
  WindowConfig window;
  // content_security_policy is sent as a response header with every file the
  // window is served.
  std::string_view content_security_policy;
  const AssetTable* assets;
};

// kReleaseContentSecurityPolicy: connect-src is 'self' alone, because the
// command bridge is a script-message handler, not a network request, so no
// bridge origin needs to be reachable.
inline constexpr std::string_view kReleaseContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; worker-src 'self' blob:; connect-src 'self'; "
    "object-src 'none'; base-uri 'self'; frame-ancestors 'none'";

// kConfigThreadStackSize: the stack of the thread that builds the context.
inline constexpr std::size_t kConfigThreadStackSize = 8 * 1024 * 1024;

// build_app_context_from returns the program's context serving |assets|, or
// the reason it cannot be used (the table has no start page).
Result<AppContext> build_app_context_from(const AssetTable& assets);

// build_app_context returns the program's context over the compiled-in
// interface. It fails only on a broken build.
Result<AppContext> build_app_context();

using AppContextBuilder = Result<AppContext> (*)();

// build_app_context_on_own_thread runs |builder| on a fresh thread with an
// 8 MiB stack, waits for it and returns its result; an exception leaving the
// builder is returned as its failure. When the thread cannot be started the
// process aborts with "unable to create thread with 8MiB stack".
Result<AppContext> build_app_context_on_own_thread(AppContextBuilder builder);

}  // namespace veskar
