/*
 * Writes the segment configuration file of the recovery cluster, with the database ids that the
 * restored data directories really hold. GenerateVTSegmentConfigUserFile first collects the ids
 * over the whole cluster, then picks the source of the rows: the stashed rows with their ids
 * replaced when the stash holds files, or rows built from the current cluster when it is empty.
 * The current cluster must therefore be configured before the call.
 */
#include "recovery/vt_segment_configuration.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

#include "cluster/current.h"
#include "cluster/report.h"
#include "common/format.h"
#include "common/quote.h"
#include "common/system.h"
#include "home/directories.h"
#include "log/vtlog.h"
#include "recovery/cluster_probe.h"

namespace savr::recovery {
namespace {

constexpr mode_t kSegmentConfigurationFileMode = 0644;

// An empty text needs its own test, since all_of holds for an empty range. The unsigned char
// parameter keeps isdigit from getting a negative value, for which it is undefined.
bool IsDecimalId(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Content id (decimal) -> the database id the instance's data directory holds.
Result<std::map<std::string, std::string>> ReadDBIds() {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  cluster::RemoteOutput output = cluster.GenerateAndExecuteCommand(
      "Checking dbids for all segments", cluster::ScopeIncludeCoordinator, cluster::ContentTextGenerator([&](int c) {
        return Sprintf("awk -F= '{print $2}' %s", ShellWord(cluster.GetDirForContent(c) + "/internal.auto.conf"));
      }));
  if (Error err = setup::ReportFailedRun(output, {"Could not read internal.auto.conf file(s)", "awk"},
                                         "could not check dbids on recovery cluster segments")) {
    return err;
  }
  std::map<std::string, std::string> dbids;
  for (const cluster::ShellCommand& command : output.Commands) {
    std::string id = command.Stdout;
    // Only one line break is dropped: "5\n" becomes "5", while a file of two lines gives "5\n6",
    // which the digit test rejects just as it does empty output.
    if (!id.empty() && id.back() == '\n') id.pop_back();
    // The servers read the file: anything but one number would corrupt it.
    if (!IsDecimalId(id)) {
      return Error::New(
          Sprintf("could not check dbids on recovery cluster segments: segment %d has no single dbid "
                  "in its internal.auto.conf, found %q",
                  command.Content, id));
    }
    dbids[std::to_string(command.Content)] = id;
  }
  return dbids;
}

// Any run of blanks or tabs counts as one separator, so the stash's tab-separated rows need no
// special handling.
std::vector<std::string> SplitFields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

}  // namespace

// With "0" mapped to "7", a row of the fields 2, 0 and p becomes "7 0 p". A blank line between
// rows or a content without an id fails the whole conversion, so no row is silently dropped.
Result<std::string> ReplaceDBIdsInContent(const std::string& stashed, const std::map<std::string, std::string>& dbids) {
  std::string result;
  size_t start = 0;
  // The text after the last line break is not a row.
  for (size_t end; (end = stashed.find('\n', start)) != std::string::npos; start = end + 1) {
    std::vector<std::string> fields = SplitFields(stashed.substr(start, end - start));
    if (fields.size() < 2) {
      return Error::New(
          Sprintf("unexpected row %q in the stashed segment configuration", stashed.substr(start, end - start)));
    }
    auto dbid = dbids.find(fields[1]);
    if (dbid == dbids.end()) {
      return Error::New(Sprintf("no dbid found for content %s of the stashed segment configuration", fields[1]));
    }
    fields[0] = dbid->second;
    std::string line;
    for (const std::string& field : fields) line += (line.empty() ? "" : " ") + field;
    result += line + "\n";
  }
  return result;
}

// The whole text is built before anything is written, so a failure on the way leaves an earlier
// file as it was.
Error GenerateVTSegmentConfigUserFile() {
  Result<std::map<std::string, std::string>> dbids = ReadDBIds();
  if (!dbids.ok()) return dbids.error();
  Result<bool> existing = IsVtinitsystemBasedCluster();
  if (!existing.ok()) return existing.error();

  std::string content;
  if (*existing) {
    Result<std::string> stashed = Sys().ReadFile(GetStashedVTSegmentConfigurationFile());
    if (!stashed.ok()) {
      return Error::Wrap("could not read stashed vt_segment_configuration.csv file", stashed.error());
    }
    Result<std::string> replaced = ReplaceDBIdsInContent(*stashed, *dbids);
    if (!replaced.ok()) return replaced.error();
    content = *replaced;
  } else {
    // Id 5 for content 0 on port 6000 gives "5 0 p p n u 6000 host host dir". at() throws for an
    // unknown content; the ids come from a round over this same cluster.
    for (const cluster::SegConfig& instance : setup::VTDBCluster().Segments) {
      content += Sprintf("%s %d p p n u %d %s %s %s\n", dbids->at(std::to_string(instance.ContentID)),
                         instance.ContentID, instance.Port, instance.Hostname, instance.Hostname, instance.DataDir);
    }
  }
  // Replaced whole: the servers may read the file at any moment.
  return Sys().WriteFileAtomic(GetVTSegmentConfigurationFile(), content, kSegmentConfigurationFileMode);
}

// A failed directory check is passed on and not read as "no stash", which would make the caller
// generate rows instead of using the stashed ones.
Result<bool> IsVtinitsystemBasedCluster() {
  Result<bool> empty = IsDirEmpty(GetRecoveryConfigStashDir());
  if (!empty.ok()) return empty.error();
  return !*empty;
}

bool VTSegmentConfigurationFileExists() { return Sys().PathExists(GetVTSegmentConfigurationFile()); }

}  // namespace savr::recovery
