#include "recovery/restore_point_reached.h"

#include <gtest/gtest.h>

namespace savr::recovery {
namespace {

restore_point::RestorePointMetadataFile Target() {
  restore_point::RestorePointMetadataFile target;
  target.RestorePointName = "20240131-120000R";
  target.Metadata["-1"].RestoreLSN = "0/5C000028";
  target.Metadata["0"].RestoreLSN = "1/00000100";
  return target;
}

TEST(RestorePointReachedByRows, EveryInstancePausedAtOrBeyondItsPosition) {
  struct Case {
    const char* name;
    std::vector<ReplayResults> rows;
    bool reached;
  };
  const Case cases[] = {
      {"both paused at their positions", {{0, true, "1/100"}, {-1, true, "0/5C000028"}}, true},
      {"beyond the position", {{0, true, "2/0"}, {-1, true, "0/5D000000"}}, true},
      {"one still replaying", {{0, false, "1/100"}, {-1, true, "0/5C000028"}}, false},
      {"one paused before its position", {{0, true, "0/FFFFFFFF"}, {-1, true, "0/5C000028"}}, false},
      {"a position that cannot be read keeps the wait", {{0, true, "1/100"}, {-1, true, "not an lsn"}}, false},
      {"an empty position keeps the wait", {{0, true, ""}, {-1, true, "0/5C000028"}}, false},
  };
  for (const Case& c : cases) {
    Result<bool> got = RestorePointReachedByRows(c.rows, Target());
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.reached) << c.name;
  }
}

TEST(RestorePointReachedByRows, AnInstanceNoWaitCanSettleIsAnError) {
  EXPECT_EQ(RestorePointReachedByRows({{0, true, "1/100"}, {-1, true, "0/5C000028"}, {1, true, "1/100"}}, Target())
                .error()
                .Message(),
            "restore point 20240131-120000R has no position for content 1");
  EXPECT_EQ(RestorePointReachedByRows({{-1, true, "0/5C000028"}}, Target()).error().Message(),
            "no replay position was reported for content 0");
}

}  // namespace
}  // namespace savr::recovery
