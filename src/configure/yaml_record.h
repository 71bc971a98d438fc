#pragma once
// Reading the program's YAML records field by field, and writing texts so
// that they read back as texts. Errors name the key and the line, never the
// value (a value may be a credential).

#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "common/error.h"

namespace savr {

// The document as a mapping; an empty document is an empty mapping. A key
// given twice is an error.
Result<YAML::Node> LoadYamlMapping(const std::string& text);

// Each leaves the field unchanged when the key is absent or null, and fails
// when the value does not fit the field.
Error ReadYamlText(const YAML::Node& mapping, const char* key, std::string& field);
Error ReadYamlInt(const YAML::Node& mapping, const char* key, int& field);
Error ReadYamlTextList(const YAML::Node& mapping, const char* key, std::vector<std::string>& field);

// The text as a YAML scalar, double-quoted when it is empty or would read as
// a number, a boolean or null.
void EmitYamlText(YAML::Emitter& out, const std::string& text);

}  // namespace savr
