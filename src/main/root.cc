/*
 * Assembles the savr command line program and runs it. Main sets up logging and the interrupt
 * handler, builds the command tree and hands the arguments to cli::Execute. The tree carries the
 * global options and a persistent pre-run hook, RootPreRun, which turns those options into
 * process-wide settings: console verbosity, the per-host process limit and the test suffix.
 */
#include "main/root.h"

#include <cstdio>

#include "cluster/executor.h"
#include "commands/attach.h"
#include "commands/output_option.h"
#include "common/format.h"
#include "common/process.h"
#include "common/version.h"
#include "home/directories.h"
#include "log/vtlog.h"
#include "shell/cli/execute.h"
#include "shell/cli/patterns.h"
#include "shell/program/interrupt_task.h"

namespace savr {
namespace {

// The help text of max-processes-per-host spells out this bound as a literal, so change both
// together.
constexpr int64_t kMostProcessesPerHost = 999;

void AttachGlobalOptions(cli::Command& root) {
  root.AddBool("quiet", "Suppress INFO log messages from appearing in the command output.").Persistent();
  root.AddBool("verbose", "Display VERBOSE log messages in the command output.").Persistent();
  root.AddBool("debug", "Display VERBOSE and DEBUG log messages in the command output.").Persistent();
  root.AddInt("max-processes-per-host",
              "The maximum number of commands that savr runs at once on one\n    host: "
              "engine runs, server starts and stops, and file edits. Lower it\n    for hosts with many "
              "segments or hosts shared with other work. The\n    range is 1-999. The default is 10.")
      .DefaultInt(static_cast<int64_t>(kMaxProcessesPerHost))
      .Persistent();
  // Unlike the other global options, this one is not persistent: it belongs to the root command
  // alone.
  root.AddBool("version", "Display savr version.").Shorthand('v');
  root.AddBool("help", "Display help output.").Shorthand('h').Persistent();
  root.AddString("test-suffix", "(Developer Only) Use a test suffix to run certain tests in parallel.")
      .Persistent()
      .Hidden();
  root.MarkMutuallyExclusive({"quiet", "verbose", "debug"});
}

// Console verbosity, the command line in the log, the bound of every host's
// commands, and the test suffix.
Error RootPreRun(const cli::ParsedOptions& options, const std::vector<std::string>& argv) {
  // AttachGlobalOptions declares these three mutually exclusive, so the order of the tests carries
  // no priority. With none of them the logger keeps its default, kInfo. Quiet still lets errors
  // and warnings through.
  if (options.GetBool("quiet")) {
    vtlog::SetShellVerbosity(vtlog::kError);
  } else if (options.GetBool("verbose")) {
    vtlog::SetShellVerbosity(vtlog::kVerbose);
  } else if (options.GetBool("debug")) {
    vtlog::SetShellVerbosity(vtlog::kDebug);
  }
  // The document or metrics of --output must be all that reaches standard output,
  // so the switch comes before the first console line.
  if (options.Declares("output")) commands::MachineOutputRequested(options);
  std::string command_line;
  for (const std::string& arg : argv) command_line += (command_line.empty() ? "" : " ") + arg;
  // Comes after the verbosity is set, so --debug shows this line on the console too; the log file
  // receives it at any console verbosity. Arguments are joined by blanks without quoting, so one
  // that holds a blank looks like two.
  vtlog::Debug("Running command: %s", command_line);
  int64_t max_per_host = options.GetInt("max-processes-per-host");
  // Checked while the value is still signed: cast to size_t, -1 would become a huge limit.
  if (max_per_host < 1 || max_per_host > kMostProcessesPerHost) {
    return Error::New(
        Sprintf("max-processes-per-host is out of range, should be from %d to %d", 1, kMostProcessesPerHost));
  }
  cluster::SetMaxProcessesPerHost(static_cast<size_t>(max_per_host));
  if (!options.GetString("test-suffix").empty()) SetTestSuffix(options.GetString("test-suffix"));
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> BuildRootCommand(const std::vector<std::string>& argv) {
  auto root = std::make_unique<cli::Command>("savr", "Vantari Disaster Recovery");
  root->version = kVersion;
  AttachGlobalOptions(*root);
  // The hook captures its own copy of argv, so it does not depend on the caller's vector when it
  // runs later.
  root->persistent_pre_run = [argv](cli::Invocation& invocation) { return RootPreRun(invocation.options, argv); };
  commands::AttachConfigureCommand(*root);
  commands::AttachBackupCommand(*root);
  commands::AttachRestoreCommand(*root);
  commands::AttachReadReplicaCommand(*root);
  commands::AttachPromoteCommand(*root);
  commands::AttachCreateRestorePointCommand(*root);
  commands::AttachInfoCommand(*root);
  commands::AttachVerifyCommand(*root);
  commands::AttachExpireCommand(*root);
  commands::AttachMonitorCommand(*root);
  cli::AddHelpCommand(*root);
  cli::SetUsage(*root);
  return root;
}

int Main(int argc, char** argv) {
  // Logging comes first, as the later steps log through it. On failure there is no log file to
  // write to, so the cause goes straight to standard error.
  if (Error err = vtlog::InitializeLogging("savr", "")) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    return 2;
  }
  std::vector<std::string> args(argv, argv + argc);
  InstallInterruptHandler();
  std::unique_ptr<cli::Command> root = BuildRootCommand(args);
  // The program name is dropped here, but BuildRootCommand got the full list, so the "Running
  // command" entry begins with it.
  return cli::Execute(*root, std::vector<std::string>(args.begin() + 1, args.end()));
}

}  // namespace savr
