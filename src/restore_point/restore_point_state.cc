/*
 * Guards restore point creation with a lock file holding the creator's process ID, and keeps the
 * last restore point's name in a second file. WaitLockFileCreation calls CreateLockFile until it
 * yields anything but kAlreadyExists; after success, a LockFileRemover gives the lock back through
 * RemoveLockFile. The two files are handled separately: taking the lock does not touch the
 * recorded name, and UpdateLastRestorePoint does not look at the lock.
 */
#include "restore_point/restore_point_state.h"

#include <charconv>
#include <chrono>

#include "common/format.h"
#include "common/interrupt.h"
#include "common/system.h"
#include "common/text.h"
#include "home/directories.h"
#include "home/state_files.h"
#include "log/vtlog.h"
#include "restore_point/restore_point_name.h"

namespace savr::restore_point {
namespace {

// How often a long wait for the lock leaves a trace in the debug log.
constexpr Duration kStillWaitingLogInterval = std::chrono::hours(1);

}  // namespace

std::string LockFilePath() { return StateFilePath(state_file::kRestorePointLock); }

std::string GetLastRestorePointPath() { return StateFilePath(state_file::kLastRestorePoint); }

Error CreateLockFile() {
  std::string path = LockFilePath();
  std::string own_pid = std::to_string(Sys().Getpid());
  Error taken = Sys().CreateFileExclusive(path, own_pid, kStateFileMode);
  if (!taken.Is(ErrorKind::kAlreadyExists)) return taken;

  // A holder that died (killed, or its host went down) never removes its
  // lock; left alone it would block every restore point for good.
  Result<std::string> content = Sys().ReadFile(path);
  if (!content.ok()) return taken;
  std::string holder = TrimSpace(*content);
  int pid = 0;
  // The whole trimmed text must be a number: 4711 passes, while 47x stops before the end and a
  // number too large for int sets ec.
  auto [end, ec] = std::from_chars(holder.data(), holder.data() + holder.size(), pid);
  // A lock without a process ID was not written by savr: leave it to its owner.
  if (ec != std::errc() || end != holder.data() + holder.size() || pid <= 0) return taken;
  if (Sys().ProcessRunning(pid)) return taken;
  // Passes the content as read, not the trimmed text, since the file is compared with it before
  // being replaced.
  Result<bool> replaced = Sys().ReplaceFileIfUnchanged(path, *content, own_pid, kStateFileMode);
  if (!replaced.ok()) return replaced.error();
  // Another process took it over first.
  if (!*replaced) return taken;
  vtlog::Warn(
      "Took over the orphaned create restore point lock file %s: process %d, which held it, is no longer running", path,
      pid);
  return {};
}

// The process ID in the file is not compared here, so the call belongs to the process that took
// the lock.
Error RemoveLockFile() {
  std::string path = LockFilePath();
  if (!Sys().PathExists(path)) return {};
  if (Error err = Sys().RemoveFile(path)) {
    return Errorf("Unable to remove the create restore point lock file %s: %s", path, err);
  }
  return {};
}

Error WaitLockFileCreation(Duration timeout, Duration retry_interval) {
  Error err = CreateLockFile();
  if (!err.Is(ErrorKind::kAlreadyExists)) return err;
  vtlog::Info(
      "Detected that another restore point is getting created. Current restore point creation will wait until the "
      "other one has completed.");

  Duration elapsed{0};
  // Time is counted in calls of one kPollTick each. With a retry interval of 3 ticks, three calls
  // add a tick to since_try and the fourth tries the lock and starts again from zero.
  Duration since_try{0};
  Error result;
  Error wait = PollEvery(1, [&]() -> PollStep {
    if (elapsed >= timeout) {
      return {true, Error::New("timed out while waiting for the ongoing restore point to complete")};
    }
    if (since_try < retry_interval) {
      since_try += kPollTick;
    } else {
      Error attempt = CreateLockFile();
      if (!attempt.Is(ErrorKind::kAlreadyExists)) {
        if (!attempt) vtlog::Info("Finished waiting, now resuming creation of restore point");
        result = attempt;
        return {true, {}};
      }
      since_try = Duration{0};
    }
    elapsed += kPollTick;
    // elapsed grows in whole ticks, so the remainder reaches zero once an hour, provided the tick
    // divides the hour evenly.
    if (elapsed % kStillWaitingLogInterval == Duration{0}) {
      vtlog::Debug(
          "Still waiting for the other restore point to get created which might mean one of two things: either the "
          "other create-restore-point command is indeed still running or there is an orphaned lock file left over "
          "from a previous create-restore-point command. If the lock file %s is indeed orphaned, you might want to "
          "either contact Support or remove the lock file manually. Note that the wait will continue until the "
          "timeout has exceeded, or the new lock file can be created, or there is a user interrupt.",
          LockFilePath());
    }
    return {};
  });
  // wait carries a timeout or an interrupt; otherwise result is the outcome of the last attempt,
  // empty when the lock was taken.
  return wait ? wait : result;
}

LockFileRemover::~LockFileRemover() {
  if (Error err = RemoveLockFile()) vtlog::Error(err.Message());
}

Error UpdateLastRestorePoint(const std::string& name) { return WriteStateFile(GetLastRestorePointPath(), name); }

Result<std::string> GetLastRestorePoint() {
  std::string path = GetLastRestorePointPath();
  if (!Sys().PathExists(path)) {
    return Error::New(Sprintf("no previous restore points found: %s", Sprintf("file not found: %s", path)),
                      ErrorKind::kNoPrevRestorePoint);
  }
  Result<std::string> content = Sys().ReadFile(path);
  if (!content.ok()) return content.error();
  std::string name = TrimSpace(*content);
  // Checked on reading because UpdateLastRestorePoint writes any name it is given; an empty file
  // fails here, not as kNoPrevRestorePoint.
  if (!GetTimestamp(name).ok()) {
    return Error::New(Sprintf("invalid previous restore point name: %s", *content));
  }
  return name;
}

}  // namespace savr::restore_point
