#pragma once
// The machine-readable status documents of `info backup --output json` and
// `info restore --output json`: their schema version and the small pieces
// they share, and the choice of output the reporting commands offer.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace savr::reporting {

// How a reporting command shows its findings (--output).
enum class OutputKind { kText, kJson, kPrometheus };

struct ReportOutput {
  OutputKind Kind = OutputKind::kText;
  // With kPrometheus: the file to write the metrics to instead of standard
  // output; empty for standard output.
  std::string MetricsFile;
};

// Raised when a document's members change incompatibly; members may be added
// without it.
inline constexpr int kStatusDocumentVersion = 1;

// The document text: two-space indentation and a final line break; bytes
// that are not UTF-8 are replaced.
std::string DocumentText(const nlohmann::json& document);

// The time at the head of a restore point name ("YYYYMMDD-HHMMSS", local
// time); none when the name does not start with one.
std::optional<std::chrono::system_clock::time_point> RestorePointTime(const std::string& name);

// A local time written "YYYY-MM-DD HH:MM:SS" (the last restore's start and
// stop); none when the text is not one.
std::optional<std::chrono::system_clock::time_point> LocalTimestampTime(const std::string& text);

// Whole seconds from `then` to `now`, never negative.
int64_t AgeSeconds(std::chrono::system_clock::time_point then, std::chrono::system_clock::time_point now);

}  // namespace savr::reporting
