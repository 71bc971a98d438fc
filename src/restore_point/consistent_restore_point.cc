#include "restore_point/consistent_restore_point.h"

#include <chrono>
#include <regex>

#include "catalog/repo_listing.h"
#include "cluster/setup.h"
#include "common/system.h"
#include "engine/pgbackrest.h"
#include "log/vtlog.h"
#include "restore_point/restore_point.h"
#include "restore_point/restore_point_name.h"
#include "restore_point/restore_point_state.h"

namespace savr::restore_point {
namespace {

constexpr Duration kMinimumTimeout = std::chrono::minutes(5);

Error CreateWithLock(const std::string& suffix, Duration timeout) {
  LockFileRemover remover;
  std::string name = GenerateRestorePointName(suffix);
  Result<std::string> label = catalog::GetLatestCompletedBackup();
  if (!label.ok()) return Error::Wrap("unable to get latest backup", label.error());
  return CreateRestorePoint(*label, name, timeout);
}

}  // namespace

Error ValidateFlags(const std::string& suffix, Duration timeout) {
  if (timeout < kMinimumTimeout) return Error::New("timeout duration must be greater than or equal to 5m");
  static const std::regex kReservedSuffix("savr_(full_|incr_)backup");
  if (std::regex_search(suffix, kReservedSuffix)) {
    return Error::New("suffix cannot contain \"savr_full_backup\" or \"savr_incr_backup\"");
  }
  return {};
}

std::string GenerateRestorePointName(const std::string& suffix) {
  return MakeRestorePointName(Sys().Now(), suffix);
}

Result<bool> CreateConsistentRestorePoint(const std::string& suffix, Duration timeout) {
  vtlog::Info("Creating consistent restore point");
  if (Error err = ValidateFlags(suffix, timeout)) return err;
  if (Error err = setup::ConfigureCluster(false)) return err;
  if (Error err = pgbackrest::ConfigExistsOnCluster()) return err;

  Error lock = CreateLockFile();
  if (lock.Is(ErrorKind::kAlreadyExists)) {
    vtlog::Warn(
        "The requested restore point operation will be skipped because another restore point is in progress. "
        "Please wait for the ongoing restore point to complete and re-run this command");
    return false;
  }
  if (lock) return lock;
  if (Error err = CreateWithLock(suffix, timeout)) return err;
  return true;
}

}  // namespace savr::restore_point
