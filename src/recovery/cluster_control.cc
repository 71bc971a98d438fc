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

std::function<std::string(int content)> ControlCommand(const ControlAction& control) {
  return [control](int content) {
    const cluster::Cluster& cluster = setup::VTDBCluster();
    return Sprintf("source %s && pg_ctl %s %s", VantariPathScript(),
                   GetPgCtlArgs(cluster.GetDirForContent(content), cluster.GetPortForContent(content), kUtilityRole,
                                control.wait),
                   control.action);
  };
}

Error RunControl(const ControlAction& control) {
  cluster::RemoteOutput output = setup::VTDBCluster().GenerateAndExecuteCommand(
      control.announcement, cluster::ScopeIncludeCoordinator, ControlCommand(control));
  return setup::ReportFailedRun(output, {control.summary, control.command_name}, control.returned);
}

cluster::RemoteOutput ProbeAllInstances(const std::function<std::string(int content)>& probe) {
  return setup::VTDBCluster().GenerateAndExecuteCommandNoLogging(cluster::ScopeIncludeCoordinator, probe);
}

std::string RunningProbe(int content) {
  return Sprintf("source %s && pg_ctl -D %s status", VantariPathScript(),
                 ShellWord(setup::VTDBCluster().GetDirForContent(content)));
}

// Written with pg_ctl status's exit status before the control file's
// contents: one probe tells both whether the server runs and its state.
constexpr char kRunningStatus[] = "savr-pg-ctl-status ";

std::string ServerAndControlProbe(int content) {
  std::string dir = ShellWord(setup::VTDBCluster().GetDirForContent(content));
  return Sprintf("source %s && { pg_ctl -D %s status >/dev/null 2>&1; echo %s$?; pg_controldata %s; }",
                 VantariPathScript(), dir, kRunningStatus, dir);
}

std::string ControlState(const std::string& control_data) {
  static const std::regex kState(R"(Database cluster state:[ \t]+([a-zA-Z \t]+)\n)");
  std::smatch match;
  if (!std::regex_search(control_data, match, kState)) return "";
  return match[1].str();
}

Error UnexpectedStateError(int content, const std::string& state) {
  return Error::New(Sprintf(
      "segment %d is down in unexpected control file state \"%s\"; check VTDB logs for more information", content,
      state));
}

struct InstanceProbe {
  bool Running = false;
  std::string ControlData;  // pg_controldata's output
};

// Every instance's server and control file, in one round.
Result<std::map<int, InstanceProbe>> ProbeServersAndControlFiles() {
  cluster::RemoteOutput output = ProbeAllInstances(ServerAndControlProbe);
  if (Error err = setup::ReportFailedRun(output, {"Could not run pg_controldata", "pg_controldata"},
                                         "pg_controldata command failed on one or several segments")) {
    return err;
  }
  std::map<int, InstanceProbe> probes;
  for (const cluster::ShellCommand& command : output.Commands) {
    InstanceProbe& probe = probes[command.Content];
    // Whatever a login script printed comes before the status line.
    size_t status = command.Stdout.rfind(kRunningStatus);
    if (status == std::string::npos) continue;
    size_t line_end = command.Stdout.find('\n', status);
    probe.Running = command.Stdout.compare(status, line_end - status, std::string(kRunningStatus) + "0") == 0;
    probe.ControlData = line_end == std::string::npos ? "" : command.Stdout.substr(line_end + 1);
  }
  return probes;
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

constexpr ControlAction kReload = {"reload", true, "Reload postgresql.conf using pg_ctl",
                                   "Could not reload postgresql.conf", "pg_ctl reload",
                                   "pg_ctl reload command failed on one or several segments"};

Error Reload() { return RunControl(kReload); }

RoundFollowUp ReloadFollowUp() {
  return {kReload.announcement, ControlCommand(kReload), {kReload.summary, kReload.command_name}, kReload.returned};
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

Result<bool> IsClusterShutdown(const std::string& expected_state, ControlFiles* seen) {
  if (expected_state.empty()) {
    // pg_ctl status fails for an instance whose server is not running.
    cluster::RemoteOutput running = ProbeAllInstances(RunningProbe);
    return static_cast<size_t>(running.NumErrors) == running.Commands.size();
  }
  Result<std::map<int, InstanceProbe>> probes = ProbeServersAndControlFiles();
  if (!probes.ok()) return probes.error();
  bool done = true;
  for (const auto& [content, probe] : *probes) {
    std::string state = ControlState(probe.ControlData);
    if (!probe.Running && state != expected_state) return UnexpectedStateError(content, state);
    done = done && !probe.Running && state == expected_state;
  }
  if (done && seen) {
    for (const auto& [content, probe] : *probes) (*seen)[content] = probe.ControlData;
  }
  return done;
}

Result<ControlFiles> IsClusterShutdownLoop(Duration interval, const std::string& expected_state) {
  ControlFiles seen;
  if (Error err = PollUntil(interval, [&] { return IsClusterShutdown(expected_state, &seen); })) return err;
  vtlog::Info("All segments are shut down");
  return seen;
}

Error WaitClusterToShutdown(Duration interval, bool fail_on_stop_error, const std::string& expected_state) {
  Error stop = StopClusterNoWait();
  if (stop && fail_on_stop_error) return stop;
  Result<ControlFiles> down = IsClusterShutdownLoop(interval, expected_state);
  return down.ok() ? Error() : down.error();
}

Result<ControlFiles> WaitForClusterToReplayAndShutdown(Duration interval) {
  Error failure = StartClusterNoWait();
  if (!failure) {
    vtlog::Info("Waiting for all segments to replay WAL and shutdown...");
    Result<ControlFiles> down = IsClusterShutdownLoop(interval, kShutDownInRecovery);
    if (down.ok()) return down;
    failure = down.error();
  }
  if (Error stop = WaitClusterToShutdown(interval, false, "")) {
    return Errorf("%w. Error also occurred while stopping the segments: %s", failure, stop.Message());
  }
  return failure;
}

Result<bool> IsClusterInProduction() {
  Result<std::map<int, InstanceProbe>> probes = ProbeServersAndControlFiles();
  if (!probes.ok()) return probes.error();
  bool done = true;
  for (const auto& [content, probe] : *probes) {
    std::string state = ControlState(probe.ControlData);
    if (state == kInProduction) continue;
    done = false;
    // A server that ended during recovery (for example one that could not
    // stop at its restore point) leaves its control file in recovery:
    // waiting for it would never end. One that has not started yet still
    // shows its shutdown, in recovery or (promoted by an earlier,
    // interrupted run) out of it.
    if (!probe.Running && state != kShutDownInRecovery && state != kShutDown) {
      return UnexpectedStateError(content, state);
    }
  }
  return done;
}

Error WaitClusterToLeaveRecovery(Duration interval) {
  vtlog::Info("Waiting for all segments to leave recovery");
  if (Error err = PollUntil(interval, IsClusterInProduction)) return err;
  vtlog::Info("All segments have left recovery");
  return {};
}

}  // namespace savr::recovery
