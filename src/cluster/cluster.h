#pragma once
// The cluster's instances as the segment configuration catalog lists them,
// and the generation of one shell command per content id or per host.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cluster/dbconn.h"
#include "cluster/executor.h"
#include "cluster/rows.h"
#include "cluster/shell_command.h"
#include "common/error.h"

namespace savr::cluster {

// One instance: one row of the segment configuration.
struct SegConfig {
  int DbID = 0;
  int ContentID = 0;          // -1 for the coordinator and its standby
  std::string Role;           // "p" or "m"
  std::string PreferredRole;  // "p" or "m"
  std::string Mode;
  std::string Status;  // "u" or "d"
  int Port = 0;
  std::string Hostname;
  std::string Address;
  std::string DataDir;

  static const dbconn::ColumnMap<SegConfig>& Columns();
  bool operator==(const SegConfig&) const = default;
};

// From content id, or from host name, to the program and its arguments.
using ContentArgsGenerator = std::function<std::vector<std::string>(int content)>;
using HostArgsGenerator = std::function<std::vector<std::string>(const std::string& host)>;
// From content id, or from host name, to a shell command text.
using ContentTextGenerator = std::function<std::string(int content)>;
using HostTextGenerator = std::function<std::string(const std::string& host)>;
// The per-command message of CheckClusterError.
using ContentMessage = std::function<std::string(int content)>;
using HostMessage = std::function<std::string(const std::string& host)>;

class Cluster {
 public:
  std::vector<int> ContentIDs;                           // ascending, so -1 first
  std::vector<std::string> Hostnames;                    // distinct, in order of first occurrence
  std::vector<SegConfig> Segments;                       // the rows as given
  std::map<int, std::vector<SegConfig>> ByContent;       // primary first
  std::map<std::string, std::vector<SegConfig>> ByHost;  // row order

  // Of the first entry of ByContent[content] (primary; coordinator for -1).
  // A content id that is not in the cluster is a programming error (fatal).
  std::string GetHostForContent(int content) const;
  int GetPortForContent(int content) const;
  // The mirror's data directory for role "m" (empty when it has none),
  // otherwise the primary's.
  std::string GetDirForContent(int content, const std::string& role = "") const;
  // The coordinator's host (first entry of ByContent[-1]).
  std::string CoordinatorHost() const;

  // One command per content id (ascending; -1 only with
  // ScopeIncludeCoordinator), Host empty.
  std::vector<ShellCommand> GenerateCommandList(ScopeBits scope, const ContentArgsGenerator& generator) const;
  // One command per host (Content -2), leaving out a host that holds only
  // the coordinator unless ScopeIncludeCoordinator, and one that holds only
  // the standby coordinator.
  std::vector<ShellCommand> GenerateCommandList(ScopeBits scope, const HostArgsGenerator& generator) const;
  // The same lists as shell texts run on the right host: local bash on the
  // coordinator host or with ScopeOnLocal, ssh elsewhere.
  std::vector<ShellCommand> GenerateSSHCommandList(ScopeBits scope, const ContentTextGenerator& generator) const;
  std::vector<ShellCommand> GenerateSSHCommandList(ScopeBits scope, const HostTextGenerator& generator) const;

  // Logs the message at VERBOSE, then generates the list and runs it.
  RemoteOutput GenerateAndExecuteCommand(const std::string& message, ScopeBits scope,
                                         const ContentTextGenerator& generator) const;
  // The same without the VERBOSE entry (for frequent polls).
  RemoteOutput GenerateAndExecuteCommandNoLogging(ScopeBits scope, const ContentTextGenerator& generator) const;
  // Only the commands whose content id is in `contents` (order kept); no
  // VERBOSE entry. An empty set runs nothing.
  RemoteOutput GenerateAndExecuteCommandFilterSegments(ScopeBits scope, const ContentTextGenerator& generator,
                                                       const std::set<int>& contents) const;
  // Per content id of the scope (-1 meaning the standby coordinator), the
  // text run on the host of the second entry of ByContent (the mirror):
  // local bash on the coordinator host, ssh elsewhere. A content without a
  // mirror gets an empty host. Needs a cluster built with mirrors.
  std::vector<ShellCommand> GenerateSSHCommandListForMirrors(ScopeBits scope,
                                                             const ContentTextGenerator& generator) const;

  // Logs at VERBOSE the message and detail of each failed command, then
  // `message` at ERROR (which makes the command's exit status 1). Does
  // nothing when nothing failed.
  void CheckClusterError(const RemoteOutput& output, const std::string& message,
                         const ContentMessage& per_command) const;
  void CheckClusterError(const RemoteOutput& output, const std::string& message, const HostMessage& per_command) const;

 private:
  const SegConfig& First(int content) const;
};

Cluster NewCluster(const std::vector<SegConfig>& rows);

// The segment configuration rows, ordered by content id with primary first;
// mirrors and the standby coordinator only when include_mirrors.
Result<std::vector<SegConfig>> GetSegmentConfiguration(dbconn::DBConn& conn, bool include_mirrors = false);
// The query GetSegmentConfiguration runs on a server of that version.
std::string SegmentConfigurationQuery(const dbconn::VTDBVersion& version, bool include_mirrors);

}  // namespace savr::cluster
