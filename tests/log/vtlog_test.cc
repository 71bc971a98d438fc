/*
 * Checks the logger's line format, console routing, message text, error code and directory
 * handling. The logger's state is global, so the fixture resets it before and after each test, and
 * Init opens the log before pointing console output at temporary streams. Entries are then read
 * back from the log file or from streams of the test's own.
 */
#include "log/vtlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/system.h"
#include "support/read_stream.h"
#include "support/temp_home.h"

namespace savr::vtlog {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class VtlogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTesting();
    out_ = std::tmpfile();
    err_ = std::tmpfile();
  }
  void TearDown() override {
    // The reset comes first so that the logger is done with the streams before they are closed.
    ResetForTesting();
    std::fclose(out_);
    std::fclose(err_);
  }
  void Init(const std::string& directory) {
    ASSERT_TRUE(InitializeLogging("savr", directory).ok());
    SetConsoleStreams(out_, err_);
  }
  std::string FileText() {
    std::ifstream in(GetLogFileName());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  testing::TempHome home_;
  // Must stay below home_: members are initialised in the order of declaration, and this one calls
  // home_.Path().
  const std::string dir_ = home_.Path();
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
};

TEST_F(VtlogTest, PrefixAndDailyFileName) {
  Sys().Getpid = [] { return 123; };
  Sys().Hostname = []() -> Result<std::string> { return std::string("host1"); };
  Sys().CurrentUser = [this]() -> Result<UserAccount> { return UserAccount{"vtadmin", dir_}; };
  // An empty directory argument selects the default place, vtAdminLogs below dir_.
  Init("");
  std::string date = FormatLocalTime(Sys().Now(), "%Y%m%d");
  EXPECT_EQ(GetLogFileName(), dir_ + "/vtAdminLogs/savr_" + date + ".log");
  Info("Backup successfully completed");
  EXPECT_THAT(FileText(), MatchesRegex("[0-9]{8}:[0-9]{2}:[0-9]{2}:[0-9]{2} "
                                       "savr:vtadmin:host1:000123-\\[INFO\\]:-Backup successfully completed\n"));
}

TEST_F(VtlogTest, LongProcessIdIsWrittenInFull) {
  // Six digits are a minimum width: 123 is padded to 000123 above, while these seven digits are
  // kept whole.
  Sys().Getpid = [] { return 1234567; };
  Init(dir_);
  Info("x");
  EXPECT_THAT(FileText(), HasSubstr(":1234567-[INFO]:-x"));
}

TEST_F(VtlogTest, ConsoleRoutingFollowsVerbosity) {
  struct Case {
    int verbosity;
    std::string out;  // level words seen on standard output, in order
  };
  // Warnings show at every level tested; Info joins at 1, Verbose at 2 and Debug at 3. Verbose
  // entries carry the word DEBUG too, so the last row has it twice.
  const Case cases[] = {
      {0, "WARNING "},
      {1, "INFO WARNING "},
      {2, "INFO WARNING DEBUG "},
      {3, "INFO WARNING DEBUG DEBUG "},
  };
  for (const Case& c : cases) {
    ResetForTesting();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(InitializeLogging("savr", dir_).ok());
    SetConsoleStreams(out, err);
    SetShellVerbosity(c.verbosity);
    Info("i");
    Warn("w");
    Verbose("v");
    Debug("d");
    Error("e");
    std::string words;
    std::istringstream lines(savr::testing::ReadStream(out));
    for (std::string line; std::getline(lines, line);) {
      // The level stands between the two marks. If -[INFO]:- starts at 40, close is 46, and 46 -
      // 40 - 2 leaves the 4 letters of INFO.
      size_t open = line.find("-["), close = line.find("]:-");
      words += line.substr(open + 2, close - open - 2) + " ";
    }
    EXPECT_EQ(words, c.out) << "verbosity " << c.verbosity;
    EXPECT_THAT(savr::testing::ReadStream(err), HasSubstr("[ERROR]:-e\n"));
    std::fclose(out);
    std::fclose(err);
  }
  // The file receives every entry of every run, whatever the verbosity.
  std::string file = FileText();
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 4 * 5);
}

TEST_F(VtlogTest, MessageTextRules) {
  Init(dir_);
  Info("100%s done %d");        // no arguments: written unchanged
  Info("ends with newline\n");  // no second line break
  Info("%s and %d", "formatted", 2);
  Info("first\nsecond");  // continuation lines carry no prefix
  std::string file = FileText();
  EXPECT_THAT(file, HasSubstr("]:-100%s done %d\n"));
  // The final 2 is the first digit of the next entry's year, so no blank line came between.
  EXPECT_THAT(file, HasSubstr("]:-ends with newline\n2"));
  EXPECT_THAT(file, HasSubstr("]:-formatted and 2\n"));
  EXPECT_THAT(file, HasSubstr("]:-first\nsecond\n"));
}

TEST_F(VtlogTest, ErrorCodeAndFatal) {
  Init(dir_);
  EXPECT_EQ(GetErrorCode(), 0);
  Warn("not an error");
  EXPECT_EQ(GetErrorCode(), 0);
  Error("failed");
  EXPECT_EQ(GetErrorCode(), 1);
  try {
    // The extra text is trimmed and joined with a colon. Fatal leaves by throwing, which lets the
    // test go on to check code 2 and the file.
    Fatal(savr::Error::New("No database provided"), "  while connecting  ");
    FAIL() << "Fatal returned";
  } catch (const FatalAbort& abort) {
    EXPECT_THAT(abort.what(), MatchesRegex(".*-\\[CRITICAL\\]:-No database provided: while connecting"));
  }
  EXPECT_EQ(GetErrorCode(), 2);
  EXPECT_THAT(FileText(), HasSubstr("[CRITICAL]:-No database provided: while connecting\n"));
}

TEST_F(VtlogTest, LogDirectoryProblems) {
  std::string file = dir_ + "/plain";
  // The unnamed stream is destroyed at the end of this statement, so the file is complete before
  // it is used.
  std::ofstream(file) << "x";
  savr::Error err = InitializeLogging("savr", file);
  EXPECT_EQ(err.Message(), file + " is a file, not a directory");
  err = InitializeLogging("savr", file + "/sub");
  EXPECT_THAT(err.Message(), HasSubstr("Cannot stat log directory " + file + "/sub: not a directory"));
  // A missing directory is created with its parents.
  EXPECT_TRUE(InitializeLogging("savr", dir_ + "/a/b").ok());
  EXPECT_TRUE(Sys().IsDirectory(dir_ + "/a/b"));
}

}  // namespace
}  // namespace savr::vtlog
