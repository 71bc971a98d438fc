#include "catalog/info.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "cluster/current.h"
#include "common/format.h"
#include "common/interrupt.h"
#include "engine/engine_failure.h"
#include "engine/pgbackrest_commands.h"
#include "log/vtlog.h"

namespace savr::catalog {
namespace {

Result<segment_repo::Info> CoordinatorInfo() {
  cluster::LocalOutput run = setup::VTDBCluster().Executor->ExecuteLocalCommand(pgbackrest::InfoCommandSegment(-1));
  if (run.Error) {
    Error failure = pgbackrest::EngineError(run.Error, run.Output);
    return Error::Wrap("unable to get info", failure);
  }
  Result<std::vector<segment_repo::Info>> stanzas = UnmarshalAndValidateInfo(run.Output);
  if (!stanzas.ok()) return stanzas.error();
  return stanzas->front();
}

Result<std::map<int, segment_repo::Info>> StanzaInfos() {
  cluster::RemoteOutput output = setup::VTDBCluster().GenerateAndExecuteCommand(
      "run info on all segments", cluster::ScopeIncludeCoordinator, pgbackrest::InfoCommandSegment);
  // A failed instance's empty output would only say that it does not decode.
  if (output.NumErrors > 0) return pgbackrest::EngineClusterError("unable to get info", output.Commands);
  std::map<int, segment_repo::Info> stanzas;
  for (const cluster::ShellCommand& command : output.Commands) {
    Result<std::vector<segment_repo::Info>> decoded = UnmarshalAndValidateInfo(command.Stdout);
    if (!decoded.ok()) return decoded.error();
    stanzas[command.Content] = decoded->front();
  }
  return stanzas;
}

Result<segment_repo::Info> ClusterInfo() {
  Result<std::map<int, segment_repo::Info>> by_content = StanzaInfos();
  if (!by_content.ok()) return by_content.error();
  // Ascending content ids: the coordinator's stanza first.
  std::vector<segment_repo::Info> stanzas;
  for (auto& [content, info] : *by_content) stanzas.push_back(std::move(info));
  AggregateDetails(stanzas);
  return stanzas.front();
}

// Where the worker leaves its outcome for the polling caller.
template <class T>
struct WorkerOutcome {
  std::mutex mutex;
  std::optional<Result<T>> value;
};

// Runs the work in a worker and polls for its outcome every tick; an
// interrupt ends the wait and leaves the worker behind.
template <class T>
Result<T> RunPolled(std::function<Result<T>()> work) {
  auto outcome = std::make_shared<WorkerOutcome<T>>();
  std::thread([outcome, work = std::move(work)] {
    std::optional<Result<T>> value;
    try {
      value = work();
    } catch (const std::exception& e) {
      value = Error::New(Sprintf("panic with error: %s, stack trace: %s", e.what(), vtlog::StackTrace()));
    } catch (...) {
      value = Error::New(Sprintf("panic with error: %s, stack trace: %s", "unknown failure", vtlog::StackTrace()));
    }
    std::lock_guard<std::mutex> lock(outcome->mutex);
    outcome->value = std::move(value);
  }).detach();

  std::optional<Result<T>> result;
  Error interrupted = PollEvery(1, [&] {
    std::lock_guard<std::mutex> lock(outcome->mutex);
    if (!outcome->value) return PollStep{};
    result = std::move(outcome->value);
    return PollStep{true, {}};
  });
  if (interrupted) return interrupted;
  return std::move(*result);
}

}  // namespace

Result<segment_repo::Info> GetInfo(bool all_instances) {
  return RunPolled<segment_repo::Info>(all_instances ? ClusterInfo : CoordinatorInfo);
}

Result<std::map<int, segment_repo::Info>> GetStanzaInfos() {
  return RunPolled<std::map<int, segment_repo::Info>>(StanzaInfos);
}

void AggregateDetails(std::vector<segment_repo::Info>& stanzas) {
  if (stanzas.empty()) return;
  std::vector<segment_repo::Backup>& combined = stanzas.front().Backups;
  for (size_t i = 0; i < combined.size(); ++i) {
    segment_repo::Timestamp span = combined[i].Timestamp;
    int64_t delta = 0;
    int64_t repo_delta = 0;
    for (const segment_repo::Info& stanza : stanzas) {
      if (i >= stanza.Backups.size()) continue;
      const segment_repo::Backup& backup = stanza.Backups[i];
      span.Start = std::min(span.Start, backup.Timestamp.Start);
      span.Stop = std::max(span.Stop, backup.Timestamp.Stop);
      delta += backup.Details.DeltaSize;
      repo_delta += backup.Details.Repository.RepoDeltaSize;
    }
    combined[i].Timestamp = span;
    combined[i].Details.DeltaSize = delta;
    combined[i].Details.Repository.RepoDeltaSize = repo_delta;
  }
}

}  // namespace savr::catalog
