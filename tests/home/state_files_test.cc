/*
 * Checks that state and lock files can be made before the state directory exists, and which error
 * a caller gets when a lock cannot be taken. Each test sets up its own temporary home before it
 * asks for the state path.
 */
#include "home/state_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "home/directories.h"
#include "support/temp_home.h"

namespace savr {
namespace {

TEST(StateFiles, WritingMakesTheStateDirectory) {
  testing::TempHome home;
  const std::string path = JoinPath(GetStateDir(), "savr_example");
  ASSERT_FALSE(WriteStateFile(path, "pid: 1\n"));
  EXPECT_EQ(*Sys().ReadFile(path), "pid: 1\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type, which st_mode holds beside the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A held lock is left to the caller's own refusal; any other failure names the lock.
TEST(StateFiles, LockRefusesASecondTakerAndNamesOtherFailures) {
  testing::TempHome home;
  const std::string path = JoinPath(GetStateDir(), "savr_example.lock");
  Result<int> first = LockStateFile(path, "example lock");
  ASSERT_TRUE(first.ok()) << first.error().Message();
  Result<int> second = LockStateFile(path, "example lock");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Kind(), ErrorKind::kAlreadyExists);
  // The first lock stays held until here, or the second attempt would have succeeded.
  Sys().UnlockFile(*first);

  Sys().MakeDirectories = [](const std::string&, mode_t) { return Error::New("read-only file system"); };
  EXPECT_EQ(LockStateFile(path, "example lock").error().Message(),
            "unable to take the example lock: read-only file system");
}

}  // namespace
}  // namespace savr
