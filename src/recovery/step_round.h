#pragma once
// Several steps of every instance carried by one round: each instance runs
// its steps' shell texts one after another and stops at the first that
// fails. The results come back split per step, so that each step is judged
// and reported with its own texts, in the order the steps would have run as
// rounds of their own.

#include <set>
#include <vector>

#include "cluster/cluster.h"
#include "cluster/shell_command.h"

namespace savr::recovery {

// Per step, the instances that ran it, each with that step's own output and
// error output, failed when the step failed. An instance whose earlier step
// failed (or whose session did: it failed the first step) is absent from
// the later steps. A step's text must not end the shell on success.
// `only`, when given, runs the round on those instances alone.
std::vector<cluster::RemoteOutput> RunStepsOnAllInstances(const std::vector<cluster::ContentTextGenerator>& steps,
                                                          const std::set<int>* only = nullptr);

}  // namespace savr::recovery
