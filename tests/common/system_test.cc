#include "common/system.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace savr {
namespace {

TEST(SystemDirectories, TempDirectoryListingAndRemoval) {
  System sys = DefaultSystem();
  Result<std::string> dir = sys.MakeTempDirectory("host-a.");
  ASSERT_TRUE(dir.ok()) << dir.error().Message();
  EXPECT_NE(dir->find("/host-a."), std::string::npos);
  Result<std::vector<std::string>> empty = sys.ListDirectory(*dir);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  ASSERT_FALSE(sys.WriteFileAtomic(*dir + "/b.conf", "x", 0600));
  ASSERT_FALSE(sys.WriteFileAtomic(*dir + "/.hidden", "x", 0600));
  ASSERT_FALSE(sys.MakeDirectories(*dir + "/sub/deeper", 0700));
  Result<std::vector<std::string>> names = sys.ListDirectory(*dir);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "b.conf", "sub"}));

  EXPECT_FALSE(sys.RemoveAll(*dir));
  EXPECT_FALSE(sys.PathExists(*dir));
  EXPECT_FALSE(sys.RemoveAll(*dir));  // already gone
  EXPECT_FALSE(sys.ListDirectory(*dir).ok());
}

TEST(SystemFiles, ExclusiveCreateAndConditionalReplace) {
  System sys = DefaultSystem();
  Result<std::string> dir = sys.MakeTempDirectory("files.");
  ASSERT_TRUE(dir.ok()) << dir.error().Message();
  const std::string path = *dir + "/lock";

  ASSERT_FALSE(sys.CreateFileExclusive(path, "41", 0644));
  EXPECT_TRUE(sys.CreateFileExclusive(path, "42", 0644).Is(ErrorKind::kAlreadyExists));
  EXPECT_EQ(*sys.ReadFile(path), "41");

  EXPECT_FALSE(*sys.ReplaceFileIfUnchanged(path, "40", "43", 0644));
  EXPECT_EQ(*sys.ReadFile(path), "41");
  EXPECT_TRUE(*sys.ReplaceFileIfUnchanged(path, "41", "43", 0644));
  EXPECT_EQ(*sys.ReadFile(path), "43");
  EXPECT_FALSE(*sys.ReplaceFileIfUnchanged(*dir + "/missing", "", "1", 0644));
  EXPECT_FALSE(sys.PathExists(*dir + "/missing"));
  // Nothing is left beside the file.
  EXPECT_EQ(*sys.ListDirectory(*dir), (std::vector<std::string>{"lock"}));
  sys.RemoveAll(*dir);
}

TEST(SystemProcesses, ProcessRunning) {
  System sys = DefaultSystem();
  EXPECT_TRUE(sys.ProcessRunning(::getpid()));
  EXPECT_TRUE(sys.ProcessRunning(1));  // another user's process counts
  pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  EXPECT_FALSE(sys.ProcessRunning(ended));
  EXPECT_FALSE(sys.ProcessRunning(0));
  EXPECT_FALSE(sys.ProcessRunning(-1));
}

}  // namespace
}  // namespace savr
