#include "restore_point/consistent_restore_point.h"

#include <chrono>
#include <regex>
#include <set>

#include "catalog/repo_listing.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/system.h"
#include "engine/pgbackrest.h"
#include "log/vtlog.h"
#include "restore_point/restore_point.h"
#include "restore_point/restore_point_name.h"
#include "restore_point/restore_point_state.h"

namespace savr::restore_point {
namespace {

constexpr Duration kMinimumTimeout = std::chrono::minutes(5);

Error CreateWithLock(const std::string& suffix, Duration timeout, const std::set<int>& drop_markers) {
  LockFileRemover remover;
  std::string name = GenerateRestorePointName(suffix);
  Result<std::string> label = catalog::GetLatestCompletedBackup();
  if (!label.ok()) return Error::Wrap("unable to get latest backup", label.error());
  return CreateRestorePoint(pgbackrest::ReportDropMarkers(drop_markers), *label, name, timeout);
}

bool IsWhiteSpace(uint32_t rune) {
  return rune == ' ' || rune == 0xa0 || rune == 0x1680 || (rune >= 0x2000 && rune <= 0x200a) || rune == 0x2028 ||
         rune == 0x2029 || rune == 0x202f || rune == 0x205f || rune == 0x3000;
}

// The suffix becomes part of a file name in the repository, the content of
// the last restore point file and a JSON text: refuse what would break any
// of them.
Error ValidateSuffixText(const std::string& suffix) {
  uint32_t first = 0, last = 0;
  for (size_t i = 0; i < suffix.size();) {
    DecodedRune decoded = DecodeRune(std::string_view(suffix).substr(i));
    if (decoded.length == 0) return Error::New("suffix cannot contain bytes that are not valid UTF-8");
    if (decoded.rune < 0x20 || (decoded.rune >= 0x7f && decoded.rune < 0xa0)) {
      return Error::New("suffix cannot contain a line break or another control character");
    }
    if (i == 0) first = decoded.rune;
    last = decoded.rune;
    i += decoded.length;
  }
  if (suffix.find('/') != std::string::npos || suffix.find("..") != std::string::npos) {
    return Error::New("suffix cannot contain \"/\" or \"..\"");
  }
  // The last restore point file is read back trimmed: a blank at either end
  // would break the chain.
  if (!suffix.empty() && (IsWhiteSpace(first) || IsWhiteSpace(last))) {
    return Error::New("suffix cannot begin or end with white space");
  }
  return {};
}

}  // namespace

Error ValidateFlags(const std::string& suffix, Duration timeout) {
  if (timeout < kMinimumTimeout) return Error::New("timeout duration must be greater than or equal to 5m");
  static const std::regex kReservedSuffix("savr_(full_|incr_)backup");
  if (std::regex_search(suffix, kReservedSuffix)) {
    return Error::New("suffix cannot contain \"savr_full_backup\" or \"savr_incr_backup\"");
  }
  return ValidateSuffixText(suffix);
}

std::string GenerateRestorePointName(const std::string& suffix) { return MakeRestorePointName(Sys().Now(), suffix); }

Result<bool> CreateConsistentRestorePoint(const std::string& suffix, Duration timeout) {
  vtlog::Info("Creating consistent restore point");
  if (Error err = ValidateFlags(suffix, timeout)) return err;
  if (Error err = setup::ConfigureCluster(false)) return err;
  // The drop markers are looked for in the configuration files' round; they
  // count only once the lock is held.
  Result<std::set<int>> drop_markers = pgbackrest::CheckConfigAndFindDropMarkers();
  if (!drop_markers.ok()) return drop_markers.error();

  Error lock = CreateLockFile();
  if (lock.Is(ErrorKind::kAlreadyExists)) {
    vtlog::Warn(
        "The requested restore point operation will be skipped because another restore point is in progress. "
        "Please wait for the ongoing restore point to complete and re-run this command");
    return false;
  }
  if (lock) return lock;
  if (Error err = CreateWithLock(suffix, timeout, *drop_markers)) return err;
  return true;
}

}  // namespace savr::restore_point
