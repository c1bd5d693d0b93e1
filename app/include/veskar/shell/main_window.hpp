// The program's one window: a GTK window holding a WebKit view that shows
// only the compiled-in pages, served on app://localhost/ under the content
// security policy. The command bridge will trust every page this view shows,
// so the view refuses to navigate anywhere else and opens no other window.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/config/app_context.hpp"
#include "veskar/shell/command_bridge.hpp"

namespace veskar {

// kPageOrigin: the origin of every page the window shows.
inline constexpr std::string_view kPageOrigin = "app://localhost";

// own_page_path returns the asset path of |uri| ("/index.html" for
// "app://localhost/index.html?x#y") when |uri| is one of the window's own
// pages, or nothing for any other scheme, host or form.
std::optional<std::string_view> own_page_path(std::string_view uri);

// FileDropHandler receives the local paths of files dropped on the window,
// in the order the drop lists them.
using FileDropHandler = std::function<void(const std::vector<std::string>& paths)>;

// dropped_file_paths: the local paths a text/uri-list names, in order; a
// URL of another scheme or host, and a comment line, name none.
std::vector<std::string> dropped_file_paths(const char* uri_list);

// install_main_window makes |app| open the window described by |context| when
// it is activated (and only present it on later activations); its pages
// reach |bridge|. Files dropped on the view go to |on_file_drop| (when given),
// never to the page. |context|, |bridge| and |on_file_drop| must outlive |app|.
void install_main_window(GtkApplication* app, const AppContext& context, const CommandBridge& bridge,
                         const FileDropHandler* on_file_drop = nullptr);

}  // namespace veskar
