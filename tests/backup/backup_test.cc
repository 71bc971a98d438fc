#include "backup/backup.h"

#include <gtest/gtest.h>

namespace savr::backup {
namespace {

TEST(GenerateImplicitRestorePointSuffix, FollowsTheLabelsType) {
  EXPECT_EQ(GenerateImplicitRestorePointSuffix("20240101-120000F"), "savr_full_backup");
  EXPECT_EQ(GenerateImplicitRestorePointSuffix("20240101-120000F_20240102-120000I"), "savr_incr_backup");
}

}  // namespace
}  // namespace savr::backup
