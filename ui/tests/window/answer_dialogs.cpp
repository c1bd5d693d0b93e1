// The window tests' hand on the dialogs WebDriver cannot reach: GTK's file
// chooser and the shell's native message box. Loaded into the program under
// test as a GTK module (GTK_MODULES), it watches every dialog that maps, the
// way the window's own C++ tests do, notes what it showed in
// $VESKAR_TEST_DIALOGS/shown (one JSON object a line) and answers it with the
// next line of $VESKAR_TEST_DIALOGS/answers, which the test writes before it
// makes the page open the dialog:
//   click LABEL   clicks the message box's button labelled LABEL
//   close         closes the box as its window's close button would
//   open PATH     chooses PATH (a file, or a folder) in the file chooser
//   save          accepts the save chooser with the name it offers
//   save PATH     types PATH into a save dialog and accepts it
//   cancel        cancels the file chooser (or the print dialog)
//   print PATH    prints to the file PATH with the print dialog's file printer
// A dialog without its answer is noted as unanswered and closed, so a test
// that forgot one fails on what it reads instead of waiting.
// SIGUSR2 asks the program's window to close as its close button would.
// It also notes every change of the native menu's checked items in
// $VESKAR_TEST_DIALOGS/menu ("ACTION true|false", one a line): the menu's
// state is the shell's own and no page can read it.
// Never sanitized: GTK may load it into processes that are not.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <csignal>
#include <cstring>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string dialogs_dir() {
  const char* dir = g_getenv("VESKAR_TEST_DIALOGS");
  return dir != nullptr ? dir : "";
}

// How many dialogs have been answered: the index of the next answer line.
size_t answered_count = 0;

std::string next_answer() {
  std::ifstream in(dialogs_dir() + "/answers");
  std::string line;
  for (size_t i = 0; std::getline(in, line); ++i)
    if (i == answered_count) return line;
  return "";
}

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char escaped[8];
      g_snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

void note_shown(const std::string& fields) {
  std::ofstream(dialogs_dir() + "/shown", std::ios::app) << "{" << fields << "}\n";
}

std::string property_text(GObject* object, const char* name) {
  gchar* value = nullptr;
  g_object_get(object, name, &value, nullptr);
  std::string text = value != nullptr ? value : "";
  g_free(value);
  return text;
}

// The labels of a message box's buttons, by response id 0, 1, 2: the shell
// gives each button its position as its response.
std::vector<GtkWidget*> message_buttons(GtkDialog* dialog) {
  std::vector<GtkWidget*> buttons;
  for (gint id = 0; GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, id); ++id) buttons.push_back(button);
  return buttons;
}

void answer_message(GtkMessageDialog* box, const std::string& answer) {
  GtkDialog* dialog = GTK_DIALOG(box);
  const char* kinds[] = {"info", "warning", "question", "error", "other"};
  GtkMessageType type = GTK_MESSAGE_OTHER;
  g_object_get(box, "message-type", &type, nullptr);
  const char* title = gtk_window_get_title(GTK_WINDOW(box));
  std::string buttons;
  GtkWidget* chosen = nullptr;
  for (GtkWidget* button : message_buttons(dialog)) {
    std::string label = gtk_button_get_label(GTK_BUTTON(button)) ? gtk_button_get_label(GTK_BUTTON(button)) : "";
    buttons += (buttons.empty() ? "" : ",") + json_text(label);
    if (answer == "click " + label) chosen = button;
  }
  bool close = answer == "close";
  note_shown("\"kind\":\"message\",\"type\":\"" + std::string(kinds[type <= GTK_MESSAGE_OTHER ? type : 4]) +
             "\",\"title\":" + json_text(title != nullptr ? title : "") +
             ",\"text\":" + json_text(property_text(G_OBJECT(box), "text")) + ",\"buttons\":[" + buttons +
             "],\"answer\":" + json_text(chosen != nullptr || close ? answer : "unanswered: " + answer));
  if (chosen != nullptr)
    gtk_button_clicked(GTK_BUTTON(chosen));
  else
    gtk_window_close(GTK_WINDOW(box));
}

// The chooser accepts once the chosen file is selected: it moves to the
// file's folder and selects the file when the folder has loaded, on its own
// time (accepted earlier, it would be destroyed with the loading pending).
// Looked at every 50 ms rather than on "selection-changed": a selection
// asked for while the folder's rows are still arriving can be dropped
// without a signal, so it is asked for again until it holds.
gboolean accept_when_selected(gpointer data) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(data);
  const char* wanted = static_cast<const char*>(g_object_get_data(G_OBJECT(chooser), "veskar-test-wanted"));
  gchar* selected = gtk_file_chooser_get_filename(chooser);
  bool there = selected != nullptr && g_strcmp0(selected, wanted) == 0;
  g_free(selected);
  if (!gtk_widget_get_visible(GTK_WIDGET(chooser))) return G_SOURCE_REMOVE;
  if (!there) {
    // Only once the chooser shows the file's folder: asked again before,
    // it would start loading the folder over.
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    gchar* parent = g_path_get_dirname(wanted);
    if (g_strcmp0(folder, parent) == 0) gtk_file_chooser_select_filename(chooser, wanted);
    g_free(parent);
    g_free(folder);
    return G_SOURCE_CONTINUE;
  }
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  return G_SOURCE_REMOVE;
}

// note_file notes the file chooser |chooser| as shown, answered with |answer|
// (or unanswered); a save chooser with the path it offers.
void note_file(GtkFileChooser* chooser, const std::string& answer) {
  const char* actions[] = {"open", "save", "select-folder", "create-folder"};
  GtkFileChooserAction action = gtk_file_chooser_get_action(chooser);
  const char* title = gtk_window_get_title(GTK_WINDOW(chooser));
  std::string offered;
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    gchar* joined = g_build_filename(folder != nullptr ? folder : "", name != nullptr ? name : "", nullptr);
    offered = ",\"offered\":" + json_text(joined);
    g_free(joined);
    g_free(name);
    g_free(folder);
  }
  note_shown("\"kind\":\"file\",\"action\":\"" + std::string(actions[action <= 3 ? action : 0]) +
             "\",\"title\":" + json_text(title != nullptr ? title : "") + offered + ",\"answer\":" + json_text(answer));
}

// The save chooser is accepted with the name it offers once it has taken
// the folder the program gave it: accepted before, on a loaded machine, it
// answers with no file at all and nothing is saved.
gboolean save_when_placed(gpointer data) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(data);
  if (!gtk_widget_get_visible(GTK_WIDGET(chooser))) return G_SOURCE_REMOVE;
  gchar* folder = gtk_file_chooser_get_current_folder(chooser);
  const bool placed = folder != nullptr;
  g_free(folder);
  // A chooser given no folder at all is accepted as it stands after ten seconds.
  auto* waited = static_cast<int*>(g_object_get_data(G_OBJECT(chooser), "veskar-test-waited"));
  if (waited == nullptr) {
    waited = g_new0(int, 1);
    g_object_set_data_full(G_OBJECT(chooser), "veskar-test-waited", waited, g_free);
  }
  if (!placed && ++*waited < 200) return G_SOURCE_CONTINUE;
  note_file(chooser, "save");
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  return G_SOURCE_REMOVE;
}

void answer_file_chooser(GtkFileChooserDialog* dialog, const std::string& answer) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  GtkFileChooserAction action = gtk_file_chooser_get_action(chooser);
  // A folder is chosen as a file is: selected in its parent, then accepted.
  bool open = answer.rfind("open /", 0) == 0 &&
              (action == GTK_FILE_CHOOSER_ACTION_OPEN || action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  bool save_typed = answer.rfind("save /", 0) == 0 && action == GTK_FILE_CHOOSER_ACTION_SAVE;
  bool save_offered = answer == "save" && action == GTK_FILE_CHOOSER_ACTION_SAVE;
  bool save = save_offered || save_typed;
  bool cancel = answer == "cancel";
  if (save_offered) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, 50, &save_when_placed, g_object_ref(chooser), g_object_unref);
    return;
  }
  note_file(chooser, open || cancel || save ? answer : "unanswered: " + answer);
  if (save_typed) {
    // A file to be written need not exist: its folder and name are typed in.
    std::string path = answer.substr(5);
    gchar* folder = g_path_get_dirname(path.c_str());
    gchar* name = g_path_get_basename(path.c_str());
    gtk_file_chooser_set_current_folder(chooser, folder);
    gtk_file_chooser_set_current_name(chooser, name);
    g_free(folder);
    g_free(name);
  }
  if (save) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return;
  }
  if (!open) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return;
  }
  std::string path = answer.substr(5);
  g_object_set_data_full(G_OBJECT(chooser), "veskar-test-wanted", g_strdup(path.c_str()), g_free);
  gtk_file_chooser_select_filename(chooser, path.c_str());
  g_timeout_add_full(G_PRIORITY_DEFAULT, 50, &accept_when_selected, g_object_ref(chooser), g_object_unref);
}

// The print dialog prints once the file printer, asked for through its
// settings, is the one selected: printers arrive from the print backends on
// their own time.
gboolean print_when_ready(gpointer data) {
  GtkPrintUnixDialog* dialog = GTK_PRINT_UNIX_DIALOG(data);
  if (!gtk_widget_get_visible(GTK_WIDGET(dialog))) return G_SOURCE_REMOVE;
  GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog);
  if (printer == nullptr || !gtk_printer_is_virtual(printer)) return G_SOURCE_CONTINUE;
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  return G_SOURCE_REMOVE;
}

void answer_print(GtkPrintUnixDialog* dialog, const std::string& answer) {
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  bool print = answer.rfind("print /", 0) == 0;
  note_shown("\"kind\":\"print\",\"title\":" + json_text(title != nullptr ? title : "") +
             ",\"answer\":" + json_text(print || answer == "cancel" ? answer : "unanswered: " + answer));
  if (!print) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return;
  }
  std::string path = answer.substr(6);
  GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(dialog);
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* folder_uri = g_filename_to_uri(folder, nullptr, nullptr);
  gchar* name = g_path_get_basename(path.c_str());
  if (g_str_has_suffix(name, ".pdf")) name[strlen(name) - 4] = '\0';
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR, folder_uri);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME, name);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_unix_dialog_set_settings(dialog, settings);
  g_free(name);
  g_free(folder_uri);
  g_free(folder);
  g_free(uri);
  g_object_unref(settings);
  g_timeout_add_full(G_PRIORITY_DEFAULT, 50, &print_when_ready, g_object_ref(dialog), g_object_unref);
}

gboolean answer_later(gpointer data) {
  GtkWidget* dialog = GTK_WIDGET(data);
  std::string answer = next_answer();
  ++answered_count;
  if (GTK_IS_MESSAGE_DIALOG(dialog))
    answer_message(GTK_MESSAGE_DIALOG(dialog), answer);
  else if (GTK_IS_PRINT_UNIX_DIALOG(dialog))
    answer_print(GTK_PRINT_UNIX_DIALOG(dialog), answer);
  else
    answer_file_chooser(GTK_FILE_CHOOSER_DIALOG(dialog), answer);
  g_object_unref(dialog);
  return G_SOURCE_REMOVE;
}

void note_menu_state(GActionGroup*, const gchar* action, GVariant* state, gpointer) {
  if (!g_variant_is_of_type(state, G_VARIANT_TYPE_BOOLEAN)) return;
  std::ofstream(dialogs_dir() + "/menu", std::ios::app)
      << action << (g_variant_get_boolean(state) ? " true\n" : " false\n");
}

// The window's menu actions, watched once from its first mapping.
void watch_menu(GtkWidget* window) {
  GActionGroup* group = gtk_widget_get_action_group(window, "menu");
  if (group == nullptr || g_object_get_data(G_OBJECT(group), "veskar-test-watched") != nullptr) return;
  g_object_set_data(G_OBJECT(group), "veskar-test-watched", GINT_TO_POINTER(1));
  g_signal_connect(group, "action-state-changed", G_CALLBACK(&note_menu_state), nullptr);
}

gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  GObject* widget = G_OBJECT(g_value_get_object(&params[0]));
  if (GTK_IS_APPLICATION_WINDOW(widget)) watch_menu(GTK_WIDGET(widget));
  // Answered once the dialog has finished showing, as a user would.
  if (GTK_IS_MESSAGE_DIALOG(widget) || GTK_IS_FILE_CHOOSER_DIALOG(widget) || GTK_IS_PRINT_UNIX_DIALOG(widget))
    g_idle_add(&answer_later, g_object_ref(widget));
  return TRUE;
}

gboolean close_main_window(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at != nullptr; at = at->next)
    if (GTK_IS_APPLICATION_WINDOW(at->data)) gtk_window_close(GTK_WINDOW(at->data));
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  if (dialogs_dir().empty()) return;
  // Modules load before any widget exists: the class, and with it its
  // signals, is made here and kept.
  g_type_class_ref(GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, &on_map, nullptr, nullptr);
  g_unix_signal_add(SIGUSR2, &close_main_window, nullptr);
}
