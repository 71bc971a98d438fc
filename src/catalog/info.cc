#include "catalog/info.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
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
#include "engine/async_run.h"
#include "engine/engine_failure.h"
#include "engine/pgbackrest.h"
#include "engine/pgbackrest_commands.h"
#include "log/vtlog.h"

namespace savr::catalog {
namespace {

// The stanza of an info output. The engine that could not read the
// repository (a lost object store) still exits 0, after its own timeout: that
// is an error here, so that no later read waits for the lost repository again.
Result<segment_repo::Info> DecodeReadableStanza(const std::string& output, const std::string& failure_context) {
  Result<std::vector<segment_repo::Info>> stanzas = UnmarshalAndValidateInfo(output);
  if (!stanzas.ok()) return stanzas.error();
  const segment_repo::StanzaStatus& status = stanzas->front().Status;
  if (status.Code != segment_repo::kStanzaStatusOther) return stanzas->front();
  std::string why = status.RepositoryMessage.empty() ? status.Message : status.RepositoryMessage;
  return Error::New(Sprintf("%s: %s", failure_context,
                            pgbackrest::NamingRepository("the engine could not read the repository: " + why)));
}

Result<segment_repo::Info> CoordinatorInfo() {
  cluster::LocalOutput run = cluster::Exec().ExecuteLocalCommand(pgbackrest::InfoCommandSegment(-1));
  if (run.Error) {
    Error failure = pgbackrest::EngineError(run.Error, run.Output);
    return Error::Wrap("unable to get info", failure);
  }
  return DecodeReadableStanza(run.Output, "unable to get info");
}

Result<std::map<int, segment_repo::Info>> StanzaInfos() {
  cluster::RemoteOutput output = setup::VTDBCluster().GenerateAndExecuteCommand(
      "run info on all segments", cluster::ScopeIncludeCoordinator, pgbackrest::InfoCommandSegment);
  // A failed instance's empty output would only say that it does not decode.
  if (output.NumErrors > 0) return pgbackrest::EngineClusterError("unable to get info", output.Commands);
  std::map<int, segment_repo::Info> stanzas;
  for (const cluster::ShellCommand& command : output.Commands) {
    Result<segment_repo::Info> decoded =
        DecodeReadableStanza(command.Stdout, Sprintf("unable to get info: content %d", command.Content));
    if (!decoded.ok()) return decoded.error();
    stanzas[command.Content] = std::move(*decoded);
  }
  return stanzas;
}

// Printed after each step of a stanza's call, so that its output can be cut
// into the steps' parts; none of the steps prints such a line (the info is
// JSON, the listing paths, and the step's output is printed after them all).
constexpr std::string_view kArchiveListingFollows = "=== archive listing ===";
constexpr std::string_view kNextStepFollows = "=== next step ===";

std::string EchoMarker(std::string_view marker) { return "echo " + ShellWord(std::string(marker)); }

std::string StanzaContentsCommand(int content, const std::function<std::string(int content)>& then) {
  std::string reads =
      Sprintf("%s && %s && %s", pgbackrest::InfoCommandSegment(content), EchoMarker(kArchiveListingFollows),
              pgbackrest::ListArchiveFilesCommand(content, setup::VTDBVersion()));
  std::string found = pgbackrest::ConfigFoundCommand(content);
  if (!then) return found + " && " + reads;
  // The step starts first, beside the reads: it is the long one, and the
  // reads only take what cores it leaves. What it says on either stream is
  // kept until the reads are done, then printed after the marker. A failed
  // read ends the call with its status once the step is done (none is left
  // running).
  return Sprintf(
      "%s && { { %s; } & reads=$!; step_output=$({ %s; } 2>&1); step_status=$?; wait \"$reads\" || exit; "
      "%s && printf '%%s\\n' \"$step_output\" && exit \"$step_status\"; }",
      found, reads, then(content), EchoMarker(kNextStepFollows));
}

// The output cut at the marker lines, in their order: what came before the
// first, then what followed each one printed. A step that failed printed no
// later marker, so the number of parts tells how far the call got.
std::vector<std::string> CutAtMarkers(const std::string& output, const std::vector<std::string_view>& markers) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (std::string_view marker : markers) {
    std::string line = std::string(marker) + "\n";
    size_t at = output.compare(from, line.size(), line) == 0 ? from : output.find("\n" + line, from);
    if (at == std::string::npos) break;
    if (at != from) ++at;
    parts.push_back(output.substr(from, at - from));
    from = at + line.size();
  }
  parts.push_back(output.substr(from));
  return parts;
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

// Runs the work in a worker and waits for its outcome, woken as soon as the
// worker is done; an interrupt, looked at every tick, ends the wait and
// leaves the worker behind.
template <class T>
Result<T> RunPolled(std::function<Result<T>()> work) {
  auto outcome = std::make_shared<pgbackrest::OneSlot<Result<T>>>();
  std::thread([outcome, work = std::move(work)] {
    std::optional<Result<T>> value;
    try {
      value = work();
    } catch (const std::exception& e) {
      value = Error::New(Sprintf("panic with error: %s, stack trace: %s", e.what(), vtlog::StackTrace()));
    } catch (...) {
      value = Error::New(Sprintf("panic with error: %s, stack trace: %s", "unknown failure", vtlog::StackTrace()));
    }
    outcome->Put(std::move(*value));
  }).detach();

  for (;;) {
    if (ShutdownRequested().load()) return ErrorUserInterrupt();
    if (outcome->WaitFor(kPollTick)) return std::move(*outcome->TryTake());
  }
}

}  // namespace

Result<segment_repo::Info> GetInfo(bool all_instances) {
  return RunPolled<segment_repo::Info>(all_instances ? ClusterInfo : CoordinatorInfo);
}

Result<std::map<int, segment_repo::Info>> GetStanzaInfos() {
  return RunPolled<std::map<int, segment_repo::Info>>(StanzaInfos);
}

Result<std::map<int, StanzaContents>> GetStanzaContents(const std::function<std::string(int content)>& then) {
  cluster::RemoteOutput output = setup::VTDBCluster().GenerateAndExecuteCommand(
      "Reading the engine's information and archive listing of every stanza", cluster::ScopeIncludeCoordinator,
      [&then](int content) { return StanzaContentsCommand(content, then); });
  const std::vector<std::string_view> markers = {pgbackrest::kConfigFoundMarker, kArchiveListingFollows,
                                                 kNextStepFollows};
  // Each failure of a read reported with the words of its own step, as if
  // the steps were run apart; the step after the reads is the caller's.
  std::vector<cluster::ShellCommand> config_failures;
  std::vector<cluster::ShellCommand> info_failures;
  std::vector<cluster::ShellCommand> listing_failures;
  std::map<int, StanzaContents> stanzas;
  // Each call's info and archive listing, kept until every read is known to
  // have worked.
  std::map<int, std::pair<std::string, std::string>> reads;
  for (const cluster::ShellCommand& command : output.Commands) {
    std::vector<std::string> parts = CutAtMarkers(command.Stdout, markers);
    StanzaContents& stanza = stanzas[command.Content];
    if (parts.size() == markers.size() + 1) {
      stanza.Then = {parts.back(), command.Error};
    } else if (command.Error) {
      cluster::ShellCommand failed = command;
      failed.Stdout = parts.back();
      (parts.size() == 1   ? config_failures
       : parts.size() == 2 ? info_failures
                           : listing_failures)
          .push_back(std::move(failed));
      continue;
    }
    reads[command.Content] = {parts.at(1), parts.at(2)};
  }
  if (Error err = pgbackrest::ConfigCheckError(config_failures)) return err;
  if (!info_failures.empty()) return pgbackrest::EngineClusterError("unable to get info", info_failures);
  if (!listing_failures.empty()) {
    vtlog::Verbose(
        setup::FormatClusterErrorFromCommands("could not list repository content", "repo-ls", listing_failures));
    return pgbackrest::EngineClusterError("could not list repository content", listing_failures);
  }
  for (const auto& [content, read] : reads) {
    Result<segment_repo::Info> decoded =
        DecodeReadableStanza(read.first, Sprintf("unable to get info: content %d", content));
    if (!decoded.ok()) return decoded.error();
    stanzas[content].Info = std::move(*decoded);
    stanzas[content].ArchivedWAL = WALNamesInListing(read.second);
    stanzas[content].ArchivedHistory = HistoryFilesInListing(read.second);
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
