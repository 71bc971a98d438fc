#pragma once
// A run of one engine command per instance in a background task. The caller
// polls the commands while they run, learns from the error slot that the run
// has ended, then takes the output from the result slot.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "cluster/shell_command.h"
#include "common/error.h"
#include "common/system.h"

namespace savr::pgbackrest {

// A queue that holds one value: the producer never waits.
template <class T>
class OneSlot {
 public:
  void Put(T value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      value_ = std::move(value);
    }
    ready_.notify_all();
  }
  // The value if one is there, leaving the slot empty.
  std::optional<T> TryTake() {
    std::lock_guard<std::mutex> lock(mutex_);
    return TakeLocked();
  }
  T Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return value_.has_value(); });
    return *TakeLocked();
  }
  // Waits up to the timeout for a value and leaves it in the slot; whether
  // one is there. A poll that sleeps here wakes as soon as the run ends.
  bool WaitFor(std::chrono::nanoseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return Sys().WaitCondition(ready_, lock, timeout, [this] { return value_.has_value(); });
  }

 private:
  std::optional<T> TakeLocked() {
    std::optional<T> value = std::move(value_);
    value_.reset();
    return value;
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
};

struct AsyncRun {
  // The commands being run; an entry's results may be read once its
  // Completed() is true.
  std::shared_ptr<std::vector<cluster::ShellCommand>> Commands;
  // Receives exactly one value when the run has ended: none, or the
  // "panic with error" error when running the list failed unexpectedly.
  std::shared_ptr<OneSlot<Error>> Errors;
  // Receives, after the error, the run's output; none after such a failure.
  std::shared_ptr<OneSlot<std::optional<cluster::RemoteOutput>>> Results;
};

// Runs the commands on their hosts in a background task and returns at once.
AsyncRun StartAsyncRun(cluster::ScopeBits scope, std::vector<cluster::ShellCommand> commands);

}  // namespace savr::pgbackrest
