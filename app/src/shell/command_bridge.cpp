#include "veskar/shell/command_bridge.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace veskar {
namespace {

constexpr const char* kHandler = "veskar";

// The page's side of the bridge: window.veskar.invoke(cmd, args) resolves
// with the parsed JSON answer or an ArrayBuffer, or rejects with the error.
constexpr const char* kPageSide = R"JS((() => {
  const handler = window.webkit.messageHandlers.veskar;
  const invoke = (cmd, args) => handler.postMessage({cmd, args: args === undefined ? {} : args})
      .then(answer => answer instanceof ArrayBuffer ? answer : JSON.parse(answer));
  Object.defineProperty(window, 'veskar', {value: Object.freeze({invoke}), enumerable: false});
})();)JS";

// Reply: a call's one-shot answer, held until the work is done. Answers are
// always given on the main thread, where the page's script context lives.
struct Reply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  Reply(WebKitScriptMessageReply* r, JSCContext* c) : reply(webkit_script_message_reply_ref(r)), context(c) {
    g_object_ref(context);
  }
  ~Reply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void error(const std::string& sentence) { webkit_script_message_reply_return_error_message(reply, sentence.c_str()); }

  void give(CommandAnswer answer) {
    if (auto* e = std::get_if<CommandError>(&answer)) return error(e->sentence);
    JSCValue* value = nullptr;
    if (auto* raw = std::get_if<RawBytes>(&answer)) {
      // The buffer is handed over without a copy; the script's ArrayBuffer
      // frees it.
      auto* held = new std::string(std::move(raw->data));
      value = jsc_value_new_array_buffer(
          context, held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
    } else {
      std::string text;
      try {
        text = std::get<OrderedJson>(answer).dump();
      } catch (const std::exception& e) {
        return error(e.what());
      }
      // As text: handing a value over would lose the order of its members.
      value = jsc_value_new_string(context, text.c_str());
    }
    if (value == nullptr) return error("internal error: the answer could not be handed to the interface");
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

struct Posted {
  std::shared_ptr<Reply> reply;
  CommandAnswer answer;
};

std::string text_of(JSCValue* value) {
  char* s = jsc_value_to_string(value);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// read_args takes the call's argument object apart: a Uint8Array stays bytes,
// every other value goes through the strict JSON reader. Absent and
// undefined values are left out, like keys never sent.
Result<CommandArgs> read_args(JSCValue* args) {
  CommandArgs out;
  if (jsc_value_is_undefined(args) || jsc_value_is_null(args)) return out;
  if (!jsc_value_is_object(args) || jsc_value_is_array(args)) return fail("invalid command message: args must be an object");
  gchar** keys = jsc_value_object_enumerate_properties(args);
  Result<CommandArgs> result = std::move(out);
  for (gchar** key = keys; key != nullptr && *key != nullptr; ++key) {
    JSCValue* value = jsc_value_object_get_property(args, *key);
    if (jsc_value_is_typed_array(value) && jsc_value_typed_array_get_type(value) == JSC_TYPED_ARRAY_UINT8) {
      gsize size = 0;
      auto* data = static_cast<const char*>(jsc_value_typed_array_get_data(value, &size));
      result->bytes.emplace(*key, std::string(data ? data : "", size));
    } else if (!jsc_value_is_undefined(value)) {
      char* json = jsc_value_to_json(value, 0);
      if (json != nullptr) {
        Result<Json, JsonError> parsed = parse_json(json);
        if (parsed)
          result->object[*key] = std::move(*parsed);
        else
          result = fail("invalid command message: " + json_error_text(parsed.error()));
      }
      g_free(json);
    }
    g_object_unref(value);
    if (!result) break;
  }
  g_strfreev(keys);
  return result;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply, gpointer data) {
  const auto& bridge = *static_cast<const CommandBridge*>(data);
  auto reply = std::make_shared<Reply>(raw_reply, jsc_value_get_context(message));
  if (!jsc_value_is_object(message)) {
    reply->error("invalid command message: expected {cmd, args}");
    return TRUE;
  }
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  JSCValue* args_value = jsc_value_object_get_property(message, "args");
  bool named = jsc_value_is_string(cmd);
  std::string name = named ? text_of(cmd) : std::string();
  Result<CommandArgs> args = read_args(args_value);
  g_object_unref(cmd);
  g_object_unref(args_value);
  if (!named) {
    reply->error("invalid command message: cmd must be a string");
    return TRUE;
  }
  if (!args) {
    reply->error(args.error());
    return TRUE;
  }
  if (bridge.plugins && bridge.plugins(name, *args, [reply](CommandAnswer a) { reply->give(std::move(a)); }))
    return TRUE;
  // Answers that arrive on another thread are posted to the main loop.
  GThread* main_thread = g_thread_self();
  bool known = bridge.router->dispatch(name, std::move(*args), [reply, main_thread](CommandAnswer answer) {
    if (g_thread_self() == main_thread) return reply->give(std::move(answer));
    auto* posted = new Posted{reply, std::move(answer)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          std::unique_ptr<Posted> posted(static_cast<Posted*>(p));
          posted->reply->give(std::move(posted->answer));
          return G_SOURCE_REMOVE;
        },
        posted, nullptr);
  });
  if (!known) reply->error(CommandRouter::not_found_sentence(name));
  return TRUE;
}

}  // namespace

void install_command_bridge(WebKitUserContentManager* manager, const CommandBridge& bridge) {
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandler, nullptr)) {
    std::fputs("veskar: the command bridge could not be installed\n", stderr);
    std::abort();
  }
  WebKitUserScript* script = webkit_user_script_new(kPageSide, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(manager, "script-message-with-reply-received::veskar", G_CALLBACK(&on_message),
                   const_cast<CommandBridge*>(&bridge));
}

}  // namespace veskar
