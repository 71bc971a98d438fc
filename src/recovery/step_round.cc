/*
 * Runs several shell steps on every instance in one remote round and hands back one result per
 * step. The steps are chained with && and separated by a marker line echoed to both outputs, so
 * the number of markers that came back tells how far an instance got. RunStepsOnAllInstances has
 * the cluster run the chain, then cuts each instance's outputs at the markers and files the pieces
 * under their steps.
 */
#include "recovery/step_round.h"

#include <string>
#include <string_view>

#include "cluster/setup.h"
#include "common/format.h"

namespace savr::recovery {
namespace {

// Written as a line to both outputs after each step that succeeded: the
// outputs are split at it, and the count tells which step failed.
constexpr std::string_view kStepDone = "savr-step-done";

std::string RoundText(const std::vector<cluster::ContentTextGenerator>& steps, int content) {
  if (steps.size() == 1) return steps[0](content);
  std::string text;
  for (const cluster::ContentTextGenerator& step : steps) {
    // Steps A and B become "{ A; } && { echo marker; echo marker >&2; } && { B; }". The braces
    // keep a ; or || inside a step from changing the chain, and no marker follows the last step.
    if (!text.empty()) text += Sprintf(" && { echo %s; echo %s >&2; } && ", kStepDone, kStepDone);
    text += "{ " + step(content) + "; }";
  }
  return text;
}

std::vector<std::string> SplitAtMarkers(const std::string& output) {
  const std::string marker = std::string(kStepDone) + "\n";
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = output.find(marker, start)) != std::string::npos; start = at + marker.size()) {
    parts.push_back(output.substr(start, at - start));
  }
  parts.push_back(output.substr(start));
  return parts;
}

}  // namespace

std::vector<cluster::RemoteOutput> RunStepsOnAllInstances(const std::vector<cluster::ContentTextGenerator>& steps,
                                                          const std::set<int>* only) {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  auto text = [&](int content) { return RoundText(steps, content); };
  cluster::RemoteOutput round =
      only ? cluster.GenerateAndExecuteCommandFilterSegments(cluster::ScopeIncludeCoordinator, text, *only)
           : cluster.GenerateAndExecuteCommandNoLogging(cluster::ScopeIncludeCoordinator, text);
  std::vector<cluster::RemoteOutput> results(steps.size());
  for (cluster::RemoteOutput& result : results) result.Scope = round.Scope;
  for (const cluster::ShellCommand& command : round.Commands) {
    std::vector<std::string> out = SplitAtMarkers(command.Stdout);
    std::vector<std::string> err = SplitAtMarkers(command.Stderr);
    // One marker gives two pieces: of three steps, 0 and 1 were started, and step 1 takes the
    // command's error. The cap covers output that happens to contain more marker lines than there
    // are steps.
    size_t reached = std::min(out.size(), steps.size());
    for (size_t step = 0; step < reached; ++step) {
      bool last = step + 1 == reached;
      cluster::ShellCommand part = command;
      part.Finish(out[step], step < err.size() ? err[step] : "", last ? command.Error : Error());
      cluster::RemoteOutput& result = results[step];
      if (part.Error) {
        // Taken before the push below, so the size is the index this part is about to get.
        result.FailedCommands.push_back(result.Commands.size());
        ++result.NumErrors;
      }
      result.Commands.push_back(std::move(part));
    }
  }
  return results;
}

}  // namespace savr::recovery
