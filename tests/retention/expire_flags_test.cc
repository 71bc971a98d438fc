#include "retention/expire_flags.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/read_stream.h"

namespace savr::retention {
namespace {

constexpr const char* kQuestion = "Do you want to run expire without validating the effect on the DR cluster (y/n)? ";

// The prompt over the typed text: its error and what it printed.
struct PromptRun {
  Error error;
  std::string printed;
};
PromptRun Answer(const std::string& typed, const std::string& dr = "", bool force = true) {
  ExpireOptions options;
  options.DRRestorePoint = dr;
  options.Force = force;
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fputs(typed.c_str(), in);
  std::rewind(in);
  options.Prompt = {in, out};
  PromptRun run{ValidateFlags(options), testing::ReadStream(out)};
  std::fclose(in);
  std::fclose(out);
  return run;
}

TEST(ForceExpirePromptTest, Answers) {
  const std::string yes = std::string("\n") + kQuestion + "\nProceeding with the expire operation...\n\n";
  struct Case {
    std::string typed;
    std::string error;  // empty: proceeds
    std::string printed;
  };
  for (const Case& c : std::vector<Case>{
           {"y\n", "", yes},
           {"Y \n", "", yes},
           {"  y", "", yes},  // the last line needs no line break
           {"yes\nno\n\ty\n", "", "\n" + std::string(kQuestion) + kQuestion + yes.substr(1)},
           {"n\n", "user aborted the operation", "\n" + std::string(kQuestion) + "\nAborting the expire operation...\n"},
           {"", "unable to read the answer: end of input", "\n" + std::string(kQuestion)},
           {"maybe\n", "unable to read the answer: end of input", "\n" + std::string(kQuestion) + kQuestion},
       }) {
    PromptRun run = Answer(c.typed);
    EXPECT_EQ(run.error.ok() ? "" : run.error.Message(), c.error) << c.typed;
    EXPECT_EQ(run.printed, c.printed) << c.typed;
  }
}

TEST(ValidateFlagsTest, DRRestorePointNeedsNoPromptAndOneOfTheTwoIsNeeded) {
  PromptRun with_dr = Answer("", "20240101-100000R", false);
  EXPECT_TRUE(with_dr.error.ok());
  EXPECT_EQ(with_dr.printed, "");
  EXPECT_EQ(Answer("y\n", "", false).error.Message(),
            "need to provide either --dr-restore-point or --force");
}

}  // namespace
}  // namespace savr::retention
