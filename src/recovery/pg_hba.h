#pragma once
// Client access rules of the recovery cluster. A full or incremental restore
// brings back the primary cluster's pg_hba.conf files, which name the
// primary's hosts; before the recovery cluster starts, each instance keeps a
// copy of the restored file and gets a new one built from the recovery
// cluster's own host addresses.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cluster/cluster.h"
#include "common/error.h"

namespace savr::recovery {

// Content id -> the addresses of the host of that content's instance, IPv4
// first (loopback included). A content whose host printed none has no entry.
using AddressTable = std::map<int, std::vector<std::string>>;

// Copies DIR/pg_hba.conf to DIR/pg_hba.conf.bkp on every instance while it
// lists the addresses of the instance's host (one round), then builds every
// primary's and the coordinator's pg_hba.conf in a temporary directory on
// this host and copies them into the data directories.
Error ReplacePgHbaConfFiles();

// The same on the instances of `contents` alone, for a cluster whose
// instances get their rules group by group. `known` keeps the addresses
// listed by the earlier groups: every segment's rules name the
// coordinator's, so the coordinator comes in the first group.
Error ReplacePgHbaConfFilesOn(const std::set<int>& contents, AddressTable& known);

// The comment lines ("#" alone or beginning with "# ") of the installation's
// sample pg_hba.conf.
Result<std::vector<std::string>> ReadCommentsFromSamplePgHbaConfFile();
// The addresses in a listing of `ip -4 address show` (keyword "inet") or
// `ip -6 address show` ("inet6"), one a line: the second field of each line
// with the keyword, cut at "/".
std::string AddressLines(const std::string& listing, const std::string& keyword);
// The addresses of every instance's host from the round's two listings;
// a failed listing is reported with its family's texts, IPv4 first.
Result<AddressTable> AddressesFromRound(const cluster::RemoteOutput& ipv4, const cluster::RemoteOutput& ipv6);
// Writes "<dir>/seg<content>-pg_hba.conf" (0644) for the instance: the
// comment lines, then its rules. Returns the path.
Result<std::string> WritePgHbaConfigToTempFile(const std::vector<std::string>& comments, const std::string& dir,
                                               const AddressTable& addresses, const cluster::SegConfig& instance,
                                               const std::string& user);
// The rule lines (tab-separated fields) of one instance: the coordinator
// (content -1) trusts the database user from its own addresses; a segment
// trusts everyone locally and from the coordinator's addresses, and the
// database user from its own host's addresses.
std::vector<std::string> BuildSegmentPgHbaConfEntries(int content, const std::vector<std::string>& addresses,
                                                      const std::vector<std::string>& coordinator_addresses,
                                                      const std::string& user);
// "samehost", "localhost" and anything with "/" unchanged; otherwise the
// address with /32 (IPv4) or /128 (IPv6).
std::string GetCidrAddr(const std::string& address);

}  // namespace savr::recovery
