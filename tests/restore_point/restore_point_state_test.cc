/*
 * Checks the two state files of restore point creation: the lock that lets one creation run at a
 * time, and the file that names the last restore point. The lock holds the process ID of its
 * holder, and CreateLockFile uses that ID to decide whether an existing lock stands or is
 * orphaned. WaitLockFileCreation repeats the attempt until it gets the lock, runs out of time, is
 * interrupted or meets another error. Tests play other holders by writing process IDs into the
 * lock file or by forking real processes, and read the warnings from captured stderr.
 */
#include "restore_point/restore_point_state.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "common/interrupt.h"
#include "common/system.h"
#include "support/state_dir_test.h"

namespace savr::restore_point {
namespace {

using namespace std::chrono_literals;

class LockFileTest : public savr::testing::StateDirTest {
 protected:
  std::string ReadLock() { return *Sys().ReadFile(LockFilePath()); }
  // Writes without exclusive creation, so a test can plant a lock over an existing one.
  void WriteFile(const std::string& path, const std::string& content) { std::ofstream(path) << content; }
  // The ID of a process that runs for as long as the test: another holder.
  static std::string LiveHolder() { return std::to_string(::getppid()); }
  // The ID of a process that has ended: a holder killed while it held the lock.
  static std::string DeadHolder() {
    // The child leaves through _exit, so it runs none of the exit handlers it inherited from the
    // test program. The parent must then reap it, because an ended process that was not waited for
    // keeps its ID and would still look present.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return std::to_string(pid);
  }
  void ExpectOneHolderAmongManyProcesses();
};

TEST_F(LockFileTest, PathsAreInTheStateDirectory) {
  EXPECT_EQ(LockFilePath(), StatePath("savr_create_restore_point.lock"));
  EXPECT_EQ(GetLastRestorePointPath(), StatePath("savr_create_restore_point.last"));
}

TEST_F(LockFileTest, CreateHoldsThePidAndRefusesASecondHolder) {
  ASSERT_FALSE(CreateLockFile());
  EXPECT_EQ(ReadLock(), std::to_string(::getpid()));
  struct stat st;
  ASSERT_EQ(::stat(LockFilePath().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: everyone may read the lock, the
  // owner may also write it.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The lock is not re-entrant: even the process that holds it is refused, and the content stays
  // as it was.
  Error second = CreateLockFile();
  EXPECT_TRUE(second.Is(ErrorKind::kAlreadyExists)) << second.Message();
  EXPECT_EQ(ReadLock(), std::to_string(::getpid()));
}

TEST_F(LockFileTest, ALockWhoseHolderIsGoneIsTakenOverWithAWarning) {
  std::string dead = DeadHolder();
  // The planted ID belongs to no process any more, so creation succeeds, replaces it with the
  // caller's own ID and logs whose lock was taken.
  WriteFile(LockFilePath(), dead);
  ::testing::internal::CaptureStderr();
  Error err = CreateLockFile();
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(ReadLock(), std::to_string(::getpid()));
  EXPECT_NE(log.find("[WARNING]"), std::string::npos) << log;
  EXPECT_NE(log.find("Took over the orphaned create restore point lock file " + LockFilePath() + ": process " + dead +
                     ", which held it, is no longer running"),
            std::string::npos)
      << log;
}

// A lock is taken over only on proof that its holder is gone. Text, an empty file and "0" name no
// process, so they prove nothing and count as held. Zero is a number, but to kill it means the
// caller's process group and not one process.
TEST_F(LockFileTest, ALockOfARunningOrUnknownHolderIsLeftAlone) {
  for (const std::string& content : {LiveHolder(), std::string("not a process"), std::string(""), std::string("0")}) {
    WriteFile(LockFilePath(), content);
    Error err = CreateLockFile();
    EXPECT_TRUE(err.Is(ErrorKind::kAlreadyExists)) << content << ": " << err.Message();
    EXPECT_EQ(ReadLock(), content);
  }
}

TEST_F(LockFileTest, ExactlyOneOfManyProcessesTakesTheLock) { ExpectOneHolderAmongManyProcesses(); }

// All children find the same dead ID, so the takeover itself has to admit one winner. If a slow
// child could delete the lock on the strength of the old ID, it would remove the winner's new
// lock.
TEST_F(LockFileTest, ExactlyOneOfManyProcessesTakesOverAnOrphanedLock) {
  WriteFile(LockFilePath(), DeadHolder());
  ExpectOneHolderAmongManyProcesses();
}

// Every process tries once and keeps running until all have tried, as
// holders do while they create their restore point.
void LockFileTest::ExpectOneHolderAmongManyProcesses() {
  constexpr int kProcesses = 8;
  // Children report one byte each through results. Nothing is ever written to release; closing its
  // write end is the signal that lets the children exit.
  int results[2], release[2];
  ASSERT_EQ(::pipe(results), 0);
  ASSERT_EQ(::pipe(release), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child first closes its copy of the release write end. A read reports the end of a pipe
    // only when no write end is left open, so with its own copy open the child would wait forever.
    if (pid == 0) {
      ::close(release[1]);
      Error err = CreateLockFile();
      // The letters stand for taken, refused and error, and become the exit codes 0, 1 and 2
      // below. Code 3 means that the report could not be written.
      char result = !err ? 't' : err.Is(ErrorKind::kAlreadyExists) ? 'r' : 'e';
      if (::write(results[1], &result, 1) != 1) ::_exit(3);
      char ignored;
      // Keeps the winner alive until all have tried. If it exited early, its lock would be
      // orphaned and a later child could rightly take it, giving two winners.
      while (::read(release[0], &ignored, 1) > 0) {
      }
      ::_exit(result == 't' ? 0 : result == 'r' ? 1 : 2);
    }
    children.push_back(pid);
  }
  ::close(results[1]);
  ::close(release[0]);
  // One byte per child shows that every attempt is over before anyone is released.
  for (int i = 0; i < kProcesses; ++i) {
    char result;
    ASSERT_EQ(::read(results[0], &result, 1), 1);
  }
  // Read while the winner still runs, so this is the content its rivals were refused by.
  std::string lock = ReadLock();
  ::close(release[1]);
  ::close(results[0]);
  int taken = 0, refused = 0;
  pid_t holder = 0;
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // A child that ended with an error counts as neither taken nor refused, so the totals below
    // would not add up to 8.
    if (WEXITSTATUS(status) == 0) ++taken, holder = child;
    if (WEXITSTATUS(status) == 1) ++refused;
  }
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(refused, kProcesses - 1);
  EXPECT_EQ(lock, std::to_string(holder));
}

TEST_F(LockFileTest, RemoveDeletesTheLockAndToleratesItsAbsence) {
  // Removing a lock that does not exist is a success, so cleanup may run whether or not the lock
  // was taken.
  EXPECT_FALSE(RemoveLockFile());
  ASSERT_FALSE(CreateLockFile());
  EXPECT_FALSE(RemoveLockFile());
  EXPECT_FALSE(Sys().PathExists(LockFilePath()));
  EXPECT_FALSE(CreateLockFile());
}

TEST_F(LockFileTest, RemoveReportsAFailedDelete) {
  ASSERT_FALSE(CreateLockFile());
  // Sys() keeps its operations as replaceable functions, which lets the test make the delete fail
  // without touching permissions.
  Sys().RemoveFile = [](const std::string&) { return Error::New("permission denied"); };
  Error err = RemoveLockFile();
  EXPECT_EQ(err.Message(),
            "Unable to remove the create restore point lock file " + LockFilePath() + ": permission denied");
}

TEST_F(LockFileTest, RemoverReleasesTheLockWhenLeavingItsScope) {
  ASSERT_FALSE(CreateLockFile());
  try {
    // The remover does not take the lock itself; it is set up after CreateLockFile has succeeded.
    // Its destructor runs while the exception unwinds the block, so the lock is gone by the time
    // the handler is reached.
    LockFileRemover remover;
    throw std::runtime_error("unexpected failure");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(Sys().PathExists(LockFilePath()));
}

TEST_F(LockFileTest, WaitTakesAFreeLockAtOnce) {
  ::testing::internal::CaptureStderr();
  // The arguments are the total time to wait and the pause between attempts. The first attempt
  // comes before any pause, so a free lock is taken even though the pause is longer than the
  // limit.
  EXPECT_FALSE(WaitLockFileCreation(1s, 15s));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("Detected that another restore point"), std::string::npos);
  EXPECT_EQ(ReadLock(), std::to_string(::getpid()));
}

TEST_F(LockFileTest, WaitProceedsWhenTheOtherHolderRemovesTheLock) {
  WriteFile(LockFilePath(), LiveHolder());
  // The first attempt finds the lock held, the other thread removes it after 300 ms, and the retry
  // after 500 ms takes it, well within the limit of 10 seconds.
  std::thread other([this] {
    std::this_thread::sleep_for(300ms);
    std::filesystem::remove(LockFilePath());
  });
  ::testing::internal::CaptureStderr();
  Error err = WaitLockFileCreation(10s, 500ms);
  std::string log = ::testing::internal::GetCapturedStderr();
  other.join();
  EXPECT_FALSE(err) << err.Message();
  EXPECT_NE(log.find("Detected that another restore point is getting created. Current restore point creation will "
                     "wait until the other one has completed."),
            std::string::npos);
  EXPECT_NE(log.find("Finished waiting, now resuming creation of restore point"), std::string::npos);
  EXPECT_EQ(ReadLock(), std::to_string(::getpid()));
}

// A backup does not wait for a holder that is gone.
TEST_F(LockFileTest, WaitTakesOverAnOrphanedLockAtOnce) {
  WriteFile(LockFilePath(), DeadHolder());
  ::testing::internal::CaptureStderr();
  // With a pause of 15 seconds and a limit of 1, success can come only from the first attempt.
  Error err = WaitLockFileCreation(1s, 15s);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(err) << err.Message();
  EXPECT_NE(log.find("Took over the orphaned create restore point lock file"), std::string::npos) << log;
  EXPECT_EQ(log.find("Detected that another restore point"), std::string::npos) << log;
  EXPECT_EQ(ReadLock(), std::to_string(::getpid()));
}

TEST_F(LockFileTest, WaitTimesOutWithoutASecondAttemptWhenTheRetryIsLonger) {
  WriteFile(LockFilePath(), LiveHolder());
  int attempts = 0;
  // The wrapper counts attempts and then calls the saved original. Without this copy the lambda
  // would call itself without end.
  auto create = Sys().CreateFileExclusive;
  Sys().CreateFileExclusive = [&](const std::string& path, const std::string& content, mode_t mode) {
    ++attempts;
    return create(path, content, mode);
  };
  ::testing::internal::CaptureStderr();
  // A pause of 2 seconds would end after the limit of 1 second, so the wait fails with a timeout
  // after one attempt.
  Error err = WaitLockFileCreation(1s, 2s);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.Message(), "timed out while waiting for the ongoing restore point to complete");
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(ReadLock(), LiveHolder());
}

TEST_F(LockFileTest, WaitStopsAtAnInterruptAndLeavesTheOtherLock) {
  WriteFile(LockFilePath(), LiveHolder());
  // The flag is raised before the wait starts, so the wait must notice it instead of using its 10
  // seconds. The lock belongs to the other holder and must survive the interrupt.
  ShutdownRequested().store(true);
  ::testing::internal::CaptureStderr();
  Error err = WaitLockFileCreation(10s, 500ms);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.Is(ErrorKind::kUserInterrupt));
  EXPECT_EQ(ReadLock(), LiveHolder());
}

TEST_F(LockFileTest, WaitReturnsOtherErrorsAtOnce) {
  // Without the state directory the lock cannot be created at all. Waiting would not help, so the
  // error comes back as it is and not as an existing lock.
  std::filesystem::remove_all(home_.Path("state"));
  Error err = WaitLockFileCreation(10s, 500ms);
  ASSERT_TRUE(err);
  EXPECT_FALSE(err.Is(ErrorKind::kAlreadyExists));
}

// Builds on LockFileTest for its state directory and its WriteFile helper.
class LastRestorePointTest : public LockFileTest {};

TEST_F(LastRestorePointTest, MissingFileMeansNoPreviousRestorePoint) {
  Result<std::string> last = GetLastRestorePoint();
  ASSERT_FALSE(last.ok());
  // The separate error kind lets a caller tell a first restore point, which is fine, from a file
  // with unusable content.
  EXPECT_TRUE(last.error().Is(ErrorKind::kNoPrevRestorePoint));
  EXPECT_EQ(last.error().Message(), "no previous restore points found: file not found: " + GetLastRestorePointPath());
}

// Surrounding white space is dropped from a valid name, but the error quotes the content
// untrimmed, so "latest\n" keeps its line break. An empty file is invalid, unlike a missing one.
TEST_F(LastRestorePointTest, ContentIsTrimmedAndMustBeARestorePointName) {
  struct Case {
    std::string content;
    std::string want;  // empty: invalid
  } cases[] = {
      {"20240101-120000R", "20240101-120000R"},
      {"20240101-120000R_nightly\n", "20240101-120000R_nightly"},
      {"  20240101-120000R_a b'c \n", "20240101-120000R_a b'c"},
      {"latest\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    WriteFile(GetLastRestorePointPath(), c.content);
    Result<std::string> last = GetLastRestorePoint();
    if (c.want.empty()) {
      ASSERT_FALSE(last.ok()) << c.content;
      EXPECT_EQ(last.error().Message(), "invalid previous restore point name: " + c.content);
      EXPECT_FALSE(last.error().Is(ErrorKind::kNoPrevRestorePoint));
    } else {
      ASSERT_TRUE(last.ok()) << last.error().Message();
      EXPECT_EQ(*last, c.want);
    }
  }
}

TEST_F(LastRestorePointTest, UpdateReplacesTheNameWithoutALineBreak) {
  ASSERT_FALSE(UpdateLastRestorePoint("20240101-120000R"));
  ASSERT_FALSE(UpdateLastRestorePoint("20240102-120000R_x"));
  // The second name replaces the first completely, and the raw content is compared because
  // GetLastRestorePoint would trim a line break away.
  EXPECT_EQ(*Sys().ReadFile(GetLastRestorePointPath()), "20240102-120000R_x");
  struct stat st;
  ASSERT_EQ(::stat(GetLastRestorePointPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(*GetLastRestorePoint(), "20240102-120000R_x");
}

}  // namespace
}  // namespace savr::restore_point
