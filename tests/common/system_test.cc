#include "common/system.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace savr
