#pragma once
// Control of the recovery cluster: every instance (the coordinator and each
// primary) is started, stopped, reloaded and promoted with pg_ctl in utility
// mode on its own host, all at once, and the waits poll until every instance
// has reached the wanted state.

#include <functional>
#include <map>
#include <string>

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

// pg_ctl's arguments for one instance: wait flag (-w or -W), data directory,
// startup log and the server options with the port and the role. Empty for
// a version other than 6 or 7 and later.
std::string GetPgCtlArgs(const std::string& data_dir, int port, const std::string& role, bool wait);

// pg_ctl start / stop -m fast / reload on every instance. Start and stop
// return once pg_ctl has been started; reload waits.
Error StartClusterNoWait();
Error StopClusterNoWait();
Error Reload();
// The reload as the follow-up of a round of settings edits, with Reload's texts.
RoundFollowUp ReloadFollowUp();

// The readiness probe of one instance (pg_isready in utility mode).
std::string GetPgIsReadyStr(int content);

// When the checks of a wait happen, in 500 ms ticks: the first after
// FirstCheckTick ticks, then every CheckEveryTicks ticks.
struct PollSchedule {
  int FirstCheckTick = 0;
  int CheckEveryTicks = 1;
};
// An interval I checks first after I rounded up to whole ticks, then every
// I + one tick.
PollSchedule ScheduleForInterval(Duration interval);

// Every wait of the recovery cluster: checks on the schedule of the
// interval until the check reports true (done) or an error; an interrupt
// ends it with ErrorUserInterrupt at the next tick. No overall time-out.
Error PollUntil(Duration interval, const std::function<Result<bool>()>& check);

// Ready when pg_isready succeeds on every instance; exit status 3 or 64 of
// any instance is an error, any other failure means not ready yet.
Result<bool> IsClusterReady();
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
// then IsClusterShutdownLoop.
Error WaitClusterToShutdown(Duration interval, bool fail_on_stop_error, const std::string& expected_state);
// Starts every instance and waits until all have replayed to their recovery
// target and shut down in recovery; on any failure (an interrupt included)
// stops the cluster before returning. The control files every instance was
// left with (their servers stopped: final).
Result<ControlFiles> WaitForClusterToReplayAndShutdown(Duration interval);

// True when every instance's control state shows it has left recovery. An
// instance whose server has ended while in recovery is an error; one still
// shut down in recovery is taken as not started yet. A server running as a
// hot standby accepts connections before it reaches its recovery target, so
// readiness alone does not tell that it has left recovery.
Result<bool> IsClusterInProduction();
Error WaitClusterToLeaveRecovery(Duration interval);

}  // namespace savr::recovery
