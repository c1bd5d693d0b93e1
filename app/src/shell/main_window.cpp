#include "veskar/shell/main_window.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "veskar/router/approved_paths.hpp"
#include "veskar/shell/automation.hpp"
#include "veskar/shell/updater.hpp"

namespace veskar::window_icon {
// The 32 x 32 window icon (app/icons/32x32.png), compiled in.
extern const unsigned char kPng[];
extern const size_t kPngSize;
}  // namespace veskar::window_icon

namespace veskar {

std::optional<std::string_view> own_page_path(std::string_view uri) {
  // The origin must be followed by the path's "/" at once: no port, no user
  // part, no other host that merely starts with "localhost".
  if (uri.size() <= kPageOrigin.size() || uri.substr(0, kPageOrigin.size()) != kPageOrigin ||
      uri[kPageOrigin.size()] != '/')
    return std::nullopt;
  std::string_view path = uri.substr(kPageOrigin.size());
  return path.substr(0, path.find_first_of("?#"));
}

namespace {

constexpr const char* kScheme = "app";

void answer(WebKitURISchemeRequest* request, const AppContext& context, guint status, const char* reason,
            std::string body, std::string_view type) {
  auto* held = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The policy travels with every file, not only the HTML page: a worker
  // script's own response sets the policy the worker runs under.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(context.content_security_policy).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  std::optional<std::string_view> path = own_page_path(webkit_uri_scheme_request_get_uri(request));
  std::optional<std::string> bytes;
  if (path) bytes = context.assets->read(*path);
  if (!bytes) {
    answer(request, context, 404, "Not Found", std::string(), "text/plain");
    return;
  }
  answer(request, context, 200, "OK", std::move(*bytes), content_type_for(*path));
}

const char* request_uri(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    WebKitURIRequest* req = webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    return webkit_uri_request_get_uri(req);
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

// decide_policy lets the view go only to its own pages: a dropped file, a
// link or a script's navigation elsewhere leaves the page in place, and no
// second window is ever opened.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      if (own_page_path(request_uri(decision, type)))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // A response the view cannot show would become a download: a file
      // written where nobody chose.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (own_page_path(request_uri(decision, type)) &&
          webkit_response_policy_decision_is_mime_type_supported(response))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

GdkPixbuf* load_window_icon() {
  GInputStream* stream = g_memory_input_stream_new_from_data(window_icon::kPng, window_icon::kPngSize, nullptr);
  GError* error = nullptr;
  GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
  g_object_unref(stream);
  if (icon == nullptr) {
    // Compiled in from our own file: failing to decode it is a broken build.
    std::fprintf(stderr, "veskar: the compiled-in window icon does not decode: %s\n", error->message);
    std::abort();
  }
  return icon;
}

WebKitWebContext* new_web_context(const AppContext& context) {
  std::string id(context.package.identifier);
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Before the first web process starts: pages run inside bubblewrap.
  webkit_web_context_set_sandbox_enabled(web, TRUE);
  // The command bridge's byte channel; without it bytes cross as text.
  if (std::optional<std::string> extensions = web_extensions_dir())
    webkit_web_context_set_web_extensions_directory(web, extensions->c_str());
  webkit_web_context_register_uri_scheme(web, kScheme, &serve_asset, const_cast<AppContext*>(&context), nullptr);
  // Secure, so that crypto.subtle and workers are available; CORS-enabled, so
  // that fetch, module scripts and module workers may load from it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return web;
}

// A driven window (a test build started by WebKit's driver): the driver's
// session names the program and drives the one view there is.
struct Driven {
  const AppContext* context;
  WebKitWebView* view;
};

WebKitWebView* driven_view(WebKitAutomationSession*, gpointer data) { return static_cast<Driven*>(data)->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const PackageInfo& package = static_cast<Driven*>(data)->context->package;
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(std::string(package.version).c_str(), "%u.%u.%u", &major, &minor, &micro);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(package.product_name).c_str());
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&driven_view), data);
}

struct Installed {
  const AppContext* context;
  const CommandBridge* bridge;
  const FileDropHandler* on_file_drop;
};

// A drag offering a list of URLs (files from a file manager) is the
// shell's, start to end: the page never sees it, so it can neither take a
// file's path nor keep a drop from reaching the open requests.
bool offers_uri_list(GdkDragContext* drag) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(drag); t != nullptr; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!offers_uri_list(drag)) return FALSE;
  gdk_drag_status(drag, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* view, GdkDragContext* drag, guint, gpointer) {
  if (offers_uri_list(drag)) g_signal_stop_emission_by_name(view, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* view, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!offers_uri_list(drag)) return FALSE;
  gtk_drag_get_data(view, drag, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget* view, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint time,
                  gpointer handler) {
  if (!offers_uri_list(drag)) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  std::string text;
  if (const guchar* raw = gtk_selection_data_get_data(data); raw != nullptr && gtk_selection_data_get_length(data) > 0)
    text.assign(reinterpret_cast<const char*>(raw), size_t(gtk_selection_data_get_length(data)));
  gtk_drag_finish(drag, TRUE, FALSE, time);
  (*static_cast<const FileDropHandler*>(handler))(dropped_file_paths(text.c_str()));
}

void open_main_window(GtkApplication* app, const AppContext& context, const CommandBridge& bridge,
                      const FileDropHandler* on_file_drop) {
  const WindowConfig& config = context.window;
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), std::string(config.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  GdkPixbuf* icon = load_window_icon();
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);

  WebKitWebContext* web = new_web_context(context);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_command_bridge(content, bridge);
  // Decided before the view exists: a driven view must be made as one.
  bool driven = window_automated(program_launch().argv, std::getenv("WEBKIT_INSPECTOR_SERVER"));
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                            "is-controlled-by-automation", gboolean(driven), nullptr));
  g_object_unref(content);
  if (driven) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    // The page's console reaches the driver's output, where the tests look
    // for policy violations from the very first request on.
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                                TRUE);
    g_signal_connect_data(
        web, "automation-started", G_CALLBACK(&on_automation_started), new Driven{&context, WEBKIT_WEB_VIEW(view)},
        [](gpointer p, GClosure*) { delete static_cast<Driven*>(p); }, GConnectFlags(0));
  }
  g_object_unref(web);
  attach_byte_channel(WEBKIT_WEB_VIEW(view), bridge);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(&refuse_new_view), nullptr);
  if (on_file_drop != nullptr) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(&on_drag_motion), nullptr);
    g_signal_connect(view, "drag-leave", G_CALLBACK(&on_drag_leave), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(&on_drag_drop), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(&on_drag_data), const_cast<FileDropHandler*>(on_file_drop));
  }
  gtk_container_add(GTK_CONTAINER(window), view);

  std::string start = std::string(kPageOrigin) + "/" + std::string(config.start_page);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start.c_str());
  gtk_widget_show_all(window);
}

void main_window_on_activate(GtkApplication* app, gpointer data) {
  if (GtkWindow* existing = gtk_application_get_active_window(app)) {
    gtk_window_present(existing);
    return;
  }
  const auto& installed = *static_cast<const Installed*>(data);
  open_main_window(app, *installed.context, *installed.bridge, installed.on_file_drop);
}

}  // namespace

std::vector<std::string> dropped_file_paths(const char* uri_list) {
  std::vector<std::string> paths;
  gchar** uris = g_uri_list_extract_uris(uri_list);
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    char* host = nullptr;
    char* path = g_filename_from_uri(*uri, &host, nullptr);
    // A name that is not UTF-8 would be approved as text naming another file.
    if (path != nullptr && (host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0) && names_exactly(path))
      paths.push_back(path_text(path));
    g_free(path);
    g_free(host);
  }
  g_strfreev(uris);
  return paths;
}

void install_main_window(GtkApplication* app, const AppContext& context, const CommandBridge& bridge,
                         const FileDropHandler* on_file_drop) {
  auto* installed = new Installed{&context, &bridge, on_file_drop};
  g_signal_connect_data(
      app, "activate", G_CALLBACK(&main_window_on_activate), installed,
      [](gpointer p, GClosure*) { delete static_cast<Installed*>(p); }, GConnectFlags(0));
}

}  // namespace veskar
