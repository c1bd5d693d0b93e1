// Printing on a virtual display: pages exported as the print dialog's
// "Print to File" writes them, judged by poppler's pdftotext -bbox and
// pdfinfo against the document given; the real dialog cancelled; and the
// refusals that keep a document from the print service.
#include "veskar/shell/printing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "../support/sealed_documents.hpp"
#include "checkers.hpp"
#include "run_tool.hpp"
#include "veskar/base/private_fs.hpp"

namespace veskar {
namespace {

// Three pages: A3 portrait, A6 portrait and A4 landscape, one word each.
const std::string& mixed_sizes() {
  static const std::string pdf = testing::ps_to_pdf(R"(%!PS
<< /PageSize [842 1191] >> setpagedevice
/Helvetica findfont 24 scalefont setfont 100 1000 moveto (Alpha) show showpage
<< /PageSize [298 420] >> setpagedevice
/Helvetica findfont 24 scalefont setfont 50 300 moveto (Small) show showpage
<< /PageSize [842 595] >> setpagedevice
/Helvetica findfont 24 scalefont setfont 100 400 moveto (Wide) show showpage
)")
                                     .value();
  return pdf;
}

class Printing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    // The dialog lists the file printer only: no print server is asked.
    g_object_set(gtk_settings_get_default(), "gtk-print-backends", "file", nullptr);
  }
  void SetUp() override {
    // This thread is the main thread: it owns the default main context.
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    a4_ = gtk_page_setup_new();
    GtkPaperSize* paper = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    gtk_page_setup_set_paper_size(a4_, paper);
    gtk_paper_size_free(paper);
    for (auto set : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin, gtk_page_setup_set_left_margin,
                     gtk_page_setup_set_right_margin})
      set(a4_, 0, GTK_UNIT_POINTS);
  }
  void TearDown() override {
    g_object_unref(a4_);
    g_main_context_release(g_main_context_default());
  }

  // export_pages prints |pdf| to a file on A4 without margins and answers
  // the operation's outcome.
  PrintOutcome export_pages(const std::string& pdf) {
    PrintTarget target;
    target.export_path = out_;
    target.page_setup = a4_;
    std::optional<PrintOutcome> outcome;
    print_on_main_thread({pdf.begin(), pdf.end()}, target, [&](PrintOutcome o) { outcome = std::move(o); });
    while (!outcome) g_main_context_iteration(nullptr, TRUE);
    return std::move(*outcome);
  }

  // answer_of dispatches |name| on a router holding the print commands and
  // runs the main loop until the task answers; |on_loop| runs after each
  // turn of the loop.
  CommandAnswer answer_of(PrintServices services, const char* name, std::string contents,
                          const std::function<void()>& on_loop = {}) {
    CommandRouter router;
    add_print_commands(router, std::move(services));
    CommandArgs args;
    args.bytes["contents"] = std::move(contents);
    std::mutex mutex;
    std::optional<CommandAnswer> answer;
    std::atomic<bool> answered{false};
    EXPECT_TRUE(router.dispatch(name, std::move(args), [&](CommandAnswer a) {
      std::lock_guard lock(mutex);
      answer = std::move(a);
      answered = true;
      g_main_context_wakeup(g_main_context_default());
    }));
    while (!answered) {
      g_main_context_iteration(nullptr, TRUE);
      if (on_loop) on_loop();
    }
    std::lock_guard lock(mutex);
    return std::move(*answer);
  }

  WorkDir dir_ = std::move(make_work_dir("veskar-print-test-").value());
  std::string out_ = dir_.file("printed.pdf");
  GtkPageSetup* a4_ = nullptr;
};

// An A4 page in points, as cairo writes its size.
constexpr double kA4Width = 595.2756;
constexpr double kA4Height = 841.8898;

TEST_F(Printing, PagesAreScaledDownToFitNeverUpAndTurnedToThePaper) {
  ASSERT_TRUE(export_pages(mixed_sizes()).ok());
  auto info = testing::run_tool({"pdfinfo", "-f", "1", "-l", "3", out_}).value();
  ASSERT_EQ(info.exit_code, 0) << info.err;
  for (int page = 1; page <= 3; ++page)
    EXPECT_NE(info.out.find("Page    " + std::to_string(page) + " size:  595.276 x 841.89 pts (A4)"), std::string::npos)
        << info.out;

  const auto given = testing::pdftotext_words(testing::pdf_bytes(mixed_sizes())).value();
  const auto printed = testing::pdftotext_words(testing::pdf_file(out_)).value();
  ASSERT_EQ(given.size(), 3u);
  ASSERT_EQ(printed.size(), 3u);
  struct Expected {
    const char* word;
    double scale;
    bool turned;
  };
  const Expected expected[] = {{"Alpha", kA4Width / 842, false}, {"Small", 1, false}, {"Wide", 1, true}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].word);
    ASSERT_EQ(given[i].words.size(), 1u);
    ASSERT_EQ(printed[i].words.size(), 1u);
    EXPECT_EQ(printed[i].words[0].text, expected[i].word);
    const Rect& in = given[i].words[0].box;
    const Rect& out = printed[i].words[0].box;
    const double s = expected[i].scale;
    // The page, turned or not, is centred on the paper after scaling.
    const double page_w = expected[i].turned ? given[i].height : given[i].width;
    const double page_h = expected[i].turned ? given[i].width : given[i].height;
    const double left = (kA4Width - page_w * s) / 2;
    const double top = (kA4Height - page_h * s) / 2;
    if (!expected[i].turned) {
      // Along the line the glyphs' advances fix the box; across it the
      // fonts' ascent and descent, which the re-embedded font may round.
      EXPECT_NEAR(out.x0, left + in.x0 * s, 0.5);
      EXPECT_NEAR(out.x1, left + in.x1 * s, 0.5);
      EXPECT_NEAR(out.x1 - out.x0, (in.x1 - in.x0) * s, 0.5);
      EXPECT_NEAR((out.y0 + out.y1) / 2, top + (in.y0 + in.y1) / 2 * s, 3 * s);
    } else {
      // Turned a quarter clockwise: the line runs down the paper.
      EXPECT_GT(out.y1 - out.y0, out.x1 - out.x0);
      EXPECT_NEAR(out.y0, top + in.x0 * s, 0.5);
      EXPECT_NEAR(out.y1, top + in.x1 * s, 0.5);
      EXPECT_NEAR((out.x0 + out.x1) / 2, left + (given[i].height - (in.y0 + in.y1) / 2) * s, 3);
    }
  }
}

TEST_F(Printing, DocumentsThatCannotBePrintedAnswerTheirSentence) {
  EXPECT_EQ(export_pages("not a PDF at all").error(), kPrintUnreadable);
  // Off the main thread nothing is shown.
  std::optional<PrintOutcome> outcome;
  std::thread([&] {
    print_on_main_thread({'%', 'P', 'D', 'F'}, PrintTarget{}, [&](PrintOutcome o) { outcome = std::move(o); });
  }).join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->error(), kPrintOffMainThread);

  PrintServices services;
  services.target.export_path = out_;
  services.target.page_setup = a4_;
  CommandAnswer unreadable = answer_of(services, "print_pdf", "not a PDF at all");
  EXPECT_EQ(std::get<CommandError>(unreadable).sentence, kPrintUnreadable);
  EXPECT_FALSE(std::filesystem::exists(out_));
  // Evidence that no longer matches the document is stripped before it is
  // printed.
  CommandAnswer broken = answer_of(services, "print_pdf", testing::sealed_documents().broken);
  ASSERT_TRUE(std::holds_alternative<OrderedJson>(broken)) << std::get<CommandError>(broken).sentence;
  EXPECT_EQ(std::get<OrderedJson>(broken).dump(), R"({"native":true,"stripped_veskar_evidence":true})");
  EXPECT_NE(testing::pdftotext_text(testing::pdf_file(out_)).value().find("Xealed text"), std::string::npos);
  // Broken evidence that cannot be stripped is never printed.
  std::filesystem::remove(out_);
  std::string damaged = testing::sealed_documents().broken;
  damaged[damaged.rfind("startxref\n") + 10] ^= 1;
  CommandAnswer refused = answer_of(services, "print_pdf", damaged);
  EXPECT_EQ(std::get<CommandError>(refused).sentence.rfind(kBrokenEvidenceRefusal, 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(out_));
  // An untouched sealed output prints as it is.
  CommandAnswer intact = answer_of(services, "print_pdf", testing::sealed_documents().intact);
  EXPECT_EQ(std::get<OrderedJson>(intact).dump(), R"({"native":true,"stripped_veskar_evidence":false})");
  EXPECT_NE(testing::pdftotext_text(testing::pdf_file(out_)).value().find("Sealed text"), std::string::npos);

  CommandAnswer hand_off = answer_of(services, "print_will_hand_off", "");
  EXPECT_EQ(std::get<OrderedJson>(hand_off), OrderedJson(false));
}

TEST_F(Printing, ACancelledDialogIsNotAnError) {
  bool cancelled = false;
  CommandAnswer answer = answer_of(PrintServices{}, "print_pdf", mixed_sizes(), [&] {
    if (cancelled) return;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
      if (GTK_IS_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) {
        gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
        cancelled = true;
        break;
      }
    }
    g_list_free(windows);
  });
  EXPECT_TRUE(cancelled);
  ASSERT_TRUE(std::holds_alternative<OrderedJson>(answer)) << std::get<CommandError>(answer).sentence;
  EXPECT_EQ(std::get<OrderedJson>(answer).dump(), R"({"native":true,"stripped_veskar_evidence":false})");
}

}  // namespace
}  // namespace veskar
