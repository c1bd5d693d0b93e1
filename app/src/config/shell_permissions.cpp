/*
 * Holds the fixed list of operations the "main" window may call, and the checks for URLs such
 * operations are given. check_shell_call only looks up the window and operation; an entry's scope
 * is data, so applying it takes a separate call to check_web_domain_url or check_opener_url. The
 * first of these leaves parsing to libcurl and judges the parts, the second compares prefixes. A
 * failed Status carries the refused operation or URL in its text.
 */
#include "veskar/config/shell_permissions.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>

namespace veskar {

const std::string_view kWebDomain = VESKAR_WEB_DOMAIN;
const std::string_view kReleaseHost = VESKAR_RELEASE_HOST;
const std::string_view kUpdatePublicKey = VESKAR_UPDATE_PUBLIC_KEY;

namespace {

using S = PermissionScope;

// |op| must be a string literal, since it is joined to "plugin:" at compile time: "app|version"
// becomes "plugin:app|version". The window is fixed to "main", so the same operation asked for by
// a window with another label is not found.
#define P(group, op, scope) \
  ShellPermission { group, "plugin:" op, "main", scope }

// An operation without a row here is refused by check_shell_call. The array has static storage,
// which is what lets the functions below hand out pointers and spans into it.
constexpr std::array kSet = {
    // application (8)
    P("application", "app|version", S::None),
    P("application", "app|name", S::None),
    P("application", "app|identifier", S::None),
    P("application", "app|bundle_type", S::None),
    P("application", "app|shell_version", S::None),
    P("application", "app|register_listener", S::None),
    P("application", "app|remove_listener", S::None),
    P("application", "app|supports_multiple_windows", S::None),
    // dialogs (3)
    P("dialogs", "dialog|message", S::None),
    P("dialogs", "dialog|open", S::None),
    P("dialogs", "dialog|save", S::None),
    // events (4)
    P("events", "event|emit", S::None),
    P("events", "event|emit_to", S::None),
    P("events", "event|listen", S::None),
    P("events", "event|unlisten", S::None),
    // HTTP client (5), each within the web domain
    P("HTTP client", "http|fetch", S::WebDomainHttps),
    P("HTTP client", "http|fetch_send", S::WebDomainHttps),
    P("HTTP client", "http|fetch_read_body", S::WebDomainHttps),
    P("HTTP client", "http|fetch_cancel", S::WebDomainHttps),
    P("HTTP client", "http|fetch_cancel_body", S::WebDomainHttps),
    // images (5)
    P("images", "image|new", S::None),
    P("images", "image|from_bytes", S::None),
    P("images", "image|from_path", S::None),
    P("images", "image|rgba", S::None),
    P("images", "image|size", S::None),
    // menus (22)
    P("menus", "menu|new", S::None),
    P("menus", "menu|create_default", S::None),
    P("menus", "menu|append", S::None),
    P("menus", "menu|prepend", S::None),
    P("menus", "menu|insert", S::None),
    P("menus", "menu|remove", S::None),
    P("menus", "menu|remove_at", S::None),
    P("menus", "menu|items", S::None),
    P("menus", "menu|get", S::None),
    P("menus", "menu|popup", S::None),
    P("menus", "menu|set_as_app_menu", S::None),
    P("menus", "menu|set_as_window_menu", S::None),
    P("menus", "menu|set_as_help_menu", S::None),
    P("menus", "menu|set_as_window_list_menu", S::None),
    P("menus", "menu|text", S::None),
    P("menus", "menu|set_text", S::None),
    P("menus", "menu|is_enabled", S::None),
    P("menus", "menu|set_enabled", S::None),
    P("menus", "menu|is_checked", S::None),
    P("menus", "menu|set_checked", S::None),
    P("menus", "menu|set_icon", S::None),
    P("menus", "menu|set_accelerator", S::None),
    // opener (2), the URL scope covering the group
    P("opener", "opener|open_url", S::OpenerUrl),
    P("opener", "opener|reveal_item_in_dir", S::OpenerUrl),
    // paths (8)
    P("paths", "path|basename", S::None),
    P("paths", "path|dirname", S::None),
    P("paths", "path|extname", S::None),
    P("paths", "path|is_absolute", S::None),
    P("paths", "path|join", S::None),
    P("paths", "path|normalize", S::None),
    P("paths", "path|resolve", S::None),
    P("paths", "path|resolve_directory", S::None),
    // process (2)
    P("process", "process|exit", S::None),
    P("process", "process|restart", S::None),
    // resources (1)
    P("resources", "resources|close", S::None),
    // tray (12)
    P("tray", "tray|new", S::None),
    P("tray", "tray|get_by_id", S::None),
    P("tray", "tray|remove_by_id", S::None),
    P("tray", "tray|set_icon", S::None),
    P("tray", "tray|set_icon_as_template", S::None),
    P("tray", "tray|set_icon_with_as_template", S::None),
    P("tray", "tray|set_menu", S::None),
    P("tray", "tray|set_show_menu_on_left_click", S::None),
    P("tray", "tray|set_title", S::None),
    P("tray", "tray|set_tooltip", S::None),
    P("tray", "tray|set_visible", S::None),
    P("tray", "tray|set_temp_dir_path", S::None),
    // updater (4)
    P("updater", "updater|check", S::None),
    P("updater", "updater|download", S::None),
    P("updater", "updater|install", S::None),
    P("updater", "updater|download_and_install", S::None),
    // webviews (4)
    P("webviews", "webview|get_all_webviews", S::None),
    P("webviews", "webview|webview_position", S::None),
    P("webviews", "webview|webview_size", S::None),
    P("webviews", "webview|toggle_devtools", S::None),
    // windows (29)
    P("windows", "window|get_all_windows", S::None),
    P("windows", "window|title", S::None),
    P("windows", "window|theme", S::None),
    P("windows", "window|inner_position", S::None),
    P("windows", "window|outer_position", S::None),
    P("windows", "window|inner_size", S::None),
    P("windows", "window|outer_size", S::None),
    P("windows", "window|scale_factor", S::None),
    P("windows", "window|is_always_on_top", S::None),
    P("windows", "window|is_closable", S::None),
    P("windows", "window|is_decorated", S::None),
    P("windows", "window|is_enabled", S::None),
    P("windows", "window|is_focused", S::None),
    P("windows", "window|is_fullscreen", S::None),
    P("windows", "window|is_maximizable", S::None),
    P("windows", "window|is_maximized", S::None),
    P("windows", "window|is_minimizable", S::None),
    P("windows", "window|is_minimized", S::None),
    P("windows", "window|is_resizable", S::None),
    P("windows", "window|is_visible", S::None),
    P("windows", "window|available_monitors", S::None),
    P("windows", "window|current_monitor", S::None),
    P("windows", "window|primary_monitor", S::None),
    P("windows", "window|monitor_from_point", S::None),
    P("windows", "window|cursor_position", S::None),
    P("windows", "window|toggle_maximize", S::None),
    P("windows", "window|destroy", S::None),
    P("windows", "window|activity_name", S::None),
    P("windows", "window|scene_identifier", S::None),
};

#undef P

// The group counts above add up to this: 8 + 3 + 4 + 5 + 5 + 22 + 2 + 8 + 2 + 1 + 12 + 4 + 4 + 29
// = 109. A row added or lost stops the build until the number is changed too.
static_assert(kSet.size() == 109);

// A CURLU handle has to be released by libcurl, not by delete; with this deleter the early returns
// in check_web_domain_url release it as well.
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// With flags 0 libcurl answers an error code for a part the URL does not have, and does not fill
// in a default port. Any other failure also reads as "absent". curl_free accepts the null left by
// a failed call.
bool has_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  CURLUcode code = curl_url_get(url, part, &value, 0);
  curl_free(value);
  return code == CURLUE_OK;
}

// Copies the text before libcurl's buffer is freed. A missing part and a failed read both give an
// empty string, so a caller that must tell absence apart asks has_part first, as the port check
// does.
std::string part_text(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  std::string out;
  if (curl_url_get(url, part, &value, 0) == CURLUE_OK && value != nullptr) out = value;
  curl_free(value);
  return out;
}

bool same_host(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::span<const ShellPermission> shell_permission_set() { return kSet; }

// Both texts must match exactly, letter case and the "plugin:" prefix included. The pointer leads
// into the static list, so it stays valid and is not the caller's to free; null means no such
// entry.
const ShellPermission* find_shell_permission(std::string_view window, std::string_view operation) {
  for (const ShellPermission& p : kSet)
    if (p.window == window && p.operation == operation) return &p;
  return nullptr;
}

// Success says nothing about a URL the operation is given: the entry's scope is not looked at
// here.
Status check_shell_call(std::string_view window, std::string_view operation) {
  if (find_shell_permission(window, operation) == nullptr) return fail(std::string(operation) + " not allowed");
  return {};
}

// Accepts an https URL whose host is |domain| itself, without login parts and on port 443. Path
// and query play no part in the decision.
Status check_web_domain_url(std::string_view url, std::string_view domain) {
  auto refuse = [&] { return fail("url not allowed on the configured scope: " + std::string(url)); };
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  // libcurl takes a NUL-terminated string, which a string_view need not be. A NUL inside the text
  // would make libcurl parse only what stands before it, so such a URL is refused. A failed handle
  // allocation is refused as well.
  std::string text(url);
  if (!parsed || text.find('\0') != std::string::npos ||
      curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return refuse();
  if (part_text(parsed.get(), CURLUPART_SCHEME) != "https") return refuse();
  // Text before an "@" is a login and not the host, so a URL that shows the domain there leads
  // elsewhere; URLs with login parts are refused whatever their host.
  if (has_part(parsed.get(), CURLUPART_USER) || has_part(parsed.get(), CURLUPART_PASSWORD) ||
      has_part(parsed.get(), CURLUPART_OPTIONS))
    return refuse();
  if (!same_host(part_text(parsed.get(), CURLUPART_HOST), domain)) return refuse();
  // No port passes, as https then means 443, and so does a written 443; 8443 is refused.
  if (has_part(parsed.get(), CURLUPART_PORT) && part_text(parsed.get(), CURLUPART_PORT) != "443") return refuse();
  return {};
}

Status check_opener_url(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.substr(0, prefix.size()) == prefix) return {};
  return fail("Not allowed to open url " + std::string(url));
}

}  // namespace veskar
