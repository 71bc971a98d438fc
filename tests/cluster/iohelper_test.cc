/*
 * Runs the file helpers against a real scratch directory that is created before each test and
 * removed after it. The tests look at what ends up on disk, at the permission bits and at the
 * exact error texts. The readability test hands its checks to a child process, because the result
 * depends on which user asks.
 */
#include "cluster/iohelper.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>

namespace savr::iohelper {
namespace {

class IohelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/savr-io-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so dir has to be a writable array. It creates the
    // directory with mode 0700; the chmod to 0755 lets an unprivileged user reach the files
    // inside.
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    ::chmod(dir, 0755);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string dir_;
};

TEST_F(IohelperTest, WriteThenRead) {
  std::string path = dir_ + "/file";
  {
    Result<File> out = OpenFileForWriting(path);
    ASSERT_TRUE(out.ok()) << out.error().Message();
    std::fputs("first version, longer", out->get());
  }
  {
    Result<File> out = OpenFileForWriting(path);  // truncates
    ASSERT_TRUE(out.ok());
    std::fputs("second", out->get());
  }
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  Result<File> in = OpenFileForReading(path);
  ASSERT_TRUE(in.ok());
  char buffer[64] = {};
  // Six bytes is the length of "second"; a tail left over from the 21 bytes of the first version
  // would raise the count.
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, in->get()), 6u);
  EXPECT_STREQ(buffer, "second");
}

TEST_F(IohelperTest, OpenFailures) {
  EXPECT_EQ(OpenFileForReading(dir_ + "/missing").error().Message(),
            "Unable to open file for reading: open " + dir_ + "/missing: no such file or directory");
  EXPECT_EQ(OpenFileForWriting(dir_ + "/no/dir/file").error().Message(),
            "Unable to create or open file for writing: open " + dir_ + "/no/dir/file: no such file or directory");
}

TEST_F(IohelperTest, FileExistsAndIsReadable) {
  std::string readable = dir_ + "/readable", locked = dir_ + "/locked";
  ASSERT_TRUE(OpenFileForWriting(readable).ok());
  ASSERT_TRUE(OpenFileForWriting(locked).ok());
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  EXPECT_TRUE(FileExistsAndIsReadable(readable));
  EXPECT_FALSE(FileExistsAndIsReadable(dir_ + "/missing"));
  // Root reads everything: look at the locked file as an unprivileged user.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is dropped before the user, since after setuid the process may no longer change
    // its group. Exit status 3 tells a failed drop apart from a failed expectation, which gives 1.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    ::_exit(!FileExistsAndIsReadable(locked) && FileExistsAndIsReadable(readable) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace savr::iohelper
