/*
 * Turns the administrator's YAML description into the list of instances that becomes the current
 * cluster, and finds the server version by running the installed binary. The version comes first:
 * ConfigureVTDBVersionForRestore stores it, and ConfigureRecoveryCluster reads it to decide
 * whether the master_* keys count and how messages name the coordinator. A record is then parsed,
 * merged, validated and expanded into instances, in that order. Parsing checks only that values
 * can be read; the rules on their content are all in ValidateRecoveryClusterConfig.
 */
#include "recovery/recovery_config.h"

#include <regex>

#include "cluster/setup.h"
#include "common/format.h"
#include "common/quote.h"
#include "common/system.h"
#include "common/yaml_record.h"

namespace savr::recovery {
namespace {

// Prefixes and hosts name directories, temporary files and ssh targets: no
// path steps, no option-like beginning, nothing a shell would read.
bool IsPlainName(const std::string& value) {
  // front() needs at least one character; the validation below calls this only for values that are
  // not empty. Two dots are refused anywhere in the name, so "a..b" fails as well as "..".
  return IsPlainShellWord(value) && value.find_first_of("/=%") == std::string::npos && value.front() != '-' &&
         value.find("..") == std::string::npos;
}

constexpr const char* kPlainName =
    "must be a plain name of letters, digits, \".\", \"_\", \"-\" and \":\" (no \"/\" or \"..\")";

// The user owns the recovery cluster's files and is the role savr connects
// as: a name the operating system can give a user. Anything else would only
// fail late, at promote's catalog update after every instance was promoted.
bool IsUserName(const std::string& value) {
  // The whole text has to match, so "db-admin" passes while "-admin" and "db admin" do not.
  static const std::regex kPortableUserName("[A-Za-z0-9._][A-Za-z0-9._-]*");
  return std::regex_match(value, kPortableUserName);
}

constexpr const char* kUserName =
    "must be a user name of letters, digits, \".\", \"_\" and \"-\" (not starting with \"-\")";

// Data directories reach pg_ctl, whose own shell reads them again inside
// double quotes: nothing that shell would expand, and no blanks (the segment
// configuration file separates its fields with them).
bool IsPlainPath(const std::string& value) {
  // Slashes are allowed here, unlike in a plain name, since the value is a path.
  return !HasControlCharacter(value) && value.find_first_of(" $`\"\\") == std::string::npos;
}

constexpr const char* kPlainPath =
    "must not contain blanks, control characters, \"$\", \"`\", a double quote or a backslash";

// A lone "/" becomes an empty text, and ConstructSegConfig puts the slash back: "/" with prefix
// "seg" and content 0 gives "/seg0".
std::string TrimTrailingSlashes(std::string directory) {
  while (!directory.empty() && directory.back() == '/') directory.pop_back();
  return directory;
}

}  // namespace

Result<RecoveryClusterConfig> ParseRecoveryClusterConfig(const std::string& yaml_text) {
  Result<YAML::Node> document = LoadYamlMapping(yaml_text);
  if (!document.ok()) return document.error();
  const YAML::Node& d = *document;
  RecoveryClusterConfig c;
  // The list is built before the loop starts, so all the reads run even when an early one fails.
  // The loop then returns the first error in key order and drops later ones.
  for (Error err :
       {ReadYamlText(d, "pguser", c.PgUser), ReadYamlInt(d, "num_segments", c.NumSegments),
        ReadYamlText(d, "prefix", c.Prefix), ReadYamlTextList(d, "segment_hosts", c.SegmentHosts),
        ReadYamlInt(d, "segment_port_base", c.SegmentPortBase),
        ReadYamlTextList(d, "data_directories", c.DataDirectories),
        ReadYamlText(d, "coordinator_host", c.CoordinatorHost), ReadYamlInt(d, "coordinator_port", c.CoordinatorPort),
        ReadYamlText(d, "coordinator_data_directory", c.CoordinatorDataDirectory),
        ReadYamlText(d, "master_host", c.MasterHost), ReadYamlInt(d, "master_port", c.MasterPort),
        ReadYamlText(d, "master_data_directory", c.MasterDataDirectory)}) {
    if (err) return err;
  }
  return c;
}

std::string EncodeRecoveryClusterConfig(const RecoveryClusterConfig& c) {
  YamlRecordWriter out;
  out.Text("pguser", c.PgUser);
  out.Int("num_segments", c.NumSegments);
  out.Text("prefix", c.Prefix);
  out.TextList("segment_hosts", c.SegmentHosts);
  out.Int("segment_port_base", c.SegmentPortBase);
  out.TextList("data_directories", c.DataDirectories);
  out.Text("coordinator_host", c.CoordinatorHost);
  out.Int("coordinator_port", c.CoordinatorPort);
  out.Text("coordinator_data_directory", c.CoordinatorDataDirectory);
  out.Text("master_host", c.MasterHost);
  out.Int("master_port", c.MasterPort);
  out.Text("master_data_directory", c.MasterDataDirectory);
  return out.Document();
}

Result<RecoveryClusterConfig> ReadYamlFile(const std::string& path) {
  Result<std::string> text = Sys().ReadFile(path);
  if (!text.ok()) return text.error();
  return ParseRecoveryClusterConfig(*text);
}

// Changes the caller's record before version 7, where the master_* values are copied into the
// coordinator fields. The copy has to precede validation, which looks only at the coordinator
// fields. From version 7 on the master_* values are ignored, so a record that has nothing else
// fails with empty coordinator fields.
Error ConfigureRecoveryCluster(RecoveryClusterConfig& config) {
  if (setup::VTDBVersion().Before("7")) {
    if (Error err = CopyMasterFieldsToCoordinator(config)) return err;
  }
  if (Error err = ValidateRecoveryClusterConfig(config)) {
    return Error::Wrap("unable to configure cluster from restore config", err);
  }
  // Reached only with a valid record; on an error the current cluster stays as it was.
  setup::VTDBCluster() = cluster::NewCluster(RecoveryClusterInstances(config));
  return {};
}

std::vector<cluster::SegConfig> RecoveryClusterInstances(const RecoveryClusterConfig& config) {
  std::vector<cluster::SegConfig> instances;
  instances.push_back(ConstructSegConfig(-1, config.CoordinatorPort, config.CoordinatorHost,
                                         config.CoordinatorDataDirectory, config.Prefix));
  int content = 0;
  for (const std::string& host : config.SegmentHosts) {
    for (size_t k = 0; k < config.DataDirectories.size(); ++k) {
      // The content number runs on across hosts, while the port offset starts again on each host.
      // With hosts a and b, two directories and port base 6000, a gets contents 0 and 1 at ports
      // 6000 and 6001, and b gets contents 2 and 3 at the same two ports.
      instances.push_back(ConstructSegConfig(content++, config.SegmentPortBase + static_cast<int>(k), host,
                                             config.DataDirectories[k], config.Prefix));
    }
  }
  return instances;
}

cluster::SegConfig ConstructSegConfig(int content_id, int port, const std::string& host, const std::string& directory,
                                      const std::string& prefix) {
  // DbID, ContentID, Role, PreferredRole, Mode, Status, Port, Hostname, Address, DataDir
  return cluster::SegConfig{
      -2, content_id, "p",  "", "",
      "", port,       host, "", Sprintf("%s/%s%d", TrimTrailingSlashes(directory), prefix, content_id)};
}

Error ValidateRecoveryClusterConfig(const RecoveryClusterConfig& c) {
  // Messages must name the key for the current version: before version 7 an empty host is reported
  // as master_host, although the value tested is the coordinator field.
  const std::string label = CoordinatorLabel();
  std::string problems;
  auto empty = [&](bool is_empty, const std::string& key) {
    if (is_empty) problems += Sprintf("%s field is empty\n", key);
  };
  auto zero = [&](int value, const std::string& key) {
    if (value == 0) problems += Sprintf("%s field is zero or empty\n", key);
  };
  empty(c.PgUser.empty(), "pguser");
  empty(c.Prefix.empty(), "prefix");
  empty(c.CoordinatorHost.empty(), label + "_host");
  empty(c.CoordinatorDataDirectory.empty(), label + "_data_directory");
  zero(c.CoordinatorPort, label + "_port");
  zero(c.SegmentPortBase, "segment_port_base");
  zero(c.NumSegments, "num_segments");
  if (c.SegmentHosts.empty()) problems += "Total number of segments cannot be zero\n";
  if (c.DataDirectories.empty()) problems += "Total number of data directories cannot be zero\n";
  for (size_t i = 0; i < c.SegmentHosts.size(); ++i) {
    if (c.SegmentHosts[i].empty()) problems += Sprintf("segment_host at index %d is empty\n", i);
  }
  for (size_t i = 0; i < c.DataDirectories.size(); ++i) {
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the path begins with "/". An empty entry fails it too and needs no message of its own.
    if (c.DataDirectories[i].rfind('/', 0) != 0) {
      problems += Sprintf("data_directory %s at index %d is not an absolute path\n", c.DataDirectories[i], i);
    }
  }
  // Tested ahead of the name pattern, so that a line break gets its own message instead of the
  // general rule. An empty name was reported above and is passed over here.
  if (HasControlCharacter(c.PgUser)) {
    problems += Sprintf("pguser %q contains a line break or another control character\n", c.PgUser);
  } else if (!c.PgUser.empty() && !IsUserName(c.PgUser)) {
    problems += Sprintf("pguser %q %s\n", c.PgUser, kUserName);
  }
  // Skips empty values because the checks above have reported them; otherwise one mistake would
  // give two lines.
  auto plain =
      [&](const std::string& value, const std::string& what, bool (*check)(const std::string&), const char* rule) {
    if (!value.empty() && !check(value)) problems += Sprintf("%s %q %s\n", what, value, rule);
  };
  plain(c.Prefix, "prefix", IsPlainName, kPlainName);
  plain(c.CoordinatorHost, label + "_host", IsPlainName, kPlainName);
  plain(c.CoordinatorDataDirectory, label + "_data_directory", IsPlainPath, kPlainPath);
  for (size_t i = 0; i < c.SegmentHosts.size(); ++i) {
    plain(c.SegmentHosts[i], Sprintf("segment_host at index %d", i), IsPlainName, kPlainName);
  }
  for (size_t i = 0; i < c.DataDirectories.size(); ++i) {
    plain(c.DataDirectories[i], Sprintf("data_directory at index %d", i), IsPlainPath, kPlainPath);
  }
  // Every host carries every data directory: two hosts with three directories need num_segments 6.
  // The product is compared as a signed number, so a negative num_segments is not converted to a
  // large unsigned one.
  size_t expected = c.DataDirectories.size() * c.SegmentHosts.size();
  if (static_cast<long long>(expected) != c.NumSegments) {
    problems += Sprintf("incorrect number of segments in the restore config yaml file. Expected : %d , Got : %d\n",
                        expected, c.NumSegments);
  }
  if (problems.empty()) return {};
  return Error::New(Sprintf("following errors were found in the restore config yaml file\n%s", problems));
}

// Copying leaves the master_* field filled, so a record can pass through here only once: a second
// call would find both fields set and report a conflict.
Error CopyMasterFieldsToCoordinator(RecoveryClusterConfig& c) {
  auto conflict = [](const char* name) {
    return Error::New(
        Sprintf("cannot set both coordinator_%s and master_%s in the restore configuration file", name, name));
  };
  if (!c.CoordinatorHost.empty() && !c.MasterHost.empty()) return conflict("host");
  if (!c.MasterHost.empty()) c.CoordinatorHost = c.MasterHost;
  if (c.CoordinatorPort != 0 && c.MasterPort != 0) return conflict("port");
  if (c.MasterPort != 0) c.CoordinatorPort = c.MasterPort;
  if (!c.CoordinatorDataDirectory.empty() && !c.MasterDataDirectory.empty()) return conflict("data_directory");
  if (!c.MasterDataDirectory.empty()) c.CoordinatorDataDirectory = c.MasterDataDirectory;
  return {};
}

Error ConfigureVTDBVersionForRestore() {
  cluster::LocalOutput version = cluster::Exec().ExecuteLocalCommand("postgres --vt-version");
  if (version.Error) {
    return Errorf("unable to configure VTDB for restore: %w - %s", version.Error, version.Output);
  }
  Result<dbconn::VTDBVersion> parsed = ParseVTDBVersionForRestore(version.Output);
  // On a parse failure the current version is reset to an empty one, so that a version stored
  // earlier is not taken for the installed server's.
  setup::VTDBVersion() = parsed.ok() ? *parsed : dbconn::VTDBVersion();
  if (!parsed.ok()) return parsed.error();
  return CheckVersionCompatibilityRecoveryCluster();
}

Result<dbconn::VTDBVersion> ParseVTDBVersionForRestore(const std::string& output) {
  static const std::string kStartMarker = "(Vantari Database) ";
  size_t marker = output.find(kStartMarker);
  size_t end = output.find(" build");
  // When the marker is missing this sum wraps around, which is defined for unsigned values, and
  // the test of marker below rejects it before start is used. The last condition refuses a "
  // build" that stands before the version or leaves no text between the two.
  size_t start = marker + kStartMarker.size();
  if (marker == std::string::npos || end == std::string::npos || end <= start) {
    return Error::New(Sprintf("Unable to parse VTDB version from postgres --vt-version: %s", output));
  }
  dbconn::VTDBVersion version;
  version.VersionString = output.substr(start, end - start);
  static const std::regex kNumber(R"(\d+\.\d+\.\d+)");
  std::smatch match;
  std::optional<dbconn::SemanticVersion> number;
  // Takes the first three-part number in the text: "7.1.0-beta.2" is kept whole in VersionString,
  // while only 7.1.0 is parsed into SemVer. A text with fewer parts, such as "7.1", gives no
  // number and ends in the error below.
  if (std::regex_search(version.VersionString, match, kNumber)) number = dbconn::ParseSemanticVersion(match.str());
  if (!number) {
    return Error::New(Sprintf("Unable to parse VTDB version number from %q in postgres --vt-version output: %s",
                              version.VersionString, output));
  }
  version.SemVer = *number;
  return version;
}

std::string CoordinatorLabel() { return setup::VTDBVersion().AtLeast("7") ? "coordinator" : "master"; }

Error CheckVersionCompatibilityRecoveryCluster() { return setup::CheckVersionCompatibility(setup::VTDBVersion()); }

}  // namespace savr::recovery
