#pragma once
// WAL a backup still needs is never removed, whatever the restore point
// catalog says: restoring a backup needs the WAL from its start on. The
// engine shows where a completed backup started; a backup still being
// written has no manifest yet, so its start is bounded by the end of the
// stanza's newest completed backup (the engine writes one backup per stanza
// at a time).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalog/segment_repo.h"
#include "common/error.h"
#include "retention/wal_dirs.h"

namespace savr::retention {

// One stanza's backups as the engine shows them.
struct StanzaBackups {
  std::vector<segment_repo::Backup> Completed;
  // The engine's backup lock is held, or the repository holds a backup
  // directory newer than every completed backup.
  bool Writing = false;
};

// The first log directory of a stanza that must stay, and why.
struct ProtectedWal {
  std::string LogDir;
  std::string Reason;
};

// For a removal of the log directories above `lower` (empty: all of them),
// the first one that must stay: the start of every backup that has not
// ended by `lower`. None when no backup needs any of them.
std::optional<ProtectedWal> FirstProtectedLogDir(const std::string& lower, const StanzaBackups& stanza);

// The backups of the contents' stanzas, read with the engine on each
// instance's host (where a running backup holds its lock).
Result<std::map<int, StanzaBackups>> ReadStanzaBackups(const std::vector<int>& contents);

// Leaves out of `paths` every log directory a backup still needs, with a
// WARNING per stanza saying what is kept and why. `lower` holds, per content,
// the log directory above which the removal starts (none: all of them).
Error SpareWalOfBackups(const LogDirBounds& lower, WalDirTable& paths);

}  // namespace savr::retention
