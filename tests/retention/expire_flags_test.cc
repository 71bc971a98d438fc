/*
 * Runs the flag check and its y/n question against temporary files, so that both the returned
 * error and the exact printed text can be compared. Answer builds the options and Prompt feeds the
 * typed text in and reads the output back. Two tests call ForceExpirePrompt directly, as they need
 * an input without an end or one that stays silent.
 */
#include "retention/expire_flags.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <tuple>

#include "common/interrupt.h"

#include "support/read_stream.h"

namespace savr::retention {
namespace {

constexpr const char* kQuestion = "Do you want to run expire without validating the effect on the DR cluster (y/n)? ";

// The prompt over the typed text: its error and what it printed.
struct PromptRun {
  Error error;
  std::string printed;
};
PromptRun Prompt(ExpireOptions options, const std::string& typed) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fputs(typed.c_str(), in);
  std::rewind(in);
  options.Prompt = {in, out};
  // Braced initializers are evaluated from left to right, so the flags are checked before the
  // output is read back.
  PromptRun run{ValidateFlags(options), testing::ReadStream(out)};
  std::fclose(in);
  std::fclose(out);
  return run;
}
PromptRun Answer(const std::string& typed, const std::string& dr = "", bool force = true) {
  ExpireOptions options;
  options.DRRestorePoint = dr;
  options.Force = force;
  return Prompt(options, typed);
}

TEST(ForceExpirePromptTest, Answers) {
  // The leading line break is printed once, before the first question. Cases that ask again
  // therefore append yes.substr(1) to the earlier questions.
  const std::string yes = std::string("\n") + kQuestion + "\nProceeding with the expire operation...\n\n";
  struct Case {
    std::string typed;
    std::string error;  // empty: proceeds
    std::string printed;
  };
  // An answer counts after trimming blanks and ignoring case; anything but y or n asks again. The
  // limit is inclusive: 255 spaces and a y make 256 characters and pass, while 257 do not. In the
  // last case the y is the sixth line and is never reached, because the fifth wrong answer ends
  // the prompt.
  for (const Case& c : std::vector<Case>{
           {"y\n", "", yes},
           {"Y \n", "", yes},
           {"  y", "", yes},  // the last line needs no line break
           {"yes\nno\n\ty\n", "", "\n" + std::string(kQuestion) + kQuestion + yes.substr(1)},
           {"n\n", "user aborted the operation",
            "\n" + std::string(kQuestion) + "\nAborting the expire operation...\n"},
           {"", "unable to read the answer: end of input", "\n" + std::string(kQuestion)},
           {"maybe\n", "unable to read the answer: end of input", "\n" + std::string(kQuestion) + kQuestion},
           {std::string(kMaxAnswerLength - 1, ' ') + "y\n", "", yes},
           {std::string(kMaxAnswerLength + 1, 'y') + "\n",
            "unable to read the answer: it is longer than 256 characters", "\n" + std::string(kQuestion)},
           {"a\nb\nc\nd\ne\ny\n", "no answer y or n after 5 tries",
            "\n" + std::string(kQuestion) + kQuestion + kQuestion + kQuestion + kQuestion},
       }) {
    PromptRun run = Answer(c.typed);
    EXPECT_EQ(run.error.ok() ? "" : run.error.Message(), c.error) << c.typed;
    EXPECT_EQ(run.printed, c.printed) << c.typed;
  }
}

TEST(ForceExpirePromptTest, EndlessInputIsBounded) {
  // This input has neither a line break nor an end, so the length limit is what stops the read.
  std::FILE* zeros = std::fopen("/dev/zero", "r");
  ASSERT_NE(zeros, nullptr);
  std::FILE* out = std::tmpfile();
  EXPECT_EQ(ForceExpirePrompt({zeros, out}).Message(), "unable to read the answer: it is longer than 256 characters");
  std::fclose(zeros);
  std::fclose(out);
}

TEST(ForceExpirePromptTest, AnInterruptEndsTheWaitForAnAnswer) {
  // The write end stays open and unused until the prompt returns. Closing it earlier would give
  // end of input instead of a wait that the interrupt has to break.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::FILE* in = ::fdopen(fds[0], "r");
  std::FILE* out = std::tmpfile();
  std::thread interrupt([] {
    // The delay gives the prompt time to start waiting before the flag is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ShutdownRequested().store(true);
  });
  Error err = ForceExpirePrompt({in, out});
  interrupt.join();
  // The flag is shared by the whole process; left set, it would interrupt later prompts too.
  ShutdownRequested().store(false);
  EXPECT_TRUE(err.Is(ErrorKind::kUserInterrupt)) << err.Message();
  EXPECT_EQ(err.Message(), "savr was interrupted by user");
  // Closing the stream also closes fds[0], so the write end is the one descriptor left to close.
  std::fclose(in);
  ::close(fds[1]);
  std::fclose(out);
}

TEST(ValidateFlagsTest, InterruptsAreIgnoredOnlyOnceTheFlagsAreSettled) {
  for (auto [typed, dr, ignored] : std::vector<std::tuple<std::string, std::string, bool>>{
           {"y\n", "", true}, {"n\n", "", false}, {"", "", false}, {"", "20240101-100000R", true}}) {
    ExpireOptions options;
    options.DRRestorePoint = dr;
    options.Force = dr.empty();
    bool called = false;
    options.IgnoreInterrupts = [&] { called = true; };
    // The third value serves twice: the callback is expected exactly when the check succeeds. A
    // refused or unanswered question must leave interrupts working.
    EXPECT_EQ(Prompt(options, typed).error.ok(), ignored) << typed << dr;
    EXPECT_EQ(called, ignored) << typed << dr;
  }
}

TEST(ValidateFlagsTest, DRRestorePointNeedsNoPromptAndOneOfTheTwoIsNeeded) {
  PromptRun with_dr = Answer("", "20240101-100000R", false);
  EXPECT_TRUE(with_dr.error.ok());
  EXPECT_EQ(with_dr.printed, "");
  EXPECT_EQ(Answer("y\n", "", false).error.Message(), "need to provide either --dr-restore-point or --force");
}

}  // namespace
}  // namespace savr::retention
