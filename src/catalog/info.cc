#include "catalog/info.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "catalog/repo_listing.h"
#include "cluster/current.h"
#include "cluster/report.h"
#include "common/format.h"
#include "common/interrupt.h"
#include "common/quote.h"
#include "engine/engine_failure.h"
#include "engine/pgbackrest_commands.h"
#include "log/vtlog.h"

namespace savr::catalog {
namespace {

Result<segment_repo::Info> CoordinatorInfo() {
  cluster::LocalOutput run = cluster::Exec().ExecuteLocalCommand(pgbackrest::InfoCommandSegment(-1));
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

// Printed between a stanza's info and its archive listing; neither holds
// such a line (the info is JSON, the listing paths).
constexpr std::string_view kArchiveListingFollows = "=== archive listing ===";

std::string StanzaContentsCommand(int content) {
  return Sprintf("%s && echo %s && %s", pgbackrest::InfoCommandSegment(content),
                 ShellWord(std::string(kArchiveListingFollows)),
                 pgbackrest::ListArchiveFilesCommand(content, setup::VTDBVersion()));
}

// The output split at the marker line: the info before it, the listing
// after; no listing when the info step failed before the marker.
std::pair<std::string, std::optional<std::string>> SplitStanzaContents(const std::string& output) {
  std::string line = std::string(kArchiveListingFollows) + "\n";
  size_t at = output.rfind(line, 0) == 0 ? 0 : output.find("\n" + line);
  if (at == std::string::npos) return {output, std::nullopt};
  if (at > 0) ++at;
  return {output.substr(0, at), output.substr(at + line.size())};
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

Result<std::map<int, StanzaContents>> GetStanzaContents() {
  cluster::RemoteOutput output = setup::VTDBCluster().GenerateAndExecuteCommand(
      "Reading the engine's information and archive listing of every stanza", cluster::ScopeIncludeCoordinator,
      StanzaContentsCommand);
  // Each failure reported with the words of its own step, as if the two
  // were read apart.
  std::vector<cluster::ShellCommand> info_failures;
  std::vector<cluster::ShellCommand> listing_failures;
  for (const cluster::ShellCommand& command : output.Commands) {
    if (!command.Error) continue;
    auto [info, listing] = SplitStanzaContents(command.Stdout);
    cluster::ShellCommand failed = command;
    failed.Stdout = listing ? *listing : info;
    (listing ? listing_failures : info_failures).push_back(std::move(failed));
  }
  if (!info_failures.empty()) return pgbackrest::EngineClusterError("unable to get info", info_failures);
  if (!listing_failures.empty()) {
    vtlog::Verbose(setup::FormatClusterErrorFromOutput("could not list repository content", "repo-ls", output));
    return pgbackrest::EngineClusterError("could not list repository content", listing_failures);
  }
  std::map<int, StanzaContents> stanzas;
  for (const cluster::ShellCommand& command : output.Commands) {
    auto [info, listing] = SplitStanzaContents(command.Stdout);
    Result<std::vector<segment_repo::Info>> decoded = UnmarshalAndValidateInfo(info);
    if (!decoded.ok()) return decoded.error();
    stanzas[command.Content] = {decoded->front(), WALNamesInListing(listing.value_or(""))};
  }
  return stanzas;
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
