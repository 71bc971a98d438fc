#pragma once
// The two files in the state directory that keep the restore point chain
// straight: the lock that lets one process at a time create a restore point,
// and the name of the last restore point created completely.

#include <string>

#include "common/duration.h"
#include "common/error.h"

namespace savr::restore_point {

std::string LockFilePath();
std::string GetLastRestorePointPath();

// Takes the lock by creating the lock file exclusively with this process's
// ID. A lock whose holder no longer runs on this host is taken over with a
// warning. A lock held by a running process gives an error of kind
// ErrorKind::kAlreadyExists.
Error CreateLockFile();

// Deletes the lock file when it is there.
Error RemoveLockFile();

// Takes the lock, trying again every retry interval while another process
// holds it, until the timeout or an interrupt.
Error WaitLockFileCreation(Duration timeout, Duration retry_interval);

// Held by the process that took the lock: removes the lock file on every way
// out of the holder's scope (exceptions included), logging a failed removal
// as an error.
class LockFileRemover {
 public:
  LockFileRemover() = default;
  LockFileRemover(const LockFileRemover&) = delete;
  LockFileRemover& operator=(const LockFileRemover&) = delete;
  ~LockFileRemover();
};

Error UpdateLastRestorePoint(const std::string& name);

// The name of the last restore point; an error of kind
// ErrorKind::kNoPrevRestorePoint when none is recorded.
Result<std::string> GetLastRestorePoint();

}  // namespace savr::restore_point
