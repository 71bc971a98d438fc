/*
 * Runs whole restores against fake commands and a fake repository, from the engine calls alone up
 * to DoRestore with its checks, settings, server starts and records. Each fixture registers
 * answers by a piece of the command text, and the tests then look at the commands sent, their
 * order, the state files and the log. Three rules recur: a refusal changes nothing, only a success
 * is recorded as the last restore, and an unfinished restore leaves a trace. A last group of
 * fixtures holds back or stops single instances, to show how the others proceed meanwhile.
 */
#include "recovery/restore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "common/format.h"
#include "common/quote.h"
#include "home/directories.h"
#include "recovery/recovery_records.h"
#include "recovery/restore_fixture.h"
#include "restore_point/metadata_repository.h"
#include "support/fake_repository.h"

namespace savr::recovery {
namespace {

using savr::testing::FakeExecutor;
using savr::testing::FakeRepository;
using std::chrono::hours;

constexpr const char* kFull = "20240131-101500F";
// The space and the quote make every command that carries this name depend on correct shell
// quoting.
constexpr const char* kTargetName = "20240131-180000R_probe two'x";

class EngineRestoreTest : public savr::testing::RestoreFixture {
 protected:
  void SetUp() override {
    RestoreFixture::SetUp();
    catalog_.Add(FakeRepository::Record("20240131-101600R_savr_full_backup", kFull, ""));
    catalog_.Add(FakeRepository::Record("20240131-120000R", kFull, "20240131-101600R_savr_full_backup"));
    catalog_.Add(target_);
    // Only the engine's restore is answered here; reads of the repository are answered by the
    // catalog.
    executor_.On(" restore --set ", FakeExecutor::Success());
  }
  // Leaves out the repository reads, so the result can be counted and indexed as one command per
  // instance.
  std::vector<std::string> RestoreTexts() const {
    std::vector<std::string> texts;
    for (const std::string& text : executor_.Texts()) {
      if (text.find(" restore --set ") != std::string::npos) texts.push_back(text);
    }
    return texts;
  }
  // Tells whether the repository was listed at all, which the chain check needs.
  bool Listed() const {
    for (const std::string& text : executor_.Texts()) {
      if (text.find(" repo-ls ") != std::string::npos) return true;
    }
    return false;
  }

  FakeRepository catalog_{executor_};
  restore_point::RestorePointMetadataFile target_ = FakeRepository::Record(kTargetName, kFull, "20240131-120000R");
};

TEST_F(EngineRestoreTest, RestoresEveryInstanceToTheNamedPointAfterTheChainCheck) {
  // Content 2 alone is on another timeline, to show that each instance gets its own and not one
  // shared by the cluster.
  target_.Metadata["2"].TimelineID = 3;
  // An option with an empty value becomes a bare flag, --delta, while the other carries its value.
  // The false asks for the chain check.
  Error err = DoPgBackrestRestore({{"delta", ""}, {"process-max", "4"}}, target_, false, hours(1));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(Listed());
  std::vector<std::string> texts = RestoreTexts();
  ASSERT_EQ(texts.size(), 5u);
  for (size_t i = 0; i < texts.size(); ++i) {
    // Commands are listed from content -1 on, so index 3 is content 2, the one moved to timeline
    // 3.
    const std::string timeline = i == 3 ? "3" : "1";
    EXPECT_NE(texts[i].find(" restore --set 20240131-101500F --type name --target " + ShellWord(kTargetName) +
                            " --target-action shutdown --recovery-option recovery_target_timeline=" + timeline +
                            " --delta --process-max 4"),
              std::string::npos)
        << texts[i];
  }
}

TEST_F(EngineRestoreTest, AFailedInstanceFailsTheRestoreWithItsReport) {
  // The path singles out content 2; the other instances keep the success set in SetUp.
  executor_.On("--pg1-path /data/primary/vtseg2 restore", FakeExecutor::Failure(1, "", "ERROR: [038]: boom"));
  EXPECT_EQ(DoPgBackrestRestore({}, target_, false, hours(1)).Message(),
            "restore command failed on one or several segments: content 2: exit status 1: ERROR: [038]: boom");
  EXPECT_EQ(CountLogEntries("DEBUG", "Could not restore backup label 20240131-101500F"), 1);
  // Besides the returned error, the log holds a report by content, with the exit status and the
  // engine's own output.
  EXPECT_NE(LogText().find("contentId: 2\nexit status 1; ERROR: [038]: boom"), std::string::npos) << LogText();
}

TEST_F(EngineRestoreTest, ABrokenChainStopsBeforeTheEngine) {
  // The target itself is still there; what is missing is the point it follows.
  catalog_.RemoveRestorePoint(kFull, "20240131-120000R");
  EXPECT_NE(DoPgBackrestRestore({}, target_, false, hours(1))
                .Message()
                .find("Could not get metadata for restore point "
                      "20240131-120000R"),
            std::string::npos);
  EXPECT_TRUE(RestoreTexts().empty());

  // Unless asked not to look.
  executor_.On(" repo-", FakeExecutor::Failure(1));
  // Every repository command fails now, so success with true as the third argument shows that the
  // restore itself does not depend on one.
  EXPECT_FALSE(DoPgBackrestRestore({}, target_, true, hours(1)));
  EXPECT_EQ(RestoreTexts().size(), 5u);
}

// Another recovery cluster on the same hosts has its own configuration files:
// its restores are left running.
TEST_F(EngineRestoreTest, CleanupLeavesTheErrorFileAndStopsOnlyThisClustersRestores) {
  executor_.On("pids=$(ps ", FakeExecutor::Success());
  // The version is shared by the process, so it is saved here and put back before the second
  // Cleanup. Without it Cleanup still writes the error file but sends no command to the instances.
  const dbconn::VTDBVersion version = setup::VTDBVersion();
  setup::VTDBVersion() = {};
  Cleanup();
  EXPECT_TRUE(IsRestoreError());
  EXPECT_TRUE(executor_.Texts().empty()) << "no version known yet";

  setup::VTDBVersion() = version;
  Cleanup();
  std::vector<std::string> texts = executor_.Texts();
  ASSERT_EQ(texts.size(), 5u);
  for (size_t i = 0; i < texts.size(); ++i) {
    int content = static_cast<int>(i) - 1;
    // The stop matches two separate words, this instance's configuration file and restore. The
    // file's path is what keeps another cluster's processes out of it.
    EXPECT_NE(texts[i].find("word1=" + ShellWord(ConfigFilePath(content)) + " word2=restore "), std::string::npos)
        << texts[i];
    EXPECT_EQ(texts[i].find("pgbackrest.*restore"), std::string::npos) << texts[i];
  }

  executor_.On("pids=$(ps ", FakeExecutor::Failure(1));
  std::filesystem::remove_all(dir_ + "/home");
  std::filesystem::create_directories(dir_);
  // A plain file in place of the home directory makes it impossible to create the state directory,
  // so writing the error file fails. The stop fails as well, and both errors are expected in the
  // log: the first must not keep the second step from being tried.
  std::ofstream(dir_ + "/home") << "a file where the home should be";
  Cleanup();
  EXPECT_EQ(CountLogEntries("ERROR", "error occurred during cleanup restore: unable to write restore error state file"),
            1);
  EXPECT_EQ(CountLogEntries("ERROR",
                            "error occurred during cleanup restore: could not kill pgbackrest restore "
                            "processes: unable to stop pgbackrest restore processes on segments"),
            1);
}

// A recovery cluster configured from a file: the coordinator on cdw and two
// segments on sdw1, every server stopped, the repository holding a chain of
// restore points, and every command answered as on a healthy cluster.
class RestoreFlowTest : public savr::testing::RestoreFixture {
 public:
  // The fixture's members are public because the refusal cases further down change them from plain
  // functions. With one host and two data directories, content 0 lives in data/vtseg0 and content
  // 1 in data2/vtseg1, the paths by which later tests tell the instances apart.
  void SetUp() override {
    RestoreFixture::SetUp();
    environment_["VTHOME"] = dir_ + "/vthome";
    std::filesystem::create_directories(dir_ + "/vthome/share/postgresql");
    std::ofstream(dir_ + "/vthome/share/postgresql/pg_hba.conf.sample") << "# sample\n";
    std::filesystem::create_directories(GetRecoveryConfigStashDir());
    std::ofstream(GetRecoveryClusterConfigFileCopy())
        << "pguser: vtadmin\nnum_segments: 2\nprefix: vtseg\nsegment_hosts: [sdw1]\nsegment_port_base: 7000\n"
           "data_directories: ['"
        << dir_ << "/data', '" << dir_ << "/data2']\ncoordinator_host: cdw\ncoordinator_port: 7432\n"
        << "coordinator_data_directory: " << dir_ << "/coordinator\n";

    // The empty marker matches every command and so gives the default answer. It has to be
    // registered first, as the more specific rules after it take over from it.
    executor_.On("", FakeExecutor::Success());
    executor_.On("postgres --vt-version", FakeExecutor::Success("postgres (Vantari Database) 7.3.1 build dev"));
    executor_.On("internal.auto.conf", FakeExecutor::Success("7\n"));
    executor_.On(" status", FakeExecutor::Failure(3));  // pg_ctl status: not running
    // Each instance stopped at the restore point (FakeRepository::Record's position).
    executor_.On("pg_controldata",
                 FakeExecutor::Success("savr-pg-ctl-status 3\nDatabase cluster state:  shut down in "
                                       "recovery\nMinimum recovery ending location:     0/5C000028\n"));
    // Created here and not as a plain member, so that its answers are registered after the default
    // one and are not hidden by it.
    catalog_ = std::make_unique<FakeRepository>(executor_);
    catalog_->Add(FakeRepository::Record("20240131-101600R_savr_full_backup", kFull, ""));
    catalog_->Add(FakeRepository::Record("20240131-120000R", kFull, "20240131-101600R_savr_full_backup"));
    catalog_->Add(FakeRepository::Record(kTargetName, kFull, "20240131-120000R"));

    options_.RestorePoint = kTargetName;
    // Zero intervals keep the polling loops from slowing the tests down.
    options_.CheckStateFrequency = Duration{0};
    options_.ClusterWalReplayPollFrequency = Duration{0};
  }

  Error Restore(const std::string& type) { return DoRestore(type, options_); }
  // Index of the first command whose text holds `marker`, or -1.
  int FirstCommand(const std::string& marker) const {
    std::vector<std::string> texts = executor_.Texts();
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i].find(marker) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }
  // Where the marker first occurs: its command, then its place in that
  // command's text (one round of settings edits carries several steps).
  std::pair<int, size_t> FirstPlace(const std::string& marker) const {
    int at = FirstCommand(marker);
    // Pairs compare by command first and by place in the text second. A marker that never occurs
    // gives {-1, 0}, which is not greater than any place, so a missing step fails the order check
    // instead of slipping through.
    return {at, at < 0 ? 0 : executor_.Texts()[at].find(marker)};
  }
  // A continuous restore starts from this record, so its tests call this first to choose the point
  // the cluster stands at.
  void RecordLastRestore(const std::string& restore_point) {
    ASSERT_FALSE(
        UpdateLastSuccessfulRestore("full", kFull, restore_point, "2024-01-31 12:00:00", "2024-01-31 12:05:00"));
  }
  void MakeRecovering() {
    // The signal file in the coordinator's data directory is what shows a cluster still in
    // recovery. Without it a continuous restore is refused as promoted.
    std::filesystem::create_directories(dir_ + "/coordinator/vtseg-1");
    std::ofstream(dir_ + "/coordinator/vtseg-1/recovery.signal");
  }
  void MakeCoordinatorRun() {
    std::filesystem::create_directories(dir_ + "/coordinator/vtseg-1");
    // The pid file makes the coordinator look up, as long as a check of the process itself does
    // not say otherwise.
    std::ofstream(dir_ + "/coordinator/vtseg-1/postmaster.pid") << "4242\n";
  }

  using RestoreFixture::dir_;
  using RestoreFixture::executor_;
  std::unique_ptr<FakeRepository> catalog_;
  RestoreOptions options_;
};

TEST_F(RestoreFlowTest, FullRestoreRunsItsStepsInOrderAndRecordsTheSuccess) {
  // A marker left by an earlier failure must be gone after a success.
  ASSERT_FALSE(CreateRestoreErrorStateFile());
  Error err = Restore(kRestoreFull);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_FALSE(IsRestoreError());

  // The step that each marker names, in the order they must run.
  const std::string steps[] = {"postgres --vt-version", "test -e ",     " restore --set ", "recovery_target_name",
                               "s/^port[ ]*=",          "archive_mode", "archive_command", "synchronous_standby_names",
                               "pg_hba.conf.bkp",       "rsync -e ssh", " start",          "internal.auto.conf",
                               "pg_controldata"};
  std::pair<int, size_t> previous = {-1, 0};
  for (const std::string& step : steps) {
    std::pair<int, size_t> at = FirstPlace(step);
    // Strictly greater, so two steps may share a command but must stand in this order within its
    // text.
    EXPECT_GT(at, previous) << step;
    previous = at;
  }
  // The checks before the restore are one round, and so are the copy of
  // pg_hba.conf and the address listings.
  EXPECT_EQ(FirstCommand("test -e "), FirstCommand(" -mindepth 1 -exec false"));
  EXPECT_EQ(FirstCommand("pg_hba.conf.bkp"), FirstCommand("ip -6 address show"));
  // The settings are edited in one round.
  EXPECT_EQ(FirstCommand("synchronous_standby_names"), FirstCommand("s/^port[ ]*="));
  // Every instance gets the name back as the server reads it, whatever the engine wrote.
  std::vector<std::string> texts = executor_.Texts();
  int target_edits = 0;
  // Counts commands, not mentions: one edit of postgresql.auto.conf for the coordinator and one
  // for each of the two segments.
  for (const std::string& text : texts) {
    if (text.find("recovery_target_name") != std::string::npos &&
        text.find("postgresql.auto.conf") != std::string::npos) {
      ++target_edits;
    }
  }
  EXPECT_EQ(target_edits, 3);

  Result<LastSuccessful> last = GetLastSuccessfulRestore();
  ASSERT_TRUE(last.ok()) << last.error().Message();
  EXPECT_EQ(last->Type, "full");
  EXPECT_EQ(last->Label, kFull);
  EXPECT_EQ(last->RestorePoint, kTargetName);
  // The time depends on the clock, so only the length of its format is compared.
  EXPECT_EQ(last->StartTimestamp.size(), std::string("2024-01-31 12:00:00").size());
}

// A time stands for the restore point it picks: the engine, the settings
// and the record all see that name.
TEST_F(RestoreFlowTest, ATimeRestoresTheRestorePointItPicks) {
  // The name is cleared so that the time alone chooses. 17:59:59 lies between noon and the evening
  // point at 18:00:00, so noon is restored.
  options_.RestorePoint = "";
  options_.RestorePointBefore = "2024-01-31 17:59:59";
  Error err = Restore(kRestoreFull);
  ASSERT_FALSE(err) << err.Message();
  std::vector<std::string> texts = executor_.Texts();
  // Stops the test when no restore was sent, since the index is used on the next line and -1 would
  // be out of range.
  ASSERT_GE(FirstCommand(" restore --set "), 0);
  EXPECT_NE(texts[FirstCommand(" restore --set ")].find(" --target 20240131-120000R "), std::string::npos)
      << texts[FirstCommand(" restore --set ")];
  EXPECT_GE(FirstCommand("recovery_target_name set as 20240131-120000R by savr restore command"), 0);
  EXPECT_EQ(GetLastSuccessfulRestore()->RestorePoint, "20240131-120000R");
  EXPECT_EQ(CountLogEntries("INFO",
                            "Using restore point 20240131-120000R: the newest restore point made at or "
                            "before 2024-01-31 17:59:59 (the next one is " +
                                std::string(kTargetName) + ")"),
            1);

  // A time before every restore point restores nothing.
  size_t commands = texts.size();
  // The first restore has left its commands in the list, so only those from this count on are
  // searched for a new one.
  options_.RestorePointBefore = "20240131-101559";
  EXPECT_EQ(Restore(kRestoreIncremental).Message(),
            "no restore point was made at or before 2024-01-31 10:15:59: the oldest restore point is "
            "20240131-101600R_savr_full_backup");
  for (size_t i = commands; i < executor_.Texts().size(); ++i) {
    EXPECT_EQ(executor_.Texts()[i].find(" restore --set "), std::string::npos) << executor_.Texts()[i];
  }
  // The refused run leaves the record of the first restore as it was.
  EXPECT_EQ(GetLastSuccessfulRestore()->RestorePoint, "20240131-120000R");
}

TEST_F(RestoreFlowTest, IncrementalRestoreIsADeltaRestoreOverExistingFiles) {
  // The newest record in the catalog is the usual target, so the word has to be resolved before
  // the engine is called.
  options_.RestorePoint = "latest";
  std::filesystem::create_directories(GetStateDir());
  // Marks the cluster as a read replica; a restore that succeeds has to take the mark away.
  std::ofstream(GetStateDir() + "/read_replica");
  Error err = Restore(kRestoreIncremental);
  ASSERT_FALSE(err) << err.Message();
  // Data directories are expected to hold files here, so the check for empty ones must not be sent
  // at all.
  EXPECT_EQ(FirstCommand(" -mindepth 1 -exec false"), -1);
  // The test sets no such option: the delta comes from the type of restore.
  EXPECT_NE(executor_.Texts()[FirstCommand(" restore --set ")].find(" --delta"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(GetStateDir() + "/read_replica"));
  EXPECT_EQ(GetLastSuccessfulRestore()->Type, "incremental");
}

// One refused restore: arrange runs after SetUp and spoils the healthy cluster, and error is the
// whole text expected.
struct RefusalCase {
  const char* name;
  std::string type;
  std::function<void(RestoreFlowTest&)> arrange;
  std::string error;  // "{dir}" stands for the test's directory
};

// GoogleTest finds this by the type's namespace and prints the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RestoreRefusalTest : public RestoreFlowTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RestoreRefusalTest, ComesBeforeAnyChange) {
  const RefusalCase& c = GetParam();
  c.arrange(*this);
  // Some cases record an earlier restore and others do not, so both the presence of the record and
  // its contents are compared afterwards.
  Result<LastSuccessful> before = GetLastSuccessfulRestore();
  std::string error = c.error;
  // The directory is known only once the fixture exists, while the table of cases is built before
  // that; hence the placeholder, replaced once per text.
  if (size_t at = error.find("{dir}"); at != std::string::npos) error.replace(at, 5, dir_);
  EXPECT_EQ(Restore(c.type).Message(), error);
  // Three signs of a change are ruled out: an engine run, an edit of the recovery target and a
  // record of a restore in progress.
  EXPECT_EQ(FirstCommand(" restore --set "), -1);
  EXPECT_EQ(FirstCommand("recovery_target"), -1);
  EXPECT_FALSE(std::filesystem::exists(RestoreInProgressPath()));
  Result<LastSuccessful> after = GetLastSuccessfulRestore();
  ASSERT_EQ(after.ok(), before.ok());
  if (after.ok()) {
    EXPECT_EQ(*after, *before);
  }
}

// A case must get past the checks that come before its own. That is why several continuous ones
// arrange both an earlier restore and a recovering coordinator, while the promoted one leaves out
// the signal file and the one without an earlier restore leaves out the record.
INSTANTIATE_TEST_SUITE_P(
    Restore, RestoreRefusalTest,
    ::testing::Values(
        RefusalCase{"not configured", kRestoreFull,
                    [](RestoreFlowTest&) { std::filesystem::remove(GetRecoveryClusterConfigFileCopy()); },
                    "configure restore command needs to be run first"},
        RefusalCase{"full over an existing cluster", kRestoreFull,
                    [](RestoreFlowTest&) { std::ofstream(GetRecoveryConfigStashDir() + "/postgresql.conf"); },
                    "full restore is not supported if using an existing cluster. Please run an incremental restore "
                    "instead"},
        RefusalCase{"coordinator running", kRestoreIncremental, [](RestoreFlowTest& t) { t.MakeCoordinatorRun(); },
                    "cannot run restore when the cluster is up.\nPlease export the following variables, stop the "
                    "cluster using 'vtstop -a' and then re-run the restore command:\nexport "
                    "COORDINATOR_DATA_DIRECTORY={dir}/coordinator/vtseg-1\nexport PGPORT=7432"},
        RefusalCase{"data directories not empty", kRestoreFull,
                    [](RestoreFlowTest& t) {
  // The configuration files were found in the same round.
  t.executor_.On(" -mindepth 1 -exec false", FakeExecutor::Failure(1, "savr-step-done\n", "savr-step-done\n"));
                    },
                    "one or more data directories are not empty: Cannot run full restore if data directories are "
                    "not empty. Either run incremental restore or delete the existing directories before running "
                    "full restore."},
        // Both fail in the one round: the missing file is what is reported.
        RefusalCase{"configuration missing before data directories not empty", kRestoreFull,
                    [](RestoreFlowTest& t) {
  // The case above prints savr-step-done once, to show that the first step of the round passed.
  // Here the output lacks it, so the failure counts as the first step's, the search for the
  // configuration files.
  t.executor_.On(" -mindepth 1 -exec false", FakeExecutor::Failure(1, "", "no such file"));
                    },
                    "missing configuration files, please run the configure command first"},
    RefusalCase{"unknown restore point", kRestoreFull,
                [](RestoreFlowTest& t) { t.options_.RestorePoint = "20240131-120000"; },
                "restore point 20240131-120000 doesn't exist"},
    RefusalCase{"engine option", kRestoreIncremental, [](RestoreFlowTest& t) { t.options_.CompressLevelNetwork = 10; },
                "compress-level-network is out of range, should be from 1 to 9"},
    RefusalCase{"continuous to an older point", kRestoreContinuous,
                [](RestoreFlowTest& t) {
  // Midnight of February 1 is later than the target, made on January 31 at 18:00, so the
  // comparison of times refuses it.
  t.RecordLastRestore("20240201-000000R");
  t.MakeRecovering();
                },
                "invalid restore point: requested restore point 20240131-180000R_probe two'x should have a "
                "timestamp later than the previous restore point 20240201-000000R"},
    RefusalCase{"continuous on a promoted cluster", kRestoreContinuous,
                [](RestoreFlowTest& t) { t.RecordLastRestore("20240131-120000R"); },
                "recovery cluster does not exist or has been promoted"},
    RefusalCase{"continuous from a point off the chain", kRestoreContinuous,
                [](RestoreFlowTest& t) {
  // 11:00 is early enough for the comparison of times, but no record has that name: the walk
  // passes from noon to 10:16 and finds no more.
  t.RecordLastRestore("20240131-110000R");
  t.MakeRecovering();
                },
                "a gap is found in the restore point chain. Some of the restore points could have been "
                "expired. No previous restore point for restore point 20240131-101600R_savr_full_backup"},
    RefusalCase{"continuous without an earlier restore", kRestoreContinuous,
                [](RestoreFlowTest& t) { t.MakeRecovering(); },
                "Could not find any successful restore on this cluster. Restore has not been run on this "
                "cluster or a previous restore has failed.\nopen {dir}/home/state/savr_restore.last: no such "
                "file or directory"},
    RefusalCase{"read replica down", kRestoreContinuous,
                [](RestoreFlowTest& t) {
  t.RecordLastRestore("20240131-120000R");
  t.MakeRecovering();
  // The read replica mark without a pid file describes a cluster that is down though it should be
  // serving.
  std::ofstream(GetStateDir() + "/read_replica");
                },
                "recovery cluster is down with Read Replica mode enabled and needs to be started up with "
                "vtstart"}));

// An instance whose recovery ended past the restore point (moved on by
// hand, say) fails the restore, named with both positions, and the restore
// is not recorded as reached.
TEST_F(RestoreFlowTest, InstanceEndedPastTheRestorePointFailsTheRestore) {
  // The last argument holds the shell text, in which the data directory tells content 1 from the
  // others. Its end, 0/6D000000, is beyond the recorded 0/5C000028.
  executor_.On("pg_controldata", [](const ProcessRequest& request) {
    bool moved = request.argv.back().find("data2/vtseg1") != std::string::npos;
    return FakeExecutor::Success(
        Sprintf("savr-pg-ctl-status 3\nDatabase cluster state:  shut down in recovery\n"
                "Minimum recovery ending location:     %s\n",
                moved ? "0/6D000000" : "0/5C000028"));
  });

  Error err = Restore(kRestoreFull);

  EXPECT_EQ(err.Message(), "recovery did not end at restore point " + std::string(kTargetName) +
                               " on every segment: content 1 ended at 0/6D000000, expected at most 0/5C000028");
  // The engine and the servers all succeeded here, so only the final comparison of positions keeps
  // this from being recorded as a success.
  EXPECT_FALSE(GetLastSuccessfulRestore().ok());
}

// An instance stopped by hand before the restore point is shut down in
// recovery like the others: the restore starts it again to replay on, and
// fails, naming it, when it replays no further; only then is nothing
// recorded. Content 1's control file shows it short of the point until its
// second start, or for good.
class StoppedShortTest : public RestoreFlowTest {
 public:
  void ContentOneStopsShort(bool for_good) {
    executor_.On(" start", [this](const ProcessRequest& request) {
      // Adds one only for content 1, so the starts of the other instances are not counted.
      starts_ += request.argv.back().find("data2/vtseg1") != std::string::npos;
      return FakeExecutor::Success();
    });
    executor_.On("pg_controldata", [this, for_good](const ProcessRequest& request) {
      // After the first start the count is 1 and the position is still 0/3000000, before
      // 0/5C000028. The second start makes it 2, and the instance then shows the restore point
      // unless it is to stay short for good.
      bool short_of_point = request.argv.back().find("data2/vtseg1") != std::string::npos && (starts_ < 2 || for_good);
      return FakeExecutor::Success(
          Sprintf("savr-pg-ctl-status 3\nDatabase cluster state:  shut down in recovery\n"
                  "Minimum recovery ending location:     %s\n",
                  short_of_point ? "0/3000000" : "0/5C000028"));
    });
  }
  int starts_ = 0;
};

TEST_F(StoppedShortTest, InstanceStoppedBeforeThePointReplaysOn) {
  ContentOneStopsShort(false);

  Error err = Restore(kRestoreFull);

  ASSERT_FALSE(err) << err.Message();
  // One start belongs to the restore itself, the other to the further attempt after the position
  // was found short.
  EXPECT_EQ(starts_, 2);
  EXPECT_EQ(GetLastSuccessfulRestore()->RestorePoint, kTargetName);
}

TEST_F(StoppedShortTest, InstanceThatReplaysNoFurtherFailsTheRestoreNamed) {
  // A continuous restore needs a point to start from, here noon, and a cluster still in recovery.
  RecordLastRestore("20240131-120000R");
  MakeRecovering();
  ContentOneStopsShort(true);

  Error err = Restore(kRestoreContinuous);

  EXPECT_EQ(err.Message(), "recovery did not reach restore point " + std::string(kTargetName) +
                               " on every segment: content 1 stopped at 0/3000000, before 0/5C000028, and replayed no "
                               "further when started again; check VTDB logs for more information");
  // There is a single further attempt: an instance that stays short is not started a third time.
  EXPECT_EQ(starts_, 2);
  // The record still names noon, the last point known to be reached on every instance.
  EXPECT_EQ(GetLastSuccessfulRestore()->RestorePoint, "20240131-120000R");
}

// One instance's engine restore runs until the test lets it end (or fails
// then), while the others' ended at once. Each instance's start and stop
// and every phase change are recorded.
class SlowInstanceTest : public RestoreFlowTest {
 public:
  // Recognises an engine command by the quoted path of the instance's configuration file. It
  // returns -2 when nothing matches, because -1 is the coordinator.
  static int ContentOf(const std::string& text) {
    for (int content : {-1, 0, 1}) {
      if (text.find(ShellWord(ConfigFilePath(content))) != std::string::npos) return content;
    }
    return -2;
  }
  // The data directory of each instance, as the server commands name it.
  int InstanceOf(const std::string& text) const {
    if (text.find(dir_ + "/coordinator/vtseg-1") != std::string::npos) return -1;
    if (text.find(dir_ + "/data/vtseg0") != std::string::npos) return 0;
    if (text.find(dir_ + "/data2/vtseg1") != std::string::npos) return 1;
    return -2;
  }
  // `slow`'s restore ends once every instance of `awaited` has been started,
  // or after a while when one never is (the test then fails on what it
  // records), failing when `fails`.
  void SlowRestore(int slow, std::set<int> awaited, bool fails) {
    executor_.On(" restore --set ", [this, slow, awaited, fails](const ProcessRequest& request) {
      if (ContentOf(request.argv.back()) != slow) return FakeExecutor::Success();
      std::unique_lock<std::mutex> lock(mutex_);
      // The wait gives up the mutex while it sleeps, so the start rule below can add to started_
      // and wake it. std::includes needs sorted ranges, which the sets give. The limit of 20
      // seconds turns a restore that waits for every instance before starting any into a failed
      // test instead of a hang.
      changed_.wait_for(lock, std::chrono::seconds(20), [&] {
        return std::includes(started_.begin(), started_.end(), awaited.begin(), awaited.end());
      });
      // Kept under the same lock, this shows exactly who had been started when the slow restore
      // ended.
      started_before_end_ = started_;
      restored_ = !fails;
      return fails ? FakeExecutor::Failure(1, "", "ERROR: [040]: disk full") : FakeExecutor::Success();
    });
    // The database ids are read from every instance's restored files.
    executor_.On("internal.auto.conf", [this, slow](const ProcessRequest& request) {
      // Until its restore has ended well, the slow instance has no such file, so preparing it too
      // early fails as it would on a real host.
      if (InstanceOf(request.argv.back()) != slow) return FakeExecutor::Success("7\n");
      std::lock_guard<std::mutex> lock(mutex_);
      return restored_ ? FakeExecutor::Success("7\n") : FakeExecutor::Failure(2, "", "No such file or directory");
    });
    executor_.On(" start", [this](const ProcessRequest& request) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        started_.insert(InstanceOf(request.argv.back()));
      }
      changed_.notify_all();
      return FakeExecutor::Success();
    });
    executor_.On(" stop -m fast", [this](const ProcessRequest& request) {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_.insert(InstanceOf(request.argv.back()));
      return FakeExecutor::Success();
    });
    // Phases of all instances go into one list in the order they are reported; PhasesOf picks out
    // those of one.
    options_.OnPhase = [this](int content, InstancePhase phase) { phases_.emplace_back(content, phase); };
  }
  std::vector<InstancePhase> PhasesOf(int content) const {
    std::vector<InstancePhase> phases;
    for (const auto& [changed, phase] : phases_) {
      if (changed == content) phases.push_back(phase);
    }
    return phases;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> started_, stopped_, started_before_end_;
  bool restored_ = false;  // the slow instance's restore ended well
  std::vector<std::pair<int, InstancePhase>> phases_;
};

// Content 1's restore ends only once the coordinator and content 0 were
// started: they replay meanwhile, in a full restore as in an incremental one.
TEST_F(SlowInstanceTest, TheOthersReplayBeforeItsRestoreEnds) {
  // Were the three instances prepared as one group, nothing would start before content 1 ended;
  // the wait would run out and started_before_end_ would be empty.
  SlowRestore(1, {-1, 0}, false);
  for (const char* type : {kRestoreFull, kRestoreIncremental}) {
    // Both types run on the same fixture, so what the first one recorded is cleared before the
    // second. Otherwise the wait would be satisfied at once by the earlier starts.
    started_.clear();
    phases_.clear();
    restored_ = false;
    size_t first = executor_.Texts().size();

    Error err = Restore(type);

    ASSERT_FALSE(err) << type << ": " << err.Message();
    EXPECT_EQ(started_before_end_, (std::set<int>{-1, 0})) << type;
    // Each instance's settings are edited once, in its own group's round.
    std::map<int, int> target_edits;
    std::vector<std::string> texts = executor_.Texts();
    // Searches only the commands of this round, as the list still holds those of the round before.
    for (size_t k = first; k < texts.size(); ++k) {
      if (texts[k].find("recovery_target_name") != std::string::npos) ++target_edits[InstanceOf(texts[k])];
    }
    EXPECT_EQ(target_edits, (std::map<int, int>{{-1, 1}, {0, 1}, {1, 1}})) << type;
    EXPECT_EQ(started_, (std::set<int>{-1, 0, 1})) << type;
    for (int content : {-1, 0, 1}) {
      EXPECT_EQ(PhasesOf(content), (std::vector<InstancePhase>{InstancePhase::kRestoring, InstancePhase::kReplaying,
                                                               InstancePhase::kAtRestorePoint}))
          << type << " content " << content;
    }
  }
}

// A restore that fails on one instance after the others were started stops
// them, starts nothing more, keeps today's report and records no success.
TEST_F(SlowInstanceTest, AFailedRestoreStopsTheInstancesStartedMeanwhile) {
  SlowRestore(1, {-1, 0}, true);

  Error err = Restore(kRestoreFull);

  // Either the engine's run or the loop watching the commands may report the failure first, so
  // both texts are accepted.
  EXPECT_THAT(err.Message(), ::testing::AnyOf(::testing::HasSubstr("restore command failed on one or several segments"),
                                              ::testing::HasSubstr("unable to write restore state")));
  // Content 1 is missing from both sets: its restore failed, so it was never started and needs no
  // stop.
  EXPECT_EQ(started_, (std::set<int>{-1, 0}));
  EXPECT_EQ(stopped_, (std::set<int>{-1, 0}));
  EXPECT_EQ(PhasesOf(1), (std::vector<InstancePhase>{InstancePhase::kRestoring, InstancePhase::kFailed}));
  // Being stopped is no phase of its own, so the last one reported for content 0 is replaying.
  EXPECT_EQ(PhasesOf(0), (std::vector<InstancePhase>{InstancePhase::kRestoring, InstancePhase::kReplaying}));
  EXPECT_FALSE(GetLastSuccessfulRestore().ok());
}

TEST_F(RestoreFlowTest, ContinuousRestoreMovesTheTargetAndWaits) {
  RecordLastRestore("20240131-120000R");
  MakeRecovering();
  MakeCoordinatorRun();
  // The pid file exists but no process answers to it, so the coordinator counts as down and the
  // restore goes ahead.
  executor_.On("pgrep -F", FakeExecutor::Failure(1));  // a postmaster.pid left by a crash
  Error err = Restore(kRestoreContinuous);
  ASSERT_FALSE(err) << err.Message();
  // A continuous restore copies nothing from the backup; it moves the recovery target and lets the
  // servers replay on.
  EXPECT_EQ(FirstCommand(" restore --set "), -1);
  int name = FirstCommand("recovery_target_name");
  ASSERT_GE(name, 0);
  // The text searched for ends before the quote in the name, as shell quoting changes how that is
  // written.
  EXPECT_NE(executor_.Texts()[name].find("recovery_target_name set as 20240131-180000R_probe two"), std::string::npos)
      << executor_.Texts()[name];
  EXPECT_GT(FirstPlace("recovery_target_timeline"), FirstPlace("recovery_target_name"));
  EXPECT_GT(FirstPlace("recovery_target_action"), FirstPlace("recovery_target_timeline"));
  // The servers must start after the last edit, or they would replay towards the old target.
  EXPECT_GT(FirstCommand(" start"), FirstCommand("recovery_target_action"));
  EXPECT_EQ(GetLastSuccessfulRestore()->RestorePoint, kTargetName);
  EXPECT_EQ(GetLastSuccessfulRestore()->Type, "continuous");
}

// Only a success removes the record of a restore, so a run killed before
// its clean-up leaves a trace too.
TEST_F(RestoreFlowTest, AnUnfinishedRestoreIsRecordedUntilARestoreSucceeds) {
  // Every instance fails here, and the message names the coordinator, content -1, as the first of
  // them.
  executor_.On(" restore --set ", FakeExecutor::Failure(1, "", "ERROR: [038]: boom"));
  EXPECT_EQ(Restore(kRestoreFull).Message(),
            "restore command failed on one or several segments: content -1: exit status 1: ERROR: [038]: boom");
  Result<std::optional<RestoreInProgress>> unfinished = GetRestoreInProgress();
  // Two things are checked before the value is read twice over: the record could be read, and
  // there was one.
  ASSERT_TRUE(unfinished.ok() && *unfinished);
  // The start time is taken from the record itself because it depends on the clock; the other
  // fields are known, the process being this one.
  EXPECT_EQ(**unfinished, (RestoreInProgress{::getpid(), "full", kFull, kTargetName, (*unfinished)->StartTimestamp}));

  // A continuous restore only moves instances on: it must not build on a
  // half-restored cluster.
  RecordLastRestore("20240131-120000R");
  MakeRecovering();
  std::string unfinished_text = Sprintf("the full restore to restore point %s started at %s did not finish",
                                        kTargetName, (*unfinished)->StartTimestamp);
  const size_t before_continuous = executor_.Texts().size();
  EXPECT_EQ(Restore(kRestoreContinuous).Message(),
            unfinished_text +
                ": run an incremental restore (or a full restore into empty data directories) before a "
                "continuous restore");
  for (size_t i = before_continuous; i < executor_.Texts().size(); ++i) {
    EXPECT_EQ(executor_.Texts()[i].find("recovery_target"), std::string::npos) << executor_.Texts()[i];
  }

  // An incremental restore stops what the earlier run's engine may still
  // be doing, then starts over; its success removes the record.
  executor_.On(" restore --set ", FakeExecutor::Success());
  const size_t earlier = executor_.Texts().size();
  Error err = Restore(kRestoreIncremental);
  ASSERT_FALSE(err) << err.Message();
  std::vector<std::string> texts = executor_.Texts();
  // Does the same as FirstCommand, but from the start of this restore, since the failed one has
  // left similar commands in the list.
  auto first_from_now = [&](const std::string& marker) {
    for (size_t i = earlier; i < texts.size(); ++i) {
      if (texts[i].find(marker) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  };
  // Checked first because -1, for no stop at all, would also pass as earlier than the restore.
  EXPECT_GE(first_from_now(" word2=restore "), 0);
  EXPECT_LT(first_from_now(" word2=restore "), first_from_now(" restore --set "));
  EXPECT_EQ(CountLogEntries("WARNING", unfinished_text + "; this restore starts over"), 1);
  EXPECT_FALSE(std::filesystem::exists(RestoreInProgressPath()));
}

TEST_F(RestoreFlowTest, AContinuousRestoreMayNotAimBeforeAnUnfinishedOne) {
  RecordLastRestore("20240131-120000R");
  MakeRecovering();
  // The unfinished restore aimed at February 1, later than the target of January 31 at 18:00. Some
  // instances may already have replayed past that target, and replay cannot go back.
  ASSERT_FALSE(RecordRestoreInProgress({0, "continuous", kFull, "20240201-000000R", "2024-02-01 00:00:00"}));
  EXPECT_EQ(Restore(kRestoreContinuous).Message(),
            "the continuous restore to restore point 20240201-000000R started at 2024-02-01 00:00:00 did not finish: "
            "run a continuous restore to 20240201-000000R or a later restore point");
  EXPECT_EQ(FirstCommand("recovery_target"), -1);
}

// A second restore is refused before it changes anything, and its clean-up
// neither marks the first one failed nor stops its processes.
TEST_F(RestoreFlowTest, ASecondRestoreIsRefusedAndItsCleanUpLeavesTheFirstAlone) {
  // The test itself holds the lock, in the same process as the restore it then runs, which must be
  // refused all the same.
  Result<std::unique_ptr<RecoveryLock>> first = RecoveryLock::Acquire();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  // The record gives 0 as the process while the message below shows the real one, so the number
  // does not come from this record.
  ASSERT_FALSE(RecordRestoreInProgress({0, "full", kFull, kTargetName, "2024-01-31 12:00:00"}));
  EXPECT_EQ(Restore(kRestoreIncremental).Message(),
            Sprintf("another savr restore, read-replica or promote command is running on this recovery cluster (the "
                    "full restore to restore point %s, process %d): wait until it ends",
                    kTargetName, ::getpid()));
  // While the first restore holds the lock, this clean-up must neither write the error file nor
  // send a command.
  Cleanup();
  EXPECT_FALSE(IsRestoreError());
  EXPECT_TRUE(executor_.Texts().empty());
  // Gives up the lock, after which the same call marks the failure. The lock alone made the
  // difference.
  first->reset();
  Cleanup();
  EXPECT_TRUE(IsRestoreError());
}

TEST_F(RestoreFlowTest, ContinuousRestoreToThePointReachedChangesNothing) {
  // The last restore already ended at the point now asked for.
  RecordLastRestore(kTargetName);
  MakeRecovering();
  Result<LastSuccessful> before = GetLastSuccessfulRestore();
  EXPECT_FALSE(Restore(kRestoreContinuous));
  EXPECT_EQ(FirstCommand("recovery_target"), -1);
  // The whole record is compared, so even writing it again with the type continuous or new times
  // would be noticed.
  EXPECT_EQ(*GetLastSuccessfulRestore(), *before);
  EXPECT_EQ(CountLogEntries("INFO", "The requested restore point is already reached."), 1);
}

}  // namespace
}  // namespace savr::recovery
