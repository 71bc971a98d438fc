/*
 * Runs the functions of a System from DefaultSystem() against the real file system and real
 * processes, each file test in a temporary directory of its own. The lock test also forks
 * children, and uses pipes to learn when a child has reached the state under test, so that no step
 * depends on timing.
 */
#include "common/system.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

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

  // An Error is true when it holds a failure, so ASSERT_FALSE on these calls means they succeeded.
  ASSERT_FALSE(sys.WriteFileAtomic(*dir + "/b.conf", "x", 0600));
  ASSERT_FALSE(sys.WriteFileAtomic(*dir + "/.hidden", "x", 0600));
  ASSERT_FALSE(sys.MakeDirectories(*dir + "/sub/deeper", 0700));
  Result<std::vector<std::string>> names = sys.ListDirectory(*dir);
  ASSERT_TRUE(names.ok());
  // The listing is sorted, although b.conf was written first. It includes dot files and stops at
  // the first level: "deeper" is not in it.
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

  // False here is a successful answer, not a failure: the file holds "41", not the expected "40",
  // so it stays as it was.
  EXPECT_FALSE(*sys.ReplaceFileIfUnchanged(path, "40", "43", 0644));
  EXPECT_EQ(*sys.ReadFile(path), "41");
  EXPECT_TRUE(*sys.ReplaceFileIfUnchanged(path, "41", "43", 0644));
  EXPECT_EQ(*sys.ReadFile(path), "43");
  // A missing file does not match an expected empty content, and must not be created either.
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
  // An ended child keeps its pid until it is waited for, so the check below has to come after
  // this.
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  EXPECT_FALSE(sys.ProcessRunning(ended));
  EXPECT_FALSE(sys.ProcessRunning(0));
  EXPECT_FALSE(sys.ProcessRunning(-1));
}

// The lock outlives nothing: not its descriptor, not its process, and a child
// started while it is held does not keep it.
TEST(SystemLockFile, HeldUntilUnlockedOrTheHolderEnds) {
  System sys = DefaultSystem();
  Result<std::string> dir = sys.MakeTempDirectory("lock.");
  ASSERT_TRUE(dir.ok());
  const std::string path = *dir + "/run.lock";

  Result<int> held = sys.LockFile(path, 0644);
  ASSERT_TRUE(held.ok()) << held.error().Message();
  // The pipe closes when the child has started its program.
  int started[2];
  ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execlp("sleep", "sleep", "60", nullptr);
    ::_exit(127);
  }
  ::close(started[1]);
  char none;
  // Zero bytes means end of file, which comes only when both write ends are closed: the parent's
  // above and the child's at its exec. Before that exec the child would still hold a copy of the
  // lock's descriptor.
  ASSERT_EQ(::read(started[0], &none, 1), 0);
  ::close(started[0]);
  // The lock is refused even to the process that already holds it.
  Result<int> second = sys.LockFile(path, 0644);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().Is(ErrorKind::kAlreadyExists));
  sys.UnlockFile(*held);
  Result<int> after_unlock = sys.LockFile(path, 0644);
  EXPECT_TRUE(after_unlock.ok()) << "the child inherited the lock";
  if (after_unlock.ok()) sys.UnlockFile(*after_unlock);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  // A holder killed outright releases it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    Result<int> fd = DefaultSystem().LockFile(path, 0644);
    char byte = fd.ok() ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  // The byte arrives after the holder's attempt to lock, so the refusal below cannot run too
  // early.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  EXPECT_FALSE(sys.LockFile(path, 0644).ok());
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  Result<int> after_death = sys.LockFile(path, 0644);
  EXPECT_TRUE(after_death.ok());
  if (after_death.ok()) sys.UnlockFile(*after_death);
  ::close(ready[0]);
  ::close(ready[1]);
  sys.RemoveAll(*dir);
}

}  // namespace
}  // namespace savr
