#pragma once
// The per-instance engine configuration file: one INI section
// [vtdb-seg<content>] built from the repository configuration file. The
// rendered text holds repository credentials: never log it.

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "configure/options.h"

namespace savr {

// One INI section; keys keep the order in which they were added.
struct IniSection {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Keys;

  void Add(const std::string& key, const std::string& value) { Keys.emplace_back(key, value); }
  // "[name]" and one "key=value" line per key.
  std::string Render() const;
};

// Required value: empty fails with "missing config option: <key>".
Error AddMandatoryField(IniSection& section, const std::string& key, const std::string& value);
// Written only when the value is not empty.
void AddOptionalField(IniSection& section, const std::string& key, const std::string& value);
// Written in decimal only when the number is not 0.
void AddOptionalFieldNum(IniSection& section, const std::string& key, int number);
// Required path: empty as written fails like a missing option; the composed
// value must be absolute.
Error AddPathField(IniSection& section, const std::string& key, const std::string& composed,
                   const std::string& written);

// Whether the engine encrypts a repository of this cipher type: any type but
// none (the engine's default when the type is not given).
bool RepositoryEncrypted(const std::string& cipher_type);

// The repository options of the file, in the file's order.
Error AddOptions(IniSection& section, int content_id, const Options& options);

// The whole section of one instance: fixed keys, then AddOptions.
Result<IniSection> ConstructPgbackrestConfigForSegment(int content_id, const std::string& db_user,
                                                       const Options& options);

// PGUSER when set and not empty, else the login name of the current user.
Result<std::string> GetDatabaseUser();

}  // namespace savr
