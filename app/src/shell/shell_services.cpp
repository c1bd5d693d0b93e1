/*
 * Answers the page's "plugin:" calls. A call passes the window's permission check and the list of
 * built operations, then is routed by its prefix to the HTTP, updater, opener, dialog, event, app,
 * window or process code. HTTP exchanges and update work run on detached threads and post their
 * answers back to the main thread. Requests and update offers sit in two maps guarded by one
 * mutex, so a page must first create an entry and then pass its id to the later calls. Separate
 * window hooks pass a close request to a listening page and drop listeners when their page goes.
 */
#include "veskar/shell/shell_services.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <thread>

#include "veskar/config/shell_permissions.hpp"
#include "veskar/shell/command_bridge.hpp"

namespace veskar {

// One HTTP request across several calls: http|fetch fills it in, http|fetch_send runs it, and
// reading the body or cancelling takes it out of the map. It is held by shared_ptr so that a
// sending thread can go on using it after the map entry is gone.
struct ShellServices::Fetch {
  HttpRequest request;
  // Atomic because a cancel sets it without holding mutex_ while the sending thread's exchange has
  // a pointer to it.
  std::atomic<bool> cancel{false};
  // Tested and set under mutex_ and not set back, so one rid allows one exchange, even when that
  // exchange fails.
  bool sent = false;
  std::optional<std::string> body;  // once the response arrived
};

// One offer found by a check. It stays in the map after use, so a download and an install can be
// two calls with the same rid.
struct ShellServices::Update {
  UpdateOffer offer;
  // The worker thread uses this without mutex_. That works because busy admits one worker at a
  // time and is cleared under the lock once the worker is done with the bytes.
  std::optional<std::string> verified;  // downloaded and verified bytes
  bool busy = false;
};

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

CommandAnswer error_answer(std::string sentence) { return CommandError{std::move(sentence)}; }

// on_main hands |answer| to |respond| on the main thread: the page's
// script context lives there.
void on_main(const CommandResponder& respond, CommandAnswer answer) {
  struct Posted {
    CommandResponder respond;
    CommandAnswer answer;
  };
  // The null context is the default one. From a worker thread the callback is queued while the
  // main thread owns that context; a caller that owns it runs the callback at once. Either way the
  // destroy notify frees Posted afterwards.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* posted = static_cast<Posted*>(p);
        posted->respond(std::move(posted->answer));
        return G_SOURCE_REMOVE;
      },
      new Posted{respond, std::move(answer)}, [](gpointer p) { delete static_cast<Posted*>(p); });
}

// Null without an application or while no main view exists, and callers must allow for that: a
// message box then has no parent, while the window operations answer with an error.
GtkWindow* main_window(GtkApplication* app) {
  if (app == nullptr) return nullptr;
  WebKitWebView* view = main_view(app);
  return view != nullptr ? GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))) : nullptr;
}

// The answer to a check that found an update. The rid names the stored offer for later download
// and install calls; a missing date is written as null, so the key is present either way.
OrderedJson offer_json(int64_t rid, const UpdateOffer& offer) {
  OrderedJson out = OrderedJson::object();
  out["rid"] = rid;
  out["version"] = offer.version;
  out["currentVersion"] = offer.current_version;
  out["body"] = offer.notes;
  out["date"] = offer.pub_date ? OrderedJson(*offer.pub_date) : OrderedJson();
  return out;
}

bool built(std::string_view op) {
  for (std::string_view b : built_shell_operations())
    if (b == op) return true;
  return false;
}

}  // namespace

// The operations handle() lets through. A new one needs an entry here as well as a branch in
// dispatch(): without the entry it is answered as not available before dispatch() sees it. The
// array is static, so the returned span stays valid.
std::span<const std::string_view> built_shell_operations() {
  static constexpr std::string_view kBuilt[] = {"app|version",
                                                "app|name",
                                                "app|identifier",
                                                "app|shell_version",
                                                "app|supports_multiple_windows",
                                                "dialog|message",
                                                "event|emit",
                                                "event|emit_to",
                                                "event|listen",
                                                "event|unlisten",
                                                "http|fetch",
                                                "http|fetch_send",
                                                "http|fetch_read_body",
                                                "http|fetch_cancel",
                                                "http|fetch_cancel_body",
                                                "opener|open_url",
                                                "opener|reveal_item_in_dir",
                                                "process|exit",
                                                "process|restart",
                                                "updater|check",
                                                "updater|download",
                                                "updater|install",
                                                "updater|download_and_install",
                                                "window|title",
                                                "window|destroy"};
  return kBuilt;
}

// Lets a worker thread send the page an event, as the download progress does. The view is looked
// up when the callback runs, not when it is posted, so an event whose window has closed meanwhile
// is dropped. The application pointer is borrowed and must outlive the queued call.
void emit_on_main(GtkApplication* app, std::string event, OrderedJson payload) {
  struct Posted {
    GtkApplication* app;
    std::string event;
    OrderedJson payload;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* posted = static_cast<Posted*>(p);
        if (posted->app != nullptr)
          if (WebKitWebView* view = main_view(posted->app)) emit_event(view, posted->event, posted->payload);
        return G_SOURCE_REMOVE;
      },
      new Posted{app, std::move(event), std::move(payload)}, [](gpointer p) { delete static_cast<Posted*>(p); });
}

// The settings keep a pointer to the context, not a copy, so the context must outlive the services
// built from them. The HTTP size limits and trust are not set here and keep their defaults.
ShellServiceSettings program_shell_service_settings(const AppContext& context) {
  ShellServiceSettings settings;
  settings.context = &context;
  settings.window = std::string(context.window.label);
  settings.web_domain = std::string(kWebDomain);
  settings.updater = program_updater_settings();
  settings.launch = program_launch();
  settings.clean_up = &on_exit;
  return settings;
}

ShellServices::ShellServices(GtkApplication* app, RunEvents& events, ShellServiceSettings settings)
    : app_(app), events_(events), settings_(std::move(settings)) {}

ShellServices::~ShellServices() = default;

// Returns false only for a name without the "plugin:" prefix, which leaves the call to the caller.
// True means the call was taken, and a refusal has then already gone to respond. For example,
// "plugin:app|version" is checked under its full name and dispatched as "app|version".
bool ShellServices::handle(const std::string& name, const CommandArgs& args, CommandResponder respond) {
  if (name.compare(0, kPluginPrefix.size(), kPluginPrefix) != 0) return false;
  // Refused before anything of the call is read or run.
  if (Status granted = check_shell_call(settings_.window, name); !granted) {
    respond(error_answer(granted.error()));
    return true;
  }
  std::string op = name.substr(kPluginPrefix.size());
  if (!built(op)) {
    respond(error_answer(name + " is not available"));
    return true;
  }
  // An exception is answered as an internal error unless the call was
  // already answered (every operation answers or hands its work on last).
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // Copies of this responder in threads and callbacks share the one flag, so whichever answer
  // comes first wins. An operation that answers and then throws gets no second answer from the
  // catch below.
  CommandResponder once = [answered, respond = std::move(respond)](CommandAnswer answer) {
    if (!answered->exchange(true)) respond(std::move(answer));
  };
  try {
    dispatch(op, args, once);
  } catch (const std::exception& e) {
    once(error_answer(std::string("internal error: ") + e.what()));
  }
  return true;
}

// Compares the short operation name but rebuilds the full one, which the event code, the argument
// reader and the error sentences are given.
void ShellServices::dispatch(const std::string& op, const CommandArgs& args, CommandResponder respond) {
  std::string name = std::string(kPluginPrefix) + op;
  ArgReader reader(name, args);
  // Listeners are kept by RunEvents, the same object on_delete asks whether the page listens for a
  // close request, so these calls must reach it and not be answered here.
  if (op.rfind("event|", 0) == 0 && (op == "event|listen" || op == "event|unlisten")) {
    events_.plugin(name, args, respond);
    return;
  }
  if (op == "process|exit") {
    events_.plugin(name, args, respond);
    return;
  }
  if (op.rfind("http|", 0) == 0) return http(op, args, respond);
  if (op.rfind("updater|", 0) == 0) return updater(op, args, respond);
  if (op.rfind("opener|", 0) == 0) return opener(op, args, respond);
  if (op == "dialog|message") return message_box(args, respond);
  // Without a context the package stays null, and the three lookups below answer "not available"
  // instead of reading through it.
  const PackageInfo* package = settings_.context != nullptr ? &settings_.context->package : nullptr;
  if (op == "app|version" || op == "app|name" || op == "app|identifier") {
    if (package == nullptr) return respond(error_answer(name + " is not available"));
    std::string_view value = op == "app|version" ? package->version
                             : op == "app|name"  ? package->product_name
                                                 : package->identifier;
    return respond(OrderedJson(std::string(value)));
  }
  if (op == "app|shell_version")
    return respond(OrderedJson("WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                               std::to_string(webkit_get_minor_version()) + "." +
                               std::to_string(webkit_get_micro_version())));
  if (op == "app|supports_multiple_windows") return respond(OrderedJson(false));
  if (op == "event|emit" || op == "event|emit_to") {
    // The only valid target is this window's own label; once that matches, emit_to does the same
    // as emit.
    if (op == "event|emit_to") {
      Result<std::string> target = reader.text("target");
      if (!target) return respond(error_answer(target.error()));
      if (*target != settings_.window) return respond(error_answer("window not found: " + *target));
    }
    Result<std::string> event = reader.text("event");
    if (!event) return respond(error_answer(event.error()));
    // A call without a payload emits JSON null. A missing view does not fail the call either: the
    // event goes nowhere and the page is still answered.
    auto payload = args.object.find("payload");
    OrderedJson value = payload == args.object.end() ? OrderedJson() : OrderedJson(*payload);
    WebKitWebView* view = app_ != nullptr ? main_view(app_) : nullptr;
    if (view != nullptr) emit_event(view, *event, value);
    return respond(OrderedJson());
  }
  GtkWindow* window = main_window(app_);
  if (op == "window|title") {
    if (window == nullptr) return respond(error_answer("the main window is not open"));
    const char* title = gtk_window_get_title(window);
    return respond(OrderedJson(std::string(title != nullptr ? title : "")));
  }
  if (op == "window|destroy") {
    if (window == nullptr) return respond(error_answer("the main window is not open"));
    respond(OrderedJson());
    // Once the page has its answer: destroying the window ends its page.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer w) -> gboolean {
          gtk_widget_destroy(GTK_WIDGET(w));
          g_object_unref(w);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(window), nullptr);
    return;
  }
  if (op == "process|restart") {
    // Coming back from this call is treated as failure, so the only answer sent is its error.
    Status restarted = restart_program(settings_.launch, settings_.clean_up);
    return respond(error_answer(restarted.error()));
  }
  respond(error_answer(name + " is not available"));
}

// An exchange takes several calls: http|fetch checks and stores a request and answers its rid,
// http|fetch_send runs it and answers status and headers, and http|fetch_read_body hands over the
// body. Either cancel operation ends it early.
void ShellServices::http(const std::string& op, const CommandArgs& args, const CommandResponder& respond) {
  std::string name = "plugin:" + op;
  ArgReader reader(name, args);
  if (op == "http|fetch") {
    Result<std::string> url = reader.text("url");
    if (!url) return respond(error_answer(url.error()));
    // Checked before anything is stored, so a URL out of scope never gets a rid that could be sent
    // later.
    if (Status in_scope = check_web_domain_url(*url, settings_.web_domain); !in_scope)
      return respond(error_answer(in_scope.error()));
    Result<std::optional<std::string>> method = reader.optional_text("method");
    if (!method) return respond(error_answer(method.error()));
    auto fetch = std::make_shared<Fetch>();
    fetch->request.url = *url;
    fetch->request.method = method->value_or("GET");
    // The comparison is exact: "get" is refused, while a missing method has already become "GET".
    static constexpr std::string_view kMethods[] = {"GET", "POST", "PUT", "DELETE", "HEAD", "PATCH", "OPTIONS"};
    bool known = false;
    for (std::string_view m : kMethods) known = known || m == fetch->request.method;
    if (!known) return respond(error_answer(reader.invalid("method", "unknown HTTP method " + fetch->request.method)));
    // Absent and null both mean no extra headers. A list of pairs, unlike an object, keeps order
    // and repeated names: [["Accept","a"],["Accept","b"]] gives two entries.
    if (auto headers = args.object.find("headers"); headers != args.object.end() && !headers->is_null()) {
      if (!headers->is_array())
        return respond(error_answer(reader.invalid("headers", "expected [[name, value], ...]")));
      for (const Json& pair : *headers) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
          return respond(error_answer(reader.invalid("headers", "expected [[name, value], ...]")));
        std::string header = pair[0].get<std::string>();
        // The request is for the URL's host; a Host header would name another.
        if (g_ascii_strcasecmp(header.c_str(), "host") == 0)
          return respond(error_answer(reader.invalid("headers", "the Host header is not allowed")));
        fetch->request.headers.emplace_back(std::move(header), pair[1].get<std::string>());
      }
    }
    // The body may come as raw bytes or as a member of the JSON arguments. The limit is inclusive:
    // with a limit of 10, a body of 10 bytes passes and one of 11 is refused.
    if (args.bytes.contains("body") || args.object.contains("body")) {
      Result<std::string_view> body = reader.bytes("body");
      if (!body) return respond(error_answer(body.error()));
      if (body->size() > settings_.max_http_request_body)
        return respond(
            error_answer("request body exceeds " + std::to_string(settings_.max_http_request_body) + " bytes"));
      fetch->request.body = std::string(*body);
    }
    std::lock_guard lock(mutex_);
    // Requests and updates draw from the same counter, so the rid of one kind is not found in the
    // map of the other.
    int64_t rid = next_rid_++;
    fetches_[rid] = fetch;
    return respond(OrderedJson(rid));
  }
  Result<uint64_t> rid = reader.usize("rid");
  if (!rid) return respond(error_answer(rid.error()));
  std::shared_ptr<Fetch> fetch;
  {
    std::lock_guard lock(mutex_);
    auto it = fetches_.find(static_cast<int64_t>(*rid));
    if (it != fetches_.end()) fetch = it->second;
    // Reading and cancelling retire the rid under the same lock that finds it, so a second such
    // call gets "unknown request". The local shared_ptr keeps the object for the rest of this
    // call.
    if (fetch && (op == "http|fetch_cancel" || op == "http|fetch_read_body" || op == "http|fetch_cancel_body"))
      fetches_.erase(it);
  }
  if (!fetch) return respond(error_answer("unknown request " + std::to_string(*rid)));
  if (op == "http|fetch_cancel" || op == "http|fetch_cancel_body") {
    // Reaches an exchange already running through the pointer it was given. For a request not yet
    // sent, removing the entry above is what stops it.
    fetch->cancel = true;
    return respond(OrderedJson());
  }
  if (op == "http|fetch_read_body") {
    std::lock_guard lock(mutex_);
    if (!fetch->body)
      return respond(error_answer("the response of request " + std::to_string(*rid) + " has not arrived"));
    // The entry has already left the map, so the bytes can be moved out without a copy.
    return respond(RawBytes{std::move(*fetch->body)});
  }
  // fetch_send: the exchange runs off the main thread; the scope was checked
  // on this very URL when the request was made, and no redirect is followed.
  {
    // Test and set share one lock, so two sends of the same rid cannot both start an exchange.
    std::lock_guard lock(mutex_);
    if (fetch->sent) return respond(error_answer("request " + std::to_string(*rid) + " was already sent"));
    fetch->sent = true;
  }
  HttpOptions options;
  options.max_response_body = settings_.max_http_response_body;
  options.trust = settings_.http_trust;
  int64_t id = static_cast<int64_t>(*rid);
  std::thread([this, fetch, options, respond, id]() mutable {
    // The flag lives in the Fetch, which this lambda co-owns, so the pointer stays valid through
    // the exchange even after a cancel has erased the map entry.
    options.cancel = &fetch->cancel;
    Result<HttpResponse> response = http_exchange(fetch->request, options);
    if (!response) return on_main(respond, error_answer(response.error()));
    OrderedJson answer = OrderedJson::object();
    answer["status"] = response->status;
    // With no redirect followed, the request's URL is also the one that answered.
    answer["url"] = fetch->request.url;
    OrderedJson headers = OrderedJson::array();
    for (const auto& [n, v] : response->headers) headers.push_back(OrderedJson::array({n, v}));
    answer["headers"] = std::move(headers);
    answer["rid"] = id;
    {
      // Stored before the answer is posted: the page may ask for the body as soon as it sees the
      // status, and that call fails while the body is unset.
      std::lock_guard lock(mutex_);
      fetch->body = std::move(response->body);
    }
    on_main(respond, std::move(answer));
  }).detach();
}

// A check stores its offer under a new rid, or answers null when there is none. The other
// operations take that rid, claim the update through busy and do their work on a thread.
void ShellServices::updater(const std::string& op, const CommandArgs& args, const CommandResponder& respond) {
  std::string name = "plugin:" + op;
  ArgReader reader(name, args);
  if (op == "updater|check") {
    UpdaterSettings settings = settings_.updater;
    std::thread([this, settings, respond] {
      Result<std::optional<UpdateOffer>> offer = check_for_update(settings);
      if (!offer) return on_main(respond, error_answer(offer.error()));
      if (!*offer) return on_main(respond, OrderedJson());
      auto update = std::make_shared<Update>();
      update->offer = std::move(**offer);
      int64_t rid;
      {
        // Stored before the answer goes out, so the rid is already known when the page first uses
        // it.
        std::lock_guard lock(mutex_);
        rid = next_rid_++;
        updates_[rid] = update;
      }
      on_main(respond, offer_json(rid, update->offer));
    }).detach();
    return;
  }
  Result<uint64_t> rid = reader.usize("rid");
  if (!rid) return respond(error_answer(rid.error()));
  std::shared_ptr<Update> update;
  {
    std::lock_guard lock(mutex_);
    auto it = updates_.find(static_cast<int64_t>(*rid));
    if (it != updates_.end()) update = it->second;
    if (update && update->busy) return respond(error_answer("the update is already being downloaded or installed"));
    // Claimed under the lock that found the update. A second call meanwhile is refused, not
    // queued.
    if (update) update->busy = true;
  }
  if (!update) return respond(error_answer("unknown update " + std::to_string(*rid)));
  // Two flags cover three operations: download gives true and false, install gives false and true,
  // and download_and_install gives true for both.
  bool download = op != "updater|install";
  bool install = op != "updater|download";
  std::thread([this, update, download, install, respond] {
    Status outcome;
    if (download) {
      GtkApplication* app = app_;
      Result<std::string> bytes = download_update(update->offer, settings_.updater, [app](const OrderedJson& event) {
        emit_on_main(app, std::string(kUpdateProgressEvent), event);
      });
      if (bytes)
        update->verified = std::move(*bytes);
      else
        outcome = fail(bytes.error());
    }
    // A fresh Status counts as success, so a plain install gets here and uses the bytes of an
    // earlier download. A download that just failed skips the install and keeps its own error.
    if (outcome && install) {
      if (!update->verified)
        outcome = fail("the update has not been downloaded");
      else
        outcome = install_update(*update->verified, settings_.launch.path);
    }
    {
      // Released before the answer is posted, so a page that reacts to a finished download by
      // calling install does not find the update still busy.
      std::lock_guard lock(mutex_);
      update->busy = false;
    }
    on_main(respond, outcome ? CommandAnswer{OrderedJson()} : error_answer(outcome.error()));
  }).detach();
}

// Hands a URL or a file to the desktop's own programs. Opening a URL is answered before returning;
// revealing an item is normally answered later, from the D-Bus callback, which falls back to
// opening the folder.
void ShellServices::opener(const std::string& op, const CommandArgs& args, const CommandResponder& respond) {
  std::string name = "plugin:" + op;
  ArgReader reader(name, args);
  if (op == "opener|open_url") {
    Result<std::string> url = reader.text("url");
    if (!url) return respond(error_answer(url.error()));
    if (Status allowed = check_opener_url(*url); !allowed) return respond(error_answer(allowed.error()));
    // The handler gets the URL as one argument: no shell ever reads it.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
      std::string why = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return respond(error_answer("failed to open " + *url + ": " + why));
    }
    return respond(OrderedJson());
  }
  // reveal_item_in_dir: the file manager shows the item in its folder.
  Result<std::string> path = reader.path("path");
  if (!path) return respond(error_answer(path.error()));
  // g_filename_to_uri accepts only absolute paths, and a path that does not exist is refused here
  // before the session bus is involved.
  if (path->empty() || (*path)[0] != '/' || !g_file_test(path->c_str(), G_FILE_TEST_EXISTS))
    return respond(error_answer("cannot reveal " + *path + ": not an existing absolute path"));
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path->c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string why = error->message;
    g_clear_error(&error);
    return respond(error_answer("cannot reveal " + *path + ": " + why));
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string why = error->message;
    g_clear_error(&error);
    g_free(uri);
    return respond(error_answer("cannot reveal " + *path + ": " + why));
  }
  // The "^as" format reads the array up to its null entry, so the terminator is required.
  const gchar* uris[] = {uri, nullptr};
  struct Pending {
    CommandResponder respond;
    std::string path;
  };
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes ownership at once, so each return below frees the pending call.
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
          std::string why = error->message;
          g_clear_error(&error);
          // No file manager that selects items (a plain desktop, another
          // file manager): the folder itself opens in the default handler.
          gchar* folder = g_path_get_dirname(pending->path.c_str());
          gchar* folder_uri = g_filename_to_uri(folder, nullptr, nullptr);
          bool opened = folder_uri != nullptr && g_app_info_launch_default_for_uri(folder_uri, nullptr, &error);
          // The answer then carries both reasons, the file manager's and the folder handler's.
          if (!opened && error != nullptr) why += "; " + std::string(error->message);
          g_clear_error(&error);
          g_free(folder_uri);
          g_free(folder);
          if (opened) return pending->respond(OrderedJson());
          return pending->respond(error_answer("cannot reveal " + pending->path + ": " + why));
        }
        g_variant_unref(reply);
        pending->respond(OrderedJson());
      },
      new Pending{respond, *path});
  // Both can be released while the call is pending: the variant holds its own copy of the URI, and
  // GIO keeps the connection referenced until the callback has run.
  g_free(uri);
  g_object_unref(bus);
}

// Checks the arguments before any widget is built, then shows the dialog and returns. The answer
// comes from the response handler, so the main loop keeps running while the box is open.
void ShellServices::message_box(const CommandArgs& args, const CommandResponder& respond) {
  ArgReader reader("plugin:dialog|message", args);
  Result<std::string> message = reader.text("message");
  if (!message) return respond(error_answer(message.error()));
  Result<std::optional<std::string>> title = reader.optional_text("title");
  if (!title) return respond(error_answer(title.error()));
  Result<std::optional<std::string>> kind = reader.optional_text("kind");
  if (!kind) return respond(error_answer(kind.error()));
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (*kind && **kind == "warning")
    type = GTK_MESSAGE_WARNING;
  else if (*kind && **kind == "error")
    type = GTK_MESSAGE_ERROR;
  else if (*kind && **kind != "info")
    return respond(error_answer(reader.invalid("kind", "expected \"info\", \"warning\" or \"error\"")));
  Result<std::vector<std::string>> buttons = reader.text_list("buttons");
  if (!buttons) return respond(error_answer(buttons.error()));
  if (buttons->empty() || buttons->size() > 3)
    return respond(error_answer(reader.invalid("buttons", "expected one to three labels")));
  GtkWindow* parent = main_window(app_);
  // The message is passed through "%s" so that a text such as "100% done" is shown as it is and
  // not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", message->c_str());
  if (*title) gtk_window_set_title(GTK_WINDOW(dialog), (*title)->c_str());
  // The response id is the button's index: with "Yes" and "No", clicking "No" gives 1 and so
  // labels[1]. GTK's own ids, such as the one for closing the box, are negative and fall outside
  // the labels.
  for (size_t i = 0; i < buttons->size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), (*buttons)[i].c_str(), static_cast<gint>(i));
  // Owned by the signal connection: its closure notify deletes this when the handler goes away
  // with the dialog.
  struct Pending {
    CommandResponder respond;
    std::vector<std::string> labels;
  };
  // The answer is the label of the button clicked; closing the box answers null.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        if (response >= 0 && static_cast<size_t>(response) < pending->labels.size())
          pending->respond(OrderedJson(pending->labels[static_cast<size_t>(response)]));
        else
          pending->respond(OrderedJson());
        // Replaced before the dialog is destroyed, so a further response signal would answer
        // nobody.
        pending->respond = [](CommandAnswer) {};
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new Pending{respond, std::move(*buttons)}, [](gpointer p, GClosure*) { delete static_cast<Pending*>(p); },
      GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

namespace {

// Returning TRUE stops GTK from destroying the window: the page gets the event instead and can
// close the window itself with window|destroy. Without a web view or a listener, FALSE lets the
// window close as usual.
gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
  auto* events = static_cast<RunEvents*>(data);
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
  if (view == nullptr || !WEBKIT_IS_WEB_VIEW(view) || !events->listening(kCloseRequestedEvent)) return FALSE;
  emit_event(WEBKIT_WEB_VIEW(view), kCloseRequestedEvent, OrderedJson());
  return TRUE;
}

// The start of a load comes before any script of the new page runs, so clearing here cannot lose a
// listener the new page registers.
void forget_on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<RunEvents*>(data)->forget_listeners();
}

void forget_on_end(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  static_cast<RunEvents*>(data)->forget_listeners();
}

// watch_view: a new page, or a page whose process ended, holds none of the
// old page's listeners.
void watch_view(GtkWidget* child, RunEvents* events) {
  if (child == nullptr || !WEBKIT_IS_WEB_VIEW(child)) return;
  g_signal_connect(child, "load-changed", G_CALLBACK(&forget_on_load), events);
  g_signal_connect(child, "web-process-terminated", G_CALLBACK(&forget_on_end), events);
}

void on_child_added(GtkContainer*, GtkWidget* child, gpointer data) {
  watch_view(child, static_cast<RunEvents*>(data));
}

void on_window_added(GtkApplication*, GtkWindow* window, gpointer data) {
  static_cast<ShellServices*>(data)->watch_window(window);
}

}  // namespace

// Other windows of the application, such as message dialogs, are left alone. The web view may not
// be in the window yet; in that case the "add" signal hooks it when it arrives. The handlers hold
// a plain pointer to events_, which must outlive the window.
void ShellServices::watch_window(GtkWindow* window) {
  if (!GTK_IS_APPLICATION_WINDOW(window)) return;
  g_signal_connect(window, "delete-event", G_CALLBACK(&on_delete), &events_);
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window)))
    watch_view(child, &events_);
  else
    g_signal_connect(window, "add", G_CALLBACK(&on_child_added), &events_);
}

// Has to run before the main window is created, because "window-added" is not repeated for windows
// already there; run_veskar calls it before the application runs. The signal holds a plain pointer
// to this object, which must live as long as windows can be added.
void ShellServices::install() {
  if (app_ != nullptr) g_signal_connect(app_, "window-added", G_CALLBACK(&on_window_added), this);
}

}  // namespace veskar
