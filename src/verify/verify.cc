/*
 * Decides whether a restore point can be restored on the primary contents and reports the verdict
 * as a table, a JSON document or metrics. VerifyRestorePoint picks the restore point from the
 * catalog listing and gathers the record, the stanzas' contents, the engine's failures and the
 * timeline histories into one Findings. JudgeContents then works from those findings, running the
 * backup, engine, metadata and WAL checks for each content and collecting failure texts. A content
 * passes when its lists of failures are all empty. DoVerify prints the report first and only then
 * turns a failed verdict into an error.
 */
#include "verify/verify.h"

#include <algorithm>
#include <charconv>
#include <future>
#include <iterator>
#include <set>
#include <sstream>

#include "catalog/info.h"
#include "catalog/listing_text.h"
#include "catalog/repo_listing.h"
#include "catalog/wal_file.h"
#include "cluster/current.h"
#include "cluster/report.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/quote.h"
#include "common/system.h"
#include "common/text.h"
#include "engine/engine_failure.h"
#include "engine/pgbackrest.h"
#include "engine/pgbackrest_commands.h"
#include "log/vtlog.h"
#include "recovery/restore_point_checks.h"
#include "reporting/status_document.h"
#include "restore_point/metadata_repository.h"

namespace savr::verify {
namespace {

using restore_point::RestorePointMetadataFile;

// A gap in the archive can span very many files, so the failure text names the first few and
// counts the rest.
constexpr size_t kMissingFilesNamed = 5;

// Numbers the segments in one line across log numbers, so that positions can be compared and
// counted upwards; the timeline is left out. If a log number had 64 segments, log 2 segment 3
// would be 2 * 64 + 3 = 131.
uint64_t Position(const wal_file::Name& name) {
  return uint64_t(name.LogNumber) * wal_file::kSegmentsPerLogNumber + name.SegNumber;
}

// The inverse of Position for a given timeline: with 64 segments per log number, 131 gives back
// log 2 (131 / 64) and segment 3 (131 % 64).
wal_file::Name AtPosition(uint32_t timeline, uint64_t position) {
  return {timeline, static_cast<uint32_t>(position / wal_file::kSegmentsPerLogNumber),
          static_cast<uint32_t>(position % wal_file::kSegmentsPerLogNumber)};
}

// The engine's verify output as one line: its non-empty lines joined.
std::string OneLine(const std::string& output) {
  std::string text;
  for (const std::string& line : catalog::ListingLines(output)) {
    std::string trimmed = TrimSpace(line);
    if (!trimmed.empty()) text += (text.empty() ? "" : "; ") + trimmed;
  }
  return text;
}

// Why the engine's verify of the content's stanza failed; empty when it
// passed.
std::string EngineVerifyFailure(int content, const catalog::StepOutcome& verify) {
  std::string summary = OneLine(verify.Output);
  bool reported_error = summary.find("status: error") != std::string::npos;
  // Either sign is enough: a run that ends without a failure but prints "status: error" still
  // counts as failed.
  if (!verify.Failure && !reported_error) return "";
  return Sprintf("the engine's verify of stanza %s failed%s%s", pgbackrest::StanzaName(content),
                 verify.Failure ? Sprintf(" (%s)", verify.Failure.Message()) : std::string(),
                 summary.empty() ? std::string() : ": " + summary);
}

// The result points into stanza.Backups, so it is valid only while that vector lives and stays
// unchanged; null means that no backup has the label.
const segment_repo::Backup* FindBackup(const segment_repo::Info& stanza, const std::string& label) {
  auto found = std::find_if(stanza.Backups.begin(), stanza.Backups.end(),
                            [&](const segment_repo::Backup& backup) { return backup.Label == label; });
  return found == stanza.Backups.end() ? nullptr : &*found;
}

// Where the restore point named, or the newest one, is in the catalog
// ("LABEL/NAME"), from its listing ("LABEL" and "LABEL/NAME" lines,
// ascending).
Result<std::string> FindRecord(const std::vector<std::string>& catalog_lines, const std::string& restore_point) {
  if (restore_point.empty() || restore_point == "latest") {
    // Lines ascend, so the first label met from the end is the newest one.
    auto label = std::find_if(catalog_lines.rbegin(), catalog_lines.rend(),
                              [](const std::string& line) { return line.find('/') == std::string::npos; });
    // This test has to come first: for an empty listing rbegin equals rend, and the next test
    // would dereference the end.
    if (label == catalog_lines.rend()) return Error::New("no completed backups found");
    // The label's restore points follow it: none when it is the last line.
    if (label == catalog_lines.rbegin()) {
      return Error::New(Sprintf("no restore points found for backup label %s", *label));
    }
    // For the lines "A", "A/x", "B", "B/y" this is "B/y". Had the listing ended at "B", the error
    // above would name B; the search does not fall back to "A/x".
    return catalog_lines.back();
  }
  std::map<std::string, std::string> subpaths = catalog::GetRestorePointToSubpathMap(catalog_lines);
  auto found = subpaths.find(restore_point);
  if (found == subpaths.end()) return Error::New(Sprintf("restore point %s doesn't exist", restore_point));
  return found->second;
}

// The restore point's record and why the chain of restore points back to
// its backup's own one is broken (empty when it is whole), both read with
// the catalog listing already made. Only a record that cannot be read or an
// interrupt is an error.
Result<std::pair<RestorePointMetadataFile, std::string>> ReadRecordAndChain(
    const std::vector<std::string>& catalog_lines, const std::string& subpath) {
  size_t slash = subpath.find('/');
  std::string label = subpath.substr(0, slash);
  Result<RestorePointMetadataFile> record = restore_point::GetRestorePointMetadata(label, subpath.substr(slash + 1));
  if (!record.ok()) return record.error();
  // The backup's own restore point: the first one under its label.
  auto implicit = std::find_if(catalog_lines.begin(), catalog_lines.end(), [&](const std::string& line) {
    // The slash in the prefix keeps label "10" from matching "101/x", and the size test leaves out
    // a line with nothing after the slash.
    return line.size() > record->BackupLabel.size() + 1 && line.rfind(record->BackupLabel + "/", 0) == 0;
  });
  // A broken chain is a finding about the restore point, so it travels as text beside the record
  // and ends up in the report.
  if (implicit == catalog_lines.end()) {
    return std::make_pair(*record, Sprintf("no restore points exist for backup label %s", record->BackupLabel));
  }
  Error err = recovery::CheckRecoveryTargetReachableIn(catalog_lines, implicit->substr(record->BackupLabel.size() + 1),
                                                       *record);
  // An interrupt says nothing about the chain, so it must not become a finding below.
  if (err.Is(ErrorKind::kUserInterrupt)) return err;
  return std::make_pair(*record, err ? err.Message() : std::string());
}

// The entries of the history file of the content's restore point timeline,
// which the restore needs to follow that timeline (none for timeline 1); an
// error when the archive lacks the file or its text is not a history.
Result<std::vector<TimelineSwitch>> TimelineHistory(const Findings& findings, const catalog::StanzaContents& stanza,
                                                    int content, uint32_t timeline) {
  if (timeline <= 1) return std::vector<TimelineSwitch>{};
  const std::string file = HistoryFileName(timeline);
  bool archived =
      std::find(stanza.ArchivedHistory.begin(), stanza.ArchivedHistory.end(), file) != stanza.ArchivedHistory.end();
  auto text = findings.Histories.find(content);
  // Both are needed: the listing shows that the archive holds the file, and Histories holds the
  // text that ReadTimelineHistories fetched for this content.
  if (!archived || text == findings.Histories.end()) {
    return Error::New(
        Sprintf("the history file %s of timeline %d, which the restore follows, is missing from the "
                "archive",
                file, timeline));
  }
  Result<std::vector<TimelineSwitch>> history = ParseTimelineHistory(text->second);
  if (!history.ok()) {
    return Error::New(
        Sprintf("the history file %s of timeline %d cannot be read: %s", file, timeline, history.error().Message()));
  }
  return history;
}

// The text of the history file of each content's restore point timeline
// above 1 that its stanza's archive holds, read in one round.
Result<std::map<int, std::string>> ReadTimelineHistories(const RestorePointMetadataFile& record,
                                                         const std::map<int, catalog::StanzaContents>& stanzas) {
  std::map<int, std::string> files;
  for (const auto& [content, stanza] : stanzas) {
    auto entry = record.Metadata.find(std::to_string(content));
    // A content without a metadata entry is skipped here because CheckMetadataEntry reports it; a
    // history file the archive lacks is likewise left for TimelineHistory to report.
    if (entry == record.Metadata.end() || entry->second.TimelineID <= 1) continue;
    std::string file = HistoryFileName(entry->second.TimelineID);
    if (std::find(stanza.ArchivedHistory.begin(), stanza.ArchivedHistory.end(), file) != stanza.ArchivedHistory.end()) {
      files[content] = file;
    }
  }
  std::set<int> contents;
  for (const auto& entry : files) contents.insert(entry.first);
  // A restore point that is on timeline 1 everywhere needs no round trip to the segments.
  if (contents.empty()) return std::map<int, std::string>{};
  cluster::RemoteOutput output = setup::VTDBCluster().GenerateAndExecuteCommandFilterSegments(
      cluster::ScopeIncludeCoordinator,
      [&](int content) {
    // The filter set was built from the keys of files, so there is a file name for each content in
    // it.
    return Sprintf("%s %s", pgbackrest::RepoGetCommand(content),
                   ShellWord(Sprintf("archive/%s/%s/%s", pgbackrest::StanzaName(content),
                                     pgbackrest::ArchiveID(setup::VTDBVersion()), files[content])));
      },
      contents);
  // A failed read ends the whole verification with an error; it is not recorded as a failure of
  // that content.
  if (output.NumErrors > 0) {
    return pgbackrest::EngineClusterError("unable to read the timeline history from the archive", output.Commands);
  }
  std::map<int, std::string> texts;
  for (const cluster::ShellCommand& command : output.Commands) texts[command.Content] = command.Stdout;
  return texts;
}

}  // namespace

// A check has passed when its list is empty. A content without any entries would pass as well, so
// the answer means something only after the checks have run.
bool ContentVerification::Passed() const {
  return std::all_of(Failures.begin(), Failures.end(), [](const auto& entry) { return entry.second.empty(); });
}

// One failed content fails the whole verification; with no contents at all the result is true, as
// all_of holds for an empty range.
bool Verification::Passed() const {
  return std::all_of(Contents.begin(), Contents.end(), [](const ContentVerification& c) { return c.Passed(); });
}

// Gives the ids separated by blanks, such as "0 2" when contents 0 and 2 failed and 1 passed, and
// an empty string when none failed.
std::string Verification::FailedContents() const {
  std::string list;
  for (const ContentVerification& content : Contents) {
    if (!content.Passed()) list += (list.empty() ? "" : " ") + std::to_string(content.Content);
  }
  return list;
}

// A missing backup ends the check with that single failure, since the error flag and the
// references are read from the backup's own entry. Otherwise the failures are collected, so one
// report names every reference that is lacking.
std::vector<std::string> CheckBackupInStanza(const segment_repo::Info& stanza, const std::string& label) {
  const segment_repo::Backup* backup = FindBackup(stanza, label);
  if (!backup) return {Sprintf("backup %s is not in stanza %s", label, stanza.StanzaName)};
  std::vector<std::string> failures;
  if (backup->Error)
    failures.push_back(Sprintf("the engine reports an error in backup %s of stanza %s", label, stanza.StanzaName));
  // An incremental backup takes its unchanged files from the backups it refers to, so it is of no
  // use when one of them is gone.
  for (const std::string& reference : backup->Reference) {
    if (!FindBackup(stanza, reference)) {
      failures.push_back(
          Sprintf("backup %s, which backup %s depends on, is not in stanza %s", reference, label, stanza.StanzaName));
    }
  }
  return failures;
}

// Entries are keyed by the content id as decimal text. The WAL file name and the LSN are tested
// independently, so one call can return failures for both. An empty result also tells
// JudgeContents that the entry exists and that its WAL file name can be used for the WAL check.
std::vector<std::string> CheckMetadataEntry(const RestorePointMetadataFile& record, int content) {
  auto entry = record.Metadata.find(std::to_string(content));
  if (entry == record.Metadata.end()) {
    return {Sprintf("the metadata of restore point %s has no entry for content %d", record.RestorePointName, content)};
  }
  std::vector<std::string> failures;
  Result<wal_file::Name> file = wal_file::ConvertStringToWALFileName(entry->second.WALFilename);
  if (!file.ok()) {
    failures.push_back(
        Sprintf("the metadata's WAL file name %q is invalid: %s", entry->second.WALFilename, file.error().Message()));
  } else if (file->TimelineID != entry->second.TimelineID) {
    // A WAL file name begins with its timeline as eight hexadecimal digits, so a name starting
    // with 00000002 contradicts an entry that says timeline 1.
    failures.push_back(Sprintf("the metadata's timeline %d is not that of its WAL file %s", entry->second.TimelineID,
                               entry->second.WALFilename));
  }
  if (Result<uint64_t> lsn = wal_file::ConvertLSNStringToUInt64(entry->second.RestoreLSN); !lsn.ok()) {
    failures.push_back(
        Sprintf("the metadata's restore LSN %q is invalid: %s", entry->second.RestoreLSN, lsn.error().Message()));
  }
  return failures;
}

// Takes the parent timeline and the switch point from each line and ignores the reason after them:
// "1 0/14000000 reason" gives Parent 1 and SwitchPoint 0x14000000. Blank lines and "#" lines are
// skipped, a text without entries gives an empty list, and the first bad line fails the whole
// text.
Result<std::vector<TimelineSwitch>> ParseTimelineHistory(const std::string& text) {
  std::vector<TimelineSwitch> switches;
  for (const std::string& line : catalog::ListingLines(text)) {
    std::string entry = TrimSpace(line);
    if (entry.empty() || entry.front() == '#') continue;
    std::istringstream fields(entry);
    std::string parent_text, point_text;
    fields >> parent_text >> point_text;
    TimelineSwitch parsed;
    auto [end, ec] = std::from_chars(parent_text.data(), parent_text.data() + parent_text.size(), parsed.Parent);
    Result<uint64_t> point = wal_file::ConvertLSNStringToUInt64(point_text);
    // from_chars stops at the first character that is not a digit, so its end is compared too:
    // "2x" would otherwise pass as 2. A number too large for Parent shows up in ec.
    if (parent_text.empty() || ec != std::errc() || end != parent_text.data() + parent_text.size() || !point.ok()) {
      return Error::New(Sprintf("line %q is not \"parent timeline, switch point, reason\"", entry));
    }
    parsed.SwitchPoint = *point;
    // Parents must rise strictly but may leave gaps: 1, 3, 4 is accepted, while 1, 3, 3 is
    // refused. CheckWalSequence therefore finds a parent at most once in the list.
    if (!switches.empty() && parsed.Parent <= switches.back().Parent) {
      return Error::New(Sprintf("line %q does not follow a lower parent timeline", entry));
    }
    switches.push_back(parsed);
  }
  return switches;
}

// The timeline is written as eight upper-case hexadecimal digits, so timeline 10 gives
// "0000000A.history".
std::string HistoryFileName(uint32_t timeline) { return Sprintf("%08X.history", timeline); }

// Walks the segment positions from the backup's first WAL file to the restore point's, works out
// from the history which timeline was active at each, and looks for that file in the archive. The
// tests before the walk return a single failure each, because the walk makes sense only when both
// ends lie on the history. The history has to be that of the timeline of last, and is empty for
// timeline 1.
std::vector<std::string> CheckWalSequence(const std::vector<std::string>& archived, const std::string& first,
                                          const std::string& last, const std::vector<TimelineSwitch>& history) {
  Result<wal_file::Name> from = wal_file::ConvertStringToWALFileName(first);
  if (!from.ok()) return {Sprintf("the backup's first WAL file %q is invalid: %s", first, from.error().Message())};
  Result<wal_file::Name> to = wal_file::ConvertStringToWALFileName(last);
  if (!to.ok()) return {Sprintf("the restore point's WAL file %q is invalid: %s", last, to.error().Message())};
  // A reversed range has to be refused here: the loop below would run zero times and report
  // nothing missing.
  if (to->TimelineID < from->TimelineID || Position(*to) < Position(*from)) {
    return {Sprintf("the restore point's WAL file %s lies before the backup's first WAL file %s", last, first)};
  }
  // The timelines of the history with the position each began at, oldest
  // first: a timeline's first file is that of the segment holding its
  // switch point, which it shares with its parent.
  std::vector<std::pair<uint32_t, uint64_t>> timelines;
  uint64_t begins = 0;
  // An entry's switch point is where the next timeline begins. If the segment shift were 26, a
  // history of timeline 2 with parent 1 and switch point 0/14000000 would give (1, 0) and (2, 5),
  // as 0x14000000 >> 26 is 5.
  for (const TimelineSwitch& entry : history) {
    timelines.emplace_back(entry.Parent, begins);
    begins = entry.SwitchPoint >> wal_file::kWalSegmentShift;
  }
  timelines.emplace_back(to->TimelineID, begins);
  // Takes the timeline before the first one that begins after the position: with (1, 0) and (2,
  // 5), position 4 belongs to timeline 1 and position 5 to timeline 2. The first timeline begins
  // at 0, so the search cannot stop at the front and prev is valid.
  auto active_at = [&](uint64_t position) {
    auto after = std::find_if(timelines.begin(), timelines.end(),
                              [&](const auto& timeline) { return timeline.second > position; });
    return std::prev(after)->first;
  };
  auto backups_timeline = std::find_if(timelines.begin(), timelines.end(),
                                       [&](const auto& timeline) { return timeline.first == from->TimelineID; });
  // The bound is inclusive because parent and child share the segment of the switch: with (1, 0)
  // and (2, 5), a backup on timeline 1 may begin at position 5 but not at 6. The last timeline has
  // no successor, hence no upper bound.
  bool backup_on_history =
      backups_timeline != timelines.end() &&
      (std::next(backups_timeline) == timelines.end() || Position(*from) <= std::next(backups_timeline)->second);
  if (!backup_on_history) {
    return {Sprintf("the backup's first WAL file %s is not on the history of timeline %d", first, to->TimelineID)};
  }
  // With (1, 0) and (2, 5), a restore point file of timeline 2 at position 4 is refused, since
  // timeline 1 was still active there.
  if (active_at(Position(*to)) != to->TimelineID) {
    return {
        Sprintf("the restore point's WAL file %s lies before timeline %d began, by its history", last, to->TimelineID)};
  }
  std::set<std::string> present;
  for (const std::string& name : archived) {
    // Writing the parsed name out again gives it the same form as the expected names below, so the
    // two can be compared as text. Names that do not parse are left out.
    Result<wal_file::Name> parsed = wal_file::ConvertStringToWALFileName(name);
    if (parsed.ok()) present.insert(parsed->ToString());
  }
  std::vector<std::string> missing;
  // Both ends are included, and the expected timeline changes on the way: with (1, 0) and (2, 5),
  // positions 3 to 6 call for 3 and 4 on timeline 1, then 5 and 6 on timeline 2.
  for (uint64_t position = Position(*from); position <= Position(*to); ++position) {
    std::string expected = AtPosition(active_at(position), position).ToString();
    if (!present.contains(expected)) missing.push_back(expected);
  }
  if (missing.empty()) return {};
  std::string named;
  // Seven missing files give the first five names followed by " and 2 more".
  for (size_t i = 0; i < missing.size() && i < kMissingFilesNamed; ++i) named += (i ? ", " : "") + missing[i];
  if (missing.size() > kMissingFilesNamed) named += Sprintf(" and %d more", missing.size() - kMissingFilesNamed);
  return {Sprintf("%d WAL file(s) from %s to %s missing from the archive: %s", missing.size(), first, last, named)};
}

// Works from the findings alone and keeps the contents in the order given. A failed check does not
// stop the others, so a content can show several failures at once.
Verification JudgeContents(const Findings& findings, const std::vector<int>& contents) {
  const RestorePointMetadataFile& record = findings.Record;
  Verification verification{record.RestorePointName, record.BackupLabel, {}};
  for (int id : contents) {
    ContentVerification content{id, {}};
    // Indexing creates an empty list for each check, which stands for passed. FormatVerification
    // reads the lists with at(), which throws when a check has no entry.
    for (const char* check : {kBackupCheck, kEngineCheck, kMetadataCheck, kWalCheck}) content.Failures[check];
    auto stanza = findings.Stanzas.find(id);
    const segment_repo::Backup* backup = nullptr;
    if (stanza == findings.Stanzas.end()) {
      content.Fail(kBackupCheck, Sprintf("no information from stanza %s", pgbackrest::StanzaName(id)));
    } else {
      for (const std::string& failure : CheckBackupInStanza(stanza->second.Info, record.BackupLabel)) {
        content.Fail(kBackupCheck, failure);
      }
      backup = FindBackup(stanza->second.Info, record.BackupLabel);
    }
    if (auto failure = findings.EngineFailures.find(id); failure != findings.EngineFailures.end()) {
      content.Fail(kEngineCheck, failure->second);
    }
    std::vector<std::string> metadata_failures = CheckMetadataEntry(record, id);
    for (const std::string& failure : metadata_failures) content.Fail(kMetadataCheck, failure);
    // The chain is the same for all contents, so a break fails the metadata check of each. It
    // stays out of metadata_failures because the WAL check can still run with a broken chain.
    if (!findings.ChainFailure.empty()) content.Fail(kMetadataCheck, findings.ChainFailure);
    // The WAL check needs both ends of its range, the backup's start and the metadata's file. When
    // one is unknown the check fails as not checked, so it cannot pass by having been skipped.
    if (!backup) {
      content.Fail(kWalCheck, "not checked: the backup's first WAL file is unknown");
    } else if (metadata_failures.empty()) {
      // A backup that is not null means the stanza was found, and empty metadata_failures mean the
      // entry exists, so stanza->second and at() are valid here.
      const restore_point::RestorePointMetadata& point = record.Metadata.at(std::to_string(id));
      Result<std::vector<TimelineSwitch>> history = TimelineHistory(findings, stanza->second, id, point.TimelineID);
      if (!history.ok()) {
        content.Fail(kWalCheck, history.error().Message());
      } else {
        for (const std::string& failure :
             CheckWalSequence(stanza->second.ArchivedWAL, backup->Archive.Start, point.WALFilename, *history)) {
          content.Fail(kWalCheck, failure);
        }
      }
    } else {
      content.Fail(kWalCheck, "not checked: the restore point's WAL file is unknown");
    }
    verification.Contents.push_back(std::move(content));
  }
  return verification;
}

// An error from here means that no verdict was reached. A restore point that was checked and found
// wanting comes back as a Verification whose Passed() is false.
Result<Verification> VerifyRestorePoint(const std::string& restore_point, const std::string& before) {
  // The catalog first: a restore point that is not there is told at once,
  // not after the engine's verify of the whole repository. Without the
  // engine configuration here the catalog cannot be read: that is the
  // first thing to tell.
  if (Error err = pgbackrest::ConfigExistsOnCoordinator()) return err;
  Result<std::vector<std::string>> catalog_lines = catalog::GetMetadataFiles("");
  if (!catalog_lines.ok()) return catalog_lines.error();
  // A non-empty before decides the restore point and restore_point is then not used. With both
  // empty, FindRecord takes the newest one.
  Result<std::string> requested =
      before.empty() ? restore_point : recovery::ChooseRestorePointAtOrBeforeIn(*catalog_lines, before);
  if (!requested.ok()) return requested.error();
  Result<std::string> subpath = FindRecord(*catalog_lines, *requested);
  if (!subpath.ok()) return subpath.error();
  size_t slash = subpath->find('/');
  vtlog::Info("Verifying restore point %s of backup %s", subpath->substr(slash + 1), subpath->substr(0, slash));

  // Every check only reads the repository. The engine's verify, the
  // longest, starts on every stanza right after its configuration check,
  // with the stanza's info and archive listing beside it in the same call;
  // savr's own reads here meanwhile.
  std::future<Result<std::map<int, catalog::StanzaContents>>> stanzas =
      std::async(std::launch::async, catalog::GetStanzaContents, pgbackrest::VerifyCommand);
  Result<std::pair<RestorePointMetadataFile, std::string>> record = ReadRecordAndChain(*catalog_lines, *subpath);
  // get() waits for the other thread even when the record has already failed, so that an error
  // from the cluster can take precedence over one from the record.
  Result<std::map<int, catalog::StanzaContents>> contents = stanzas.get();
  // A missing engine configuration or an unreachable host is told first.
  if (!contents.ok()) return contents.error();
  if (!record.ok()) return record.error();

  std::map<int, std::string> engine_failures;
  for (const auto& [content, stanza] : *contents) {
    if (std::string failure = EngineVerifyFailure(content, stanza.Then); !failure.empty()) {
      // Kept as a finding of this content, so the remaining checks and contents are still
      // reported.
      engine_failures[content] = failure;
    }
  }
  // This read cannot join the parallel call above: it needs the record's timelines and the
  // stanzas' archive listings, which are both known only now.
  Result<std::map<int, std::string>> histories = ReadTimelineHistories(record->first, *contents);
  if (!histories.ok()) return histories.error();
  std::vector<int> primaries;
  for (const cluster::SegConfig& segment : setup::VTDBCluster().Segments) {
    // Only segments in the primary role are taken, since a mirror carries the same content ID and
    // would list the content twice.
    if (segment.Role == "p") primaries.push_back(segment.ContentID);
  }
  return JudgeContents(
      {record->first, record->second, std::move(*contents), std::move(engine_failures), std::move(*histories)},
      primaries);
}

// Fills the table and the list of failures in one pass over the contents, holding the failures in
// a string of their own so that they can follow the finished table.
std::string FormatVerification(const Verification& verification) {
  const std::vector<std::string> checks = {kBackupCheck, kEngineCheck, kMetadataCheck, kWalCheck};
  auto cell = [](const ContentVerification& content, const std::string& check) {
    return content.Failures.at(check).empty() ? "ok" : "FAILED";
  };
  std::string text =
      Sprintf("\nRestore point:\t%s\nBackup label:\t%s\n\n", verification.RestorePoint, verification.BackupLabel);
  text += " Content | Backup | Engine verify | Metadata |  WAL   | Result\n";
  text += std::string(64, '-') + "\n";
  std::string failures;
  for (const ContentVerification& content : verification.Contents) {
    // The widths have to agree with the header line: 13, for instance, is the length of "Engine
    // verify".
    text += Sprintf("  %5d  | %-6s | %-13s | %-8s | %-6s | %s\n", content.Content, cell(content, kBackupCheck),
                    cell(content, kEngineCheck), cell(content, kMetadataCheck), cell(content, kWalCheck),
                    content.Passed() ? "passed" : "FAILED");
    // Going through the vector instead of the Failures map lists the failures in the order of the
    // table's columns.
    for (const std::string& check : checks) {
      for (const std::string& failure : content.Failures.at(check)) {
        failures += Sprintf("  content %d, %s: %s\n", content.Content, check, failure);
      }
    }
  }
  if (!failures.empty()) text += "\nFailures:\n" + failures;
  return text;
}

nlohmann::json VerificationDocument(const Verification& verification) {
  using nlohmann::json;
  json contents = json::array();
  for (const ContentVerification& content : verification.Contents) {
    json checks = json::object();
    for (const auto& [check, failures] : content.Failures) {
      // A check that passed appears too, with "passed" true and an empty "failures" array, so a
      // reader need not treat a missing check as a good one.
      checks[check] = {{"passed", failures.empty()}, {"failures", failures}};
    }
    contents.push_back({{"content", content.Content},
                        {"stanza", pgbackrest::StanzaName(content.Content)},
                        {"passed", content.Passed()},
                        {"checks", checks}});
  }
  return {{"version", reporting::kStatusDocumentVersion},
          {"restore_point", verification.RestorePoint},
          {"backup_label", verification.BackupLabel},
          {"passed", verification.Passed()},
          {"contents", contents}};
}

// Gives one sample per content, labelled with its id, and three families for the run as a whole.
// The time is cut to whole seconds, so 12.9 seconds after the epoch is reported as 12.
std::vector<reporting::MetricFamily> VerificationMetrics(const Verification& verification,
                                                         std::chrono::system_clock::time_point verified_at) {
  reporting::MetricFamily contents{
      "savr_verify_content_passed", "1 when the content passed every check of the last verify, else 0.", {}};
  for (const ContentVerification& content : verification.Contents) {
    contents.Samples.push_back({{{"content", std::to_string(content.Content)}}, content.Passed() ? 1 : 0});
  }
  return {
      {"savr_verify_timestamp_seconds",
       "When the last verify reached its verdict, in seconds since the Unix epoch.",
       {{{}, std::chrono::duration_cast<std::chrono::seconds>(verified_at.time_since_epoch()).count()}}},
      {"savr_verify_passed",
       "1 when the last verify found its restore point restorable on every content, else 0.",
       {{{}, verification.Passed() ? 1 : 0}}},
      {"savr_verify_info",
       "The restore point the last verify checked and its backup, in its labels; always 1.",
       {{{{"restore_point", verification.RestorePoint}, {"backup_label", verification.BackupLabel}}, 1}}},
      contents,
  };
}

// The report as asked for: the table, the document, or the metrics printed
// or written to their file.
static Result<std::string> RenderVerification(const Verification& verification, const reporting::ReportOutput& output) {
  if (output.Kind == reporting::OutputKind::kPrometheus) {
    // The time is taken while the report is built and stands for the moment of the verdict.
    return reporting::DeliverMetrics(VerificationMetrics(verification, Sys().Now()), output.MetricsFile);
  }
  if (output.Kind == reporting::OutputKind::kJson) return reporting::DocumentText(VerificationDocument(verification));
  return FormatVerification(verification);
}

// Returns an error both when no verdict could be reached and when the verdict is negative; in the
// second case the report has been delivered already.
Error DoVerify(const VerifyOptions& options) {
  vtlog::Info("Verifying that the restore point can be restored on every segment");
  // VerifyRestorePoint uses setup::VTDBCluster(), so the cluster has to be configured before it is
  // called.
  if (Error err = setup::ConfigureCluster(false)) return err;
  Result<Verification> verification = VerifyRestorePoint(options.RestorePoint, options.RestorePointBefore);
  if (!verification.ok()) return verification.error();
  Result<std::string> report = RenderVerification(*verification, options.Output);
  if (!report.ok()) return report.error();
  // The text is written by its size and not used as a format, so a percent sign in a name or an
  // engine message stays as it is.
  std::fwrite(report->data(), 1, report->size(), stdout);
  std::fflush(stdout);
  // Tested only after the report is flushed, so a failed verdict still shows its details and then
  // ends the command with an error.
  if (!verification->Passed()) {
    return Error::New(Sprintf("restore point %s cannot be restored on content(s) %s", verification->RestorePoint,
                              verification->FailedContents()));
  }
  return {};
}

}  // namespace savr::verify
