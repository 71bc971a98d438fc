/*
 * Starts a detached thread that runs a command list through the executor, sharing the list and
 * both slots by shared pointer so that they outlive a caller that leaves early.
 */
#include "engine/async_run.h"

#include <exception>
#include <thread>

#include "cluster/executor.h"
#include "common/format.h"
#include "log/vtlog.h"

namespace savr::pgbackrest {

AsyncRun StartAsyncRun(cluster::ScopeBits scope, std::vector<cluster::ShellCommand> commands) {
  AsyncRun run{std::make_shared<std::vector<cluster::ShellCommand>>(std::move(commands)),
               std::make_shared<OneSlot<Error>>(), std::make_shared<OneSlot<std::optional<cluster::RemoteOutput>>>()};
  cluster::Executor* executor = &cluster::Exec();
  // The caller may stop watching early; the task then ends on its own.
  std::thread([run, executor, scope] {
    std::optional<cluster::RemoteOutput> output;
    Error failure;
    // An exception leaving the thread function would end the whole process, so it is turned into
    // an error for the slot.
    try {
      output = executor->ExecuteClusterCommand(scope, *run.Commands);
    } catch (const std::exception& e) {
      failure = Error::New(Sprintf("panic with error: %s, stack trace: %s", e.what(), vtlog::StackTrace()));
    } catch (...) {
      failure = Error::New(Sprintf("panic with error: %s, stack trace: %s", "unknown failure", vtlog::StackTrace()));
    }
    // Put even when there is no error, so a waiter on Errors wakes either way.
    run.Errors->Put(failure);
    run.Results->Put(std::move(output));
  }).detach();
  return run;
}

}  // namespace savr::pgbackrest
