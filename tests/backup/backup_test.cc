#include "backup/backup.h"

#include <gtest/gtest.h>

#include "cluster/test_log.h"
#include "common/system.h"
#include "support/fake_database.h"
#include "support/temp_home.h"

namespace savr::backup {
namespace {

TEST(GenerateImplicitRestorePointSuffix, FollowsTheLabelsType) {
  EXPECT_EQ(GenerateImplicitRestorePointSuffix("20240101-120000F"), "savr_full_backup");
  EXPECT_EQ(GenerateImplicitRestorePointSuffix("20240101-120000F_20240102-120000I"), "savr_incr_backup");
}

// A home that was never configured has no state directory: the first error
// is still the one about the unreachable cluster.
TEST(DoBackupTest, AnUnconfiguredHomeFirstReportsTheConnection) {
  testing::TestLog log;
  testing::TempHome home;
  home.Env["SAVR_HOME"] = home.Path("never configured");
  Sys().CurrentUser = [] { return Result<UserAccount>(UserAccount{"vtadmin", "/home/vtadmin"}); };
  auto driver = std::make_shared<testing::FakeDriver>();
  driver->refuse = [](const std::string&) { return Error::New("connection refused"); };
  std::shared_ptr<dbconn::Driver> saved = dbconn::SetDefaultDriver(driver);
  BackupOptions options;
  options.Type = "full";
  Error err = DoBackup(options);
  dbconn::SetDefaultDriver(saved);
  EXPECT_TRUE(err.Is(ErrorKind::kDBConnection)) << err.Message();
  Cleanup();
}

}  // namespace
}  // namespace savr::backup
