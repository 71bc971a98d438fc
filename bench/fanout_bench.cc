// Fans out N trivial local commands through the cluster executor and prints
// wall time, peak memory and the cost per command, for N = 16, 128, 1024.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "cluster/executor.h"
#include "cluster/shell_command.h"

namespace {

// A high-water mark over the process's life, in KiB on Linux; for RUSAGE_CHILDREN it is the
// largest single waited-for child, not a sum.
long PeakKiB(int who) {
  struct rusage usage;
  ::getrusage(who, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  using savr::cluster::ShellCommand;
  std::printf("%8s %12s %16s %18s %18s %8s\n", "N", "wall ms", "per command us", "peak self KiB", "peak child KiB",
              "errors");
  // Ascending order matters: the peaks are not reset between rows, so a larger N run first would
  // hide the smaller ones' figures.
  for (int n : {16, 128, 1024}) {
    std::vector<ShellCommand> commands;
    for (int i = 0; i < n; ++i) {
      commands.push_back(savr::cluster::NewShellCommand(savr::cluster::ScopeOnLocal, i, "",
                                                        savr::cluster::ConstructSSHCommand(true, "", "true")));
    }
    // Started after the commands are built, so only their execution is timed.
    auto start = std::chrono::steady_clock::now();
    savr::cluster::RemoteOutput output =
        savr::cluster::VTDBExecutor().ExecuteClusterCommand(savr::cluster::ScopeOnLocal, commands);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The cost per command is wall time divided by N, not one command's latency: 50 ms for 16
    // gives 3125 us.
    std::printf("%8d %12.1f %16.1f %18ld %18ld %8d\n", n, ms, ms * 1000.0 / n, PeakKiB(RUSAGE_SELF),
                PeakKiB(RUSAGE_CHILDREN), output.NumErrors);
  }
  return 0;
}
