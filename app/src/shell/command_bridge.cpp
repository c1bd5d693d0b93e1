#include "veskar/shell/command_bridge.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veskar {

struct ByteChannel {
  WebKitWebView* view = nullptr;  // the page the channel serves
  uint64_t next = 1;
  // Memory files the page sent, by the number a call names them with.
  std::map<uint64_t, int> received;

  ~ByteChannel() {
    for (auto& [n, fd] : received) ::close(fd);
  }
};

std::shared_ptr<ByteChannel> new_byte_channel() { return std::make_shared<ByteChannel>(); }

namespace {

// At most this many buffers wait for the call that names them.
constexpr size_t kMaxWaiting = 16;
// Smaller answers go as text: the file costs more than it saves.
constexpr size_t kChannelFrom = 65536;

// map_memory_file answers the bytes of memory file |fd|, mapped read-only
// and unmapped when the last holder lets them go: a large argument reaches
// its command without a copy. Only a file sealed against writing and
// shrinking is taken: the sender cannot change the bytes while the command
// reads them, nor cut the file short under the mapping.
std::optional<ArgBytes> map_memory_file(int fd) {
  constexpr int kNeeded = F_SEAL_SHRINK | F_SEAL_WRITE;
  struct stat st {};
  int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & kNeeded) != kNeeded || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  size_t size = size_t(st.st_size);
  if (size == 0) return ArgBytes();
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return std::nullopt;
  std::shared_ptr<const void> keeper(mapped, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
  return ArgBytes(std::move(keeper), std::string_view(static_cast<const char*>(mapped), size));
}

// memory_file returns a sealed memory file holding |data|, or -1.
int memory_file(const std::string& data) {
  int fd = ::memfd_create("veskar-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    p += n;
    left -= size_t(n);
  }
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

constexpr const char* kHandler = "veskar";

// The page's side of the bridge: window.veskar.invoke(cmd, args) resolves
// with the parsed JSON answer or an ArrayBuffer, or rejects with the error.
// WebKit copies a message's values member by member, so a Uint8Array would
// cross as an object of one member per byte: unusable for a document. The
// other arguments cross as one JSON text, and a JSON answer comes back as
// "j" + its text (which also keeps the order of its members). A byte
// argument of 64 KiB or more crosses through the web extension's channel,
// named by its number, when the extension is loaded; any other as one
// base64 string. A byte answer comes back the same way: "m" + the number
// of the memory file sent just before, or "b" + base64. Text of a few
// hundred megabytes is copied over and over by WebKit; the channel copies
// the bytes once into a sealed memory file. The program reads an argument's
// file where it lies; the page copies an answer's once more, into a buffer
// of its own (its engine makes no buffer over memory it did not allocate).
constexpr const char* kPageSide = R"JS((() => {
  const handler = window.webkit.messageHandlers.veskar;
  // The web extension's byte channel, when loaded: for this script only.
  const channel = window.__veskarBytes;
  if (channel !== undefined) delete window.__veskarBytes;
  const kChannelFrom = 65536;
  const invoke = async (cmd, args) => {
    const plain = {}, bytes = {};
    let sent = args;
    if (args !== null && typeof args === 'object' && !Array.isArray(args)) {
      for (const key of Object.keys(args)) {
        const value = args[key];
        if (value instanceof Uint8Array) {
          const number = channel !== undefined && value.byteLength >= kChannelFrom ? channel.put(value) : undefined;
          bytes[key] = number !== undefined ? number : value.toBase64();
        } else {
          plain[key] = value;
        }
      }
      sent = plain;
    }
    const answer = await handler.postMessage({cmd, args: sent === undefined ? '{}' : JSON.stringify(sent), bytes,
                                              channel: channel !== undefined});
    if (answer[0] === 'm') {
      const buffer = channel.take(Number(answer.slice(1)));
      if (buffer === undefined) throw new Error('the answer\'s bytes did not arrive');
      return buffer;
    }
    return answer[0] === 'b' ? Uint8Array.fromBase64(answer.slice(1)).buffer : JSON.parse(answer.slice(1));
  };
  // listen(event, handler) calls handler({event, payload}) for each emission
  // and resolves with a function that stops it.
  const listeners = new Map();
  const listen = async (event, handler) => {
    const id = await invoke('plugin:event|listen', {event});
    listeners.set(id, {event, handler});
    return () => {
      listeners.delete(id);
      return invoke('plugin:event|unlisten', {event, eventId: id});
    };
  };
  const deliver = (event, payload) => {
    for (const listener of [...listeners.values()])
      if (listener.event === event) listener.handler({event, payload});
  };
  Object.defineProperty(window, 'veskar', {value: Object.freeze({invoke, listen}), enumerable: false});
  Object.defineProperty(window, '__veskarDeliver', {value: deliver, enumerable: false});
})();)JS";

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// base64_encode returns |data| in base64 with padding, as the page's
// Uint8Array.fromBase64 reads it.
std::string base64_encode(std::string_view data) {
  std::string out((data.size() + 2) / 3 * 4, '=');
  auto* in = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size(), o = 0, i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    out[o++] = kBase64[v >> 18];
    out[o++] = kBase64[(v >> 12) & 63];
    out[o++] = kBase64[(v >> 6) & 63];
    out[o++] = kBase64[v & 63];
  }
  if (i < n) {
    uint32_t v = uint32_t(in[i]) << 16 | (i + 1 < n ? uint32_t(in[i + 1]) << 8 : 0);
    out[o++] = kBase64[v >> 18];
    out[o++] = kBase64[(v >> 12) & 63];
    if (i + 1 < n) out[o++] = kBase64[(v >> 6) & 63];
  }
  return out;
}

// base64_decode returns the bytes of |text| (padded base64 as the page's
// toBase64 writes it), or nothing when it is anything else: a damaged
// argument is refused, never decoded into other bytes.
std::optional<std::string> base64_decode(std::string_view text) {
  static const auto table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64[i])] = static_cast<int8_t>(i);
    return t;
  }();
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out(text.size() / 4 * 3 - pad, '\0');
  auto* in = reinterpret_cast<const unsigned char*>(text.data());
  size_t full = pad ? text.size() - 4 : text.size(), o = 0;
  for (size_t i = 0; i < full; i += 4) {
    int a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
    if ((a | b | c | d) < 0) return std::nullopt;
    uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
    out[o++] = static_cast<char>(v >> 16);
    out[o++] = static_cast<char>(v >> 8);
    out[o++] = static_cast<char>(v);
  }
  if (pad) {
    size_t i = full;
    int a = table[in[i]], b = table[in[i + 1]], c = pad == 1 ? table[in[i + 2]] : 0;
    if ((a | b | c) < 0) return std::nullopt;
    uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6;
    // The bits the padding leaves over must be zero, as the encoder wrote them.
    if ((pad == 2 && (v & 0xFFFF)) || (pad == 1 && (v & 0xFF))) return std::nullopt;
    out[o++] = static_cast<char>(v >> 16);
    if (pad == 1) out[o++] = static_cast<char>(v >> 8);
  }
  return out;
}

// Reply: a call's one-shot answer, held until the work is done. Answers are
// always given on the main thread, where the page's script context lives.
struct Reply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Set when the page can take bytes through the channel.
  std::shared_ptr<ByteChannel> channel;

  Reply(WebKitScriptMessageReply* r, JSCContext* c, std::shared_ptr<ByteChannel> ch)
      : reply(webkit_script_message_reply_ref(r)), context(c), channel(std::move(ch)) {
    g_object_ref(context);
  }
  ~Reply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // error hands |sentence| over as the page's error message, which cannot
  // carry a NUL: each is shown as U+FFFD rather than cutting the sentence.
  void error(const std::string& sentence) {
    std::string shown;
    shown.reserve(sentence.size());
    for (char c : sentence) {
      if (c == '\0')
        shown += "\xEF\xBF\xBD";
      else
        shown += c;
    }
    webkit_script_message_reply_return_error_message(reply, shown.c_str());
  }

  void give(CommandAnswer answer) {
    if (auto* e = std::get_if<CommandError>(&answer)) return error(e->sentence);
    std::string text;
    if (auto* raw = std::get_if<RawBytes>(&answer);
        raw != nullptr && channel && channel->view != nullptr && raw->data.size() >= kChannelFrom) {
      // The file goes first: the page's web process handles it before the
      // reply that names it, both travelling over the one connection.
      int fd = memory_file(raw->data);
      std::string().swap(raw->data);
      if (fd < 0) return error("internal error: the answer's bytes could not be handed to the interface");
      uint64_t number = channel->next++;
      GUnixFDList* files = g_unix_fd_list_new_from_array(&fd, 1);
      WebKitUserMessage* message =
          webkit_user_message_new_with_fd_list("veskar-bytes", g_variant_new("(t)", guint64(number)), files);
      g_object_unref(files);
      webkit_web_view_send_message_to_page(channel->view, message, nullptr, nullptr, nullptr);
      text = "m" + std::to_string(number);
    } else if (raw != nullptr) {
      text = "b" + base64_encode(raw->data);
      // Freed before the script's copy is made: three copies would be alive.
      std::string().swap(raw->data);
    } else {
      try {
        text = "j" + std::get<OrderedJson>(answer).dump();
      } catch (const std::exception& e) {
        return error(e.what());
      }
    }
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    std::string().swap(text);
    if (value == nullptr) return error("internal error: the answer could not be handed to the interface");
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

struct Posted {
  std::shared_ptr<Reply> reply;
  CommandAnswer answer;
};

// text_of returns every byte of the string |value| as UTF-8, an embedded
// NUL included: a command name is matched as the exact text sent, never as
// the part before its first NUL.
std::string text_of(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data != nullptr ? data : "", data != nullptr ? size : 0);
  g_bytes_unref(bytes);
  return out;
}

// read_args reads the call's arguments: |args| is the JSON text of the
// object (read by the strict JSON reader), |bytes| an object of base64
// strings, one per byte argument. A missing or undefined text counts as {}.
Result<CommandArgs> read_args(JSCValue* args, JSCValue* bytes, ByteChannel& channel) {
  CommandArgs out;
  if (jsc_value_is_string(args)) {
    char* text = jsc_value_to_string(args);
    Result<Json, JsonError> parsed = parse_json(text != nullptr ? text : "");
    g_free(text);
    if (!parsed) return fail("invalid command message: " + json_error_text(parsed.error()));
    if (!parsed->is_object()) return fail("invalid command message: args must be an object");
    out.object = std::move(*parsed);
  } else if (!jsc_value_is_undefined(args) && !jsc_value_is_null(args)) {
    return fail("invalid command message: args must be JSON text");
  }
  if (!jsc_value_is_object(bytes)) return out;
  gchar** keys = jsc_value_object_enumerate_properties(bytes);
  Result<CommandArgs> result = std::move(out);
  for (gchar** key = keys; key != nullptr && *key != nullptr; ++key) {
    JSCValue* value = jsc_value_object_get_property(bytes, *key);
    if (jsc_value_is_number(value)) {
      // A buffer sent through the channel, named by its number.
      double number = jsc_value_to_double(value);
      g_object_unref(value);
      auto found = number >= 0 && number < 0x1p53 && std::floor(number) == number
                       ? channel.received.find(uint64_t(number))
                       : channel.received.end();
      std::optional<ArgBytes> read;
      if (found != channel.received.end()) {
        read = map_memory_file(found->second);
        ::close(found->second);
        channel.received.erase(found);
      }
      if (!read) {
        result = fail("invalid command message: byte argument `" + std::string(*key) + "` did not arrive");
        break;
      }
      result->bytes.insert_or_assign(*key, std::move(*read));
      continue;
    }
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    g_object_unref(value);
    std::optional<std::string> decoded;
    if (text != nullptr) decoded = base64_decode(text);
    g_free(text);
    if (!decoded) {
      result = fail("invalid command message: byte argument `" + std::string(*key) + "` is not base64");
      break;
    }
    result->bytes.insert_or_assign(*key, std::move(*decoded));
  }
  g_strfreev(keys);
  return result;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply, gpointer data) {
  const auto& bridge = *static_cast<const CommandBridge*>(data);
  std::shared_ptr<ByteChannel> channel;
  if (jsc_value_is_object(message)) {
    JSCValue* takes = jsc_value_object_get_property(message, "channel");
    if (jsc_value_to_boolean(takes)) channel = bridge.channel;
    g_object_unref(takes);
  }
  auto reply = std::make_shared<Reply>(raw_reply, jsc_value_get_context(message), std::move(channel));
  if (!jsc_value_is_object(message)) {
    reply->error("invalid command message: expected {cmd, args}");
    return TRUE;
  }
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  JSCValue* args_value = jsc_value_object_get_property(message, "args");
  JSCValue* bytes_value = jsc_value_object_get_property(message, "bytes");
  bool named = jsc_value_is_string(cmd);
  std::string name = named ? text_of(cmd) : std::string();
  Result<CommandArgs> args = read_args(args_value, bytes_value, *bridge.channel);
  g_object_unref(cmd);
  g_object_unref(args_value);
  g_object_unref(bytes_value);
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

void emit_event(WebKitWebView* view, std::string_view event, const OrderedJson& payload) {
  // As JSON with every non-ASCII character escaped: a valid script literal
  // whatever the text holds (quotes, backslashes, line or paragraph
  // separators, "</script>").
  std::string script = "window.__veskarDeliver(" + OrderedJson(std::string(event)).dump(-1, ' ', true) + ", " +
                       payload.dump(-1, ' ', true, OrderedJson::error_handler_t::replace) + ");";
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> name(static_cast<std::string*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) {
          std::fprintf(stderr, "failed to emit %s event: %s\n", name->c_str(), error->message);
          g_error_free(error);
        }
      },
      new std::string(event));
}

void attach_byte_channel(WebKitWebView* view, const CommandBridge& bridge) {
  bridge.channel->view = view;
  g_signal_connect(view, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer data) -> gboolean {
                     if (g_strcmp0(webkit_user_message_get_name(message), "veskar-bytes") != 0) return FALSE;
                     auto& channel = *static_cast<ByteChannel*>(data);
                     GVariant* parameters = webkit_user_message_get_parameters(message);
                     GUnixFDList* files = webkit_user_message_get_fd_list(message);
                     if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)")) ||
                         files == nullptr || g_unix_fd_list_get_length(files) != 1)
                       return TRUE;
                     guint64 number = 0;
                     g_variant_get(parameters, "(t)", &number);
                     int fd = g_unix_fd_list_get(files, 0, nullptr);
                     if (fd < 0) return TRUE;
                     if (channel.received.size() >= kMaxWaiting) {
                       ::close(channel.received.begin()->second);
                       channel.received.erase(channel.received.begin());
                     }
                     if (auto [it, added] = channel.received.emplace(number, fd); !added) ::close(fd);
                     return TRUE;
                   }),
                   bridge.channel.get());
}

std::optional<std::string> web_extensions_dir() {
  char* program = g_file_read_link("/proc/self/exe", nullptr);
  if (program == nullptr) return std::nullopt;
  gchar* folder = g_path_get_dirname(program);
  g_free(program);
  std::string candidate = std::string(folder) + "/../lib/veskar/web-extensions";
  g_free(folder);
  char resolved[PATH_MAX];
  struct stat st {};
  if (::realpath(candidate.c_str(), resolved) == nullptr || ::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
    return std::nullopt;
  return std::string(resolved);
}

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
