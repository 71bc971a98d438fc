#pragma once
// Reading the program's YAML records field by field, and writing texts so
// that they read back as texts. Errors name the key and the line, never the
// value (a value may be a credential).

#include <string>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "common/error.h"

namespace savr {

// The document as a mapping; an empty document is an empty mapping. A key
// given twice is an error.
Result<YAML::Node> LoadYamlMapping(const std::string& text);
// The same for a record the program wrote itself, which is never empty: an
// empty document is an error.
Result<YAML::Node> LoadYamlStateRecord(const std::string& text);

// Each leaves the field unchanged when the key is absent or null, and fails
// when the value does not fit the field.
Error ReadYamlText(const YAML::Node& mapping, const char* key, std::string& field);
Error ReadYamlInt(const YAML::Node& mapping, const char* key, int& field);
Error ReadYamlTextList(const YAML::Node& mapping, const char* key, std::vector<std::string>& field);
Error ReadYamlIntList(const YAML::Node& mapping, const char* key, std::vector<int>& field);
// A list of mappings, each read by the caller.
Error ReadYamlMappingList(const YAML::Node& mapping, const char* key, std::vector<YAML::Node>& field);

// Writes one record as a YAML mapping, field by field in the order given.
class YamlRecordWriter {
 public:
  YamlRecordWriter() { out_ << YAML::BeginMap; }

  // The text as a scalar, double-quoted when it is empty or would read as a
  // number, a boolean or null.
  void Text(const char* key, const std::string& value);
  // Always double-quoted (a plain time would read back as a timestamp).
  void QuotedText(const char* key, const std::string& value);
  void Int(const char* key, int value);
  // One text per line; "[]" when empty.
  void TextList(const char* key, const std::vector<std::string>& values);
  // On one line: "[1, 2]".
  void IntList(const char* key, const std::vector<int>& values);
  // One mapping per item, written by write(writer, item).
  template <class Item, class Write>
  void RecordList(const char* key, const std::vector<Item>& items, Write write) {
    out_ << YAML::Key << key << YAML::Value << YAML::BeginSeq;
    for (const Item& item : items) {
      out_ << YAML::BeginMap;
      write(*this, item);
      out_ << YAML::EndMap;
    }
    out_ << YAML::EndSeq;
  }

  // The whole document, ending with a new line.
  std::string Document();

 private:
  YAML::Emitter out_;
};

}  // namespace savr
