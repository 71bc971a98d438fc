/*
 * Turns a restore point record into JSON text and back. Writing is done by hand through nested
 * calls to Member, so this code fixes the indentation, member order and escaping, while reading
 * goes through nlohmann::json and does not depend on layout or member order. The marshalling
 * functions build from the innermost value outwards, each handing finished JSON text to the level
 * above. The reading functions stop at the first error, and the caller then gets that error
 * instead of a partly filled record.
 */
#include "restore_point/metadata_file.h"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/format.h"

namespace savr::restore_point {
namespace {

// A JSON string literal; "<", ">", "&" and the line and paragraph separators
// are escaped so that the text is safe to embed anywhere.
std::string JsonString(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<':
      case '>':
      case '&':
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
          // U+2028 is E2 80 A8 in UTF-8 and U+2029 is E2 80 A9. The 0xFE mask drops the one bit in
          // which they differ, and this comparison tells them apart again.
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // The loop itself steps over the first byte; the two others are already covered by the
          // escape.
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

// The key is escaped here but the value is inserted as it stands, so callers must pass finished
// JSON text. Level 2 indents by eight spaces.
std::string Member(int level, const std::string& key, const std::string& value) {
  return std::string(4 * level, ' ') + JsonString(key) + ": " + value;
}

// The closing brace is written with eight spaces so that it lines up with the entry's key at level
// 2.
std::string MarshalEntry(const RestorePointMetadata& entry) {
  return "{\n" + Member(3, "RestoreLSN", JsonString(entry.RestoreLSN)) + ",\n" +
         Member(3, "SwitchWAL", JsonString(entry.SwitchWAL)) + ",\n" +
         Member(3, "WALFilename", JsonString(entry.WALFilename)) + ",\n" +
         Member(3, "TimelineID", std::to_string(entry.TimelineID)) + "\n        }";
}

std::string MarshalMetadataMap(const RestorePointMetadataMap& metadata) {
  // Without this case an empty map would be spread over two lines.
  if (metadata.empty()) return "{}";
  std::string out = "{";
  // Written before each entry: a plain line break for the first, a comma and line break from then
  // on, so no comma follows the last entry.
  const char* separator = "\n";
  for (const auto& [content, entry] : metadata) {
    out += separator + Member(2, content, MarshalEntry(entry));
    separator = ",\n";
  }
  return out + "\n    }";
}

using Json = nlohmann::json;

// A string member, empty when missing or null.
Error ReadString(const Json& object, const char* key, std::string& field) {
  auto it = object.find(key);
  // The field is left untouched and keeps the default its record gave it.
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string())
    return Error::New(Sprintf("json: cannot unmarshal %s into field %s of type string", it->type_name(), key));
  field = it->get<std::string>();
  return {};
}

Error ReadTimeline(const Json& object, uint32_t& field) {
  auto it = object.find("TimelineID");
  if (it == object.end() || it->is_null()) return {};
  // The parser keeps non-negative integers as unsigned, so -1 and 1.0 fail the first test. The
  // range is tested before the cast below, which would turn 4294967296 into 0.
  if (!it->is_number_unsigned() || it->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
    return Error::New(Sprintf("json: cannot unmarshal %s into field TimelineID of type uint32", it->dump()));
  }
  field = static_cast<uint32_t>(it->get<uint64_t>());
  return {};
}

Error ReadEntry(const Json& object, RestorePointMetadata& entry) {
  // A null entry is an error here, unlike a null member inside an entry.
  if (!object.is_object())
    return Error::New(Sprintf("json: cannot unmarshal %s into a restore point entry", object.type_name()));
  if (Error err = ReadString(object, "RestoreLSN", entry.RestoreLSN)) return err;
  if (Error err = ReadString(object, "SwitchWAL", entry.SwitchWAL)) return err;
  if (Error err = ReadString(object, "WALFilename", entry.WALFilename)) return err;
  return ReadTimeline(object, entry.TimelineID);
}

}  // namespace

std::string MarshalRestorePointMetadataFile(const RestorePointMetadataFile& file) {
  return "{\n" + Member(1, "RestorePointName", JsonString(file.RestorePointName)) + ",\n" +
         Member(1, "BackupLabel", JsonString(file.BackupLabel)) + ",\n" +
         Member(1, "RestorePointMetadata", MarshalMetadataMap(file.Metadata)) + ",\n" +
         Member(1, "PreviousRestorePoint", JsonString(file.PreviousRestorePoint)) + "\n}";
}

Result<RestorePointMetadataFile> UnmarshalRestorePointMetadataFile(const std::string& text) {
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::parse_error& e) {
    return Error::New(Sprintf("unable to parse restore point metadata: %s", e.what()));
  }
  if (!document.is_object()) {
    return Error::New(Sprintf("json: cannot unmarshal %s into a restore point metadata file", document.type_name()));
  }
  RestorePointMetadataFile file;
  if (Error err = ReadString(document, "RestorePointName", file.RestorePointName)) return err;
  if (Error err = ReadString(document, "BackupLabel", file.BackupLabel)) return err;
  if (Error err = ReadString(document, "PreviousRestorePoint", file.PreviousRestorePoint)) return err;
  auto metadata = document.find("RestorePointMetadata");
  if (metadata != document.end() && !metadata->is_null()) {
    if (!metadata->is_object()) {
      return Error::New(Sprintf("json: cannot unmarshal %s into field RestorePointMetadata", metadata->type_name()));
    }
    for (const auto& [content, value] : metadata->items()) {
      // Indexing creates the entry under its content ID and ReadEntry fills it in place.
      if (Error err = ReadEntry(value, file.Metadata[content])) return err;
    }
  }
  return file;
}

std::map<std::string, std::string> GetSegmentTimelineIdMap(const RestorePointMetadataFile& file) {
  std::map<std::string, std::string> timelines;
  for (const auto& [content, entry] : file.Metadata) timelines[content] = std::to_string(entry.TimelineID);
  return timelines;
}

Result<int> ParseContentID(const std::string& key) {
  int value = 0;
  // Accepts a leading minus, so "-1" gives -1, but no plus sign or leading space. For "1x" the
  // parse stops before the "x", which the comparison of end with the key's end catches; a number
  // too large for int sets ec.
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
  if (key.empty() || ec != std::errc() || end != key.data() + key.size()) {
    return Error::New(Sprintf("invalid content ID %q in restore point metadata", key));
  }
  return value;
}

}  // namespace savr::restore_point
