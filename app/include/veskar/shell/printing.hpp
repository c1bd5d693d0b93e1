// Printing a document the interface prepared: the exact PDF bytes, with the
// program's broken evidence dealt with first, go to GTK's print dialog from
// memory; pages are drawn by poppler, scaled down to fit the paper (never
// up) and turned when their orientation differs from the paper's. The
// operation runs asynchronously on the main thread and reports through its
// "done" signal, so no nested loop ever runs inside a command.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/outputs/own_evidence.hpp"
#include "veskar/router/command_router.hpp"

namespace veskar {

inline constexpr const char* kPrintOffMainThread = "native print must run on the main thread";
inline constexpr const char* kPrintUnreadable = "poppler could not read the prepared PDF";
inline constexpr const char* kPrintNoOperation = "GTK could not create a print operation";
inline constexpr const char* kPrintEndedUnexpectedly = "native print operation ended unexpectedly";

// PrintTarget: where a print operation goes.
struct PrintTarget {
  // The dialog's parent; none: no parent.
  std::function<GtkWindow*()> parent;
  // Set: the pages are exported to this PDF file without a dialog, as the
  // dialog's "Print to File" would write them.
  std::optional<std::string> export_path;
  // The page setup the operation starts with (owned by the caller, who keeps
  // it alive); none: GTK's default.
  GtkPageSetup* page_setup = nullptr;
};

// PrintOutcome: success (printed or cancelled), or the error sentence.
using PrintOutcome = Status;
using PrintDone = std::function<void(PrintOutcome)>;

// print_on_main_thread starts printing |pdf| and returns; |done| is called
// exactly once, on the main thread, when the operation has finished, was
// cancelled or failed ("print failed: {}" with GTK's error).
void print_on_main_thread(std::vector<uint8_t> pdf, const PrintTarget& target, PrintDone done);

// PrintServices: what print_pdf needs of the rest of the program.
struct PrintServices {
  EvidenceStripper strip_broken_evidence = &veskar::strip_broken_evidence;
  PrintTarget target;
};

// print_pdf prints |contents| and answers {"native": true,
// "stripped_veskar_evidence": ...} once the operation is over. It must run
// off the main thread, which it asks to show the dialog and waits for.
Result<OrderedJson> print_pdf(std::span<const uint8_t> contents, const PrintServices& services);

// add_print_commands puts print_pdf (a task) and print_will_hand_off (false,
// always) in |router|.
void add_print_commands(CommandRouter& router, PrintServices services);

}  // namespace veskar
