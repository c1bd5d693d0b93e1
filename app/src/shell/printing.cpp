/*
 * Prints a PDF for a task thread through a GTK print operation, with poppler drawing each page.
 * print_pdf first has broken evidence stripped, then schedules print_on_main_thread on the default
 * main context and blocks on a future until the outcome arrives. On the main thread a PrintJob
 * holds the document for the operation's signals, and finish_print gives its one answer, either
 * from "done" or right after the run. A shared promise joins the two threads, which is why
 * print_pdf refuses to run on the thread that owns the main context.
 */
#include "veskar/shell/printing.hpp"

#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>

namespace veskar {
namespace {

// PageFit: where a page of the document goes on the paper's printable area.
struct PageFit {
  double scale = 1;
  bool rotate = false;
  double x = 0;
  double y = 0;
};

// fit_page turns the page when its orientation differs from the area's,
// shrinks it to fit when it is larger (never enlarges it) and centres it.
PageFit fit_page(double page_width, double page_height, double area_width, double area_height) {
  PageFit fit;
  // The comparisons are strict, so a square page or a square area never causes a turn.
  fit.rotate =
      (page_width > page_height && area_width < area_height) || (page_width < page_height && area_width > area_height);
  // From here on, width and height are those of the page as it lies on the paper, after any turn.
  const double width = fit.rotate ? page_height : page_width;
  const double height = fit.rotate ? page_width : page_height;
  // The 1.0 in the list is what prevents enlarging. A 1000 x 400 page on a 400 x 800 area is
  // turned to 400 x 1000, gets scale min(1, 1, 0.8) = 0.8, and lands at x = (400 - 320) / 2 = 40,
  // y = 0. Both page sides must be above zero, which on_draw_page checks before calling.
  fit.scale = std::min({1.0, area_width / width, area_height / height});
  fit.x = (area_width - width * fit.scale) / 2;
  fit.y = (area_height - height * fit.scale) / 2;
  return fit;
}

// PrintJob: one operation's document and its one answer.
struct PrintJob {
  // The job owns one reference to each of these two, and either may still be null when an early
  // return destroys the job.
  GBytes* data = nullptr;
  PopplerDocument* document = nullptr;
  PrintDone done;
  bool finished = false;

  ~PrintJob() {
    if (document != nullptr) g_object_unref(document);
    if (data != nullptr) g_bytes_unref(data);
  }
};

// Both the "done" handler and the code after the run may get here. The flag is set before the
// callback runs, so even a nested call finds the job answered; a second answer would make the
// promise in print_pdf throw.
void finish_print(PrintJob& job, PrintOutcome outcome) {
  if (job.finished) return;
  job.finished = true;
  job.done(std::move(outcome));
}

void on_draw_page(GtkPrintOperation*, GtkPrintContext* context, gint page_nr, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  PopplerPage* page = poppler_document_get_page(job->document, page_nr);
  // A page that cannot be loaded leaves its sheet blank and the operation goes on.
  if (page == nullptr) return;
  double width = 0;
  double height = 0;
  poppler_page_get_size(page, &width, &height);
  // A zero side would make fit_page divide by zero.
  if (width > 0 && height > 0) {
    const PageFit fit =
        fit_page(width, height, gtk_print_context_get_width(context), gtk_print_context_get_height(context));
    cairo_t* cr = gtk_print_context_get_cairo_context(context);
    cairo_save(cr);
    cairo_translate(cr, fit.x, fit.y);
    cairo_scale(cr, fit.scale, fit.scale);
    if (fit.rotate) {
      // The quarter turn sends a page point (px, py) to (-py, px), left of the origin. Moving by
      // the page's unturned height first brings it to (height - py, px), which fills the box
      // fit_page measured. Cairo applies the latest transform to the drawing first, so the order
      // of these calls matters.
      cairo_translate(cr, height, 0);
      cairo_rotate(cr, M_PI / 2);
    }
    poppler_page_render_for_printing(page, cr);
    cairo_restore(cr);
  }
  g_object_unref(page);
}

PrintOutcome operation_outcome(GtkPrintOperation* operation, GtkPrintOperationResult result) {
  // A cancelled dialog is not an error here: it gives the same empty outcome as a finished print.
  if (result != GTK_PRINT_OPERATION_RESULT_ERROR) return {};
  GError* error = nullptr;
  gtk_print_operation_get_error(operation, &error);
  // The message is copied before the error that owns it is cleared.
  std::string why = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return fail("print failed: " + why);
}

void on_print_done(GtkPrintOperation* operation, GtkPrintOperationResult result, gpointer data) {
  finish_print(*static_cast<PrintJob*>(data), operation_outcome(operation, result));
  // The operation may still be inside its own emission: it is released
  // once the loop is back.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer op) -> gboolean {
        g_object_unref(op);
        return G_SOURCE_REMOVE;
      },
      operation, nullptr);
}

}  // namespace

void print_on_main_thread(std::vector<uint8_t> pdf, const PrintTarget& target, PrintDone done) {
  // The refusal goes through done like any other outcome, so the waiting side is answered on this
  // path too.
  if (!g_main_context_is_owner(g_main_context_default())) return done(fail(kPrintOffMainThread));
  auto job = std::make_unique<PrintJob>();
  job->done = std::move(done);
  // g_bytes_new copies the data, so the job does not depend on the vector.
  job->data = g_bytes_new(pdf.data(), pdf.size());
  pdf.clear();
  job->document = poppler_document_new_from_bytes(job->data, nullptr, nullptr);
  const int pages = job->document != nullptr ? poppler_document_get_n_pages(job->document) : 0;
  // Covers both a document poppler could not open and one without pages. The unique_ptr still owns
  // the job here and frees it after the answer.
  if (pages <= 0) return job->done(fail(kPrintUnreadable));
  GtkPrintOperation* operation = gtk_print_operation_new();
  if (operation == nullptr) return job->done(fail(kPrintNoOperation));
  gtk_print_operation_set_n_pages(operation, pages);
  // Poppler gives page sizes in points, so with this unit a scale of 1 prints at true size.
  gtk_print_operation_set_unit(operation, GTK_UNIT_POINTS);
  gtk_print_operation_set_allow_async(operation, TRUE);
  gtk_print_operation_set_embed_page_setup(operation, TRUE);
  gtk_print_operation_set_show_progress(operation, TRUE);
  if (target.page_setup != nullptr) gtk_print_operation_set_default_page_setup(operation, target.page_setup);
  // The user gets the print dialog unless an export path is set, in which case the operation
  // writes that file without asking.
  GtkPrintOperationAction action = GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG;
  if (target.export_path) {
    gtk_print_operation_set_export_filename(operation, target.export_path->c_str());
    action = GTK_PRINT_OPERATION_ACTION_EXPORT;
  }
  // Ownership passes to the "done" connection below, whose destroy notify deletes the job. The
  // "draw-page" connection has no notify, or the job would be deleted twice.
  PrintJob* shared = job.release();
  g_signal_connect_data(operation, "draw-page", G_CALLBACK(&on_draw_page), shared, nullptr, GConnectFlags(0));
  // The job lives as long as the operation: its last signal may come after
  // the answer.
  g_signal_connect_data(
      operation, "done", G_CALLBACK(&on_print_done), shared,
      [](gpointer data, GClosure*) { delete static_cast<PrintJob*>(data); }, GConnectFlags(0));
  GError* error = nullptr;
  const GtkPrintOperationResult result =
      gtk_print_operation_run(operation, action, target.parent ? target.parent() : nullptr, &error);
  if (result == GTK_PRINT_OPERATION_RESULT_IN_PROGRESS) return;  // "done" answers
  // Finished already. When "done" was emitted on the way, it answered and
  // releases the operation.
  if (shared->finished) {
    g_clear_error(&error);
    return;
  }
  if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
    std::string why = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    finish_print(*shared, fail("print failed: " + why));
  } else {
    finish_print(*shared, {});
  }
  // Only reached when "done" did not fire, so the reference is dropped here. This may destroy the
  // operation and the job with it, so the answer has to be given first.
  g_object_unref(operation);
}

Result<OrderedJson> print_pdf(std::span<const uint8_t> contents, const PrintServices& services) {
  if (!services.strip_broken_evidence) return fail(kBrokenEvidenceRefusal);
  Result<EvidenceOutcome> evidence = services.strip_broken_evidence(contents);
  if (!evidence) return fail(evidence.take_error());
  // The main thread would wait here for work it is to do itself.
  if (g_main_context_is_owner(g_main_context_default()))
    return fail("schedule native print: the main thread cannot wait for itself");
  struct Scheduled {
    std::vector<uint8_t> bytes;
    PrintTarget target;
    std::shared_ptr<std::promise<PrintOutcome>> outcome;
  };
  // The program is ending: the loop that would print runs no more.
  if (!park_task_on_main_loop()) return fail(kPrintEndedUnexpectedly);
  auto outcome = std::make_shared<std::promise<PrintOutcome>>();
  std::future<PrintOutcome> answer = outcome->get_future();
  // Only the bytes are moved out of evidence; its stripped flag is still read for the answer
  // below.
  auto* scheduled = new Scheduled{std::move(evidence->bytes), services.target, outcome};
  // Gives up this function's hold on the promise. Were it kept, a callback destroyed without
  // answering would leave answer.get() waiting forever instead of throwing.
  outcome.reset();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Scheduled*>(data);
        print_on_main_thread(std::move(job->bytes), job->target,
                             [promise = job->outcome](PrintOutcome result) { promise->set_value(std::move(result)); });
        return G_SOURCE_REMOVE;
      },
      scheduled, [](gpointer data) { delete static_cast<Scheduled*>(data); });
  // Stays the result if the promise is broken, since get() then throws before the assignment.
  PrintOutcome result = fail(kPrintEndedUnexpectedly);
  try {
    result = answer.get();
  } catch (const std::future_error&) {
    // Every holder of the promise is gone without an answer.
  }
  // Pairs with the park above and is reached both with an answer and after a broken promise.
  unpark_task();
  if (!result) return fail(result.take_error());
  OrderedJson json = OrderedJson::object();
  json["native"] = true;
  json["stripped_veskar_evidence"] = evidence->stripped;
  return json;
}

void add_print_commands(CommandRouter& router, PrintServices services) {
  // Must stay a Task command: print_pdf fails on the thread that owns the main context.
  router.add({"print_pdf", CommandRuns::Task, [services](const ArgReader& args) -> Result<CommandAnswer> {
                Result<std::string_view> contents = args.bytes("contents");
                if (!contents) return fail(contents.error());
                const std::vector<uint8_t> bytes(contents->begin(), contents->end());
                Result<OrderedJson> printed = print_pdf(bytes, services);
                if (!printed) return fail(printed.error());
                return CommandAnswer{std::move(*printed)};
              }});
  router.add({"print_will_hand_off", CommandRuns::Main,
              [](const ArgReader&) -> Result<CommandAnswer> { return CommandAnswer{OrderedJson(false)}; }});
}

}  // namespace veskar
