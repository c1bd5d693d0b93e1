// decrypt_pdf against the real qpdf (sandboxed as the program runs it), on
// files the qpdf tool encrypted at test time, through the command router as
// the interface calls it.
#include "veskar/delivery/decrypt.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <optional>
#include <string>
#include <variant>

#include "../support/recording_qpdf.hpp"
#include "checkers.hpp"
#include "delivery_fixture.hpp"
#include "private_runtime.hpp"
#include "veskar/base/json.hpp"

namespace veskar {
namespace {

using delivery_testing::as_bytes;
using delivery_testing::locked_copy;

// call_decrypt runs the "decrypt_pdf" row with |input| as a byte buffer and,
// when given, |password|.
CommandAnswer call_decrypt(const std::string& input, std::optional<std::string> password) {
  CommandRouter router;
  add_decrypt_command(router);
  CommandArgs args;
  args.bytes["input"] = input;
  if (password) args.object["password"] = *password;
  std::optional<CommandAnswer> answer;
  EXPECT_TRUE(router.dispatch("decrypt_pdf", std::move(args), [&](CommandAnswer a) { answer = std::move(a); }));
  EXPECT_TRUE(answer.has_value()) << "a main-thread command answers at once";
  return answer ? std::move(*answer) : CommandAnswer{CommandError{"no answer"}};
}

TEST(DecryptPdf, OpensWithThePasswordAndAnswersWrongOnesExactly) {
  const std::string locked = locked_copy("user-pw");
  const std::string open_to_all = locked_copy("");
  struct Case {
    const char* name;
    const std::string& input;
    std::string password;
    const char* error;  // nullptr: the decrypted document
  };
  const std::string not_pdf = "this is not a PDF at all";
  const Case cases[] = {
      {"right password", locked, "user-pw", nullptr},
      {"wrong password", locked, "user-px", "WRONG_PASSWORD"},
      {"empty password for a locked file", locked, "", "WRONG_PASSWORD"},
      {"empty password for an empty user password", open_to_all, "", nullptr},
      {"not a PDF", not_pdf, "pw", "qpdf sidecar failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandAnswer answer = call_decrypt(c.input, c.password);
    if (c.error == nullptr) {
      ASSERT_TRUE(std::holds_alternative<RawBytes>(answer))
          << (std::holds_alternative<CommandError>(answer) ? std::get<CommandError>(answer).sentence : "json");
      const std::string& opened = std::get<RawBytes>(answer).data;
      auto shown = delivery_testing::run_on_file(opened, {"qpdf", "--show-encryption"});
      ASSERT_TRUE(shown.ok()) << shown.error();
      EXPECT_EQ(shown->exit_code, 0) << shown->err;
      EXPECT_NE(shown->out.find("File is not encrypted"), std::string::npos) << shown->out;
      auto text = testing::pdftotext_text(testing::pdf_bytes(opened));
      ASSERT_TRUE(text.ok()) << text.error();
      EXPECT_NE(text->find(delivery_testing::kPageText), std::string::npos) << *text;
    } else {
      ASSERT_TRUE(std::holds_alternative<CommandError>(answer));
      const std::string& sentence = std::get<CommandError>(answer).sentence;
      if (std::string_view(c.error) == "WRONG_PASSWORD") {
        EXPECT_EQ(sentence, "WRONG_PASSWORD");
      } else {
        EXPECT_TRUE(sentence.starts_with(c.error)) << sentence;
      }
    }
    EXPECT_EQ(testing::leftover_work_dirs("veskar-decrypt-"), 0u);
  }

  const CommandAnswer missing = call_decrypt(locked, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<CommandError>(missing));
  EXPECT_EQ(std::get<CommandError>(missing).sentence,
            "invalid args `password` for command `decrypt_pdf`: command decrypt_pdf missing required key password");
}

// qpdf reads a password as one line: "pw\nother" would open a file whose
// password is "pw". Such a password is refused, as the page sends it,
// before qpdf runs or any working folder is made.
// changed: |file| with the first |from| replaced by |to| of the same length,
// so that every offset in the file still holds.
std::string changed(std::string file, std::string_view from, std::string_view to) {
  EXPECT_EQ(from.size(), to.size());
  const size_t at = file.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) file.replace(at, from.size(), to);
  return file;
}

TEST(DecryptPdf, AChangedProtectionIsSaidAsSuchAndNotBlamedOnThePassword) {
  const std::string locked = locked_copy("user-pw");
  // The first byte of /U's hash, flipped; /U two bytes short (its hex
  // digits become blanks, which a hex string skips).
  const size_t u = locked.find("/U <");
  ASSERT_NE(u, std::string::npos);
  const std::string u_head = locked.substr(u, 6);
  std::string flipped_head = u_head;
  flipped_head[4] = flipped_head[4] == '0' ? '1' : '0';
  const std::string u_wider = locked.substr(u, 8);
  const std::string u_short = u_head.substr(0, 4) + "    ";
  const std::string changed_revision = changed(locked, "/R 6", "/R 5");
  const std::string changed_u = changed(locked, u_head, flipped_head);
  const std::string short_u = changed(locked, u_wider, u_short);
  const std::string right =
      "This file's password protection was changed after it was made: the password you typed is right";
  const std::string damaged =
      "This file's password protection is damaged or was changed after it was made (its /U "
      "entry has 46 bytes, not 48)";
  struct Case {
    const char* name;
    const std::string& input;
    std::string password;
    std::string error;  // the whole answer, or its first words
  };
  const Case cases[] = {
      {"a changed revision, the right password", changed_revision, "user-pw", right},
      {"a changed /U, the right password", changed_u, "user-pw", right},
      {"a changed /U, a wrong password", changed_u, "user-px", "WRONG_PASSWORD"},
      {"a /U of the wrong size, any password", short_u, "user-px", damaged},
      {"an intact file, a wrong password", locked, "user-px", "WRONG_PASSWORD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandAnswer answer = call_decrypt(c.input, c.password);
    ASSERT_TRUE(std::holds_alternative<CommandError>(answer));
    const std::string& sentence = std::get<CommandError>(answer).sentence;
    if (c.error == "WRONG_PASSWORD") {
      EXPECT_EQ(sentence, c.error);
    } else {
      EXPECT_TRUE(sentence.starts_with(c.error)) << sentence;
      EXPECT_TRUE(sentence.ends_with("Ask the sender for the file again.")) << sentence;
    }
  }
  EXPECT_EQ(testing::leftover_work_dirs("veskar-decrypt-"), 0u);
}

TEST(DecryptPdf, APasswordWithALineBreakOrNulIsRefusedBeforeQpdfRuns) {
  testing::RecordingQpdf qpdf;
  CommandRouter router;
  add_decrypt_command(router, [&qpdf] { return qpdf.config; });
  const std::string locked = locked_copy("pw");
  for (const std::string& password :
       {std::string("pw\nother"), std::string("pw\r"), std::string("pw\0x", 4), std::string("\n")}) {
    SCOPED_TRACE(Json(password).dump());
    CommandArgs args;
    args.bytes["input"] = locked;
    args.object["password"] = password;
    std::optional<CommandAnswer> answer;
    ASSERT_TRUE(router.dispatch("decrypt_pdf", std::move(args), [&](CommandAnswer a) { answer = std::move(a); }));
    ASSERT_TRUE(answer && std::holds_alternative<CommandError>(*answer));
    EXPECT_EQ(std::get<CommandError>(*answer).sentence, kPasswordLineRefusal);
  }
  EXPECT_EQ(qpdf.runs(), "");
  EXPECT_EQ(testing::leftover_work_dirs("veskar-decrypt-"), 0u);
}

TEST(DecryptPdf, TwoDecryptionsOfOneFileAreTheSameBytes) {
  // qpdf left to itself draws the trailer's second /ID afresh on every run.
  const std::string locked = locked_copy("user-pw");
  auto first = decrypt_pdf(locate_qpdf(), as_bytes(locked), SensitiveText("user-pw"));
  auto second = decrypt_pdf(locate_qpdf(), as_bytes(locked), SensitiveText("user-pw"));
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_FALSE(first->empty());
  EXPECT_TRUE(*first == *second) << "the two decryptions differ";
}

TEST(DecryptPdf, AStagingFailureStillRemovesTheWorkingFolder) {
  // A file-size limit below the input's size makes writing "in.pdf" fail for
  // real; the signal it raises is ignored so that the write reports it.
  const std::string locked = locked_copy("user-pw");
  ASSERT_GT(locked.size(), 512u);
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old_action), 0);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 512;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = decrypt_pdf(locate_qpdf(), as_bytes(locked), SensitiveText("user-pw"));
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &old_action, nullptr);

  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("stage input: ")) << r.error();
  EXPECT_NE(r.error().find("File too large"), std::string::npos) << r.error();
  EXPECT_EQ(testing::leftover_work_dirs("veskar-decrypt-"), 0u);
}

}  // namespace
}  // namespace veskar
