#include "recovery/cluster_control.h"

#include <charconv>
#include <map>
#include <regex>

#include "cluster/report.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/interrupt.h"
#include "common/quote.h"
#include "common/system.h"
#include "engine/pgbackrest_commands.h"
#include "log/vtlog.h"

namespace savr::recovery {
namespace {

constexpr char kUtilityRole[] = "utility";

// The exit status named by a failed command's error ("exit status N"); -1
// for a process that was killed or did not start.
int ExitStatus(const Error& error) {
  static const std::string kPrefix = "exit status ";
  const std::string& text = error.Message();
  if (text.rfind(kPrefix, 0) != 0) return -1;
  int status = -1;
  std::from_chars(text.data() + kPrefix.size(), text.data() + text.size(), status);
  return status;
}

struct ControlAction {
  const char* action;  // pg_ctl's action and its own options
  bool wait;
  const char* announcement;
  const char* summary;
  const char* command_name;
  const char* returned;
};

Error RunControl(const ControlAction& control) {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  cluster::RemoteOutput output = cluster.GenerateAndExecuteCommand(
      control.announcement, cluster::ScopeIncludeCoordinator, [&](int content) {
        return Sprintf("source %s && pg_ctl %s %s", VantariPathScript(),
                       GetPgCtlArgs(cluster.GetDirForContent(content), cluster.GetPortForContent(content),
                                    kUtilityRole, control.wait),
                       control.action);
      });
  return setup::ReportFailedRun(output, {control.summary, control.command_name}, control.returned);
}

cluster::RemoteOutput ProbeAllInstances(const std::function<std::string(int content)>& probe) {
  return setup::VTDBCluster().GenerateAndExecuteCommandNoLogging(cluster::ScopeIncludeCoordinator, probe);
}

std::string RunningProbe(int content) {
  return Sprintf("source %s && pg_ctl -D %s status", VantariPathScript(),
                 ShellWord(setup::VTDBCluster().GetDirForContent(content)));
}

std::string ControlStateProbe(int content) {
  return Sprintf("source %s && pg_controldata %s | grep \"Database cluster state\"", VantariPathScript(),
                 ShellWord(setup::VTDBCluster().GetDirForContent(content)));
}

std::string ControlState(const std::string& probe_output) {
  static const std::regex kState(R"(Database cluster state:\s+([a-zA-Z\s]+)\n)");
  std::smatch match;
  if (!std::regex_search(probe_output, match, kState)) return "";
  return match[1].str();
}

Error UnexpectedStateError(int content, const std::string& state) {
  return Error::New(Sprintf(
      "segment %d is down in unexpected control file state \"%s\"; check VTDB logs for more information", content,
      state));
}

// The control state, by content id, of every instance whose control file
// shows another state than `state`.
Result<std::map<int, std::string>> InstancesNotIn(const std::string& state) {
  cluster::RemoteOutput output = ProbeAllInstances(ControlStateProbe);
  if (Error err = setup::ReportFailedRun(output, {"Could not run pg_controldata", "pg_controldata"},
                                         "pg_controldata command failed on one or several segments")) {
    return err;
  }
  std::map<int, std::string> others;
  for (const cluster::ShellCommand& command : output.Commands) {
    std::string shown = ControlState(command.Stdout);
    if (shown != state) others[command.Content] = shown;
  }
  return others;
}

}  // namespace

std::string VantariPathScript() { return ShellWord(Sys().Getenv("VTHOME") + "/vantari_path.sh"); }

std::string GetPgCtlArgs(const std::string& data_dir, int port, const std::string& role, bool wait) {
  const dbconn::VTDBVersion& version = setup::VTDBVersion();
  const char* wait_flag = wait ? "-w" : "-W";
  if (version.AtLeast("7")) {
    return Sprintf("%s --pgdata %s --log %s -o \" -p %d -c vt_role=%s \"", wait_flag, ShellWord(data_dir),
                   ShellWord(data_dir + "/log/startup.log"), port, role);
  }
  if (version.Is("6")) {
    return Sprintf("%s --pgdata %s --log %s -o \" -p %d -c vt_session_role=%s \"", wait_flag, ShellWord(data_dir),
                   ShellWord(data_dir + "/pg_log/startup.log"), port, role);
  }
  return "";
}

Error StartClusterNoWait() {
  return RunControl({"start", false, "Start cluster", "Could not start all the segments in no-wait mode",
                     "pg_ctl start", "pg_ctl start command failed on one or several segments"});
}

Error StopClusterNoWait() {
  return RunControl({"stop -m fast", false, "Stop cluster using pg_ctl in no-wait mode",
                     "Could not stop all the segments in no-wait mode", "pg_ctl stop",
                     "pg_ctl stop command failed on one or several segments"});
}

Error Reload() {
  return RunControl({"reload", true, "Reload postgresql.conf using pg_ctl", "Could not reload postgresql.conf",
                     "pg_ctl reload", "pg_ctl reload command failed on one or several segments"});
}

std::string GetPgIsReadyStr(int content) {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  return Sprintf("source %s && %s pg_isready -q -h %s -p %d -d postgres", VantariPathScript(),
                 pgbackrest::GetPGOptions(setup::VTDBVersion()), ShellWord(cluster.GetHostForContent(content)),
                 cluster.GetPortForContent(content));
}

PollSchedule ScheduleForInterval(Duration interval) {
  Duration tick = kPollTick;
  int first = interval <= Duration::zero() ? 0 : static_cast<int>((interval + tick - Duration(1)) / tick);
  return {first, first + 1};
}

Error PollUntil(Duration interval, const std::function<Result<bool>()>& check) {
  PollSchedule schedule = ScheduleForInterval(interval);
  if (Error err = SleepTicks(schedule.FirstCheckTick)) return err;
  return PollEvery(schedule.CheckEveryTicks, [&]() -> PollStep {
    Result<bool> done = check();
    if (!done.ok()) return {true, done.error()};
    return {*done, {}};
  });
}

Result<bool> IsClusterReady() {
  cluster::RemoteOutput output = ProbeAllInstances(GetPgIsReadyStr);
  for (const cluster::ShellCommand& command : output.Commands) {
    if (!command.Error) continue;
    int status = ExitStatus(command.Error);
    // pg_isready's "no attempt was made" and a usage failure will not go away.
    if (status == 3 || status == 64) return command.Error;
    return false;
  }
  return true;
}

Error IsClusterReadyLoop(Duration interval) {
  vtlog::Info("Waiting for all segments to start up");
  if (Error err = PollUntil(interval, IsClusterReady)) return err;
  vtlog::Info("All segments are ready");
  return {};
}

Error WaitClusterToStart(Duration interval) {
  if (Error err = StartClusterNoWait()) return err;
  return IsClusterReadyLoop(interval);
}

Result<bool> IsClusterShutdown(const std::string& expected_state) {
  // pg_ctl status fails for an instance whose server is not running.
  cluster::RemoteOutput running = ProbeAllInstances(RunningProbe);
  size_t stopped = static_cast<size_t>(running.NumErrors);
  size_t instances = running.Commands.size();
  if (expected_state.empty()) return stopped == instances;

  Result<std::map<int, std::string>> unexpected = InstancesNotIn(expected_state);
  if (!unexpected.ok()) return unexpected.error();
  for (const cluster::ShellCommand& command : running.Commands) {
    auto found = unexpected->find(command.Content);
    if (command.Error && found != unexpected->end()) {
      return UnexpectedStateError(command.Content, found->second);
    }
  }
  return unexpected->empty() && stopped >= instances;
}

Error IsClusterShutdownLoop(Duration interval, const std::string& expected_state) {
  if (Error err = PollUntil(interval, [&] { return IsClusterShutdown(expected_state); })) return err;
  vtlog::Info("All segments are shut down");
  return {};
}

Error WaitClusterToShutdown(Duration interval, bool fail_on_stop_error, const std::string& expected_state) {
  Error stop = StopClusterNoWait();
  if (stop && fail_on_stop_error) return stop;
  return IsClusterShutdownLoop(interval, expected_state);
}

Error WaitForClusterToReplayAndShutdown(Duration interval) {
  Error failure = StartClusterNoWait();
  if (!failure) {
    vtlog::Info("Waiting for all segments to replay WAL and shutdown...");
    failure = IsClusterShutdownLoop(interval, kShutDownInRecovery);
  }
  if (!failure) return {};
  if (Error stop = WaitClusterToShutdown(interval, false, "")) {
    return Error::WithCause(
        Sprintf("%s. Error also occurred while stopping the segments: %s", failure.Message(), stop.Message()), failure);
  }
  return failure;
}

Result<bool> IsClusterInProduction() {
  Result<std::map<int, std::string>> in_recovery = InstancesNotIn(kInProduction);
  if (!in_recovery.ok()) return in_recovery.error();
  if (in_recovery->empty()) return true;
  // A server that ended during recovery (for example one that could not stop
  // at its restore point) leaves its control file in recovery: waiting for it
  // would never end. One that has not started yet still shows its shutdown,
  // in recovery or (promoted by an earlier, interrupted run) out of it.
  cluster::RemoteOutput running = ProbeAllInstances(RunningProbe);
  for (const cluster::ShellCommand& command : running.Commands) {
    auto found = in_recovery->find(command.Content);
    if (command.Error && found != in_recovery->end() && found->second != kShutDownInRecovery &&
        found->second != kShutDown) {
      return UnexpectedStateError(command.Content, found->second);
    }
  }
  return false;
}

Error WaitClusterToLeaveRecovery(Duration interval) {
  vtlog::Info("Waiting for all segments to leave recovery");
  if (Error err = PollUntil(interval, IsClusterInProduction)) return err;
  vtlog::Info("All segments have left recovery");
  return {};
}

}  // namespace savr::recovery
