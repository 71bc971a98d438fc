/*
 * Checks how replay positions reported by the instances are judged against the positions stored
 * with a restore point. The first tests pass rows straight to the deciding functions; the later
 * ones go through a fake database driver, covering the connection, the query and the wait loop
 * around them. A position that is behind or unreadable means waiting on, while a missing content,
 * a failed query or a failed connection ends the wait with an error.
 */
#include "recovery/restore_point_reached.h"

#include <gtest/gtest.h>

#include "recovery/restore_fixture.h"
#include "support/fake_database.h"

namespace savr::recovery {
namespace {

// Contents are keyed by text, with -1 for the coordinator. The position of content 0 is padded
// with zeros while the rows below write 1/100, so the two match only when compared as numbers.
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
    std::vector<ReplayPosition> rows;
    bool reached;
  };
  // The part before the slash weighs more: 0/FFFFFFFF is still before 1/00000100, although its
  // second part is larger. Equal positions count as reached, but only when the instance is also
  // paused.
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

// A rerun must tell instances already paused at the target (which a resume
// would take past it) from those paused before it.
TEST(PausedInstancesByRows, SortsPausedInstancesByTheirSideOfTheTarget) {
  struct Case {
    const char* name;
    std::vector<ReplayPosition> rows;
    std::vector<int> at_or_past;
    std::vector<int> before;
  };
  // Contents are listed in the order of their rows, hence 0 before -1. A replaying instance goes
  // in neither list, even when its position is known. Content 7 has no position in the target and
  // is passed over here, whereas RestorePointReachedByRows makes an error of such a content.
  const Case cases[] = {
      {"all paused at the target", {{0, true, "1/100"}, {-1, true, "0/5D000000"}}, {0, -1}, {}},
      {"all paused at the previous point", {{0, true, "0/FFFFFFFF"}, {-1, true, "0/5B000000"}}, {}, {0, -1}},
      {"one paused there, one replaying", {{0, false, "0/FFFFFFFF"}, {-1, true, "0/5C000028"}}, {-1}, {}},
      {"one on each side", {{0, true, "0/FFFFFFFF"}, {-1, true, "0/5C000028"}}, {-1}, {0}},
      {"unreadable positions and unknown contents count nowhere",
       {{0, true, "not an lsn"}, {7, true, "9/0"}, {-1, true, ""}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    PausedInstances paused = PausedInstancesByRows(c.rows, Target());
    EXPECT_EQ(paused.AtOrPastTarget, c.at_or_past) << c.name;
    EXPECT_EQ(paused.BeforeTarget, c.before) << c.name;
  }
}

TEST(RestorePointReachedByRows, AnInstanceNoWaitCanSettleIsAnError) {
  // Content 1 is reported but the target has no position for it. The other two have arrived, yet
  // the result is an error, as polling again would not supply the position.
  EXPECT_EQ(RestorePointReachedByRows({{0, true, "1/100"}, {-1, true, "0/5C000028"}, {1, true, "1/100"}}, Target())
                .error()
                .Message(),
            "restore point 20240131-120000R has no position for content 1");
  // The reverse mismatch: the target expects content 0 and no row came for it.
  EXPECT_EQ(RestorePointReachedByRows({{-1, true, "0/5C000028"}}, Target()).error().Message(),
            "no replay position was reported for content 0");
}

// The recovery cluster's coordinator answering the replay query with the rows.
class ReplayQueryTest : public savr::testing::RestoreFixture {
 protected:
  void SetUp() override {
    RestoreFixture::SetUp();
    // The default driver is shared by the whole process, so the earlier one is kept here and put
    // back in TearDown; otherwise later tests would connect through this fixture's fake.
    previous_driver_ = dbconn::SetDefaultDriver(driver_);
  }
  void TearDown() override {
    dbconn::SetDefaultDriver(previous_driver_);
    RestoreFixture::TearDown();
  }
  // Replaces any earlier answer, so a test can change what the same query returns between two
  // calls. A plain insert would keep the first one.
  void Answer(Result<dbconn::Rows> rows) { driver_->answers.insert_or_assign(kReplayPositionQuery, std::move(rows)); }
  // Values are text, as the server sends them, with t for true. The four segments are paused at
  // 1/100, so the coordinator's position alone decides the outcome.
  static dbconn::Rows Rows(const std::string& coordinator_lsn) {
    dbconn::Rows rows{{"content_id", "replay_paused", "replay_lsn", "timeline_id"}, {}};
    for (const char* content : {"0", "1", "2", "3"}) rows.Values.push_back({content, "t", "1/100", "1"});
    rows.Values.push_back({"-1", "t", coordinator_lsn, "1"});
    return rows;
  }
  // Hides the free Target of this file within the fixture, and covers the same five contents as
  // Rows. With the smaller one, contents 1 to 3 would be errors.
  restore_point::RestorePointMetadataFile Target() const {
    restore_point::RestorePointMetadataFile target;
    for (const char* content : {"-1", "0", "1", "2", "3"}) target.Metadata[content].RestoreLSN = "1/100";
    return target;
  }

  std::shared_ptr<savr::testing::FakeDriver> driver_ = std::make_shared<savr::testing::FakeDriver>();
  std::shared_ptr<dbconn::Driver> previous_driver_;
};

TEST_F(ReplayQueryTest, AsksTheCoordinatorHereAsAReadReplicaSession) {
  Answer(Rows("1/100"));
  Result<bool> reached = IsRestorePointReached(Target());
  ASSERT_TRUE(reached.ok()) << reached.error().Message();
  EXPECT_TRUE(*reached);
  // One check opens one connection, whose text is recorded here.
  ASSERT_EQ(driver_->texts.size(), 1u);
  EXPECT_NE(driver_->texts[0].find("user='vtadmin' dbname='postgres'"), std::string::npos) << driver_->texts[0];
  EXPECT_NE(driver_->texts[0].find("host=localhost port=5432"), std::string::npos) << driver_->texts[0];

  // An unreadable position from the coordinator is no failure: the answer is "not yet".
  Answer(Rows("garbage"));
  reached = IsRestorePointReached(Target());
  ASSERT_TRUE(reached.ok()) << reached.error().Message();
  EXPECT_FALSE(*reached);
}

TEST_F(ReplayQueryTest, FailuresEndTheWaitWithTheirContext) {
  Answer(Rows("1/100"));
  EXPECT_FALSE(WaitForRestorePointLoop(Target(), Duration{0}));
  EXPECT_EQ(CountLogEntries("INFO", "All segments have reached the restore point"), 1);

  // The loop must return on a failed query instead of polling on. Each layer puts its own context
  // in front of the server's text.
  Answer(Error::New("ERROR: function vt_dist_random does not exist"));
  EXPECT_EQ(WaitForRestorePointLoop(Target(), Duration{0}).Message(),
            "could not determine restore point status: could not select replay results: ERROR: function "
            "vt_dist_random does not exist");
  // Refusing the connection comes before any query, so the failing answer set above is not what
  // gets reported.
  driver_->refuse = [](const std::string&) { return Error::New("connection refused"); };
  EXPECT_EQ(IsRestorePointReached(Target()).error().Message(),
            "could not connect to recovery cluster: connection refused");
}

}  // namespace
}  // namespace savr::recovery
