/*
 * Turns the JSON status documents into gauge families and those into Prometheus text, which is
 * returned for printing or written to a file. BackupInfoMetrics and RestoreInfoMetrics read
 * members with at(), so a missing member throws, while a null passed through Number or Flag
 * becomes an empty optional. Gauge makes a family without samples of that, and MetricsText drops
 * such a family, so an unknown value vanishes from the output instead of showing as 0.
 * DeliverMetrics runs last and picks the destination.
 */
#include "reporting/metrics.h"

#include <optional>

#include "common/format.h"
#include "common/system.h"
#include "log/vtlog.h"
#include "reporting/status_document.h"

namespace savr::reporting {
namespace {

using nlohmann::json;

constexpr mode_t kMetricsFileMode = 0644;  // the collector runs as another user

// A family of one sample without labels; none when the value is unknown.
MetricFamily Gauge(const std::string& name, const std::string& help, std::optional<int64_t> value) {
  MetricFamily family{name, help, {}};
  // The optional is tested, not the number in it, so a known 0 still yields a sample.
  if (value) family.Samples.push_back({{}, *value});
  return family;
}

// Null, text and fractions give none; the type is tested first because get() would throw on a
// null.
std::optional<int64_t> Number(const json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  return value.get<int64_t>();
}

// true and false as 1 and 0.
std::optional<int64_t> Flag(const json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>() ? 1 : 0;
}

// Passes an unknown time on as an unknown value, so a name or timestamp that does not parse costs
// only its own family.
std::optional<int64_t> EpochSeconds(std::optional<std::chrono::system_clock::time_point> time) {
  if (!time) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(time->time_since_epoch()).count();
}

std::string ContentLabel(const json& entry) { return std::to_string(entry.at("content").get<int>()); }

// Backslashes and line breaks escaped, as HELP texts need, and with
// `quotes` double quotes too, as label values need.
std::string Escaped(const std::string& text, bool quotes) {
  // One pass into a new string, so the backslashes added here are not escaped again. With quotes
  // on, a"b comes out as a\"b; with quotes off it stays as it is.
  std::string escaped;
  for (char c : text) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '"' && quotes) {
      escaped += "\\\"";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string EscapeLabelValue(const std::string& value) { return Escaped(value, true); }

std::string MetricsText(const std::vector<MetricFamily>& families) {
  std::string text;
  for (const MetricFamily& family : families) {
    if (family.Samples.empty()) continue;
    text += Sprintf("# HELP %s %s\n# TYPE %s gauge\n", family.Name, Escaped(family.Help, false), family.Name);
    for (const MetricSample& sample : family.Samples) {
      std::string labels;
      for (const auto& [name, value] : sample.Labels) {
        // The comma goes before each label except the first, which finds labels still empty.
        labels += (labels.empty() ? "" : ",") + name + "=\"" + EscapeLabelValue(value) + "\"";
      }
      // Braces appear only when there are labels: a plain gauge gives "savr_backups 3", a labelled
      // one gives savr_recovery_lag_files{content="0"} 3.
      text += family.Name + (labels.empty() ? "" : "{" + labels + "}") + " " + std::to_string(sample.Value) + "\n";
    }
  }
  return text;
}

// Takes the ages as the document states them and derives only the two timestamps, so no clock is
// read here and the metrics agree with the JSON output.
std::vector<MetricFamily> BackupInfoMetrics(const json& document) {
  const json& backups = document.at("backups");
  std::optional<int64_t> newest_stop;
  std::string newest_restore_point;
  for (const json& backup : backups) {
    // Overwritten on each turn, so the last backup listed decides. This relies on the list ending
    // with the newest backup; if that one's stop is not an integer, the value is unknown even when
    // earlier ones had it.
    newest_stop = Number(backup.at("stop"));
    for (const json& point : backup.at("restore_points")) {
      // Names start with YYYYMMDD-HHMMSS, so the greatest text is the latest time:
      // "20240102-080000" beats "20240101-120000". With no restore points the name stays empty, no
      // time is parsed from it and the timestamp family is left out.
      newest_restore_point = std::max(newest_restore_point, point.at("name").get<std::string>());
    }
  }
  return {
      Gauge("savr_backups", "Completed backups in the repository (those with at least one restore point).",
            static_cast<int64_t>(backups.size())),
      Gauge("savr_backup_newest_stop_timestamp_seconds",
            "When the newest completed backup stopped, in seconds since the Unix epoch.", newest_stop),
      Gauge("savr_backup_newest_age_seconds",
            "Seconds from the newest completed backup's stop to when these metrics were written.",
            Number(document.at("newest_backup_age_seconds"))),
      Gauge("savr_restore_point_newest_timestamp_seconds",
            "Time of the newest restore point (the head of its name), in seconds since the Unix epoch: the "
            "recovery point objective is the time since it.",
            EpochSeconds(RestorePointTime(newest_restore_point))),
      Gauge("savr_restore_point_newest_age_seconds",
            "Seconds from the newest restore point's time to when these metrics were written.",
            Number(document.at("newest_restore_point_age_seconds"))),
  };
}

std::vector<MetricFamily> RestoreInfoMetrics(const json& document) {
  // The document is expected to hold a last restore with text members; get() throws on a null
  // type, restore point or label.
  const json& last = document.at("last_restore");
  MetricFamily last_info{"savr_restore_last_info",
                         "The last successful restore of the recovery cluster, in its labels; always 1.",
                         {{{{"type", last.at("type").get<std::string>()},
                            {"restore_point", last.at("restore_point").get<std::string>()},
                            {"backup_label", last.at("backup_label").get<std::string>()}},
                           1}}};
  MetricFamily lag{"savr_recovery_lag_files",
                   "WAL files the recovery instance has yet to replay of what its stanza has archived.",
                   {}};
  MetricFamily at_point{"savr_recovery_at_restore_point",
                        "1 when the recovery instance is proven to stand at the last restore's restore point, else 0.",
                        {}};
  // Every instance at the point is 1, one proven elsewhere 0; unknown while
  // one cannot be judged and none is proven elsewhere.
  std::optional<int64_t> all_at_point;
  // Tracks whether some instance had a null verdict, which the fold below treats as 1 and so would
  // hide.
  bool unknown = false;
  for (const json& instance : document.at("instances")) {
    std::vector<std::pair<std::string, std::string>> labels = {{"content", ContentLabel(instance)}};
    // An instance whose lag could not be computed has null here and gets no sample, while the
    // others keep theirs.
    if (std::optional<int64_t> files = Number(instance.at("lag_files"))) lag.Samples.push_back({labels, *files});
    std::optional<int64_t> at = Flag(instance.at("at_restore_point"));
    if (at) at_point.Samples.push_back({labels, *at});
    unknown = unknown || !at;
    // Once 0, the value stays 0, because both sides must be 1. A null verdict counts as 1 for now
    // and is settled after the loop.
    all_at_point = (all_at_point.value_or(1) == 1 && at.value_or(1) == 1) ? 1 : 0;
  }
  // Verdicts true and null give 1 with unknown set, so the result is withdrawn; false and null
  // give 0, which stands, since one instance elsewhere is enough. Without instances the value was
  // never set and the family is left out.
  if (unknown && all_at_point == 1) all_at_point.reset();
  return {
      last_info,
      Gauge("savr_restore_last_stop_timestamp_seconds",
            "When the last successful restore stopped, in seconds since the Unix epoch.",
            EpochSeconds(LocalTimestampTime(last.at("stop").get<std::string>()))),
      Gauge("savr_restore_last_restore_point_timestamp_seconds",
            "Time of the last successful restore's restore point (the head of its name), in seconds since the Unix "
            "epoch: how current the recovery cluster's data is.",
            EpochSeconds(RestorePointTime(last.at("restore_point").get<std::string>()))),
      Gauge("savr_restore_last_failed", "1 when the last restore failed and none has succeeded since, else 0.",
            Flag(document.at("last_restore_failed"))),
      Gauge("savr_restore_unfinished",
            "1 when a restore began changing the recovery cluster and has not finished, else 0.",
            document.at("unfinished_restore").is_null() ? 0 : 1),
      Gauge("savr_recovery_in_recovery", "1 while the recovery cluster is in recovery (not promoted), else 0.",
            Flag(document.at("in_recovery"))),
      Gauge("savr_recovery_read_replica", "1 when the recovery cluster runs in Read Replica mode, else 0.",
            Flag(document.at("read_replica"))),
      lag,
      at_point,
      Gauge("savr_recovery_all_at_restore_point",
            "1 when every recovery instance stands at the last restore's restore point, 0 when one does not.",
            all_at_point),
  };
}

Error WriteMetricsFile(const std::string& path, const std::string& text) {
  // The mode goes in with the write, so the file is already readable by the collector's user when
  // it appears under its final name.
  if (Error err = Sys().WriteFileAtomic(path, text, kMetricsFileMode)) {
    return Errorf("unable to write the metrics file %s: %w", path, err);
  }
  return {};
}

Result<std::string> DeliverMetrics(const std::vector<MetricFamily>& families, const std::string& metrics_file) {
  std::string text = MetricsText(families);
  // An empty path means standard output, so the caller gets the text to print.
  if (metrics_file.empty()) return text;
  if (Error err = WriteMetricsFile(metrics_file, text)) return err;
  vtlog::Info("Metrics written to %s", metrics_file);
  // The empty text tells the caller that there is nothing left to print; the success message went
  // to the log.
  return std::string();
}

}  // namespace savr::reporting
