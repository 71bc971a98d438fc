#pragma once
// The engine's backup information for the coordinator's stanza or for the
// stanzas of every instance, combined into one cluster-wide view.

#include <map>
#include <string>
#include <vector>

#include "catalog/segment_repo.h"
#include "common/error.h"

namespace savr::catalog {

// Decodes `info --output=json` and requires exactly one stanza in it.
Result<std::vector<segment_repo::Info>> UnmarshalAndValidateInfo(const std::string& output);

// Combines, position by position, the backups of every stanza into the first
// stanza's list: earliest start, latest stop, summed sizes.
void AggregateDetails(std::vector<segment_repo::Info>& stanzas);

// The coordinator's stanza, or with all_instances the cluster-wide view of
// every stanza. The engine runs in a worker; an interrupt ends the wait
// within one poll tick with ErrorUserInterrupt, leaving the worker behind.
Result<segment_repo::Info> GetInfo(bool all_instances);

// Every stanza of the current cluster as the engine lists it, keyed by
// content id, not combined; waits as GetInfo does.
Result<std::map<int, segment_repo::Info>> GetStanzaInfos();

}  // namespace savr::catalog
