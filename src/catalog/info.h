#pragma once
// The engine's backup information for the coordinator's stanza or for the
// stanzas of every instance, combined into one cluster-wide view.

#include <functional>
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

// What a step run on an instance's host printed on either stream (as it
// wrote them), and how it ended.
struct StepOutcome {
  std::string Output;
  Error Failure;  // none for exit status 0
};

// A stanza as the engine lists it, with the names of its archived WAL
// segment files, newest first, the outcome of the step run beside reading
// them (empty when none was asked for), and the names of its archived
// timeline history files ("00000002.history").
struct StanzaContents {
  segment_repo::Info Info;
  std::vector<std::string> ArchivedWAL;
  StepOutcome Then;
  std::vector<std::string> ArchivedHistory;
};

// Every stanza's contents keyed by content id, read with one remote call per
// stanza: the check that its engine configuration file exists, then its info
// and archive listing and, when given, the content's `then` step, started
// first and run beside them; its outcome is kept for the caller to judge (a
// failed read fails the call once the step is done). Waits for the engine
// without polling: for callers that run it beside other work.
Result<std::map<int, StanzaContents>> GetStanzaContents(const std::function<std::string(int content)>& then = {});

}  // namespace savr::catalog
