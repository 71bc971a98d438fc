/*
 * Converts WAL segment file names and LSN texts to numbers and back, and measures how far apart
 * two files lie. Both parsers build on ParseHex32 and report malformed text as an error, so
 * callers get either a complete value or a message. Positions within a timeline are compared as
 * log number first, then segment.
 */
#include "catalog/wal_file.h"

#include <cctype>

#include "catalog/listing_text.h"
#include "common/format.h"
#include "common/text.h"

namespace savr::wal_file {
namespace {

// The whole text as one hexadecimal number of at most 8 digits.
bool ParseHex32(std::string_view text, uint32_t& value) {
  // Eight digits fill 32 bits, so the shifts below cannot lose any. Refusing empty text keeps "/5"
  // from passing as an LSN with high part 0.
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    // "1A" gives 1, then 1 << 4 | 10 = 26.
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return true;
}

// Log number 2, segment 3 is file 2 * 64 + 3 = 131; the timeline plays no part.
uint32_t FileNumber(const Name& name) { return name.SegNumber + name.LogNumber * kSegmentsPerLogNumber; }

}  // namespace

std::string Name::ToString() const { return Sprintf("%08X%08X%08X", TimelineID, LogNumber, SegNumber); }

bool Name::AtOrAfter(const Name& other) const {
  if (TimelineID != other.TimelineID) return TimelineID > other.TimelineID;
  if (LogNumber != other.LogNumber) return LogNumber > other.LogNumber;
  return SegNumber >= other.SegNumber;
}

Result<Name> ConvertStringToWALFileName(const std::string& text) {
  if (text.size() != 24) {
    return Error::New(Sprintf(
        "unable to convert string to WAL segment file: string contains %d characters, expected 24", text.size()));
  }
  Name name;
  std::string_view view(text);
  if (!ParseHex32(view.substr(0, 8), name.TimelineID) || !ParseHex32(view.substr(8, 8), name.LogNumber) ||
      !ParseHex32(view.substr(16, 8), name.SegNumber)) {
    return Error::New(Sprintf("unable to convert string to WAL segment file: %q is not hexadecimal", text));
  }
  return name;
}

Result<uint64_t> ConvertLSNStringToUInt64(const std::string& lsn) {
  std::string text = TrimSpace(lsn);
  if (text.empty()) return Error::New("unable to convert LSN to uint64: lsn string is empty");
  size_t slash = text.find('/');
  if (slash == std::string::npos) return Error::New(Sprintf("could not convert LSN string %s to uint64", text));
  uint32_t high = 0;
  uint32_t low = 0;
  // A second slash falls into the low part and is refused there as a non-hexadecimal character.
  if (!ParseHex32(std::string_view(text).substr(0, slash), high) ||
      !ParseHex32(std::string_view(text).substr(slash + 1), low)) {
    return Error::New(
        Sprintf("unable to convert LSN to uint64: %q is not two hexadecimal numbers of at most "
                "8 digits separated by \"/\"",
                text));
  }
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
  return uint64_t{high} << 32 | low;
}

Result<std::string> ComputeWalFileNameFromLsnAndTli(const std::string& lsn, uint32_t timeline) {
  Result<uint64_t> position = ConvertLSNStringToUInt64(lsn);
  if (!position.ok()) return position.error();
  // The name of the byte before the LSN; there is none before 0/0.
  if (*position == 0) return Error::New(Sprintf("unable to compute WAL file name: LSN %s is not above 0/0", lsn));
  // At "0/4000000", exactly 64 MiB, the last byte is 0x3FFFFFF in segment 0; without the
  // subtraction the name would be that of segment 1.
  uint64_t last_byte = *position - 1;
  // For "1/8000001" the log number is 1 and the shift gives 66; the mask keeps 66 & 63 = 2 as the
  // segment.
  Name name{timeline, static_cast<uint32_t>(last_byte >> 32),
            static_cast<uint32_t>(last_byte >> kWalSegmentShift) & (kSegmentsPerLogNumber - 1)};
  return name.ToString();
}

Result<uint32_t> CalculateWalFilesDiff(const std::string& first, const std::string& second) {
  Result<Name> a = ConvertStringToWALFileName(first);
  if (!a.ok()) return a.error();
  Result<Name> b = ConvertStringToWALFileName(second);
  if (!b.ok()) return b.error();
  if (a->TimelineID < b->TimelineID) return Error::New("the first argument has earlier timeline than the second");
  // The subtraction is unsigned and would wrap to a huge count if the first file came earlier. Log
  // 1, segment 2 against log 0, segment 63 gives 66 - 63 = 3.
  if (FileNumber(*a) < FileNumber(*b))
    return Error::New("the first wal file number is less then the second wal file number");
  return FileNumber(*a) - FileNumber(*b);
}

}  // namespace savr::wal_file
