/*
 * Shows GTK file and folder choosers for command handlers and records what the user picked as
 * approved paths. A handler turns its arguments into a DialogRequest and passes it to the
 * DialogService, which parks the calling task, shows the chooser from the main context and waits
 * on a promise that the response handler fulfils. The DialogChoice that comes back is empty on
 * cancel, or holds an error or a path. A path must pass names_exactly and enter its guarded set
 * before the handler answers with its text.
 */
#include "veskar/shell/dialogs.hpp"

#include <sys/stat.h>

#include <future>
#include <memory>

#include "veskar/base/utf8.hpp"

namespace veskar {
namespace {

// The NUL test comes first because c_str() ends at the first NUL: for "a.pdf", NUL, "x" stat would
// look at "a.pdf" and answer for a different path. stat follows links, so a link to a regular file
// passes.
bool regular_file(const std::string& path) {
  struct stat st {};
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Checks the JSON by hand and stops at the first fault. Faults inside an entry are also reported
// against "filters", with no index. An entry that lacks both fields is reported for `name`, which
// is looked up first; other fields are ignored, and an empty list is valid.
Result<std::vector<DialogFilter>> read_filters(const ArgReader& args) {
  static constexpr std::string_view kKey = "filters";
  Result<const Json*> value = args.present(kKey);
  if (!value) return fail(value.error());
  const Json& list = **value;
  if (!list.is_array())
    return fail(args.invalid(kKey, "invalid type: " + json_found_text(list) + ", expected a sequence"));
  std::vector<DialogFilter> filters;
  for (const Json& entry : list) {
    if (!entry.is_object())
      return fail(args.invalid(kKey, "invalid type: " + json_found_text(entry) + ", expected struct DialogFilter"));
    DialogFilter filter;
    auto name = entry.find("name");
    if (name == entry.end()) return fail(args.invalid(kKey, "missing field `name`"));
    if (!name->is_string())
      return fail(args.invalid(kKey, "invalid type: " + json_found_text(*name) + ", expected a string"));
    filter.name = name->get<std::string>();
    auto extensions = entry.find("extensions");
    if (extensions == entry.end()) return fail(args.invalid(kKey, "missing field `extensions`"));
    if (!extensions->is_array())
      return fail(args.invalid(kKey, "invalid type: " + json_found_text(*extensions) + ", expected a sequence"));
    for (const Json& extension : *extensions) {
      if (!extension.is_string())
        return fail(args.invalid(kKey, "invalid type: " + json_found_text(extension) + ", expected a string"));
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// A command body that answers the chosen path text, null on cancel.
Result<CommandAnswer> answer_path(const std::optional<std::string>& text) {
  return CommandAnswer{text ? OrderedJson(*text) : OrderedJson()};
}

// One open dialog on the main thread; the caller's task waits on |done|.
struct Showing {
  DialogRequest request;
  GtkApplication* app = nullptr;
  // Must be set exactly once before the Showing is deleted: a second set_value throws, and a
  // promise dropped unset makes the waiting get() throw.
  std::promise<DialogChoice> done;
};

// Takes over the Showing that show_on_main passed as signal data and frees it on return. Any
// response but ACCEPT leaves |choice| empty, which the commands read as a cancel.
void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<Showing> showing(static_cast<Showing*>(data));
  DialogChoice choice;
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native));
    char* path = file != nullptr ? g_file_get_path(file) : nullptr;
    if (path != nullptr)
      choice = Result<std::string>(std::string(path));
    else
      choice = Result<std::string>(fail("URL is not a valid path"));
    // Both the GFile and the path belong to this function, and |choice| already has its own copy
    // of the text. g_free accepts null, g_object_unref does not.
    g_free(path);
    if (file != nullptr) g_object_unref(file);
  }
  showing->done.set_value(std::move(choice));
  // Drops the reference that gtk_file_chooser_native_new gave to show_on_main, which kept the
  // dialog alive while it was open.
  g_object_unref(native);
}

// Runs once on the main context and returns without waiting for the user. From the signal
// connection on, |showing| belongs to on_response, so G_SOURCE_REMOVE matters: a second run would
// use a freed object.
gboolean show_on_main(gpointer data) {
  auto* showing = static_cast<Showing*>(data);
  const DialogRequest& request = showing->request;
  GtkFileChooserAction action = request.kind == DialogKind::OpenFile   ? GTK_FILE_CHOOSER_ACTION_OPEN
                                : request.kind == DialogKind::SaveFile ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                                       : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(nullptr, gtk_application_get_active_window(showing->app), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request.kind == DialogKind::SaveFile) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const DialogFilter& entry : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, entry.name.c_str());
    // Patterns within one filter are alternatives: "png" and "jpg" together show files of either
    // kind.
    for (const std::string& extension : entry.extensions)
      gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  // An open dialog can preselect the file itself, which needs the full path: "/data" and "a.pdf"
  // become "/data/a.pdf", while a folder of "/" gets no second slash. A save dialog takes folder
  // and name separately, since its file need not exist yet.
  if (request.kind == DialogKind::OpenFile && request.start_folder && request.file_name) {
    std::string folder = *request.start_folder;
    if (folder.empty() || folder.back() != '/') folder += '/';
    gtk_file_chooser_set_filename(chooser, (folder + *request.file_name).c_str());
  } else if (request.start_folder) {
    gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
  }
  if (request.kind == DialogKind::SaveFile && request.file_name)
    gtk_file_chooser_set_current_name(chooser, request.file_name->c_str());
  g_signal_connect(native, "response", G_CALLBACK(&on_response), showing);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  return G_SOURCE_REMOVE;
}

}  // namespace

// Builds a glob that ignores ASCII case, as the pattern match itself is case sensitive: "pdf"
// gives "*.[pP][dD][fF]" and "7z" gives "*.7[zZ]". Bytes outside ASCII are copied unchanged.
std::string extension_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) {
      // Setting bit 0x20 lowers an ASCII letter: 'P' is 0x50 and becomes 0x70, 'p'. This holds for
      // letters alone, hence the test before it.
      char lower = static_cast<char>(c | 0x20);
      pattern += '[';
      pattern += lower;
      pattern += static_cast<char>(lower - 'a' + 'A');
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // Taken as the character itself, never as a wildcard.
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Presets a place only when the default path is an existing regular file; a folder or a missing
// file leaves the request without one. The name is set only along with a start folder, because
// show_on_main ignores it otherwise. A name that is not valid UTF-8 is dropped, but its folder is
// kept.
DialogRequest open_dialog_request(std::vector<DialogFilter> filters, const std::optional<std::string>& default_path) {
  DialogRequest request{DialogKind::OpenFile, std::move(filters), std::nullopt, std::nullopt};
  if (!default_path || !regular_file(*default_path)) return request;
  std::optional<std::string> parent = path_parent(*default_path);
  if (parent && !parent->empty()) request.start_folder = parent;
  std::optional<std::string> name = path_file_name(*default_path);
  if (request.start_folder && name && valid_utf8(*name)) request.file_name = name;
  return request;
}

DialogRequest save_dialog_request(const std::string& default_path, DialogFilter filter) {
  DialogRequest request{DialogKind::SaveFile, {std::move(filter)}, std::nullopt, std::nullopt};
  std::optional<std::string> parent = path_parent(default_path);
  if (parent && !parent->empty()) request.start_folder = parent;
  // The default path is not tested for existence here. If it has no file name part, the text of
  // the whole path is suggested instead.
  request.file_name = path_text(path_file_name(default_path).value_or(default_path));
  return request;
}

// The returned service blocks until the user responds, so it must be called from a task: on the
// main thread, done.get() would stop the loop that has to deliver the response.
DialogService gtk_dialog_service(GtkApplication* app) {
  return [app](const DialogRequest& request) -> DialogChoice {
    // The program is ending: no dialog opens, as if it were cancelled.
    if (!park_task_on_main_loop()) return DialogChoice();
    // Owned by the callbacks once it is handed over. The future is taken before
    // g_main_context_invoke, because on_response may have deleted the Showing by the time that
    // call returns.
    auto* showing = new Showing{request, app, {}};
    std::future<DialogChoice> done = showing->done.get_future();
    g_main_context_invoke(nullptr, &show_on_main, showing);
    DialogChoice choice = done.get();
    unpark_task();
    return choice;
  };
}

// The handlers copy |dialogs| but keep references or pointers to the path sets and |requests|,
// which must therefore outlive the router's handlers.
void add_dialog_commands(CommandRouter& router, DialogService dialogs, ApprovedReadPaths& read_paths,
                         ApprovedWritePaths& write_paths, OpenRequests& requests) {
  router.add({"pick_open_path", CommandRuns::Task,
              [dialogs, &read_paths, &requests](const ArgReader& args) -> Result<CommandAnswer> {
                Result<std::vector<DialogFilter>> filters = read_filters(args);
                if (!filters) return fail(filters.error());
                Result<std::optional<std::string>> start = args.optional_path("defaultPath");
                if (!start) return fail(start.error());
                DialogChoice choice = dialogs(open_dialog_request(std::move(*filters), *start));
                // The tests go from the outside in: no value is a cancel and answers null, a held
                // error fails the command, and **choice is the path.
                if (!choice) return answer_path(std::nullopt);
                if (!*choice) return fail("resolve chosen path: " + choice->error());
                if (!names_exactly(**choice))
                  return fail("the chosen file cannot be used: " + std::string(kNotExactName));
                std::string text = path_text(**choice);
                // The insert comes before the answer, so a path that could not be recorded is not
                // handed out.
                if (!read_paths.files.with([&](PathSet& files) { files.insert(text); }))
                  return fail(std::string(kReadPathsPoisoned));
                // Images and manifests are picked here too; only documents
                // belong in Open Recent, which opens its entries as documents.
                if (is_document_path(text)) requests.note_recent(text);
                return answer_path(text);
              }});
  router.add(
      {"pick_save_path", CommandRuns::Task, [dialogs, &write_paths](const ArgReader& args) -> Result<CommandAnswer> {
         Result<std::string> start = args.path("defaultPath");
         if (!start) return fail(start.error());
         Result<std::string> name = args.text("filterName");
         if (!name) return fail(name.error());
         Result<std::vector<std::string>> extensions = args.text_list("filterExtensions");
         if (!extensions) return fail(extensions.error());
         DialogChoice choice = dialogs(save_dialog_request(*start, {*name, *extensions}));
         if (!choice) return answer_path(std::nullopt);
         if (!*choice) return fail("resolve chosen path: " + choice->error());
         if (!names_exactly(**choice)) return fail("the chosen file cannot be used: " + std::string(kNotExactName));
         std::string text = path_text(**choice);
         if (!write_paths.files.with([&](PathSet& files) { files.insert(text); }))
           return fail(std::string(kWritePathsPoisoned));
         // Reached only after the user picked this path in a chooser told to confirm before
         // replacing a file.
         lift_verified_mark(write_paths, text);
         return answer_path(text);
       }});
  // Holds what differs between the two folder commands, so that both share one handler body.
  struct FolderCommand {
    const char* name;
    Guarded<PathSet>* folders;
    const char* resolve;
    std::string_view poisoned;
  };
  for (FolderCommand command :
       {FolderCommand{"pick_save_dir", &write_paths.folders, "resolve chosen directory: ", kWritePathsPoisoned},
        FolderCommand{"pick_source_dir", &read_paths.folders, "resolve chosen folder: ", kReadPathsPoisoned}}) {
    // |command| is captured by value because the loop variable is gone when the handler runs; the
    // copied |folders| pointer still leads to the caller's set.
    router.add({command.name, CommandRuns::Task, [dialogs, command](const ArgReader&) -> Result<CommandAnswer> {
                  DialogChoice choice = dialogs(DialogRequest{DialogKind::Folder, {}, std::nullopt, std::nullopt});
                  if (!choice) return answer_path(std::nullopt);
                  if (!*choice) return fail(command.resolve + choice->error());
                  if (!names_exactly(**choice))
                    return fail("the chosen folder cannot be used: " + std::string(kNotExactName));
                  std::string text = path_text(**choice);
                  if (!command.folders->with([&](PathSet& folders) { folders.insert(text); }))
                    return fail(std::string(command.poisoned));
                  return answer_path(text);
                }});
  }
}

}  // namespace veskar
