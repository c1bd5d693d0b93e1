// Loaded by the window's web process: the byte channel of the command
// bridge. A script message can only carry bytes as text, which WebKit then
// copies several times between and inside the processes; a document of a
// few hundred megabytes took minutes. Here a byte buffer crosses as one
// sealed memory file instead: put(Uint8Array) copies the page's bytes into a
// new memory file, hands it to the program (the "veskar-bytes" message with
// a number) and answers that number, which the call then names; the program
// answers bytes the same way, and take(number) reads the file it sent into
// a new ArrayBuffer. The channel is given to the bridge's own
// page script only, which removes it from the page's global object.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <map>

namespace {

// At most this many answers wait to be taken: a page that never takes them
// does not keep their files open without end.
constexpr size_t kMaxWaiting = 16;

struct PageChannel {
  WebKitWebPage* page = nullptr;
  guint64 next = 1;
  std::map<guint64, int> answers;  // files the program sent, by number

  ~PageChannel() {
    for (auto& [n, fd] : answers) close(fd);
  }
};

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// put answers the number the program will know the bytes by, or undefined
// when they could not be handed over (the bridge then sends them as text).
JSCValue* put(JSCValue* array, gpointer data) {
  auto* channel = static_cast<PageChannel*>(data);
  JSCContext* context = jsc_value_get_context(array);
  if (!jsc_value_is_typed_array(array) || jsc_value_typed_array_get_type(array) != JSC_TYPED_ARRAY_UINT8)
    return jsc_value_new_undefined(context);
  size_t size = jsc_value_typed_array_get_size(array);
  const char* bytes = static_cast<const char*>(jsc_value_typed_array_get_data(array, nullptr));
  int fd = memfd_create("veskar-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return jsc_value_new_undefined(context);
  // Sealed: what the program reads is exactly what was written here.
  if (!write_all(fd, bytes, size) ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return jsc_value_new_undefined(context);
  }
  GUnixFDList* files = g_unix_fd_list_new_from_array(&fd, 1);  // owns fd
  guint64 number = channel->next++;
  WebKitUserMessage* message =
      webkit_user_message_new_with_fd_list("veskar-bytes", g_variant_new("(t)", number), files);
  g_object_unref(files);
  webkit_web_page_send_message_to_view(channel->page, message, nullptr, nullptr, nullptr);
  return jsc_value_new_number(context, double(number));
}

// take answers the ArrayBuffer of answer |number|, or undefined when no
// such answer arrived (or it could not be read). The bytes are read straight
// into the buffer: JavaScriptCore keeps its buffers in its own reserved
// memory, so a mapped file cannot become one.
JSCValue* take(double number, gpointer data) {
  auto* channel = static_cast<PageChannel*>(data);
  JSCContext* context = jsc_context_get_current();
  auto found = number >= 0 ? channel->answers.find(guint64(number)) : channel->answers.end();
  if (found == channel->answers.end()) return jsc_value_new_undefined(context);
  int fd = found->second;
  channel->answers.erase(found);
  struct stat st {};
  JSCValue* array = nullptr;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    size_t size = size_t(st.st_size);
    array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
    char* into = static_cast<char*>(jsc_value_typed_array_get_data(array, nullptr));
    size_t done = 0;
    while (done < size) {
      ssize_t n = pread(fd, into + done, size - done, off_t(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    if (done != size) g_clear_object(&array);
  }
  close(fd);
  if (array == nullptr) return jsc_value_new_undefined(context);
  JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
  g_object_unref(array);
  return buffer;
}

gboolean on_user_message(WebKitWebPage*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), "veskar-bytes") != 0) return FALSE;
  auto* channel = static_cast<PageChannel*>(data);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* files = webkit_user_message_get_fd_list(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)")) || files == nullptr ||
      g_unix_fd_list_get_length(files) != 1)
    return TRUE;
  guint64 number = 0;
  g_variant_get(parameters, "(t)", &number);
  int fd = g_unix_fd_list_get(files, 0, nullptr);
  if (fd < 0) return TRUE;
  if (channel->answers.size() >= kMaxWaiting) {
    close(channel->answers.begin()->second);
    channel->answers.erase(channel->answers.begin());
  }
  if (auto [it, added] = channel->answers.emplace(number, fd); !added) close(fd);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  auto* channel = new PageChannel;
  channel->page = page;
  g_object_set_data_full(G_OBJECT(page), "veskar-byte-channel", channel,
                         [](gpointer p) { delete static_cast<PageChannel*>(p); });
  g_signal_connect(page, "user-message-received", G_CALLBACK(&on_user_message), channel);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  auto* channel = static_cast<PageChannel*>(g_object_get_data(G_OBJECT(page), "veskar-byte-channel"));
  if (channel == nullptr) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* put_function =
      jsc_value_new_function(context, "put", G_CALLBACK(&put), channel, nullptr, JSC_TYPE_VALUE, 1, JSC_TYPE_VALUE);
  JSCValue* take_function =
      jsc_value_new_function(context, "take", G_CALLBACK(&take), channel, nullptr, JSC_TYPE_VALUE, 1, G_TYPE_DOUBLE);
  jsc_value_object_set_property(object, "put", put_function);
  jsc_value_object_set_property(object, "take", take_function);
  jsc_context_set_value(context, "__veskarBytes", object);
  g_object_unref(take_function);
  g_object_unref(put_function);
  g_object_unref(object);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(&on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(&on_window_object_cleared),
                   nullptr);
}
