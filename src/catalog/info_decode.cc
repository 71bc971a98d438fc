/*
 * Turns the engine's JSON text into Info records, ignoring key case, unknown keys and null members
 * but refusing values of the wrong kind. UnmarshalAndValidateInfo parses the text and hands each
 * array element to DecodeInfo, which in turn calls DecodeBackup for its backup list. Both walk
 * objects through ForKey with small lambdas that write straight into the record being built, so a
 * key that is absent leaves the default. Failures travel as exceptions, a DecodeError or the
 * parser's own, and become an Error in one place at the end.
 */
#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "catalog/info.h"
#include "common/format.h"

namespace savr::catalog {
namespace {

using nlohmann::json;
using segment_repo::Backup;
using segment_repo::Info;

// A value of the wrong kind for its field.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The casts to unsigned char are needed because tolower is undefined for negative char values,
// which bytes beyond ASCII can be.
bool SameKey(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  // Both texts must be used up, so a prefix is no match: "stop" against "stopped" leaves the loop
  // at i = 4 with b[4] still 'p'.
  return i == a.size() && !b[i];
}

// Calls read for every member whose key matches without regard to case; a
// null value leaves the field as it is.
template <class Read>
void ForKey(const json& object, const char* key, Read read) {
  // The walk goes on after a match. An object holding both "Size" and "size" calls read twice, and
  // as the JSON library sorts keys by byte value the lower-case one comes last and wins for a
  // plain field.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (SameKey(it.key(), key) && !it.value().is_null()) read(it.value());
  }
}

// Guards each descent into a nested value: ForKey asks iterators for their key, which the JSON
// library allows for objects only, and this message names the field at fault.
void RequireObject(const json& value, const char* field) {
  if (!value.is_object())
    throw DecodeError(Sprintf("cannot decode %s into the object field %q", value.type_name(), field));
}

// A number or boolean is refused rather than converted to text.
std::string Text(const json& value, const char* key) {
  if (!value.is_string()) throw DecodeError(Sprintf("cannot decode %s into the text field %q", value.type_name(), key));
  return value.get<std::string>();
}

// The parser stores non-negative numbers as unsigned and negative ones as signed, so -5 takes the
// first branch and 5 the second. The second also checks the range, so 9223372036854775808 is
// refused instead of wrapping to a negative value.
int64_t Integer(const json& value, const char* key) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned() && value.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(value.get<uint64_t>());
  }
  // Fractions end here as well, even a whole one such as 1.0; the message shows the value itself,
  // not just its kind.
  throw DecodeError(Sprintf("cannot decode %s into the integer field %q", value.dump(), key));
}

void ReadInteger(const json& object, const char* key, int64_t& field) {
  ForKey(object, key, [&](const json& v) { field = Integer(v, key); });
}

Backup DecodeBackup(const json& value) {
  Backup backup;
  // List elements do not pass through ForKey, so null has to be handled here; it still takes up a
  // place in the list, as a Backup of defaults.
  if (value.is_null()) return backup;
  RequireObject(value, "backup");
  ForKey(value, "annotation", [&](const json& v) {
    RequireObject(v, "annotation");
    // Annotation keys are data, not field names, so they are stored as written and two that differ
    // only in case stay apart.
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!it.value().is_null()) backup.Annotation[it.key()] = Text(it.value(), "annotation");
    }
  });
  ForKey(value, "label", [&](const json& v) { backup.Label = Text(v, "label"); });
  ForKey(value, "prior", [&](const json& v) { backup.Prior = Text(v, "prior"); });
  ForKey(value, "reference", [&](const json& v) {
    if (!v.is_array()) throw DecodeError(Sprintf("cannot decode %s into the list field \"reference\"", v.type_name()));
    // ForKey may call this twice for keys differing in case; clearing makes the later list replace
    // the earlier one instead of adding to it.
    backup.Reference.clear();
    // A null element becomes an empty text so that the others keep their positions, which matter
    // because the first one is the full backup's label.
    for (const json& element : v) backup.Reference.push_back(element.is_null() ? "" : Text(element, "reference"));
  });
  ForKey(value, "type", [&](const json& v) { backup.Type = Text(v, "type"); });
  // The key "delta" occurs at two levels with different meanings:
  // {"size":100,"delta":40,"repository":{"delta":10}} gives Size 100, DeltaSize 40 and
  // RepoDeltaSize 10.
  ForKey(value, "info", [&](const json& v) {
    RequireObject(v, "info");
    ReadInteger(v, "size", backup.Details.Size);
    ReadInteger(v, "delta", backup.Details.DeltaSize);
    ForKey(v, "repository", [&](const json& r) {
      RequireObject(r, "repository");
      ReadInteger(r, "delta", backup.Details.Repository.RepoDeltaSize);
    });
  });
  ForKey(value, "timestamp", [&](const json& v) {
    RequireObject(v, "timestamp");
    ReadInteger(v, "start", backup.Timestamp.Start);
    ReadInteger(v, "stop", backup.Timestamp.Stop);
  });
  // Here "archive" is an object with two file names, while the stanza's key of the same name is a
  // list of ranges.
  ForKey(value, "archive", [&](const json& v) {
    RequireObject(v, "archive");
    ForKey(v, "start", [&](const json& t) { backup.Archive.Start = Text(t, "start"); });
    ForKey(v, "stop", [&](const json& t) { backup.Archive.Stop = Text(t, "stop"); });
  });
  ForKey(value, "error", [&](const json& v) {
    if (!v.is_boolean()) throw DecodeError(Sprintf("cannot decode %s into the boolean field \"error\"", v.type_name()));
    backup.Error = v.get<bool>();
  });
  return backup;
}

Info DecodeInfo(const json& value) {
  Info info;
  if (value.is_null()) return info;
  RequireObject(value, "stanza");
  ForKey(value, "backup", [&](const json& v) {
    if (!v.is_array()) throw DecodeError(Sprintf("cannot decode %s into the list field \"backup\"", v.type_name()));
    info.Backups.clear();
    // The engine's order is kept and not checked, so "oldest first" in Info rests on it.
    for (const json& element : v) info.Backups.push_back(DecodeBackup(element));
  });
  ForKey(value, "name", [&](const json& v) { info.StanzaName = Text(v, "name"); });
  ForKey(value, "archive", [&](const json& v) {
    if (!v.is_array()) throw DecodeError(Sprintf("cannot decode %s into the list field \"archive\"", v.type_name()));
    info.Archives.clear();
    for (const json& element : v) {
      RequireObject(element, "archive");
      segment_repo::ArchiveRange range;
      ForKey(element, "id", [&](const json& t) { range.ID = Text(t, "id"); });
      ForKey(element, "min", [&](const json& t) { range.Min = Text(t, "min"); });
      ForKey(element, "max", [&](const json& t) { range.Max = Text(t, "max"); });
      info.Archives.push_back(range);
    }
  });
  ForKey(value, "repo", [&](const json& v) {
    if (!v.is_array()) throw DecodeError(Sprintf("cannot decode %s into the list field \"repo\"", v.type_name()));
    for (const json& repository : v) {
      RequireObject(repository, "repo");
      ForKey(repository, "status", [&](const json& status) {
        RequireObject(status, "status");
        // A status without a code counts as ok, because this default stays in place.
        int64_t code = 0;
        ReadInteger(status, "code", code);
        // With codes 0, 99, 99 the second repository's message is kept and the third is passed
        // over. A failing status without a message leaves the field empty, so a later one can
        // still fill it.
        if (code == 0 || !info.Status.RepositoryMessage.empty()) return;
        ForKey(status, "message", [&](const json& t) { info.Status.RepositoryMessage = Text(t, "message"); });
      });
    }
  });
  ForKey(value, "status", [&](const json& v) {
    RequireObject(v, "status");
    ReadInteger(v, "code", info.Status.Code);
    ForKey(v, "message", [&](const json& t) { info.Status.Message = Text(t, "message"); });
    // When any level down to "held" is absent or null, BackupLockHeld stays false.
    ForKey(v, "lock", [&](const json& lock) {
      RequireObject(lock, "lock");
      ForKey(lock, "backup", [&](const json& backup) {
        RequireObject(backup, "backup");
        ForKey(backup, "held", [&](const json& held) {
          if (!held.is_boolean()) {
            throw DecodeError(Sprintf("cannot decode %s into the boolean field \"held\"", held.type_name()));
          }
          info.BackupLockHeld = held.get<bool>();
        });
      });
    });
  });
  return info;
}

}  // namespace

Result<std::vector<Info>> UnmarshalAndValidateInfo(const std::string& output) {
  std::vector<Info> stanzas;
  try {
    json document = json::parse(output);
    // A JSON null is treated as an empty list, so it gets the count error below rather than a
    // decoding error. Empty text is different: the parser throws on it.
    if (!document.is_null()) {
      if (!document.is_array())
        throw DecodeError(Sprintf("cannot decode %s into a list of stanzas", document.type_name()));
      for (const json& element : document) stanzas.push_back(DecodeInfo(element));
    }
  } catch (const std::exception& e) {
    return Error::New(Sprintf("unable to unmarshal segment repo info: %s", e.what()));
  }
  if (stanzas.empty()) {
    return Error::New(
        Sprintf("segment repo info is %d instead of 1. This means the repo doesn't have any stanzas "
                "(databases) configured to backup/archived",
                0));
  }
  if (stanzas.size() > 1) {
    return Error::New(
        Sprintf("segment repo info is %d instead of 1. This means the repo has more than one stanza "
                "(database) configured to backup/archived",
                stanzas.size()));
  }
  // Exactly one element is left at this point, so callers can read the front of a successful
  // result.
  return stanzas;
}

}  // namespace savr::catalog
