#pragma once
// The instances' WAL archivers, watched while their engines back up. An
// engine waits for its backup's WAL files up to its archive timeout (hours):
// an archiver that keeps failing (a full repository, a lost store) would
// keep the backup waiting silently all that time, so the watch ends it with
// the archiver's cause.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "cluster/dbconn.h"
#include "common/duration.h"
#include "common/error.h"

namespace savr::backup {

// One instance's archiver as the cluster's archiver view reports it.
struct ArchiverStatus {
  int ContentID = 0;
  int64_t FailedCount = 0;
  std::string LastFailedWAL;
  std::string LastFailedTime;
  // Its last failure is newer than its last success.
  bool Failing = false;
  static const dbconn::ColumnMap<ArchiverStatus>& Columns();
};

class ArchiverWatch {
 public:
  // The server retries a failing file at least once a minute: an archiver
  // that failed since the backup started, and failed again no sooner than
  // this after it was first seen failing, without archiving in between,
  // gives the backup up.
  static constexpr Duration kGiveUpAfter = std::chrono::seconds(60);

  // Takes every archiver's failure count before the backup starts. Without
  // the archiver view (no vt_pitr extension before version 7, or an
  // unreadable view) the watch is off, which is logged at VERBOSE.
  static ArchiverWatch Start(dbconn::DBConn& conn);

  // None, or the error naming the first instance whose archiver gives the
  // backup up: its host and port, the WAL file, its failures since the start
  // and the time of the last, and the repository. A failed read of the view
  // is logged at DEBUG and passes.
  Error Check(dbconn::DBConn& conn);

 private:
  struct Sighting {
    std::chrono::system_clock::time_point At;
    int64_t FailedCount = 0;
  };

  std::string query_;  // empty: the watch is off
  std::map<int, int64_t> failed_at_start_;
  std::map<int, Sighting> first_seen_failing_;
};

}  // namespace savr::backup
