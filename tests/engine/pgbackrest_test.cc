/*
 * Exercises the operations that run engine and shell commands across the cluster, from the checks
 * before a backup to the cleanup after a failed one. The usual test adds answers to the fake
 * executor, calls an operation and then looks at the returned error, the recorded requests and the
 * log. Later rules outrank earlier ones, so a test sets a broad answer first and its exceptions
 * afterwards. The emptiness and failed-backup tests use a real executor instead, on clusters whose
 * instances all sit on cdw. Backup and restore hand back an AsyncRun, whose error slot is taken
 * before its result slot.
 */
#include "engine/pgbackrest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

#include "engine/engine_fixture.h"
#include "home/directories.h"
#include "support/fake_engine.h"

namespace savr::pgbackrest {
namespace {

using testing::FakeExecutor;
using testing::Primary;

class OperationsTest : public testing::EngineFixture {
 protected:
  // The requests whose shell text contains the text.
  std::vector<ProcessRequest> RequestsWith(const std::string& text) const {
    // Matches on the last argument, which holds the shell text both for a local bash call and for
    // one over ssh.
    std::vector<ProcessRequest> found;
    for (const ProcessRequest& request : executor_.Requests()) {
      if (request.argv.back().find(text) != std::string::npos) found.push_back(request);
    }
    return found;
  }
};

TEST_F(OperationsTest, ConfigExistsOnClusterNamesTheMissingInstance) {
  executor_.On("test -e", FakeExecutor::Success());
  EXPECT_TRUE(ConfigExistsOnCluster().ok());

  // This later rule catches only content 2; the other four instances still get the success of the
  // broad rule.
  executor_.On("pgbackrest-seg2.conf", FakeExecutor::Failure(1));
  Error err = ConfigExistsOnCluster();
  EXPECT_EQ(err.Message(), "missing configuration files, please run the configure command first");
  EXPECT_EQ(CountLogEntries("DEBUG", "Failed to run the test command on pgbackrest conf files"), 1);
  // The user sees one general message, so the log has to say which instance failed; the next check
  // makes sure a healthy one is not listed.
  EXPECT_NE(LogText().find("host: sdw2 | port: 6000 | contentId: 2"), std::string::npos);
  EXPECT_EQ(LogText().find("contentId: 1\n"), std::string::npos);
  // The coordinator's check runs here, the others over ssh on their hosts.
  std::vector<ProcessRequest> coordinator = RequestsWith("pgbackrest-seg-1.conf");
  ASSERT_FALSE(coordinator.empty());
  EXPECT_EQ(coordinator.front().argv.front(), "bash");
  // For a remote instance argv[3] is the ssh destination, made of the current user from the
  // fixture and the host of the instance.
  EXPECT_EQ(RequestsWith("pgbackrest-seg3.conf").front().argv[3], "vtadmin@sdw2");
}

// ssh's own failure (status 255) is no missing file: the host is named.
TEST_F(OperationsTest, ConfigExistsOnClusterNamesAnUnreachableHost) {
  executor_.On("test -e", FakeExecutor::Success());
  // Contents 2 and 3 share sdw2 and fail alike, yet the expected message names the host once. It
  // also drops the line ending that ssh printed.
  for (const char* content : {"pgbackrest-seg2.conf", "pgbackrest-seg3.conf"}) {
    executor_.On(content, FakeExecutor::Failure(255, "", "ssh: connect to host sdw2 port 22: Connection refused\r\n"));
  }
  // A file is missing on content 0 as well, but the unreachable host takes precedence in the
  // message.
  executor_.On("pgbackrest-seg0.conf", FakeExecutor::Failure(1));
  EXPECT_EQ(ConfigExistsOnCluster().Message(),
            "unable to reach host over ssh: sdw2 (ssh: connect to host sdw2 port 22: Connection refused)");
}

// One round answers both checks; each failure is read as the check it
// belongs to, as if the two had run apart.
TEST_F(OperationsTest, ConfigAndDropMarkersInOneRound) {
  // This line on standard output tells two failures with status 1 apart: with it, the
  // configuration exists and a drop marker was found; without it, the configuration file itself is
  // missing.
  const std::string found = "=== engine configuration found ===\n";
  const std::string state = "/usr/local/savr/state/";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, FakeExecutor::Answer>> rules;  // by the text of one instance's call
    std::string error;
    std::set<int> markers;
  };
  // A case with an error expects no markers. In the third one content 0 has a marker, but the
  // missing file on content 2 makes the whole call fail. The last one carries an error of kind
  // kHostSession, whose message must come through unchanged.
  const Case cases[] = {
      {"all present, no marker", {}, "", {}},
      {"markers on 0 and 3",
       {{"pgbackrest-seg0.conf", FakeExecutor::Failure(1, found)},
        {"pgbackrest-seg3.conf", FakeExecutor::Failure(1, found)}},
       "",
       {0, 3}},
      {"a missing file outweighs a marker",
       {{"pgbackrest-seg0.conf", FakeExecutor::Failure(1, found)}, {"pgbackrest-seg2.conf", FakeExecutor::Failure(1)}},
       "missing configuration files, please run the configure command first",
       {}},
      {"unreachable host",
       {{"pgbackrest-seg2.conf", FakeExecutor::Failure(255, "", "ssh: connect to host sdw2 port 22: No route\r\n")}},
       "unable to reach host over ssh: sdw2 (ssh: connect to host sdw2 port 22: No route)",
       {}},
      {"a host whose session could not start",
       {{"pgbackrest-seg2.conf",
         FakeExecutor::Answer("", Error::New("unable to start the commands on host sdw2: mktemp: No space left",
                                             ErrorKind::kHostSession))}},
       "unable to start the commands on host sdw2: mktemp: No space left",
       {}},
  };
  for (const Case& c : cases) {
    // Rules pile up over the cases. Adding the broad one again puts it ahead of everything left
    // from the case before, so each case starts with all instances healthy.
    executor_.On("test -e", FakeExecutor::Success(found));
    for (const auto& [text, answer] : c.rules) executor_.On(text, answer);
    Result<std::set<int>> markers = CheckConfigAndFindDropMarkers();
    // The result is read only after ok() is checked, since it holds either a set or an error.
    EXPECT_EQ(markers.ok() ? "" : markers.error().Message(), c.error) << c.name;
    EXPECT_EQ(markers.ok() ? *markers : std::set<int>{}, c.markers) << c.name;
  }
  // The markers found are reported when the caller comes to them.
  DropMarkers reported = ReportDropMarkers({3});
  EXPECT_EQ(reported.Error.Message(), "archive push drop notification file(s) were found");
  // The entry is built from the content number alone: 3 leads to the marker's file name and,
  // through the current cluster, to host sdw2.
  EXPECT_EQ(CountLogEntries("DEBUG", "Archive push drop notification file found at " + state +
                                         "vtdb-seg3-archive-push-dropped-file on segment 3 on host sdw2"),
            1);
  // An empty set is the normal state and must not produce an error.
  EXPECT_TRUE(ReportDropMarkers({}).Error.ok());
  // The order in the command matters. The echo runs only if the configuration exists, and the
  // negated test comes last, so status 0 means that the file is there and no marker is.
  EXPECT_EQ(RequestsWith("test -e /usr/local/savr/configs/pgbackrest-seg3.conf && echo").front().argv.back(),
            "test -e /usr/local/savr/configs/pgbackrest-seg3.conf && echo '=== engine configuration found ===' && "
            "! test -e " +
                state + "vtdb-seg3-archive-push-dropped-file");
}

TEST_F(OperationsTest, ConfigExistsOnCoordinatorLooksHere) {
  std::string asked;
  bool exists = true;
  // The hook refers to locals of this test, so changing exists below changes its answer without
  // installing it again.
  Sys().PathExists = [&](const std::string& path) {
    asked = path;
    return exists;
  };
  EXPECT_TRUE(ConfigExistsOnCoordinator().ok());
  EXPECT_EQ(asked, "/usr/local/savr/configs/pgbackrest-seg-1.conf");
  exists = false;
  EXPECT_EQ(ConfigExistsOnCoordinator().Message(),
            "missing configuration files, please run the configure command first");
  // The coordinator's file is looked up through Sys() directly; no shell command may be started
  // for it.
  EXPECT_TRUE(executor_.Requests().empty());
}

TEST_F(OperationsTest, BackupLabelIsTheRestOfTheEnginesLine) {
  // The label is what follows "new backup label = " up to the end of that line. The INFO line
  // after it must not become part of the label.
  executor_.On("--generate-backup-label-only",
               FakeExecutor::Success("2024-01-31 10:15:00 P00 INFO: new backup label = "
                                     "20240131-101500F_20240131-111500I\nINFO: backup command end\n"));
  Result<std::string> label = GetBackupLabel("incr");
  ASSERT_TRUE(label.ok()) << label.error().Message();
  EXPECT_EQ(*label, "20240131-101500F_20240131-111500I");
  // Both output streams are wanted together, because a failure quotes the engine's output in its
  // message, as the next step checks.
  EXPECT_TRUE(executor_.Requests().front().combine_output);
  EXPECT_NE(executor_.Texts().front().find("backup --type incr"), std::string::npos);

  executor_.On("--generate-backup-label-only", FakeExecutor::Failure(28, "ERROR: [028]: no prior backup"));
  label = GetBackupLabel("incr");
  EXPECT_EQ(label.error().Message(),
            "unable to get backup label: error - exit status 28, pgbackrest output - ERROR: [028]: no prior backup");
  EXPECT_NE(LogText().find("Error occurred while running command \"backup --generate-backup-label-only\" on the "
                           "coordinator host: Could not generate backup label"),
            std::string::npos);

  // Exit status 0 is not enough: output without a label line has to be an error, or an empty label
  // would travel on into the backup commands.
  executor_.On("--generate-backup-label-only", FakeExecutor::Success("INFO: nothing to say\n"));
  label = GetBackupLabel("full");
  ASSERT_FALSE(label.ok());
  // rfind with position 0 tests for a prefix; the wording after it is left open.
  EXPECT_EQ(label.error().Message().rfind("unable to get backup label: error - ", 0), 0u);
}

TEST_F(OperationsTest, AsyncBackupDeliversErrorThenOutputWithEveryInstanceEnded) {
  executor_.On("backup --type full", FakeExecutor::Success());
  // The blank after the number ends the match, so that the rule for content 1 would not also catch
  // a content 10.
  executor_.On("--stanza vtdb-seg1 ", FakeExecutor::Failure(1, "", "ERROR: [056]: unable to find primary"));
  AsyncRun run = BackupSegmentsAsync("full", "20240131-101500F", {{"process-max", "4"}});
  // A failed instance is not an error of the run: the error slot delivers an ok value, and the
  // failure is counted in the output taken next.
  Error failure = run.Errors->Take();
  EXPECT_TRUE(failure.ok());
  std::optional<cluster::RemoteOutput> output = run.Results->Take();
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->NumErrors, 1);
  EXPECT_EQ(output->FailedCommand(0).Content, 1);
  // Commands follow the order of the cluster, which starts at content -1, so the index is the
  // content plus one: [2] is content 1, the one that fails, and [3] is content 2.
  ASSERT_EQ(run.Commands->size(), 5u);
  // A command counts as completed whether it succeeded or not; none may still look as if it were
  // running once the results are delivered.
  for (const cluster::ShellCommand& command : *run.Commands) EXPECT_TRUE(command.Completed());
  EXPECT_TRUE((*run.Commands)[2].Failed());
  EXPECT_NE((*run.Commands)[3].CommandString.find("--backup-label 20240131-101500F"), std::string::npos);
  EXPECT_NE((*run.Commands)[3].CommandString.find("--pg1-path /data/primary/vtseg2 --pg1-port 6000"),
            std::string::npos);
  EXPECT_NE((*run.Commands)[3].CommandString.find("--process-max 4"), std::string::npos);
  EXPECT_EQ(CountLogEntries("DEBUG", "Performing backup on all segments"), 1);
}

// A waiter for the end of a run wakes when the value arrives, not at its
// timeout, and leaves the value for the one who takes it.
TEST(OneSlotTest, WaitForWakesOnPutAndLeavesTheValue) {
  OneSlot<int> slot;
  // An empty slot makes the wait end at its timeout with false.
  EXPECT_FALSE(slot.WaitFor(std::chrono::milliseconds(1)));
  std::thread producer([&slot] { slot.Put(7); });
  // The long timeout separates a wake-up from an expiry: if Put did not wake the waiter, the test
  // would visibly hang here.
  EXPECT_TRUE(slot.WaitFor(std::chrono::minutes(10)));
  producer.join();
  // The second wait succeeds without another Put, which shows that waiting does not consume the
  // value; TryTake then does.
  EXPECT_TRUE(slot.WaitFor(std::chrono::milliseconds(1)));
  EXPECT_EQ(slot.TryTake(), std::optional<int>(7));
}

TEST_F(OperationsTest, AsyncRunReportsAnUnexpectedFailure) {
  // An exception thrown inside the run must not escape or leave the caller waiting. It arrives as
  // text in the error slot, and the result slot is still filled, with an empty optional.
  executor_.On("backup --type full",
               [](const ProcessRequest&) -> FakeExecutor::Answer { throw std::runtime_error("boom"); });
  AsyncRun run = BackupSegmentsAsync("full", "20240131-101500F", {});
  Error failure = run.Errors->Take();
  // Only the beginning is compared, because the stack trace after it differs between builds.
  EXPECT_EQ(failure.Message().rfind("panic with error: boom, stack trace: ", 0), 0u) << failure.Message();
  EXPECT_FALSE(run.Results->Take().has_value());
}

TEST_F(OperationsTest, RestoreUsesEachContentsTimeline) {
  executor_.On(" restore --set ", FakeExecutor::Success());
  executor_.On("--stanza vtdb-seg1 ", FakeExecutor::Failure(1));
  // Timelines are keyed by the content number as text. Only -1 and 2 have one, so contents 0, 1
  // and 3 get the setting with an empty value rather than another instance's timeline.
  AsyncRun run = RestoreAllSegments("20240131-101500F", "20240131-101800R", {{"-1", "2"}, {"2", "3"}}, {});
  EXPECT_TRUE(run.Errors->Take().ok());
  std::optional<cluster::RemoteOutput> output = run.Results->Take();
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->NumErrors, 1);
  // Indexed like the commands, content plus one: "=2" belongs to content -1 and "=3" to content 2.
  const std::vector<std::string> timelines = {"=2", "=", "=", "=3", "="};
  for (size_t i = 0; i < 5; ++i) {
    const std::string& text = (*run.Commands)[i].CommandString;
    std::string expected = "--recovery-option recovery_target_timeline" + timelines[i];
    // Comparing from the option to the end of the text also proves that nothing follows it when no
    // further options are given.
    EXPECT_EQ(text.substr(text.find("--recovery-option")), expected) << i;
    EXPECT_EQ(text.find("--pg1-port"), std::string::npos);
  }
  EXPECT_EQ(CountLogEntries("DEBUG",
                            "Restoring all segments with backup-label 20240131-101500F and "
                            "restore-point-label 20240131-101800R."),
            1);
}

TEST_F(OperationsTest, ExpireBackupOnEveryStanza) {
  executor_.On("expire --set 20240131-101500F", FakeExecutor::Success());
  EXPECT_TRUE(ExpireBackup("20240131-101500F").ok());
  EXPECT_EQ(RequestsWith("expire --set").size(), 5u);
  EXPECT_EQ(CountLogEntries("INFO", "Successfully expired the contents of the backup label 20240131-101500F"), 1);

  // The same call is made again with content 3 now failing, although the other four stanzas still
  // succeed.
  executor_.On("--stanza vtdb-seg3 ", FakeExecutor::Failure(1));
  // The message names the label, the content and the status, so the failing stanza can be found
  // without the log.
  EXPECT_EQ(ExpireBackup("20240131-101500F").Message(),
            "unable to remove backup artifacts (backup label: 20240131-101500F): content 3: exit status 1");
  EXPECT_NE(LogText().find("Could not expire backup label 20240131-101500F"), std::string::npos);
  // The log shows the placeholder <contentId> literally, as one hint for the log files of all
  // stanzas.
  EXPECT_NE(LogText().find("/vtdb-seg<contentId>-expire.log files"), std::string::npos);
}

TEST_F(OperationsTest, MetadataFileGoesOnStandardInput) {
  executor_.On(" repo-put ", FakeExecutor::Success());
  // Quotes, an apostrophe and a final line break in the content show that it reaches the engine
  // byte for byte, since it never passes through shell quoting.
  const std::string content = "{\"restore_point\": \"20240131-101800R_it's mine\"}\n";
  EXPECT_TRUE(ArchiveRestorePointMetadataFile("20240131-101500F", "20240131-101800R_it's mine", content).ok());
  ProcessRequest request = executor_.Requests().front();
  // The call runs here under bash and not over ssh; argv[2] is then the shell text.
  EXPECT_EQ(request.argv[0], "bash");
  EXPECT_EQ(request.input, content);
  EXPECT_TRUE(request.combine_output);
  // Within single quotes an apostrophe has to be written by closing the quotes, adding an escaped
  // one and opening them again, which gives it'\''s.
  EXPECT_NE(request.argv[2].find("repo-put 'savr/restore-points/20240131-101500F/20240131-101800R_it'\\''s mine'"),
            std::string::npos);

  // On failure the engine's own output is appended to the exit status, as for the backup label.
  executor_.On(" repo-put ", FakeExecutor::Failure(1, "ERROR: [104]: repo is read-only"));
  EXPECT_EQ(ArchiveRestorePointMetadataFile("L", "N", content).Message(),
            "unable to archive restore point metadata file: error - exit status 1, pgbackrest output - ERROR: [104]: "
            "repo is read-only");
}

TEST_F(OperationsTest, DropMarkersAreRemovedAndRecreatedOnlyWhereFound) {
  const std::string state = "/usr/local/savr/state/";
  // The command is a negated test, so success means no marker. The two narrower rules below, added
  // later, put a marker on contents 0 and 3.
  executor_.On("! test -e", FakeExecutor::Success());
  executor_.On("! test -e " + state + "vtdb-seg0-archive-push-dropped-file", FakeExecutor::Failure(1));
  executor_.On("! test -e " + state + "vtdb-seg3-archive-push-dropped-file", FakeExecutor::Failure(1));
  executor_.On("rm -f", FakeExecutor::Success());
  executor_.On("touch", FakeExecutor::Success());

  // The set found by the check is handed to the removal, which returns it in Contents so that the
  // caller can recreate the same markers later.
  DropMarkers removed = RemoveArchivePushDropNotifications(CheckForArchivePushDropNotification());
  EXPECT_EQ(removed.Contents, (std::set<int>{0, 3}));
  EXPECT_TRUE(removed.Error.ok());
  EXPECT_EQ(CountLogEntries("WARNING", "Archive push drop notification file(s) found. Removing them"), 1);
  EXPECT_EQ(CountLogEntries("DEBUG", "Archive push drop notification file found at " + state +
                                         "vtdb-seg3-archive-push-dropped-file on segment 3 on host sdw2"),
            1);
  // Two requests, not five: hosts are contacted only for the contents in the set, each on the host
  // of its instance.
  std::vector<ProcessRequest> rm = RequestsWith("rm -f");
  ASSERT_EQ(rm.size(), 2u);
  EXPECT_EQ(rm[0].argv.back(), "rm -f " + state + "vtdb-seg0-archive-push-dropped-file");
  EXPECT_EQ(rm[0].argv[3], "vtadmin@sdw1");
  EXPECT_EQ(rm[1].argv.back(), "rm -f " + state + "vtdb-seg3-archive-push-dropped-file");
  EXPECT_EQ(rm[1].argv[3], "vtadmin@sdw2");

  // Takes the set from the removal, so a marker cannot appear on an instance that had none before.
  EXPECT_TRUE(RecreateArchivePushDropNotifications(removed.Contents).ok());
  std::vector<ProcessRequest> touched = RequestsWith("touch");
  ASSERT_EQ(touched.size(), 2u);
  EXPECT_EQ(touched[0].argv.back(), "touch " + state + "vtdb-seg0-archive-push-dropped-file");
  EXPECT_EQ(touched[1].argv.back(), "touch " + state + "vtdb-seg3-archive-push-dropped-file");
  // Finding and removing markers is worth a warning but must leave the error code of the program
  // at 0.
  EXPECT_EQ(vtlog::GetErrorCode(), 0);
}

TEST_F(OperationsTest, DropMarkerFailuresAreReported) {
  executor_.On("! test -e", FakeExecutor::Failure(1));
  executor_.On("rm -f", FakeExecutor::Success());
  // The dash after the number confines the failure to the marker of content 2.
  executor_.On("rm -f /usr/local/savr/state/vtdb-seg2-", FakeExecutor::Failure(1, "", "Permission denied"));
  DropMarkers removed = RemoveArchivePushDropNotifications(CheckForArchivePushDropNotification());
  // Contents names all five, including content 2 where the removal failed: it tells where markers
  // were found, not where they were deleted.
  EXPECT_EQ(removed.Contents, (std::set<int>{-1, 0, 1, 2, 3}));
  EXPECT_EQ(removed.Error.Message(), "unable to remove archive push drop notification files");
  EXPECT_EQ(CountLogEntries("ERROR", "Unable to remove archive push drop notification files"), 1);

  executor_.On("touch", FakeExecutor::Failure(1));
  EXPECT_EQ(RecreateArchivePushDropNotifications({1}).Message(),
            "unable to recreate archive push drop notification files");
  // One content was asked for, so one command runs, even though it fails; there is no second
  // attempt.
  EXPECT_EQ(RequestsWith("touch").size(), 1u);
}

TEST_F(OperationsTest, NoDropMarkersNoWarning) {
  executor_.On("! test -e", FakeExecutor::Success());
  DropMarkers removed = RemoveArchivePushDropNotifications(CheckForArchivePushDropNotification());
  EXPECT_TRUE(removed.Contents.empty());
  EXPECT_TRUE(removed.Error.ok());
  EXPECT_EQ(CountLogEntries("WARNING", "Archive push drop"), 0);
  // An empty set must send no command at all, not an rm without a file name.
  EXPECT_TRUE(RequestsWith("rm -f").empty());
}

// The emptiness test of the data directories, run with real bash on a
// cluster whose instances all live on the coordinator's host.
TEST_F(OperationsTest, DataDirectoryEmptinessWithRealShell) {
  // This directory is never created, and its name contains a blank; the next one exists and
  // contains an apostrophe. The check has to handle both names through a real shell.
  const std::string missing = dir_ + "/missing dir";
  const std::string empty = dir_ + "/empty's";
  const std::string nested = dir_ + "/nested";
  ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(nested.c_str(), 0755), 0);
  // The nested directory holds a subdirectory and no file, and that alone has to count as not
  // empty.
  ASSERT_EQ(mkdir((nested + "/sub").c_str(), 0755), 0);
  setup::VTDBCluster() = cluster::NewCluster({Primary(-1, "cdw", 5432, missing), Primary(0, "cdw", 6000, empty)});
  // The object is not used by name: it takes effect by existing, and only until the test ends.
  testing::RealExecutor real;
  // A missing directory passes just like an empty one, so a restore need not find its target
  // already created.
  EXPECT_TRUE(ValidateDataDirIsEmpty().ok());

  setup::VTDBCluster() = cluster::NewCluster({Primary(-1, "cdw", 5432, missing), Primary(0, "cdw", 6000, nested)});
  EXPECT_EQ(ValidateDataDirIsEmpty().Message(), "one or more data directories are not empty");
  EXPECT_NE(LogText().find("Failed while checking if data directories are empty"), std::string::npos);
  // The log has to name content 0, because the returned message does not say which directory was
  // the cause.
  EXPECT_NE(LogText().find("contentId: 0"), std::string::npos);
}

// What a failed backup left, with real bash and a stand-in engine: the
// coordinator's stanza completed it, content 0 was still writing it, content
// 1 completed it as its first full backup (which the engine does not
// expire), content 2 never began it. Each loses exactly what the label left.
TEST_F(OperationsTest, RemoveFailedBackupTakesWhatTheLabelLeftOnEachStanza) {
  using testing::FakeEngine;
  FakeEngine engine(dir_);
  environment_["VTHOME"] = engine.VtHome();
  setup::VTDBCluster() = cluster::NewCluster({Primary(-1, "cdw", 5432, "/d/-1"), Primary(0, "cdw", 6000, "/d/0"),
                                              Primary(1, "cdw", 6001, "/d/1"), Primary(2, "cdw", 6002, "/d/2")});
  const std::string failed = "20240131-101500F";
  const std::string kept = "20240130-090000F";
  // Content 1 gets no earlier backup, which makes the failed one its first full backup.
  for (int content : {-1, 0, 2}) engine.AddBackup(content, kept, true);
  // The last argument tells whether the backup was completed: true for contents -1 and 1, false
  // for content 0, and none is added for content 2.
  engine.AddBackup(-1, failed, true);
  engine.AddBackup(0, failed, false);
  engine.AddBackup(1, failed, true);
  testing::RealExecutor real;

  EXPECT_TRUE(RemoveFailedBackup(failed).ok());
  for (int content : {-1, 0, 1, 2}) {
    EXPECT_FALSE(engine.Exists(FakeEngine::Stanza(content) + "/" + failed)) << content;
    // Its history copy would make every later incremental label look too old.
    EXPECT_FALSE(engine.Exists(FakeEngine::History(content, failed))) << content;
    // Content 1 is left out because it had no earlier backup; on the others the older one and its
    // history copy must survive.
    if (content != 1) {
      EXPECT_TRUE(engine.Exists(FakeEngine::Stanza(content) + "/" + kept)) << content;
      EXPECT_TRUE(engine.Exists(FakeEngine::History(content, kept))) << content;
    }
  }
  // The completed backup goes through the engine's expire, while the unfinished one on content 0
  // must be removed without that call, as the next check shows.
  EXPECT_NE(engine.Calls().find("vtdb-seg-1 expire " + failed), std::string::npos);
  EXPECT_EQ(engine.Calls().find("vtdb-seg0 expire"), std::string::npos);
  EXPECT_EQ(CountLogEntries("INFO", "Successfully expired the contents of the backup label " + failed), 1);

  // A listing that fails removes nothing.
  engine.AddBackup(0, failed, false);
  // From here the listing itself fails. Without it the operation cannot know what the label left,
  // so it has to stop before deleting.
  engine.FailEveryCall();
  // Every call fails, yet the message quotes only content -1, together with the engine's output.
  EXPECT_EQ(RemoveFailedBackup(failed).Message(), "unable to remove backup artifacts (backup label: " + failed +
                                                      "): content -1: exit status 1: ERROR: [039]: unable to reach "
                                                      "the repository");
  // The partial backup added again above must still be there after the failed call.
  EXPECT_TRUE(engine.Exists(FakeEngine::Stanza(0) + "/" + failed));
}

TEST_F(OperationsTest, StopBackupProcessesNamesTheInstancesConfigurationAndTheLabel) {
  executor_.On("pids=", FakeExecutor::Success());
  EXPECT_TRUE(StopBackupProcesses("20240131-101500F").ok());
  std::vector<ProcessRequest> requests = RequestsWith("pids=");
  ASSERT_EQ(requests.size(), 5u);
  for (int content : {-1, 0, 1, 2, 3}) {
    // Instances on one host differ by their configuration path, so each content must have exactly
    // one request with its own. The blank after the label ends it, so a longer label such as
    // 20240131-101500F_20240131-111500I would not satisfy the check.
    EXPECT_EQ(RequestsWith(Sprintf("word1=%s word2=20240131-101500F ", ConfigFilePath(content))).size(), 1u) << content;
  }
}

}  // namespace
}  // namespace savr::pgbackrest
