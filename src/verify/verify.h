#pragma once
// `savr verify`: whether the recovery cluster could be restored to a restore
// point on every segment today, found without restoring anything: the
// engine's own verify of every stanza, the backup on every stanza, the
// restore point's metadata and its chain back to the backup, and every WAL
// file from the backup's start to the restore point in every stanza's archive,
// each on the timeline the restore would read it from, with the history file
// of the restore point's timeline.

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalog/info.h"
#include "catalog/segment_repo.h"
#include "common/error.h"
#include "reporting/metrics.h"
#include "reporting/status_document.h"
#include "restore_point/metadata_file.h"

namespace savr::verify {

struct VerifyOptions {
  std::string RestorePoint;  // a name, or "latest" (also when empty)
  // Instead of a name: a local time, which stands for the newest restore
  // point made at or before it.
  std::string RestorePointBefore;
  reporting::ReportOutput Output{};
};

// The checks made on every content, in report order.
inline constexpr const char* kBackupCheck = "backup";
inline constexpr const char* kEngineCheck = "engine verify";
inline constexpr const char* kMetadataCheck = "metadata";
inline constexpr const char* kWalCheck = "wal";

struct ContentVerification {
  int Content = 0;
  // Check name to its failures; an empty list means it passed.
  std::map<std::string, std::vector<std::string>> Failures;

  void Fail(const std::string& check, const std::string& failure) { Failures[check].push_back(failure); }
  bool Passed() const;
};

struct Verification {
  std::string RestorePoint;
  std::string BackupLabel;
  std::vector<ContentVerification> Contents;  // coordinator first

  bool Passed() const;
  // The content ids that failed, blank-separated.
  std::string FailedContents() const;
};

// The backup and every backup it depends on are listed by the stanza,
// without an error; the failures otherwise.
std::vector<std::string> CheckBackupInStanza(const segment_repo::Info& stanza, const std::string& label);
// The content's entry of the restore point record is present and
// consistent; the failures otherwise.
std::vector<std::string> CheckMetadataEntry(const restore_point::RestorePointMetadataFile& record, int content);
// One entry of a timeline history file: the parent timeline and the
// position at which the next timeline branched off it.
struct TimelineSwitch {
  uint32_t Parent = 0;
  uint64_t SwitchPoint = 0;
  bool operator==(const TimelineSwitch&) const = default;
};

// The entries of a timeline history file's text, oldest first (comments and
// blank lines left out); an error naming a line that is not "parent timeline,
// switch point, reason" or parents that do not ascend.
Result<std::vector<TimelineSwitch>> ParseTimelineHistory(const std::string& text);

// The name of the history file of a timeline, "00000002.history".
std::string HistoryFileName(uint32_t timeline);

// Every WAL file from `first` to `last` (by position) is among the archived
// names, each on the timeline that `history` (the entries of the history
// file of `last`'s timeline; none for timeline 1) says was active at its
// position: the newest timeline that began at or before it, as a restore to
// that timeline reads them. The backup's own timeline must be on that
// history. The failures otherwise (missing files named, runs of them
// summarised).
std::vector<std::string> CheckWalSequence(const std::vector<std::string>& archived, const std::string& first,
                                          const std::string& last, const std::vector<TimelineSwitch>& history = {});

// What the checks read from the repository, all at once.
struct Findings {
  restore_point::RestorePointMetadataFile Record;
  // Why the chain of restore points back to the backup is broken; empty
  // when it is whole.
  std::string ChainFailure;
  std::map<int, catalog::StanzaContents> Stanzas;
  // Content id to the failure of its stanza's engine verify.
  std::map<int, std::string> EngineFailures;
  // Content id to the text of the history file of its restore point's
  // timeline, for those above timeline 1 whose file is in the archive.
  std::map<int, std::string> Histories;
};

// The verdict on every content of the list (in its order) from the findings.
Verification JudgeContents(const Findings& findings, const std::vector<int>& contents);

// The table per content and the failures below it.
std::string FormatVerification(const Verification& verification);
nlohmann::json VerificationDocument(const Verification& verification);
// The verdict as metrics, with the time of the verify, so that a monitor
// sees both the last result and how old it is.
std::vector<reporting::MetricFamily> VerificationMetrics(const Verification& verification,
                                                         std::chrono::system_clock::time_point verified_at);

// Runs every check on the current (primary) cluster, for the restore point
// named or, given a time, the newest one made at or before it.
Result<Verification> VerifyRestorePoint(const std::string& restore_point, const std::string& before = "");
// The command's work: the checks, the report on standard output, and an
// error naming the failed contents unless every content passed.
Error DoVerify(const VerifyOptions& options);

}  // namespace savr::verify
