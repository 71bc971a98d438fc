#include "common/yaml_record.h"

#include <map>
#include <optional>
#include <regex>

#include "common/format.h"

namespace savr {
namespace {

// "line N" of a node, counted from 1 as editors do.
std::string LineOf(const YAML::Node& node) { return Sprintf("line %d", node.Mark().line + 1); }

Error NotFitting(const YAML::Node& node, const char* key, const char* kind) {
  return Error::New(Sprintf("yaml: %s: the value of %q is not %s", LineOf(node), key, kind));
}

// Texts a YAML reader would take for a number, a boolean or null.
bool ReadsAsOtherType(const std::string& text) {
  static const std::regex kNonText(
      R"(^([-+]?([0-9][0-9_]*(\.[0-9_]*)?|\.[0-9][0-9_]*)([eE][-+]?[0-9]+)?|0x[0-9a-fA-F_]+|0o[0-7]+|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN)|~|null|Null|NULL|true|True|TRUE|false|False|FALSE|y|Y|yes|Yes|YES|n|N|no|No|NO|on|On|ON|off|Off|OFF)$)");
  return std::regex_match(text, kNonText);
}

// The value of the key, or an undefined node when it is absent or null.
YAML::Node Present(const YAML::Node& mapping, const char* key) {
  YAML::Node value = mapping[key];
  if (!value || value.IsNull()) return YAML::Node(YAML::NodeType::Undefined);
  return value;
}

void EmitText(YAML::Emitter& out, const std::string& text) {
  if (text.empty() || ReadsAsOtherType(text)) out << YAML::DoubleQuoted;
  out << text;
}

// Every item of the list under the key, each read by read(item), which
// gives nothing when the item is not of the list's kind.
template <class T, class ReadItem>
Error ReadList(const YAML::Node& mapping, const char* key, const char* kind, std::vector<T>& field, ReadItem read) {
  YAML::Node value = Present(mapping, key);
  if (!value.IsDefined()) return {};
  if (!value.IsSequence()) return NotFitting(value, key, kind);
  std::vector<T> items;
  for (const YAML::Node& item : value) {
    std::optional<T> read_item = read(item);
    if (!read_item) return NotFitting(item, key, kind);
    items.push_back(std::move(*read_item));
  }
  field = std::move(items);
  return {};
}

Result<YAML::Node> LoadMapping(const std::string& text, bool empty_allowed) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    // The parser's own text names the position and the fault, not the value.
    return Error::New(Sprintf("yaml: line %d: %s", e.mark.line + 1, e.msg));
  }
  if (root.IsNull()) {
    if (!empty_allowed) return Error::New("yaml: the document is empty");
    return YAML::Node(YAML::NodeType::Map);
  }
  if (!root.IsMap()) return Error::New(Sprintf("yaml: %s: the document is not a mapping", LineOf(root)));
  // Only the first of two equal keys would be read: refuse the document
  // instead of silently dropping the other value.
  std::map<std::string, int> first_line;
  for (const auto& entry : root) {
    const YAML::Node& key = entry.first;
    if (!key.IsScalar()) continue;
    auto [found, inserted] = first_line.emplace(key.Scalar(), key.Mark().line + 1);
    if (!inserted) {
      return Error::New(
          Sprintf("yaml: %s: mapping key %q already defined at line %d", LineOf(key), key.Scalar(), found->second));
    }
  }
  return root;
}

}  // namespace

Result<YAML::Node> LoadYamlMapping(const std::string& text) { return LoadMapping(text, true); }

Result<YAML::Node> LoadYamlStateRecord(const std::string& text) { return LoadMapping(text, false); }

Error ReadYamlText(const YAML::Node& mapping, const char* key, std::string& field) {
  YAML::Node value = Present(mapping, key);
  if (!value.IsDefined()) return {};
  if (!value.IsScalar()) return NotFitting(value, key, "a text");
  field = value.Scalar();
  return {};
}

Error ReadYamlInt(const YAML::Node& mapping, const char* key, int& field) {
  YAML::Node value = Present(mapping, key);
  if (!value.IsDefined()) return {};
  try {
    if (!value.IsScalar()) return NotFitting(value, key, "an integer");
    field = value.as<int>();
  } catch (const YAML::Exception&) {
    return NotFitting(value, key, "an integer");
  }
  return {};
}

Error ReadYamlTextList(const YAML::Node& mapping, const char* key, std::vector<std::string>& field) {
  return ReadList(mapping, key, "a list of texts", field, [](const YAML::Node& item) -> std::optional<std::string> {
    // An empty entry stays in the list as an empty text.
    if (item.IsNull()) return std::string();
    if (!item.IsScalar()) return std::nullopt;
    return item.Scalar();
  });
}

Error ReadYamlIntList(const YAML::Node& mapping, const char* key, std::vector<int>& field) {
  return ReadList(mapping, key, "a list of integers", field, [](const YAML::Node& item) -> std::optional<int> {
    try {
      if (item.IsScalar()) return item.as<int>();
    } catch (const YAML::Exception&) {
    }
    return std::nullopt;
  });
}

Error ReadYamlMappingList(const YAML::Node& mapping, const char* key, std::vector<YAML::Node>& field) {
  return ReadList(mapping, key, "a list of mappings", field, [](const YAML::Node& item) -> std::optional<YAML::Node> {
    if (!item.IsMap()) return std::nullopt;
    return item;
  });
}

void YamlRecordWriter::Text(const char* key, const std::string& value) {
  out_ << YAML::Key << key << YAML::Value;
  EmitText(out_, value);
}

void YamlRecordWriter::QuotedText(const char* key, const std::string& value) {
  out_ << YAML::Key << key << YAML::Value << YAML::DoubleQuoted << value;
}

void YamlRecordWriter::Int(const char* key, int value) { out_ << YAML::Key << key << YAML::Value << value; }

void YamlRecordWriter::TextList(const char* key, const std::vector<std::string>& values) {
  out_ << YAML::Key << key << YAML::Value;
  if (values.empty()) out_ << YAML::Flow;
  out_ << YAML::BeginSeq;
  for (const std::string& value : values) EmitText(out_, value);
  out_ << YAML::EndSeq;
}

void YamlRecordWriter::IntList(const char* key, const std::vector<int>& values) {
  out_ << YAML::Key << key << YAML::Value << YAML::Flow << YAML::BeginSeq;
  for (int value : values) out_ << value;
  out_ << YAML::EndSeq;
}

std::string YamlRecordWriter::Document() {
  out_ << YAML::EndMap;
  return std::string(out_.c_str()) + "\n";
}

}  // namespace savr
