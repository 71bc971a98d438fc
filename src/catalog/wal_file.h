#pragma once
// WAL segment file names and log sequence numbers. Every segment holds
// 64 MiB, so one log number spans 64 segment files.

#include <cstdint>
#include <map>
#include <string>

#include "common/error.h"

namespace savr::wal_file {

constexpr uint32_t kSegmentsPerLogNumber = 64;
// An LSN shifted right by this many bits is the position of its segment.
constexpr int kWalSegmentShift = 26;

struct Name {
  uint32_t TimelineID = 0;
  uint32_t LogNumber = 0;
  uint32_t SegNumber = 0;

  // The 24-character file name, upper-case hexadecimal.
  std::string ToString() const;
  // True when this file is the other one or comes after it: a higher
  // timeline, or the same timeline and a later position.
  bool AtOrAfter(const Name& other) const;
  bool operator==(const Name&) const = default;
};

Result<Name> ConvertStringToWALFileName(const std::string& text);
// "HIGH/LOW" in hexadecimal, as the database prints an LSN.
Result<uint64_t> ConvertLSNStringToUInt64(const std::string& lsn);
// The file holding the last byte before the LSN.
Result<std::string> ComputeWalFileNameFromLsnAndTli(const std::string& lsn, uint32_t timeline);
// How many files the first name lies after the second one.
Result<uint32_t> CalculateWalFilesDiff(const std::string& first, const std::string& second);

// Per content ID, the WAL file holding the REDO point of the latest
// checkpoint of every instance of the current (stopped) cluster.
Result<std::map<int, std::string>> GetLastCheckpointWALFilesFromSegments();

}  // namespace savr::wal_file
