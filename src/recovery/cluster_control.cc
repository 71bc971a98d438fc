#include "recovery/cluster_control.h"

#include <charconv>
#include <map>
#include <regex>
#include <set>

#include "cluster/report.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/interrupt.h"
#include "common/quote.h"
#include "common/system.h"
#include "engine/pgbackrest_commands.h"
#include "log/vtlog.h"
#include "recovery/restore_display.h"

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
    return Sprintf(
        "source %s && pg_ctl %s %s", VantariPathScript(),
        GetPgCtlArgs(cluster.GetDirForContent(content), cluster.GetPortForContent(content), kUtilityRole, control.wait),
        control.action);
  };
}

// The action on every instance, or on `only` those given.
cluster::RemoteOutput RunControlOn(const ControlAction& control, const std::set<int>* only = nullptr) {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  if (!only) {
    return cluster.GenerateAndExecuteCommand(control.announcement, cluster::ScopeIncludeCoordinator,
                                             ControlCommand(control));
  }
  vtlog::Verbose("%s: segments %v", control.announcement, ContentTexts(*only));
  return cluster.GenerateAndExecuteCommandFilterSegments(cluster::ScopeIncludeCoordinator, ControlCommand(control),
                                                         *only);
}

Error ReportControl(const ControlAction& control, const cluster::RemoteOutput& output) {
  return setup::ReportFailedRun(output, {control.summary, control.command_name}, control.returned);
}

Error RunControl(const ControlAction& control, const std::set<int>* only = nullptr) {
  return ReportControl(control, RunControlOn(control, only));
}

constexpr ControlAction kStart = {"start",         false,
                                  "Start cluster", "Could not start all the segments in no-wait mode",
                                  "pg_ctl start",  "pg_ctl start command failed on one or several segments"};
constexpr ControlAction kStop = {"stop -m fast",
                                 false,
                                 "Stop cluster using pg_ctl in no-wait mode",
                                 "Could not stop all the segments in no-wait mode",
                                 "pg_ctl stop",
                                 "pg_ctl stop command failed on one or several segments"};

cluster::RemoteOutput ProbeAllInstances(const std::function<std::string(int content)>& probe) {
  return setup::VTDBCluster().GenerateAndExecuteCommandNoLogging(cluster::ScopeIncludeCoordinator, probe);
}

std::string RunningProbe(int content) {
  return Sprintf("source %s && LC_ALL=C pg_ctl -D %s status", VantariPathScript(),
                 ShellWord(setup::VTDBCluster().GetDirForContent(content)));
}

// Written with pg_ctl status's exit status before the control file's
// contents: one probe tells both whether the server runs and its state.
constexpr char kRunningStatus[] = "savr-pg-ctl-status ";

std::string ServerAndControlProbe(int content) {
  const std::string& dir = setup::VTDBCluster().GetDirForContent(content);
  return Sprintf("source %s && { LC_ALL=C pg_ctl -D %s status >/dev/null 2>&1; echo %s$?; %s; }", VantariPathScript(),
                 ShellWord(dir), kRunningStatus, ControlDataCommand(dir));
}

std::string ControlState(const std::string& control_data) {
  static const std::regex kState(R"(Database cluster state:[ \t]+([a-zA-Z \t]+)\n)");
  std::smatch match;
  if (!std::regex_search(control_data, match, kState)) return "";
  return match[1].str();
}

Error UnexpectedStateError(int content, const std::string& state) {
  return Error::New(
      Sprintf("segment %d is down in unexpected control file state \"%s\"; check VTDB logs for more information",
              content, state));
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
  if (RestoreDisplay* display = CurrentRestoreDisplay()) {
    std::map<int, std::pair<bool, std::string>> servers;
    for (const auto& [content, probe] : probes) servers[content] = {probe.Running, probe.ControlData};
    display->NoteServers(servers);
  }
  return probes;
}

// How often a wait on a host looks at its servers.
constexpr Duration kHostLookEvery = std::chrono::milliseconds(250);
constexpr char kHostLookSleep[] = "sleep 0.25";
// pg_ctl start -W returns before the server has written its postmaster.pid:
// a server found down this many looks in a row, never seen running, is
// taken as gone (2 s), where one seen running is gone at its first look down.
constexpr int kDownLooksAfterStart = 8;

// What a wait on the hosts waits for on each instance, besides the end of
// its server.
struct HostWait {
  // A shell test that holds once the instance is where the wait wants it;
  // none when the wait is only for the server to end.
  std::function<std::string(int content)> Reached;
  // Looks in a row that find a server down, never seen running, before it
  // is taken as gone.
  int DownLooks = kDownLooksAfterStart;
};

// The loop of one instance, run in the background of its host's command:
// it looks every kHostLookEvery, `looks` times at most, and ends once the
// instance is where the wait wants it or its server is gone.
std::string InstanceWaitLoop(int content, int looks, const HostWait& wait) {
  std::string reached = wait.Reached ? wait.Reached(content) + " && break; " : "";
  return Sprintf(
      "( savr_seen=0 savr_down=0; for ((savr_look = 0; savr_look < %d; savr_look++)); do %s"
      "if LC_ALL=C pg_ctl -D %s status >/dev/null 2>&1; then savr_seen=1 savr_down=0; "
      "else savr_down=$((savr_down + 1)); { [ $savr_seen = 1 ] || [ $savr_down -ge %d ]; } && break; fi; "
      "%s; done ) &",
      looks, reached, ShellWord(setup::VTDBCluster().GetDirForContent(content)), wait.DownLooks, kHostLookSleep);
}

// Waits on the hosts of `contents`, in one command per host that looks at
// each of its instances, until every instance is where `wait` wants it or
// its server is gone, at most about `bound`. The wait only decides when the
// next check runs: false when it did not wait (no bound, or a host's
// command failed), and the caller then waits the bound itself.
bool WaitOnHosts(const std::set<int>& contents, Duration bound, const HostWait& wait) {
  int looks = static_cast<int>((bound + kHostLookEvery - Duration(1)) / kHostLookEvery);
  if (looks <= 0 || contents.empty()) return false;
  const cluster::Cluster& cluster = setup::VTDBCluster();
  std::map<std::string, std::string> loops;  // host → its instances' loops
  for (int content : contents) {
    loops[cluster.GetHostForContent(content)] += InstanceWaitLoop(content, looks, wait) + " ";
  }
  std::vector<cluster::ShellCommand> commands;
  for (cluster::ShellCommand& command :
       cluster.GenerateSSHCommandList(cluster::ScopeIncludeCoordinator, [&](const std::string& host) {
         auto waited = loops.find(host);
         return waited == loops.end() ? "" : Sprintf("source %s && { %swait; }", VantariPathScript(), waited->second);
       })) {
    if (loops.contains(command.Host)) commands.push_back(std::move(command));
  }
  cluster::RemoteOutput output = cluster::Exec().ExecuteClusterCommand(cluster::ScopeIncludeCoordinator, commands);
  if (output.FailedCommands.empty()) return true;
  vtlog::Debug("The wait on the hosts failed on %d of them: waiting the interval instead",
               static_cast<int>(output.FailedCommands.size()));
  return false;
}

// PollUntil's checks, each after a wait made on the hosts of `contents`:
// bounded by the interval, it ends as soon as every instance is where
// `wait` wants it or its server is gone, and the check runs then.
Error PollWaitingOnHosts(Duration interval, const std::set<int>& contents, const HostWait& wait,
                         const std::function<Result<bool>()>& check) {
  return PollEvery(1, [&]() -> PollStep {
    if (!WaitOnHosts(contents, interval, wait)) {
      if (Error err = SleepTicks(ScheduleForInterval(interval).FirstCheckTick)) return {true, err};
    }
    // An interrupt stops the hosts' commands: no check is made of what they left.
    if (ShutdownRequested().load()) return {true, ErrorUserInterrupt()};
    Result<bool> done = check();
    if (!done.ok()) return {true, done.error()};
    return {*done, {}};
  });
}

std::set<int> EveryInstance() {
  const std::vector<int>& contents = setup::VTDBCluster().ContentIDs;
  return {contents.begin(), contents.end()};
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

Error StartClusterNoWait() { return RunControl(kStart); }

Error StartInstancesNoWait(const std::set<int>& contents) { return RunControl(kStart, &contents); }

Error StopClusterNoWait() { return RunControl(kStop); }

constexpr ControlAction kReload = {"reload",
                                   true,
                                   "Reload postgresql.conf using pg_ctl",
                                   "Could not reload postgresql.conf",
                                   "pg_ctl reload",
                                   "pg_ctl reload command failed on one or several segments"};

Error Reload() { return RunControl(kReload); }

RoundFollowUp ReloadFollowUp() {
  return {kReload.announcement, ControlCommand(kReload), {kReload.summary, kReload.command_name}, kReload.returned};
}

std::string ControlDataCommand(const std::string& data_dir) { return "LC_ALL=C pg_controldata " + ShellWord(data_dir); }

namespace {

// pg_isready in utility mode, with the utilities' environment already set.
std::string PgIsReady(int content) {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  return Sprintf("%s pg_isready -q -h %s -p %d -d postgres", pgbackrest::GetPGOptions(setup::VTDBVersion()),
                 ShellWord(cluster.GetHostForContent(content)), cluster.GetPortForContent(content));
}

}  // namespace

std::string GetPgIsReadyStr(int content) { return Sprintf("source %s && %s", VantariPathScript(), PgIsReady(content)); }

std::map<int, std::string> DownTwice::Note(const std::map<int, std::string>& down) {
  std::map<int, std::string> ended;
  std::set<int> now;
  for (const auto& [content, state] : down) {
    now.insert(content);
    if (previous_.contains(content)) ended[content] = state;
  }
  previous_ = std::move(now);
  return ended;
}

namespace {

// Names every server that ended while the wait needed it, with the state
// its control file was left in.
Error ServersEndedError(const std::map<int, std::string>& ended, const std::string& waiting_for) {
  std::string list;
  for (const auto& [content, state] : ended) {
    list += Sprintf("%ssegment %d is down in control file state \"%s\"", list.empty() ? "" : ", ", content, state);
  }
  return Error::New(Sprintf("%s while waiting for %s; check VTDB logs for more information", list, waiting_for));
}

}  // namespace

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
  DownTwice down;
  HostWait answers{PgIsReady};
  Error err = PollWaitingOnHosts(interval, EveryInstance(), answers, [&]() -> Result<bool> {
    Result<bool> ready = IsClusterReady();
    if (!ready.ok() || *ready) return ready;
    // A server that failed right after it was started (a bad setting, a
    // port in use) would never answer.
    Result<std::map<int, InstanceProbe>> probes = ProbeServersAndControlFiles();
    if (!probes.ok()) return probes.error();
    std::map<int, std::string> not_running;
    for (const auto& [content, probe] : *probes) {
      if (!probe.Running) not_running[content] = ControlState(probe.ControlData);
    }
    std::map<int, std::string> ended = down.Note(not_running);
    if (!ended.empty()) return ServersEndedError(ended, "all segments to start up");
    return false;
  });
  if (err) return err;
  vtlog::Info("All segments are ready");
  return {};
}

Error WaitClusterToStart(Duration interval) {
  if (Error err = StartClusterNoWait()) return err;
  return IsClusterReadyLoop(interval);
}

namespace {

struct ShutdownCheck {
  bool Done = false;
  std::set<int> Running;
};

Result<ShutdownCheck> CheckShutdown(const std::string& expected_state, ControlFiles* seen) {
  ShutdownCheck check;
  if (expected_state.empty()) {
    // pg_ctl status fails for an instance whose server is not running.
    cluster::RemoteOutput running = ProbeAllInstances(RunningProbe);
    for (const cluster::ShellCommand& command : running.Commands) {
      if (!command.Error) check.Running.insert(command.Content);
    }
    check.Done = check.Running.empty() && !running.Commands.empty();
    return check;
  }
  Result<std::map<int, InstanceProbe>> probes = ProbeServersAndControlFiles();
  if (!probes.ok()) return probes.error();
  check.Done = true;
  for (const auto& [content, probe] : *probes) {
    std::string state = ControlState(probe.ControlData);
    if (!probe.Running && state != expected_state) return UnexpectedStateError(content, state);
    if (probe.Running) check.Running.insert(content);
    check.Done = check.Done && !probe.Running && state == expected_state;
  }
  if (check.Done && seen) {
    for (const auto& [content, probe] : *probes) (*seen)[content] = probe.ControlData;
  }
  return check;
}

// Polls CheckShutdown, each check once the servers of `stopping` have
// ended (or the interval has passed); a server still running that its stop
// did not reach (`not_stopped`) ends the wait: it would run for ever.
// `down_looks`: see HostWait.
Result<ControlFiles> ShutdownLoop(Duration interval, const std::string& expected_state, const std::set<int>& stopping,
                                  int down_looks, const std::set<int>& not_stopped) {
  ControlFiles seen;
  HostWait server_ends{nullptr, down_looks};
  Error err = PollWaitingOnHosts(interval, stopping, server_ends, [&]() -> Result<bool> {
    Result<ShutdownCheck> check = CheckShutdown(expected_state, &seen);
    if (!check.ok()) return check.error();
    std::string list;
    for (int content : check->Running) {
      if (!not_stopped.contains(content)) continue;
      list +=
          Sprintf("%ssegment %d is still running although pg_ctl stop failed on it", list.empty() ? "" : "; ", content);
    }
    if (!list.empty()) return Error::New(list + "; check VTDB logs for more information");
    return check->Done;
  });
  if (err) return err;
  vtlog::Info("All segments are shut down");
  return seen;
}

}  // namespace

Result<bool> IsClusterShutdown(const std::string& expected_state, ControlFiles* seen) {
  Result<ShutdownCheck> check = CheckShutdown(expected_state, seen);
  if (!check.ok()) return check.error();
  return check->Done;
}

Result<ControlFiles> IsClusterShutdownLoop(Duration interval, const std::string& expected_state) {
  return ShutdownLoop(interval, expected_state, EveryInstance(), kDownLooksAfterStart, {});
}

namespace {

// `only`: the instances to stop, none for every instance.
Error StopAndWait(Duration interval, bool fail_on_stop_error, const std::string& expected_state,
                  const std::set<int>* only) {
  cluster::RemoteOutput stop = RunControlOn(kStop, only);
  Error stop_error = ReportControl(kStop, stop);
  if (stop_error && fail_on_stop_error) return stop_error;
  std::set<int> not_stopped;
  for (const cluster::ShellCommand& command : stop.Commands) {
    if (command.Error) not_stopped.insert(command.Content);
  }
  // A server the stop reached ends on its own: one found down has ended.
  Result<ControlFiles> down = ShutdownLoop(interval, expected_state, only ? *only : EveryInstance(), 1, not_stopped);
  return down.ok() ? Error() : down.error();
}

}  // namespace

Error WaitClusterToShutdown(Duration interval, bool fail_on_stop_error, const std::string& expected_state) {
  return StopAndWait(interval, fail_on_stop_error, expected_state, nullptr);
}

Error StopInstancesAndWait(const std::set<int>& contents, Duration interval) {
  return StopAndWait(interval, false, "", &contents);
}

Result<ControlFiles> WaitForInstancesToReplayAndShutdown(const std::set<int>& contents, Duration interval, bool start) {
  bool every_instance = contents.size() == setup::VTDBCluster().ContentIDs.size();
  Error failure;
  if (start) failure = every_instance ? StartClusterNoWait() : StartInstancesNoWait(contents);
  if (!failure) {
    if (every_instance) {
      vtlog::Info("Waiting for all segments to replay WAL and shutdown...");
    } else {
      vtlog::Info("Waiting for segments %v to replay WAL and shutdown...", ContentTexts(contents));
    }
    if (RestoreDisplay* display = CurrentRestoreDisplay(); display && start) display->NoteStarted(contents);
    Result<ControlFiles> down = ShutdownLoop(interval, kShutDownInRecovery, contents, kDownLooksAfterStart, {});
    if (down.ok()) return down;
    failure = down.error();
  }
  if (Error stop = WaitClusterToShutdown(interval, false, "")) {
    return Errorf("%w. Error also occurred while stopping the segments: %s", failure, stop.Message());
  }
  return failure;
}

Result<ControlFiles> WaitForClusterToReplayAndShutdown(Duration interval) {
  const std::vector<int>& contents = setup::VTDBCluster().ContentIDs;
  return WaitForInstancesToReplayAndShutdown({contents.begin(), contents.end()}, interval);
}

Result<bool> IsClusterInProduction(DownTwice& down, ControlFiles* seen) {
  Result<std::map<int, InstanceProbe>> probes = ProbeServersAndControlFiles();
  if (!probes.ok()) return probes.error();
  bool done = true;
  std::map<int, std::string> not_started;
  for (const auto& [content, probe] : *probes) {
    std::string state = ControlState(probe.ControlData);
    if (state == kInProduction) continue;
    done = false;
    if (probe.Running) continue;
    // A server that ended during recovery (for example one that could not
    // stop at its restore point) leaves its control file in recovery:
    // waiting for it would never end. One that has not started yet still
    // shows its shutdown, in recovery or (promoted by an earlier,
    // interrupted run) out of it, but a server started with pg_ctl -W that
    // still shows it at the next check has failed to start.
    if (state != kShutDownInRecovery && state != kShutDown) return UnexpectedStateError(content, state);
    not_started[content] = state;
  }
  std::map<int, std::string> ended = down.Note(not_started);
  if (!ended.empty()) return ServersEndedError(ended, "all segments to leave recovery");
  if (done && seen) {
    for (const auto& [content, probe] : *probes) (*seen)[content] = probe.ControlData;
  }
  return done;
}

Result<ControlFiles> WaitClusterToLeaveRecovery(Duration interval) {
  vtlog::Info("Waiting for all segments to leave recovery");
  DownTwice down;
  ControlFiles seen;
  HostWait leaves_recovery{[](int content) {
    return Sprintf("%s | grep -q '^Database cluster state: *%s'",
                   ControlDataCommand(setup::VTDBCluster().GetDirForContent(content)), kInProduction);
  }};
  if (Error err = PollWaitingOnHosts(interval, EveryInstance(), leaves_recovery,
                                     [&] { return IsClusterInProduction(down, &seen); })) {
    return err;
  }
  vtlog::Info("All segments have left recovery");
  return seen;
}

}  // namespace savr::recovery
