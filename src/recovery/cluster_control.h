#pragma once
// Control of the recovery cluster: every instance (the coordinator and each
// primary) is started, stopped, reloaded and promoted with pg_ctl in utility
// mode on its own host, all at once, and the waits poll until every instance
// has reached the wanted state.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/duration.h"
#include "common/error.h"
#include "recovery/gucs.h"

namespace savr::recovery {

// The control state of a server that replayed to its recovery target and
// shut itself down.
inline constexpr char kShutDownInRecovery[] = "shut down in recovery";
// The control state of a server that was stopped after leaving recovery.
inline constexpr char kShutDown[] = "shut down";
// The control state of a running server that has left recovery.
inline constexpr char kInProduction[] = "in production";

// The shell word that sources the database utilities' environment.
std::string VantariPathScript();

// pg_controldata of a data directory in the C locale: its labels and states
// are read as English text, and the user's locale (which ssh passes on)
// would translate them.
std::string ControlDataCommand(const std::string& data_dir);

// Content IDs as texts, for a list in a message (%v: "[-1 0 1]").
template <class Contents>
std::vector<std::string> ContentTexts(const Contents& contents) {
  std::vector<std::string> texts;
  for (int content : contents) texts.push_back(std::to_string(content));
  return texts;
}

// pg_ctl's arguments for one instance: wait flag (-w or -W), data directory,
// startup log and the server options with the port and the role. Empty for
// a version other than 6 or 7 and later.
std::string GetPgCtlArgs(const std::string& data_dir, int port, const std::string& role, bool wait);

// pg_ctl start / stop -m fast / reload on every instance. Start and stop
// return once pg_ctl has been started; reload waits.
Error StartClusterNoWait();
// pg_ctl start on the given instances alone.
Error StartInstancesNoWait(const std::set<int>& contents);
Error StopClusterNoWait();
Error Reload();
// The reload as the follow-up of a round of settings edits, with Reload's texts.
RoundFollowUp ReloadFollowUp();

// The readiness probe of one instance (pg_isready in utility mode).
std::string GetPgIsReadyStr(int content);

// The waits on the servers (start, shutdown, replay, promotion) wait on the
// instances' hosts between two checks, which ends as soon as every server is
// where the wait wants it or is gone, the interval at most. No wait has a
// clock: each ends when the servers it waits for reach the wanted state or
// can no longer reach it (a server that is down and will not come back),
// however long a replay takes.

// The instances a wait found down although it needs them running, check
// after check. pg_ctl start -W returns before the server has written its
// postmaster.pid, so one check may find a starting server down; one that
// is down at two checks in a row has ended.
class DownTwice {
 public:
  // Takes the instances down at this check (content id → control state) and
  // returns those that were down at the previous check too.
  std::map<int, std::string> Note(const std::map<int, std::string>& down);

 private:
  std::set<int> previous_;
};

// Ready when pg_isready succeeds on every instance; exit status 3 or 64 of
// any instance is an error, any other failure means not ready yet.
Result<bool> IsClusterReady();
// Polls IsClusterReady; a server that is down at two checks in a row ends
// the wait with an error naming it and its control state.
Error IsClusterReadyLoop(Duration interval);
// StartClusterNoWait, then IsClusterReadyLoop.
Error WaitClusterToStart(Duration interval);

// pg_controldata's output by content id.
using ControlFiles = std::map<int, std::string>;

// Shut down when no instance runs. With an expected control state, an
// instance that stopped in another state is an error naming it; each poll
// then asks every instance's server and control file in one round, and
// `seen`, when given, gets the control files of the poll that found every
// instance down in that state.
Result<bool> IsClusterShutdown(const std::string& expected_state, ControlFiles* seen = nullptr);
// Polls IsClusterShutdown; the control files of the last poll (with an
// expected state).
Result<ControlFiles> IsClusterShutdownLoop(Duration interval, const std::string& expected_state);
// StopClusterNoWait (its failure returned only when fail_on_stop_error),
// then IsClusterShutdownLoop; a server still running that the stop failed
// on ends the wait with an error naming it.
Error WaitClusterToShutdown(Duration interval, bool fail_on_stop_error, const std::string& expected_state);
// Stops the given instances alone (pg_ctl stop -m fast) and waits until no
// instance runs; a server still running that the stop failed on ends the
// wait with an error naming it.
Error StopInstancesAndWait(const std::set<int>& contents, Duration interval);
// Starts every instance and waits until all have replayed to their recovery
// target and shut down in recovery; on any failure (an interrupt included)
// stops the cluster before returning. The control files every instance was
// left with (their servers stopped: final). The wait ends when no server
// runs: a server stops by itself at its target, or ends when it cannot
// reach it.
Result<ControlFiles> WaitForClusterToReplayAndShutdown(Duration interval);
// The same, starting the given instances alone (the others are down).
// Without `start`, the instances were started already (each right after its
// own restore) and the wait alone runs.
Result<ControlFiles> WaitForInstancesToReplayAndShutdown(const std::set<int>& contents, Duration interval,
                                                         bool start = true);

// True when every instance's control state shows it has left recovery. An
// instance whose server has ended while in recovery is an error; one still
// shut down (in recovery, or out of it by an earlier run) is taken as not
// started yet, until `down` finds it so at two checks in a row. A server
// running as a hot standby accepts connections before it reaches its
// recovery target, so readiness alone does not tell that it has left
// recovery. `seen`, when given, gets the control files of the check that
// found every instance out of recovery.
Result<bool> IsClusterInProduction(DownTwice& down, ControlFiles* seen = nullptr);
// Polls IsClusterInProduction; the control files of its last check.
Result<ControlFiles> WaitClusterToLeaveRecovery(Duration interval);

}  // namespace savr::recovery
