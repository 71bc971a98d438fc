/*
 * Indexes segment configuration rows by content id and by host, and turns a caller's generator
 * into shell commands for them. NewCluster builds the lookups that the Cluster methods read.
 * GenerateCommandList picks the targets, GenerateSSHCommandList wraps each text for local bash or
 * ssh, the executor runs the list, and CheckClusterError logs what failed. Lookups rely on the
 * order within a content: the primary first, its mirror second, with content -1 standing for the
 * coordinator.
 */
#include "cluster/cluster.h"

#include <algorithm>

#include "common/format.h"
#include "log/vtlog.h"

namespace savr::cluster {

const dbconn::ColumnMap<SegConfig>& SegConfig::Columns() {
  using dbconn::Field;
  // The names match the column aliases in SegmentConfigurationQuery, such as "contentid" and
  // "datadir", so a change to one needs the same change in the other. The map is built once, on
  // the first call.
  static const dbconn::ColumnMap<SegConfig> columns = {
      Field("dbid", &SegConfig::DbID),       Field("contentid", &SegConfig::ContentID),
      Field("role", &SegConfig::Role),       Field("preferredrole", &SegConfig::PreferredRole),
      Field("mode", &SegConfig::Mode),       Field("status", &SegConfig::Status),
      Field("port", &SegConfig::Port),       Field("hostname", &SegConfig::Hostname),
      Field("address", &SegConfig::Address), Field("datadir", &SegConfig::DataDir),
  };
  return columns;
}

// Each row is copied into Segments, ByContent and ByHost, so a later change to one copy does not
// reach the others.
Cluster NewCluster(const std::vector<SegConfig>& rows) {
  Cluster cluster;
  cluster.Segments = rows;
  for (const SegConfig& row : rows) {
    std::vector<SegConfig>& content = cluster.ByContent[row.ContentID];
    content.push_back(row);
    // Rows may come in either order: a mirror followed by its primary is swapped when the second
    // row arrives. A mirror without a primary stays first and is then what First returns.
    if (content.size() == 2 && content[0].Role == "m") std::swap(content[0], content[1]);
    std::vector<SegConfig>& host = cluster.ByHost[row.Hostname];
    host.push_back(row);
    // The size is 1 only when the host's first row has just been added, which keeps Hostnames free
    // of duplicates.
    if (host.size() == 1) cluster.Hostnames.push_back(row.Hostname);
  }
  // The map iterates in ascending key order, which puts -1 ahead of the segments.
  for (const auto& [content, segments] : cluster.ByContent) cluster.ContentIDs.push_back(content);
  return cluster;
}

const SegConfig& Cluster::First(int content) const {
  auto found = ByContent.find(content);
  if (found == ByContent.end() || found->second.empty()) {
    vtlog::Fatal(Error::New(Sprintf("content %d is not in the cluster", content)), "");
  }
  return found->second.front();
}

std::string Cluster::GetHostForContent(int content) const { return First(content).Hostname; }

int Cluster::GetPortForContent(int content) const { return First(content).Port; }

std::string Cluster::GetDirForContent(int content, const std::string& role) const {
  // Looking up the primary comes first for role "m" too, so an unknown content id ends in the
  // fatal message of First and not in an exception from at().
  const SegConfig& primary = First(content);
  if (role != "m") return primary.DataDir;
  const std::vector<SegConfig>& segments = ByContent.at(content);
  return segments.size() > 1 ? segments[1].DataDir : "";
}

std::string Cluster::CoordinatorHost() const { return GetHostForContent(-1); }

std::vector<ShellCommand> Cluster::GenerateCommandList(ScopeBits scope, const ContentArgsGenerator& generator) const {
  std::vector<ShellCommand> commands;
  for (int content : ContentIDs) {
    // The generator is not called for a content that is left out.
    if (content == -1 && !(scope & ScopeIncludeCoordinator)) continue;
    commands.push_back(NewShellCommand(scope, content, "", generator(content)));
  }
  return commands;
}

std::vector<ShellCommand> Cluster::GenerateCommandList(ScopeBits scope, const HostArgsGenerator& generator) const {
  // A cluster without content -1, such as an empty one, makes at() throw std::out_of_range.
  const std::vector<SegConfig>& coordinators = ByContent.at(-1);
  std::string coordinator_host = coordinators[0].Hostname;
  std::string standby_host = coordinators.size() > 1 ? coordinators[1].Hostname : "";
  std::vector<ShellCommand> commands;
  for (const std::string& host : Hostnames) {
    size_t instances = ByHost.at(host).size();
    // Only a host with a single instance is left out. A coordinator host that also holds one
    // segment counts 2 and gets its command even without ScopeIncludeCoordinator.
    if (host == coordinator_host && !(scope & ScopeIncludeCoordinator) && instances == 1) continue;
    // The scope has no say here: a host with nothing but the standby is left out in either case.
    if (coordinators.size() > 1 && host == standby_host && instances == 1) continue;
    commands.push_back(NewShellCommand(scope, kPerHostContent, host, generator(host)));
  }
  return commands;
}

std::vector<ShellCommand> Cluster::GenerateSSHCommandList(ScopeBits scope,
                                                          const ContentTextGenerator& generator) const {
  std::string coordinator_host = CoordinatorHost();
  std::vector<ShellCommand> commands =
      GenerateCommandList(scope, ContentArgsGenerator([&](int content) {
                            std::string host = GetHostForContent(content);
                            // Treating the coordinator's host as local is right only when the
                            // program itself runs there. With ScopeOnLocal every text runs on this
                            // machine, so the generator's text has to reach the instance's host by
                            // itself.
                            bool local = host == coordinator_host || (scope & ScopeOnLocal);
                            return ConstructSSHCommand(local, host, generator(content));
                          }));
  // Run locally or not, the work lands on the instance's host (a local
  // rsync opens its session there), which bounds how much runs at once.
  for (ShellCommand& command : commands) command.Command.host = GetHostForContent(command.Content);
  return commands;
}

std::vector<ShellCommand> Cluster::GenerateSSHCommandList(ScopeBits scope, const HostTextGenerator& generator) const {
  std::string coordinator_host = CoordinatorHost();
  std::vector<ShellCommand> commands = GenerateCommandList(scope, HostArgsGenerator([&](const std::string& host) {
                                                             bool local =
                                                                 host == coordinator_host || (scope & ScopeOnLocal);
                                                             return ConstructSSHCommand(local, host, generator(host));
                                                           }));
  // The host comes from the command, since its content is -2 and GetHostForContent would end
  // fatally on that.
  for (ShellCommand& command : commands) command.Command.host = command.Host;
  return commands;
}

RemoteOutput Cluster::GenerateAndExecuteCommand(const std::string& message, ScopeBits scope,
                                                const ContentTextGenerator& generator) const {
  vtlog::Verbose(message);
  return GenerateAndExecuteCommandNoLogging(scope, generator);
}

RemoteOutput Cluster::GenerateAndExecuteCommandNoLogging(ScopeBits scope, const ContentTextGenerator& generator) const {
  std::vector<ShellCommand> commands = GenerateSSHCommandList(scope, generator);
  return Exec().ExecuteClusterCommand(scope, commands);
}

RemoteOutput Cluster::GenerateAndExecuteCommandFilterSegments(ScopeBits scope, const ContentTextGenerator& generator,
                                                              const std::set<int>& contents) const {
  std::vector<ShellCommand> commands;
  // The generator runs for each content in the scope, also for those dropped below, so it must be
  // able to handle them. Having -1 in the set has no effect without ScopeIncludeCoordinator,
  // because the list then holds no such command.
  for (ShellCommand& command : GenerateSSHCommandList(scope, generator)) {
    if (contents.count(command.Content)) commands.push_back(std::move(command));
  }
  return Exec().ExecuteClusterCommand(scope, commands);
}

std::vector<ShellCommand> Cluster::GenerateSSHCommandListForMirrors(ScopeBits scope,
                                                                    const ContentTextGenerator& generator) const {
  std::string coordinator_host = CoordinatorHost();
  auto mirror_host = [&](int content) {
    const std::vector<SegConfig>& segments = ByContent.at(content);
    return segments.size() > 1 ? segments[1].Hostname : "";
  };
  std::vector<ShellCommand> commands =
      GenerateCommandList(scope, ContentArgsGenerator([&](int content) {
                            std::string host = mirror_host(content);
                            // Only the host decides between bash and ssh here; ScopeOnLocal is not
                            // looked at, unlike in GenerateSSHCommandList.
                            return ConstructSSHCommand(host == coordinator_host, host, generator(content));
                          }));
  // The work lands on the mirror's host, so that host and not the primary's is recorded for the
  // executor.
  for (ShellCommand& command : commands) command.Command.host = mirror_host(command.Content);
  return commands;
}

// For output of per-content lists only: the host is looked up by content id, which is fatal for
// the -2 of a per-host command.
void Cluster::CheckClusterError(const RemoteOutput& output, const std::string& message,
                                const ContentMessage& per_command) const {
  // Returning here also avoids the ERROR entry below, which would change the exit status.
  if (output.NumErrors == 0) return;
  for (size_t k = 0; k < output.FailedCommands.size(); ++k) {
    const ShellCommand& failed = output.FailedCommand(k);
    vtlog::Verbose("%s on segment %d on host %s %s", per_command(failed.Content), failed.Content,
                   GetHostForContent(failed.Content),
                   Sprintf("with error %s: %s", failed.Error.Message(), failed.Stderr));
    vtlog::Verbose("Command was: %s", failed.CommandString);
  }
  vtlog::Error(message);
}

// For output of per-host lists, whose commands carry their host; in a per-content list that field
// is empty.
void Cluster::CheckClusterError(const RemoteOutput& output, const std::string& message,
                                const HostMessage& per_command) const {
  if (output.NumErrors == 0) return;
  for (size_t k = 0; k < output.FailedCommands.size(); ++k) {
    const ShellCommand& failed = output.FailedCommand(k);
    vtlog::Verbose("%s on host %s %s", per_command(failed.Host), failed.Host,
                   Sprintf("with error %s: %s", failed.Error.Message(), failed.Stderr));
    vtlog::Verbose("Command was: %s", failed.CommandString);
  }
  vtlog::Error(message);
}

std::string SegmentConfigurationQuery(const dbconn::VTDBVersion& version, bool include_mirrors) {
  // From version 6 on the data directory is a column of the catalog table itself. In both queries
  // "role DESC" sorts "p" before "m".
  if (!version.Before("6")) {
    return Sprintf(
        "\nSELECT\n\tdbid,\n\tcontent as contentid,\n\trole,\n\tpreferred_role as preferredrole,\n\tmode,\n"
        "\tstatus,\n\tport,\n\thostname,\n\taddress,\n\tdatadir\nFROM vt_segment_configuration\n%s\n"
        "ORDER BY content, role DESC;",
        include_mirrors ? "" : "WHERE role = 'p'");
  }
  // Older servers keep the directory in pg_filespace_entry, one row per instance and filespace.
  // The pg_system condition reduces that to one row per instance.
  return Sprintf(
      "\nSELECT\n\ts.dbid,\n\ts.content as contentid,\n\ts.role,\n\ts.preferred_role as preferredrole,\n"
      "\ts.mode,\n\ts.status,\n\ts.port,\n\ts.hostname,\n\ts.address,\n\te.fselocation as datadir\n"
      "FROM vt_segment_configuration s\nJOIN pg_filespace_entry e ON s.dbid = e.fsedbid\n"
      "JOIN pg_filespace f ON e.fsefsoid = f.oid\n%s\nORDER BY s.content, s.role DESC;",
      Sprintf("WHERE%s f.fsname = 'pg_system'", include_mirrors ? "" : " s.role = 'p' AND"));
}

Result<std::vector<SegConfig>> GetSegmentConfiguration(dbconn::DBConn& conn, bool include_mirrors) {
  std::vector<SegConfig> rows;
  // The connection must be open already: Connect fills in the Version that selects the query.
  if (Error err = conn.Select(rows, SegmentConfigurationQuery(conn.Version, include_mirrors))) return err;
  return rows;
}

}  // namespace savr::cluster
