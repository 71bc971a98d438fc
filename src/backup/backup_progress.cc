#include "backup/backup_progress.h"

#include <optional>

#include "backup/backup_status.h"
#include "backup/failover.h"
#include "cluster/current.h"
#include "cluster/report.h"
#include "common/format.h"
#include "common/interrupt.h"
#include "common/system.h"
#include "engine/engine_failure.h"
#include "engine/pgbackrest_commands.h"
#include "log/vtlog.h"

namespace savr::backup {
namespace {

constexpr const char* kStateWriteError = "unable to write backup state";
// How much of an unreadable status output an error quotes.
constexpr size_t kQuotedOutputLimit = 400;

Error StateFileError(const Error& cause) { return Errorf("%s: %w", kStateWriteError, cause); }

// Copies of the commands that have ended: entries still running belong to
// their runner thread and are not read.
std::vector<cluster::ShellCommand> EndedCommands(const std::vector<cluster::ShellCommand>& commands) {
  std::vector<cluster::ShellCommand> ended;
  for (const cluster::ShellCommand& command : commands) {
    if (command.Completed()) ended.push_back(command);
  }
  return ended;
}

// Looks at the completion signal without taking it from the caller.
std::optional<Error> PeekCompletion(pgbackrest::OneSlot<Error>& completion) {
  std::optional<Error> value = completion.TryTake();
  if (value) completion.Put(*value);
  return value;
}

// One status check; nothing when it recorded progress, otherwise how the
// loop ends (a value holding no error means success).
std::optional<Error> Check(const BackupWatch& watch, ClusterBackupState& state) {
  std::map<int, bool> ended;
  for (const cluster::ShellCommand& command : *watch.Commands) {
    if (command.Failed()) {
      vtlog::Verbose(setup::FormatPgbackrestClusterErrorFromCommands("Could not perform backup", "backup",
                                                                     EndedCommands(*watch.Commands)));
      if (Error err = CreateErrorStateFile()) return StateFileError(err);
      return BackupStateError(pgbackrest::EngineError(command.Error, command.Stderr + "\n" + command.Stdout).Message());
    }
    ended[command.Content] = command.Completed();
  }
  bool all_ended = true;
  for (const auto& [content, done] : ended) all_ended = all_ended && done;
  if (all_ended) return Error{};

  if (Error err = CheckIfPrimaryFailedOver(*watch.Conn, watch.FailoverQuery, watch.InitialFailoverCount)) {
    if (Error marker = CreateErrorStateFile()) return StateFileError(marker);
    return BackupStateError(err.Message());
  }
  if (Error err = watch.Archivers ? watch.Archivers->Check(*watch.Conn) : Error{}) {
    if (Error marker = CreateErrorStateFile()) return StateFileError(marker);
    return BackupStateError(err.Message());
  }
  Result<std::vector<SegmentBackupState>> entries = GetClusterState(ended);
  if (!entries.ok()) return StateFileError(entries.error());
  state.BackupStates = std::move(*entries);
  if (Error err = WriteToRunningStateFile(state)) return StateFileError(err);
  return std::nullopt;
}

}  // namespace

Error BackupStateError(const std::string& message) {
  return Error::New(Sprintf("backup failed with error: %s", message), ErrorKind::kBackupState);
}

Result<std::vector<SegmentBackupState>> GetClusterState(const std::map<int, bool>& ended) {
  cluster::RemoteOutput output = setup::VTDBCluster().GenerateAndExecuteCommandNoLogging(
      cluster::ScopeIncludeCoordinator, [](int content) { return pgbackrest::StatusCommand(content); });
  if (output.NumErrors > 0) {
    return Error::New(pgbackrest::NamingRepository(
        Sprintf("error occurred when getting backup status: %s",
                setup::FormatClusterErrorFromOutput("Could not get backup status", "info", output))));
  }
  std::vector<SegmentBackupState> states;
  for (const cluster::ShellCommand& command : output.Commands) {
    Result<StanzaStatus> status = GetBackupStateFromInfoOutput(command.Stdout);
    if (!status.ok()) {
      // What the engine said is the only clue to a status that cannot be read.
      return Errorf("%w: content %d printed %q, and on standard error %q", status.error(), command.Content,
                    command.Stdout.substr(0, kQuotedOutputLimit), command.Stderr.substr(0, kQuotedOutputLimit));
    }
    auto done = ended.find(command.Content);
    if (done == ended.end()) {
      return Error::New(Sprintf("content %d not found in backup command status", command.Content));
    }
    states.push_back(SegmentBackupState{command.Content, status->Status, status->Description,
                                        done->second ? "100" : status->Percent});
  }
  return states;
}

Error CheckAndSaveBackupProgress(const BackupWatch& watch) {
  if (Error err = RemoveStateFiles()) return StateFileError(err);
  ClusterBackupState state{watch.Label, Sys().Getpid(), {}};
  for (int content : setup::VTDBCluster().ContentIDs) state.BackupStates.push_back({content, "", "", ""});
  if (Error err = WriteToRunningStateFile(state)) return StateFileError(err);

  // The running file never outlives the loop.
  struct RemoveRunningFile {
    ~RemoveRunningFile() {
      if (Error err = Sys().RemoveFile(GetRunningFilePath())) vtlog::Error("%s: %s", kStateWriteError, err);
    }
  } remove_running_file;

  Duration since_check{0};
  while (true) {
    // Before the run's end: the interrupt stops the engines, and their end
    // must not pass for the outcome of the backup.
    if (ShutdownRequested().load()) {
      if (Error err = CreateErrorStateFile()) return StateFileError(err);
      return {};
    }
    if (std::optional<Error> completion = PeekCompletion(*watch.Completion)) {
      if (*completion) return BackupStateError(completion->Message());
      return {};
    }
    if (since_check < watch.CheckFrequency) {
      since_check += kPollTick;
    } else {
      if (std::optional<Error> end = Check(watch, state)) return *end;
      since_check = Duration{0};
    }
    // The tick ends early when the run does: the engines' end is seen at once.
    watch.Completion->WaitFor(kPollTick);
  }
}

}  // namespace savr::backup
