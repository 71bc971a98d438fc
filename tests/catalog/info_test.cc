/*
 * Covers the path from the engine's info output to the catalog: decoding the JSON of one stanza,
 * combining the stanzas of all instances, and the calls that fetch them through an executor.
 * GetInfo reads the coordinator alone or all instances combined, GetStanzaInfos keeps the stanzas
 * apart by content, and GetStanzaContents also lists the archive and can run a further step in the
 * same call. Most fetching tests script the executor's answers by a piece of the command line; one
 * runs the real command in bash. The last two pin how the waiting caller is woken or interrupted.
 */
#include "catalog/info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

#include <unistd.h>

#include "common/interrupt.h"
#include "common/process.h"
#include "engine/engine_fixture.h"
#include "engine/pgbackrest_commands.h"
#include "home/directories.h"

namespace savr::catalog {
namespace {

using segment_repo::Backup;
using segment_repo::Info;

// Shaped like the engine's own output, with keys in mixed case and extra keys.
constexpr const char* kOneStanza = R"([{
  "archive": [{"database": {"id": 1}, "id": "12-1", "max": "000000010000000000000007"}],
  "backup": [
    {"annotation": {"note": "x"}, "archive": {"start": "000000010000000000000003", "stop": "000000010000000000000004"},
     "info": {"delta": 30000, "repository": {"delta": 3000, "size": 3000}, "size": 30000},
     "label": "20220919-122516F", "prior": null, "reference": null,
     "timestamp": {"start": 1663590316, "stop": 1663590320}, "type": "full"},
    {"Info": {"Delta": 100, "Repository": {"DELTA": 10}},
     "Label": "20220919-122516F_20220919-122550I", "Prior": "20220919-122516F",
     "Reference": ["20220919-122516F"], "Timestamp": {"Start": 1663590350, "Stop": 1663590351}, "Type": "incr"}
  ],
  "cipher": "none", "name": "vtdb-seg-1",
  "status": {"code": 0, "lock": {"backup": {"held": true, "size": 10}}, "message": "ok"}
}])";

// Keys match whatever their case, and unknown keys such as cipher are passed over. A null or
// absent value leaves the field at its empty default: reference is null in the full backup, and
// min and error are not there at all.
TEST(InfoDecoding, ReadsTheFieldsItNeeds) {
  Result<std::vector<Info>> stanzas = UnmarshalAndValidateInfo(kOneStanza);
  ASSERT_TRUE(stanzas.ok()) << stanzas.error().Message();
  const Info& info = stanzas->front();
  EXPECT_EQ(info.StanzaName, "vtdb-seg-1");
  ASSERT_EQ(info.Backups.size(), 2u);
  const Backup& full = info.Backups[0];
  EXPECT_EQ(full.Label, "20220919-122516F");
  EXPECT_EQ(full.Type, "full");
  EXPECT_TRUE(full.Reference.empty());
  EXPECT_EQ(full.Annotation.at("note"), "x");
  EXPECT_EQ(full.Details.Size, 30000);
  EXPECT_EQ(full.Details.DeltaSize, 30000);
  EXPECT_EQ(full.Details.Repository.RepoDeltaSize, 3000);
  EXPECT_EQ(full.Timestamp.Start, 1663590316);
  EXPECT_EQ(full.Archive.Start, "000000010000000000000003");
  EXPECT_EQ(full.Archive.Stop, "000000010000000000000004");
  EXPECT_TRUE(info.BackupLockHeld);
  const Backup& incr = info.Backups[1];
  EXPECT_EQ(incr.Prior, "20220919-122516F");
  EXPECT_EQ(incr.Reference, std::vector<std::string>{"20220919-122516F"});
  EXPECT_EQ(incr.Details.DeltaSize, 100);
  EXPECT_EQ(incr.Details.Repository.RepoDeltaSize, 10);
  EXPECT_EQ(incr.Timestamp.Stop, 1663590351);
  // What the status document and verify read: the backup's first WAL file,
  // the stanza's archived range and its status.
  EXPECT_EQ(full.Archive.Start, "000000010000000000000003");
  EXPECT_FALSE(full.Error);
  ASSERT_EQ(info.Archives.size(), 1u);
  EXPECT_EQ(info.Archives[0].ID, "12-1");
  EXPECT_EQ(info.Archives[0].Min, "");
  EXPECT_EQ(info.Archives[0].Max, "000000010000000000000007");
  EXPECT_EQ(info.Status.Code, 0);
  EXPECT_EQ(info.Status.Message, "ok");
}

TEST(InfoDecoding, Failures) {
  const std::string unmarshal = "unable to unmarshal segment repo info: ";
  struct Case {
    std::string output;
    std::string message;  // whole message, or its beginning when it ends in ": "
  };
  // Numbers must be plain JSON integers that fit int64_t: a quoted number, 1663590316.5 and even
  // 1.0 are refused, and 9223372036854775808 is one past the maximum. A list where an object
  // belongs, or the reverse, fails too. So does a warning printed before the JSON, which matters
  // to callers that read both output streams as one.
  const Case cases[] = {
      {"[]",
       "segment repo info is 0 instead of 1. This means the repo doesn't have any stanzas (databases) configured to "
       "backup/archived"},
      {R"([{"name":"vtdb-seg0"},{"name":"vtdb-seg1"}])",
       "segment repo info is 2 instead of 1. This means the repo has more than one stanza (database) configured to "
       "backup/archived"},
      {"", unmarshal},
      {"WARN: something\n[]", unmarshal},
      {R"({"name":"vtdb-seg0"})", unmarshal},
      {R"([{"backup":[{"timestamp":{"start":"1663590316"}}]}])", unmarshal},
      {R"([{"backup":[{"timestamp":{"start":1663590316.5}}]}])", unmarshal},
      {R"([{"backup":[{"info":{"delta":1.0}}]}])", unmarshal},
      {R"([{"backup":[{"info":{"delta":9223372036854775808}}]}])", unmarshal},
      {R"([{"backup":[{"label":7}]}])", unmarshal},
      {R"([{"backup":[{"error":"yes"}]}])", unmarshal},
      {R"([{"archive":{"min":"x"}}])", unmarshal},
      {R"([{"backup":{"label":"x"}}])", unmarshal},
      {R"([{"backup":[{"archive":{"start":3}}]}])", unmarshal},
      {R"([{"status":{"lock":{"backup":{"held":"yes"}}}}])", unmarshal},
  };
  for (const Case& c : cases) {
    Result<std::vector<Info>> result = UnmarshalAndValidateInfo(c.output);
    ASSERT_FALSE(result.ok()) << c.output;
    if (c.message.ends_with(": ")) {
      EXPECT_EQ(result.error().Message().rfind(c.message, 0), 0u) << c.output << " -> " << result.error().Message();
      // The decoder's own reason has to follow the prefix, so a bare prefix does not pass.
      EXPECT_GT(result.error().Message().size(), c.message.size()) << c.output;
    } else {
      EXPECT_EQ(result.error().Message(), c.message) << c.output;
    }
  }
}

Backup MakeBackup(int64_t start, int64_t stop, int64_t delta, int64_t repo_delta) {
  Backup backup;
  backup.Timestamp = {start, stop};
  backup.Details.DeltaSize = delta;
  backup.Details.Repository.RepoDeltaSize = repo_delta;
  return backup;
}

// Backups are matched by their place in the list; the labels are not compared, and the other
// stanzas here have none. The result is written into the first stanza, which keeps its label and
// its number of backups.
TEST(InfoAggregation, CombinesByPosition) {
  std::vector<Info> stanzas(3);
  stanzas[0].Backups = {MakeBackup(100, 200, 10, 1), MakeBackup(300, 400, 5, 5)};
  stanzas[0].Backups[0].Label = "20220919-122516F";
  stanzas[1].Backups = {MakeBackup(90, 210, 20, 2)};  // lacks the second backup
  // The third backup has no counterpart in the first stanza and must not count anywhere. Its start
  // of 1 would show up at once as the earliest time.
  stanzas[2].Backups = {MakeBackup(95, 205, 30, 3), MakeBackup(310, 390, 7, 7), MakeBackup(1, 1, 1, 1)};
  AggregateDetails(stanzas);
  ASSERT_EQ(stanzas[0].Backups.size(), 2u);
  const Backup& first = stanzas[0].Backups[0];
  EXPECT_EQ(first.Label, "20220919-122516F");
  // The span covers all instances, so it takes the earliest start of 100, 90 and 95 and the latest
  // stop of 200, 210 and 205. Sizes add up: 10 + 20 + 30 = 60.
  EXPECT_EQ(first.Timestamp.Start, 90);
  EXPECT_EQ(first.Timestamp.Stop, 210);
  EXPECT_EQ(first.Details.DeltaSize, 60);
  EXPECT_EQ(first.Details.Repository.RepoDeltaSize, 6);
  const Backup& second = stanzas[0].Backups[1];
  // Only the first and third stanzas have a second backup: the start is the lower of 300 and 310,
  // the stop the higher of 400 and 390, and the sizes are 5 + 7.
  EXPECT_EQ(second.Timestamp.Start, 300);
  EXPECT_EQ(second.Timestamp.Stop, 400);
  EXPECT_EQ(second.Details.DeltaSize, 12);
  EXPECT_EQ(second.Details.Repository.RepoDeltaSize, 12);
}

// The repository delta is a tenth of delta by integer division, so a delta of 10 gives 1 and
// anything below 10 gives 0.
std::string StanzaJson(const std::string& stanza, int64_t start, int64_t stop, int64_t delta) {
  return Sprintf(R"([{"name":"%s","backup":[{"label":"20220919-122516F","type":"full",)"
                 R"("info":{"delta":%d,"repository":{"delta":%d}},"timestamp":{"start":%d,"stop":%d}}]}])",
                 stanza, delta, delta / 10, start, stop);
}

using testing::FakeExecutor;

// The tests register a general answer for "info --output=json" and then narrower ones for single
// stanzas, which win for those stanzas. The space that ends a pattern such as "--stanza vtdb-seg1
// " closes the name, so it would not match a longer one like vtdb-seg10.
class GetInfoTest : public testing::EngineFixture {};

TEST_F(GetInfoTest, CoordinatorOnly) {
  executor_.On("info --output=json", FakeExecutor::Success(StanzaJson("vtdb-seg-1", 100, 200, 10)));
  Result<Info> info = GetInfo(false);
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->StanzaName, "vtdb-seg-1");
  ASSERT_EQ(executor_.Requests().size(), 1u);
  EXPECT_EQ(executor_.Requests().front().argv[0], "bash");
  // The coordinator's call reads stdout and stderr as one text. That is why the engine's error
  // below is found in the output, and why a warning ahead of the JSON makes an otherwise
  // successful answer undecodable.
  EXPECT_TRUE(executor_.Requests().front().combine_output);

  executor_.On("info --output=json", FakeExecutor::Failure(1, "ERROR: [055]: unable to load info file"));
  EXPECT_EQ(GetInfo(false).error().Message(),
            "unable to get info: exit status 1: ERROR: [055]: unable to load info file");
  executor_.On("info --output=json", FakeExecutor::Success("WARN: option deprecated\n[]"));
  EXPECT_EQ(GetInfo(false).error().Message().rfind("unable to unmarshal segment repo info: ", 0), 0u);
}

// What the engine prints, with exit status 0, when it could not reach the
// object store at all.
constexpr char kLostStoreJson[] =
    R"([{"archive":[],"backup":[],"name":"vtdb-seg-1","repo":[{"key":1,"status":{"code":99,)"
    R"("message":"[HostConnectError] unable to connect to 's3.lost:443': [110] Connection timed out"}}],)"
    R"("status":{"code":99,"lock":{"backup":{"held":false}},"message":"other"}}])";

// A lost repository is the engine's answer, not an empty stanza: every read
// ends with the first engine call that met it.
TEST_F(GetInfoTest, RepositoryTheEngineCouldNotReadIsAnError) {
  const std::string lost =
      "the engine could not read the repository: [HostConnectError] unable to connect to 's3.lost:443': [110] "
      "Connection timed out";
  executor_.On("info --output=json", FakeExecutor::Success(kLostStoreJson));
  // The coordinator-only read names no content, as only one is possible. The others get this same
  // answer from every instance and report content -1, the first in order.
  EXPECT_EQ(GetInfo(false).error().Message(), "unable to get info: " + lost);
  EXPECT_EQ(GetInfo(true).error().Message(), "unable to get info: content -1: " + lost);
  EXPECT_EQ(GetStanzaInfos().error().Message(), "unable to get info: content -1: " + lost);
  // GetStanzaContents expects the JSON between two marker lines, so the same answer is wrapped in
  // them here.
  executor_.On("info --output=json", FakeExecutor::Success(std::string("=== engine configuration found ===\n") +
                                                           kLostStoreJson + "\n=== archive listing ===\n"));
  EXPECT_EQ(GetStanzaContents().error().Message(), "unable to get info: content -1: " + lost);

  // Its stanza status alone still tells it.
  std::string json = kLostStoreJson;
  // Cuts out the whole repo member with its trailing comma, so that valid JSON is left. Searching
  // for the status that is followed by lock skips the status nested inside repo. With the
  // repository's message gone, the error falls back to the stanza's own message, "other".
  json.replace(json.find(R"("repo")"), json.find(R"("status":{"code":99,"lock")") - json.find(R"("repo")"), "");
  executor_.On("info --output=json", FakeExecutor::Success(json));
  EXPECT_EQ(GetInfo(false).error().Message(), "unable to get info: the engine could not read the repository: other");

  // Other statuses (no backups yet, a missing stanza) are for the caller.
  executor_.On("info --output=json",
               FakeExecutor::Success(R"([{"name":"vtdb-seg-1","status":{"code":2,"message":"no valid backups"}}])"));
  ASSERT_TRUE(GetInfo(false).ok());
}

TEST_F(GetInfoTest, CoordinatorOnlyNeedsNoClusterSetUp) {
  // An empty cluster has no content ids, so this read has to name the coordinator's stanza without
  // looking it up there.
  setup::VTDBCluster() = cluster::Cluster{};
  executor_.On("info --output=json", FakeExecutor::Success(StanzaJson("vtdb-seg-1", 100, 200, 10)));
  Result<Info> info = GetInfo(false);
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->StanzaName, "vtdb-seg-1");
}

TEST_F(GetInfoTest, AllInstancesAggregated) {
  // Instances without an answer of their own all report the name vtdb-segX. The reads still
  // succeed, so the name in the output is not checked against the stanza that was asked for.
  executor_.On("info --output=json", FakeExecutor::Success(StanzaJson("vtdb-segX", 100, 200, 10)));
  executor_.On("--stanza vtdb-seg-1 ", FakeExecutor::Success(StanzaJson("vtdb-seg-1", 100, 200, 10)));
  executor_.On("--stanza vtdb-seg2 ", FakeExecutor::Success(StanzaJson("vtdb-seg2", 90, 210, 10)));
  Result<Info> info = GetInfo(true);
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->StanzaName, "vtdb-seg-1");
  // Only content 2 reports 90 and 210, so these values show that its times were merged in. The
  // sums come from five instances: 5 * 10 = 50, and 5 * 1 = 5 in the repository.
  EXPECT_EQ(info->Backups[0].Timestamp.Start, 90);
  EXPECT_EQ(info->Backups[0].Timestamp.Stop, 210);
  EXPECT_EQ(info->Backups[0].Details.DeltaSize, 50);
  EXPECT_EQ(info->Backups[0].Details.Repository.RepoDeltaSize, 5);
  EXPECT_EQ(CountLogEntries("DEBUG", "run info on all segments"), 1);

  // A failed instance says why, not only that its empty output does not decode.
  executor_.On("--stanza vtdb-seg3 ", FakeExecutor::Failure(1, "", "ERROR: [049]: unable to connect\n"));
  // Calls to all instances keep stdout and stderr apart, and the reason is taken from stderr with
  // its newline trimmed.
  EXPECT_EQ(GetInfo(true).error().Message(),
            "unable to get info: content 3: exit status 1: ERROR: [049]: unable to connect");
}

TEST_F(GetInfoTest, StanzasKeptApartByContent) {
  executor_.On("info --output=json", FakeExecutor::Success(StanzaJson("vtdb-segX", 100, 200, 10)));
  executor_.On("--stanza vtdb-seg-1 ", FakeExecutor::Success(StanzaJson("vtdb-seg-1", 100, 200, 10)));
  executor_.On("--stanza vtdb-seg2 ", FakeExecutor::Success(StanzaJson("vtdb-seg2", 90, 210, 20)));
  Result<std::map<int, Info>> stanzas = GetStanzaInfos();
  ASSERT_TRUE(stanzas.ok()) << stanzas.error().Message();
  // There is one entry for each content id, the coordinator's under -1.
  ASSERT_EQ(stanzas->size(), setup::VTDBCluster().ContentIDs.size());
  EXPECT_EQ(stanzas->at(-1).StanzaName, "vtdb-seg-1");
  // Not combined: each stanza keeps its own times and sizes.
  EXPECT_EQ(stanzas->at(-1).Backups[0].Details.DeltaSize, 10);
  EXPECT_EQ(stanzas->at(2).StanzaName, "vtdb-seg2");
  EXPECT_EQ(stanzas->at(2).Backups[0].Timestamp.Start, 90);
  EXPECT_EQ(stanzas->at(2).Backups[0].Details.DeltaSize, 20);

  executor_.On("--stanza vtdb-seg3 ", FakeExecutor::Failure(1));
  // The failing instance is named with the engine's words, not as output that does not decode.
  EXPECT_EQ(GetStanzaInfos().error().Message().rfind("unable to get info: ", 0), 0u);
}

TEST_F(GetInfoTest, StanzaContentsInOneCallPerStanza) {
  const std::string found = "=== engine configuration found ===\n";
  // Builds the output of one call that does two reads. The marker lines tell the parser where the
  // JSON ends and the listing begins, and how far a failed call got.
  auto answer = [&](const std::string& stanza, const std::string& listing) {
    return FakeExecutor::Success(found + StanzaJson(stanza, 100, 200, 10) + "\n=== archive listing ===\n" + listing);
  };
  executor_.On("info --output=json", answer("vtdb-segX", ""));
  // The listing mixes three kinds of line: a history file, a directory, which is dropped, and
  // archived segments. For a segment the directory and everything from the dash on are removed, so
  // 0000000100000000/000000010000000000000009-9f86d081.gz becomes 000000010000000000000009.
  executor_.On("--stanza vtdb-seg2 ",
               answer("vtdb-seg2",
                      "00000002.history\n0000000100000000\n0000000100000000/000000010000000000000009-9f86d081.gz\n"
                      "0000000100000000/000000010000000000000008-2c26b46b.gz\n"));
  Result<std::map<int, StanzaContents>> stanzas = GetStanzaContents();
  ASSERT_TRUE(stanzas.ok()) << stanzas.error().Message();
  ASSERT_EQ(stanzas->size(), setup::VTDBCluster().ContentIDs.size());
  // Both reads share one call, so there are as many requests as stanzas and not twice as many.
  ASSERT_EQ(executor_.Requests().size(), stanzas->size());
  const std::string coordinator_call = executor_.Requests().front().argv.back();
  // The check for the configuration file comes first and prints its marker only on success, which
  // is how a missing file is told from an engine failure.
  EXPECT_EQ(coordinator_call.rfind("test -e ", 0), 0u) << coordinator_call;
  EXPECT_NE(coordinator_call.find("/pgbackrest-seg-1.conf && echo '=== engine configuration found ===' && "),
            std::string::npos)
      << coordinator_call;
  EXPECT_NE(coordinator_call.find("repo-ls archive/vtdb-seg-1/12-1 --recurse --sort desc"), std::string::npos);
  // The marker of the further step must not appear when the caller passes no step.
  EXPECT_EQ(coordinator_call.find("=== next step ==="), std::string::npos);
  EXPECT_EQ(stanzas->at(2).Info.StanzaName, "vtdb-seg2");
  // The newest segment stays first, in the order the listing gives.
  EXPECT_EQ(stanzas->at(2).ArchivedWAL,
            (std::vector<std::string>{"000000010000000000000009", "000000010000000000000008"}));
  EXPECT_TRUE(stanzas->at(-1).ArchivedWAL.empty());
  EXPECT_EQ(stanzas->at(2).ArchivedHistory, std::vector<std::string>{"00000002.history"});
  EXPECT_TRUE(stanzas->at(-1).ArchivedHistory.empty());

  // Each step's failure in its own words, with the engine's message.
  executor_.On("--stanza vtdb-seg3 ", FakeExecutor::Failure(1, found, "ERROR: [049]: unable to connect\n"));
  // The output stops after the configuration marker, so the failure belongs to the info read. In
  // the next case the archive marker was printed as well, so there it belongs to the listing.
  EXPECT_EQ(GetStanzaContents().error().Message(),
            "unable to get info: content 3: exit status 1: ERROR: [049]: unable to connect");
  executor_.On("--stanza vtdb-seg3 ",
               FakeExecutor::Failure(38, found + StanzaJson("vtdb-seg3", 100, 200, 10) + "\n=== archive listing ===\n",
                                     "ERROR: [038]: unable to list archive\n"));
  EXPECT_EQ(GetStanzaContents().error().Message(),
            "could not list repository content: content 3: exit status 38: ERROR: [038]: unable to list archive");
  // No configuration file: said before any engine failure.
  executor_.On("--stanza vtdb-seg0 ", FakeExecutor::Failure(1));
  // Content 0 fails with the same exit status 1 as the info failure above but prints no marker, so
  // it counts as a missing configuration. Content 3 still fails in its listing, and this message
  // takes precedence.
  EXPECT_EQ(GetStanzaContents().error().Message(),
            "missing configuration files, please run the configure command first");
}

// The step after the reads runs in the same call; what it says and how it
// ends are its own, kept apart from the reads' output.
TEST_F(GetInfoTest, StanzaContentsWithTheStepAfterTheReads) {
  // The reads' warning goes to stderr, while the text of the further step follows its own marker
  // on stdout. The warning must therefore not turn up in Then.Output.
  auto answer = [](const std::string& stanza, const std::string& then_output, int status) {
    std::string reads = "=== engine configuration found ===\n" + StanzaJson(stanza, 100, 200, 10) +
                        "\n=== archive listing ===\n0000000100000000/000000010000000000000008-2c26b46b.gz\n";
    std::string out = reads + "=== next step ===\n" + then_output;
    std::string err = "WARN: a read's warning\n";
    return status == 0 ? FakeExecutor::Success(out, err) : FakeExecutor::Failure(status, out, err);
  };
  executor_.On("info --output=json", answer("vtdb-segX", "status: ok\n", 0));
  executor_.On("--stanza vtdb-seg1 ", answer("vtdb-seg1", "status: error\nERROR: [028]: bad file\n", 28));
  Result<std::map<int, StanzaContents>> stanzas =
      GetStanzaContents([](int content) { return Sprintf("next-step-of %d", content); });
  // Content 1 exits with 28, yet the whole call succeeds. Once the reads are complete, the failure
  // of the step is left for the caller to judge.
  ASSERT_TRUE(stanzas.ok()) << stanzas.error().Message();
  EXPECT_EQ(stanzas->at(0).Then.Output, "status: ok\n");
  EXPECT_FALSE(stanzas->at(0).Then.Failure);
  EXPECT_EQ(stanzas->at(1).Then.Output, "status: error\nERROR: [028]: bad file\n");
  // Only the exit status is given here, because the step's own words are already in Then.Output.
  EXPECT_EQ(stanzas->at(1).Then.Failure.Message(), "exit status 28");
  // The reads themselves are whole.
  EXPECT_EQ(stanzas->at(1).Info.StanzaName, "vtdb-seg1");
  EXPECT_EQ(stanzas->at(1).ArchivedWAL, std::vector<std::string>{"000000010000000000000008"});
}

// Each stanza's call as the host's bash runs it, beside an engine stand-in:
// the step starts first (the info read waits until it has begun), what it
// says on both streams follows the reads, apart from their warnings, and a
// failed read ends the call only once the step is done.
TEST_F(GetInfoTest, StanzaContentsCallRunsTheStepBesideTheReads) {
  environment_["VTHOME"] = dir_;
  // Defines pgbackrest as a shell function, which bash prefers to a program of that name. It takes
  // the stanza from its fourth argument and strips the prefix, so vtdb-seg-1 becomes -1 and its
  // files are begun-1 and info-fails-1. The info branch polls up to 500 times at 0.01 s, about 5
  // s, for the step to begin and fails with 99 if it does not, so running the step after the reads
  // cannot pass.
  std::ofstream(dir_ + "/vantari_path.sh") << R"(
pgbackrest() {
  local stanza="${4#vtdb-seg}"
  case " $* " in
  *" info "*)
    for _ in $(seq 500); do [ -e "$STEPS/begun$stanza" ] && break; sleep 0.01; done
    [ -e "$STEPS/begun$stanza" ] || { echo "ERROR: [099]: the step has not begun" >&2; return 99; }
    [ -e "$STEPS/info-fails$stanza" ] && { echo "ERROR: [049]: unable to connect" >&2; return 49; }
    echo "WARN: a read's warning" >&2
    printf '[{"name":"vtdb-seg%s","backup":[]}]\n' "$stanza" ;;
  *" repo-ls "*) echo "0000000100000000/000000010000000000000008-2c26b46b.gz" ;;
  esac
})";
  const std::string steps = dir_ + "/steps";
  std::filesystem::create_directories(steps);
  std::filesystem::create_directories(GetConfigDir());
  // Empty files are enough, because the call only tests that they exist.
  for (int content : setup::VTDBCluster().ContentIDs) std::ofstream(pgbackrest::ConfigFilePath(content)) << "";
  executor_.OnCommand = [&](const cluster::ShellCommand& command, size_t) {
    ProcessOutcome run =
        PosixProcessRunner().Run({{"env", "STEPS=" + steps, "bash", "-c", command.Command.argv.back()}, {}});
    return FakeExecutor::Answer{run.stdout_text, run.error, run.stderr_text};
  };
  // The begun and done files record the two ends of the step. The sleep between them keeps it
  // running while the reads go on, and the line sent to stderr shows that both streams are
  // collected. Only content 1 ends with 28.
  auto step = [&](int content) {
    return Sprintf(
        "touch %s/begun%d; sleep 0.1; echo 'status: ok'; echo 'WARN: the step' >&2; touch %s/done%d; exit %d", steps,
        content, steps, content, content == 1 ? 28 : 0);
  };
  Result<std::map<int, StanzaContents>> stanzas = GetStanzaContents(step);
  ASSERT_TRUE(stanzas.ok()) << stanzas.error().Message();
  for (int content : setup::VTDBCluster().ContentIDs) {
    const StanzaContents& stanza = stanzas->at(content);
    EXPECT_EQ(stanza.Info.StanzaName, pgbackrest::StanzaName(content));
    EXPECT_EQ(stanza.ArchivedWAL, std::vector<std::string>{"000000010000000000000008"});
    EXPECT_EQ(stanza.Then.Output, "status: ok\nWARN: the step\n");
    EXPECT_EQ(stanza.Then.Failure ? stanza.Then.Failure.Message() : "", content == 1 ? "exit status 28" : "");
  }

  std::ofstream(steps + "/info-fails3") << "";
  // The done files of the first round must go, or the last check would pass on old ones. The begun
  // files stay, so the failing read does not wait and is over well before the step's sleep.
  // Finding done3 afterwards then proves that the call waited for the step.
  for (int content : setup::VTDBCluster().ContentIDs) ::unlink(Sprintf("%s/done%d", steps, content).c_str());
  EXPECT_EQ(GetStanzaContents(step).error().Message(),
            "unable to get info: content 3: exit status 49: ERROR: [049]: unable to connect");
  EXPECT_EQ(::access(Sprintf("%s/done3", steps).c_str(), F_OK), 0);
}

// The caller wakes when the worker is done, not at its next poll tick: the
// engine answers only once the caller waits.
TEST_F(GetInfoTest, WorkerDoneWakesTheWait) {
  std::promise<void> waiting;
  std::shared_future<void> entered = waiting.get_future().share();
  std::once_flag once;
  // A promise may be set only once, and a second set_value throws. The wait may be entered
  // repeatedly and through either hook, so call_once guards it.
  auto enter = [&] { std::call_once(once, [&] { waiting.set_value(); }); };
  bool slept = false;
  // A caller that polls by sleeping still releases the engine, so the test fails on slept instead
  // of hanging.
  Sys().Sleep = [&](std::chrono::nanoseconds) {
    slept = true;
    enter();
  };
  // The given timeout is ignored: the wait ends only when the worker's notification finds the
  // condition ready. A worker that finished without notifying would leave the caller here for
  // good.
  Sys().WaitCondition = [&](std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                            std::chrono::nanoseconds, const std::function<bool()>& ready) {
    enter();
    condition.wait(lock, ready);
    return true;
  };
  // Holding the answer back until the caller waits rules out a worker that is done before the wait
  // begins, which would prove nothing about the wake-up.
  executor_.On("info --output=json", [entered](const ProcessRequest&) {
    entered.wait();
    return FakeExecutor::Success(StanzaJson("vtdb-seg-1", 100, 200, 10));
  });
  Result<Info> info = GetInfo(false);
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->StanzaName, "vtdb-seg-1");
  EXPECT_FALSE(slept);
}

TEST_F(GetInfoTest, InterruptEndsTheWaitWithoutTheEngine) {
  // The engine stand-in outlives the test: the abandoned worker may still be in it.
  static auto* release = new std::promise<void>();
  static auto* stuck = new FakeExecutor();
  std::shared_future<void> released = release->get_future().share();
  stuck->On("info", [released](const ProcessRequest&) {
    released.wait();
    return FakeExecutor::Success("[]");
  });
  cluster::SetExecutor(stuck);
  // The flag is set from another thread after 200 ms, by which time the caller is expected to be
  // waiting for an engine that does not answer.
  std::thread interrupter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ShutdownRequested() = true;
  });
  // The engine is released only further down, so this returns only if the interrupt ends the wait
  // without the worker.
  Result<Info> info = GetInfo(false);
  interrupter.join();
  // The flag is shared by the whole process and would interrupt the tests that follow if it stayed
  // set.
  ShutdownRequested() = false;
  // Lets the abandoned worker finish. This has to come after GetInfo has returned, or the engine
  // could answer before the interrupt.
  release->set_value();
  cluster::SetExecutor(&executor_);
  ASSERT_FALSE(info.ok());
  EXPECT_TRUE(info.error().Is(ErrorKind::kUserInterrupt));
}

}  // namespace
}  // namespace savr::catalog
