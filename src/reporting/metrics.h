#pragma once
// The status of the reporting commands in the Prometheus text format, for a
// monitor to scrape (commonly through node_exporter's textfile collector):
// the metric families built from the JSON status documents, their text, and
// the file that carries them.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace savr::reporting {

struct MetricSample {
  std::vector<std::pair<std::string, std::string>> Labels;  // name, value; in this order
  int64_t Value = 0;
};

// One metric family; all of this program's are gauges.
struct MetricFamily {
  std::string Name;  // savr_..., the unit last (_seconds, _files)
  std::string Help;
  std::vector<MetricSample> Samples;
};

// The exposition text: per family its HELP and TYPE lines and its samples.
// A family without samples (a value nobody knows) is left out whole rather
// than shown with a made-up value.
std::string MetricsText(const std::vector<MetricFamily>& families);

// A label value as the text format quotes it: backslash, double quote and
// line break escaped.
std::string EscapeLabelValue(const std::string& value);

// The metrics of `info backup --output json`'s document: the newest
// backup's and restore point's times and ages, and how many backups there are.
std::vector<MetricFamily> BackupInfoMetrics(const nlohmann::json& document);

// The metrics of `info restore --output json`'s document: the last restore,
// and while in recovery each instance's lag and whether it stands at the
// restore point.
std::vector<MetricFamily> RestoreInfoMetrics(const nlohmann::json& document);

// Replaces the file whole (a temporary file beside it renamed over it), so
// that a collector reading it meanwhile sees the old metrics or the new.
Error WriteMetricsFile(const std::string& path, const std::string& text);

// What to print for --output prometheus: the text itself, or, with a
// metrics file, nothing once the file is written.
Result<std::string> DeliverMetrics(const std::vector<MetricFamily>& families, const std::string& metrics_file);

}  // namespace savr::reporting
