/*
 * Replaces the access rules of running instance directories in one pass that stops at the first
 * error. ReplaceOn backs up the current files and lists host addresses in a single remote round,
 * parses the listings into a table keyed by content id, and merges that into the caller's table.
 * From there InstallPgHbaFiles renders one temporary file per primary and pushes each with rsync.
 * Nothing in a data directory is overwritten until the backups, the listings and all temporary
 * files have succeeded. The rule builders are pure string functions and expect a user name that
 * has already been quoted.
 */
#include "recovery/pg_hba.h"

#include <regex>
#include <sstream>

#include "catalog/listing_text.h"
#include "cluster/report.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/quote.h"
#include "common/system.h"
#include "configure/pgbackrest_config.h"
#include "log/vtlog.h"
#include "recovery/step_round.h"

namespace savr::recovery {
namespace {

constexpr char kCreateContext[] = "Error in creating pg_hba.conf files.";
constexpr mode_t kPgHbaFileMode = 0644;

struct AddressFamily {
  // The trailing `:` makes the step exit with zero even if `ip` fails, so the outcome is an empty
  // listing and not a failed command.
  const char* step;   // the round's step that lists the host's addresses
  // Only passed to the failure report; the filtering it shows is done in AddressLines.
  const char* query;  // the command name of the failure report
  // "inet" is also a substring of "inet6", so the IPv4 keyword separates nothing by itself; it
  // relies on the step listing one family.
  const char* keyword;
  const char* announcement;
  const char* summary;
  const char* failure;
};

// A listing that fails leaves the family's list empty, as a pipeline
// reading it did.
constexpr AddressFamily kIPv4{"ip -4 address show; :",
                              "ip -4 address show | grep inet ",
                              "inet",
                              "Fetching the value of ipv4 addresses from all segments",
                              "failed to fetch ipv4 addresses from all segments",
                              "failed to fetch ipv4 adresses from all segments"};
constexpr AddressFamily kIPv6{"ip -6 address show; :",
                              "ip -6 address show | grep inet6 ",
                              "inet6",
                              "Fetching the value of ipv6 addresses from all segments",
                              "failed to fetch ipv6 addresses from all segments",
                              "failed to fetch ipv6 adresses from all segments"};

constexpr char kCopyAnnouncement[] = "making a copy of restored pg_hba.conf files on coordinator and primary segments";

Error CreateFailure(const Error& cause) { return Errorf("%s: %w", kCreateContext, cause); }

// Anything outside this set, including blanks, commas, `#` and non-ASCII bytes, makes HbaUserToken
// quote the whole name.
bool IsPlainHbaChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-' || c == '$';
}

// The user name as a pg_hba.conf token that matches exactly that role: in
// double quotes (inner ones doubled) when it holds anything a bare token
// cannot, or when it would read as a keyword.
std::string HbaUserToken(const std::string& user) {
  // An empty name counts as not plain and becomes `""`, so the rule keeps its number of fields.
  bool plain = !user.empty();
  for (char c : user) plain = plain && IsPlainHbaChar(c);
  // Quoting takes away a keyword's special meaning: a role named all is written as `"all"` and
  // matches that role, not every user.
  for (const char* keyword : {"all", "sameuser", "samerole", "samegroup", "replication"}) {
    plain = plain && user != keyword;
  }
  if (plain) return user;
  std::string token = "\"";
  // For example, the name a"b becomes `"a""b"`.
  for (char c : user) token += c == '"' ? std::string("\"\"") : std::string(1, c);
  return token + "\"";
}

// The user goes in as given: callers pass either a token from HbaUserToken or the bare keyword
// all.
std::string LocalRule(const std::string& database, const std::string& user, const char* method) {
  return Sprintf("local\t%s\t%s\t%s", database, user, method);
}

std::string HostRule(const std::string& database, const std::string& user, const std::string& address) {
  return Sprintf("host\t%s\t%s\t%s\ttrust", database, user, GetCidrAddr(address));
}

// Per address a rule for every database; with replication, then replication
// rules for samehost and every address.
std::vector<std::string> CreatePgHbaEntries(const std::vector<std::string>& addresses, const std::string& user,
                                            bool with_replication) {
  std::vector<std::string> rules;
  for (const std::string& address : addresses) rules.push_back(HostRule("all", user, address));
  if (with_replication) {
    rules.push_back(HostRule("replication", user, "samehost"));
    for (const std::string& address : addresses) rules.push_back(HostRule("replication", user, address));
  }
  return rules;
}

// Both the writer and the rsync command take the name from here, so they must keep using it
// together. The coordinator's file is seg-1-pg_hba.conf.
std::string TempFileFor(const std::string& dir, int content) { return Sprintf("%s/seg%d-pg_hba.conf", dir, content); }

// Works in two passes: every temporary file is written before the first rsync starts, so a failed
// write leaves all data directories untouched. A null `only` means every primary and the
// coordinator.
Error InstallPgHbaFiles(const std::vector<std::string>& comments, const AddressTable& addresses,
                        const std::string& user, const std::string& dir, const std::set<int>* only) {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  for (const cluster::SegConfig& instance : cluster.Segments) {
    // The same `only` set limits the rsync below; a content sent there but skipped here would have
    // no source file.
    if (instance.Role != "p" || (only && !only->contains(instance.ContentID))) continue;
    Result<std::string> written = WritePgHbaConfigToTempFile(comments, dir, addresses, instance, user);
    if (!written.ok()) return CreateFailure(written.error());
  }
  vtlog::Debug("Successfully created temporary pg_hba.conf files for all segments at %s", dir);

  vtlog::Verbose("rsync pg_hba.conf files to %s and primary segments",
                 setup::VTDBVersion().AtLeast("7") ? "coordinator" : "master");
  // The temporary files exist on this host alone, so the commands run here and push to each
  // instance's host over ssh.
  const cluster::ScopeBits scope = cluster::ScopeIncludeCoordinator | cluster::ScopeOnLocal;
  auto rsync = [&](int content) {
    return Sprintf(
        "rsync -e ssh %s %s", ShellWord(TempFileFor(dir, content)),
        ShellWord(cluster.GetHostForContent(content) + ":" + cluster.GetDirForContent(content) + "/pg_hba.conf"));
  };
  cluster::RemoteOutput output = only ? cluster.GenerateAndExecuteCommandFilterSegments(scope, rsync, *only)
                                      : cluster.GenerateAndExecuteCommandNoLogging(scope, rsync);
  if (Error err = setup::ReportFailedRun(output, {"failed to rsync pg_hba.conf file", "rsync -e"},
                                         Sprintf("%s: %s", kCreateContext, "Failed to rsync pg_hba.conf file"))) {
    return err;
  }
  vtlog::Info("Successfully created pg_hba.conf files on coordinator and all primary segments.");
  return {};
}

}  // namespace

std::string GetCidrAddr(const std::string& address) {
  if (address == "samehost" || address == "localhost" || address.find('/') != std::string::npos) return address;
  return address + (address.find(':') == std::string::npos ? "/32" : "/128");
}

std::vector<std::string> BuildSegmentPgHbaConfEntries(int content, const std::vector<std::string>& addresses,
                                                      const std::vector<std::string>& coordinator_addresses,
                                                      const std::string& user) {
  std::string token = HbaUserToken(user);
  std::vector<std::string> rules;
  if (content == -1) {
    rules = {LocalRule("all", token, "ident"), LocalRule("replication", token, "ident")};
    std::vector<std::string> own = {"localhost"};
    own.insert(own.end(), coordinator_addresses.begin(), coordinator_addresses.end());
    for (std::string& rule : CreatePgHbaEntries(own, token, true)) rules.push_back(std::move(rule));
    return rules;
  }
  rules = {LocalRule("all", "all", "trust"), LocalRule("replication", "all", "trust"),
           HostRule("all", "all", "::1/128"), HostRule("replication", "all", "samehost"),
           HostRule("replication", "all", "::1/128")};
  for (const std::string& address : coordinator_addresses) rules.push_back(HostRule("all", "all", address));
  std::vector<std::string> own;
  for (const std::string& address : addresses) {
    if (address != "127.0.0.1") own.push_back(address);
  }
  for (std::string& rule : CreatePgHbaEntries(own, token, false)) rules.push_back(std::move(rule));
  return rules;
}

Result<std::vector<std::string>> ReadCommentsFromSamplePgHbaConfFile() {
  // The sample is read on this host, below the directory named by the VTHOME environment variable.
  Result<std::string> text =
      Sys().ReadFile(Sprintf("%s/%s", Sys().Getenv("VTHOME"), "share/postgresql/pg_hba.conf.sample"));
  if (!text.ok()) return text.error();
  std::vector<std::string> comments;
  size_t begin = 0;
  while (begin < text->size()) {
    size_t end = text->find('\n', begin);
    // A last line without a newline is still read; `begin` then moves past the end and the loop
    // stops.
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(begin, end - begin);
    // Stripped before the test, so that a "#" line with a CRLF ending is recognised.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The blank after "#" matters: a line such as "#local" is left out.
    if (line == "#" || line.rfind("# ", 0) == 0) comments.push_back(line);
    begin = end + 1;
  }
  return comments;
}

std::string AddressLines(const std::string& listing, const std::string& keyword) {
  // What `grep KEYWORD | grep -v \"127.0.0\" | awk '{print $2}' | cut -d/ -f1`
  // printed: the escaped quotes are part of the pattern, which no address
  // line matches, so loopback addresses stay in the lists.
  static const std::regex kQuotedLoopback("\"127.0.0\"");
  std::string lines;
  for (const std::string& line : catalog::ListingLines(listing)) {
    if (line.find(keyword) == std::string::npos || std::regex_search(line, kQuotedLoopback)) continue;
    std::istringstream fields(line);
    std::string field;
    fields >> field;
    // A failed second read may leave the string as it was, so without this a line with one field
    // would yield that first field as an address. Cleared, it yields an empty line.
    field.clear();
    fields >> field;
    lines += field.substr(0, field.find('/')) + "\n";
  }
  return lines;
}

Result<AddressTable> AddressesFromRound(const cluster::RemoteOutput& ipv4, const cluster::RemoteOutput& ipv6) {
  AddressTable table;
  // The order of the pairs fixes the order of addresses within an entry, and so the order of the
  // rules written from it.
  for (const auto& [family, output] : {std::pair{kIPv4, &ipv4}, std::pair{kIPv6, &ipv6}}) {
    if (Error err = setup::ReportFailedRun(*output, {family.summary, family.query}, family.failure)) return err;
    for (const cluster::ShellCommand& command : output->Commands) {
      for (std::string& address : catalog::ListingLines(AddressLines(command.Stdout, family.keyword))) {
        // Entries are created only here, when there is an address to store.
        table[command.Content].push_back(std::move(address));
      }
    }
  }
  return table;
}

Result<std::string> WritePgHbaConfigToTempFile(const std::vector<std::string>& comments, const std::string& dir,
                                               const AddressTable& addresses, const cluster::SegConfig& instance,
                                               const std::string& user) {
  auto addresses_of = [&](int content) {
    // A content without an entry gets an empty list, so its file still has the comments and the
    // fixed rules.
    auto found = addresses.find(content);
    return found == addresses.end() ? std::vector<std::string>{} : found->second;
  };
  std::string text;
  for (const std::string& line : comments) text += line + "\n";
  for (const std::string& rule :
       BuildSegmentPgHbaConfEntries(instance.ContentID, addresses_of(instance.ContentID), addresses_of(-1), user)) {
    text += rule + "\n";
  }
  std::string path = TempFileFor(dir, instance.ContentID);
  // The text is complete before this single write, so an error while building it cannot leave a
  // partial file.
  if (Error err = Sys().WriteFileAtomic(path, text, kPgHbaFileMode)) {
    return Errorf("unable to write to file %s: %w", path, err);
  }
  return path;
}

namespace {

// `only`: see ReplacePgHbaConfFilesOn; none for every instance.
Error ReplaceOn(const std::set<int>* only, AddressTable& known) {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  // All three are logged up front because the copy and both listings run in one round.
  for (const char* announcement : {kCopyAnnouncement, kIPv4.announcement, kIPv6.announcement}) {
    vtlog::Verbose("%s", announcement);
  }
  auto copy = [&](int content) {
    std::string file = cluster.GetDirForContent(content) + "/pg_hba.conf";
    return Sprintf("cp %s %s", ShellWord(file), ShellWord(file + ".bkp"));
  };
  // The listings only read: a copy that failed is reported first, as when
  // it ran on its own before them.
  std::vector<cluster::RemoteOutput> round =
      RunStepsOnAllInstances({copy, [](int) { return kIPv4.step; }, [](int) { return kIPv6.step; }}, only);
  // Results follow the order of the steps: 0 is the copy, 1 the IPv4 listing, 2 the IPv6 listing.
  if (Error err = setup::ReportFailedRun(round[0], {"failed to copy the pg_hba.conf file", "cp"},
                                         Sprintf("%s: %s", kCreateContext, "Failed to copy the pg_hba.conf file"))) {
    return err;
  }
  vtlog::Debug("Successfully created a copy of restored pg_hba.conf files on coordinator and all primary segments.");

  Result<std::vector<std::string>> comments = ReadCommentsFromSamplePgHbaConfFile();
  if (!comments.ok()) {
    return Error::Wrap("could not read contents of sample pg_hba.conf file", comments.error());
  }
  Result<AddressTable> addresses = AddressesFromRound(round[1], round[2]);
  if (!addresses.ok()) return CreateFailure(addresses.error());
  // Merged only once both listings have been read without error. A content listed again has its
  // entry replaced, while the others stay, which is how a later group still finds the
  // coordinator's addresses under -1.
  for (auto& [content, listed] : *addresses) known[content] = std::move(listed);
  Result<std::string> user = GetDatabaseUser();
  if (!user.ok()) return CreateFailure(user.error());
  Result<std::string> dir = Sys().MakeTempDirectory("pghba_conf_dir");
  if (!dir.ok()) return CreateFailure(dir.error());

  // Gets `known`, not `addresses`: the coordinator may belong to an earlier group and be absent
  // from this round.
  Error result = InstallPgHbaFiles(*comments, known, *user, *dir, only);
  // Runs whether or not the install succeeded; a failed removal is only logged and does not change
  // the result.
  if (Error err = Sys().RemoveAll(*dir)) vtlog::Error("could not remove temporary pg_hba conf directory: %s", err);
  return result;
}

}  // namespace

Error ReplacePgHbaConfFiles() {
  // Starts empty, since one round over every instance also lists the coordinator.
  AddressTable known;
  return ReplaceOn(nullptr, known);
}

Error ReplacePgHbaConfFilesOn(const std::set<int>& contents, AddressTable& known) {
  return ReplaceOn(&contents, known);
}

}  // namespace savr::recovery
