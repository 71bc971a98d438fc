#pragma once
// Durations written and read as Go programs write them ("300ms", "2h45m",
// "30m0s"): option values and messages use that form, which no standard
// library parses or prints.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace savr {

using Duration = std::chrono::nanoseconds;

// Parses a signed sequence of decimal numbers with units ns, us (µs), ms, s,
// m and h, for example "1h15m30.5s" or "-2m".
Result<Duration> ParseDuration(std::string_view text);

// Prints the duration in the form "72h3m0.5s"; zero prints as "0s" and
// durations under a second use ns, µs or ms.
std::string FormatDuration(Duration d);

}  // namespace savr
