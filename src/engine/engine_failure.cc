#include "engine/engine_failure.h"

#include <algorithm>
#include <regex>

#include "common/format.h"
#include "home/engine_setting.h"

namespace savr::pgbackrest {
namespace {

// The value of a setting of the coordinator's file, empty when absent.
std::string Setting(const std::string& key) {
  Result<std::string> value = GetConfiguredParam(key);
  return value.ok() ? *value : "";
}

// "host[:port]", or empty without a host.
std::string Endpoint(const std::string& host_key) {
  std::string host = Setting(host_key);
  if (host.empty()) return "";
  std::string port = Setting("repo1-storage-port");
  return port.empty() ? host : host + ":" + port;
}

std::string CollapseSpace(const std::string& text) {
  std::string line;
  bool blank = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      blank = !line.empty();
      continue;
    }
    if (blank) line += ' ';
    blank = false;
    line += c;
  }
  return line;
}

}  // namespace

std::string EngineMessage(const std::string& output) {
  size_t error = output.find("ERROR: [");
  if (error != std::string::npos) {
    // The entry goes on over indented lines; the next entry starts a line.
    size_t end = error;
    while ((end = output.find('\n', end)) != std::string::npos && end + 1 < output.size() &&
           (output[end + 1] == ' ' || output[end + 1] == '\t')) {
      ++end;
    }
    return CollapseSpace(output.substr(error, end == std::string::npos ? std::string::npos : end - error));
  }
  // No error entry: the last thing said, from the head of its entry (a hint
  // or a cause line only continues the line above it). An engine stopped
  // from outside last said a warning or progress, which is not why it failed.
  std::vector<std::string> lines;
  for (size_t start = 0; start < output.size();) {
    size_t end = std::min(output.find('\n', start), output.size());
    std::string line = CollapseSpace(output.substr(start, end - start));
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  if (lines.empty()) return "";
  static const std::regex kContinuation("^(HINT: |[A-Z][A-Za-z]*Error: )");
  static const std::regex kLogEntryBelowError("(^|[ :])(WARN|INFO|DETAIL|DEBUG|TRACE): ");
  size_t head = lines.size() - 1;
  while (head > 0 && std::regex_search(lines[head], kContinuation)) --head;
  if (std::regex_search(lines[head], kLogEntryBelowError)) return "";
  std::string message = lines[head];
  for (size_t i = head + 1; i < lines.size(); ++i) message += " " + lines[i];
  return message;
}

std::string RepositoryDescription() {
  std::string type = Setting("repo1-type");
  if (type.empty()) return "";
  // The coordinator's path is the configured one with its own directory added.
  std::string path = Setting("repo1-path");
  path = path.substr(0, path.rfind('/'));
  std::string where;
  if (type == "s3") {
    where = Sprintf(" bucket %s at %s", Setting("repo1-s3-bucket"), Endpoint("repo1-s3-endpoint"));
  } else if (type == "gcs") {
    where = " bucket " + Setting("repo1-gcs-bucket");
    std::string endpoint = Endpoint("repo1-gcs-endpoint");
    if (!endpoint.empty()) where += " at " + endpoint;
  } else if (type == "azure") {
    where = Sprintf(" container %s of account %s", Setting("repo1-azure-container"), Setting("repo1-azure-account"));
    std::string endpoint = Endpoint("repo1-azure-endpoint");
    if (!endpoint.empty()) where += " at " + endpoint;
  } else if (type == "ddboost") {
    where = Sprintf(" storage unit %s at %s", Setting("repo1-ddboost-storage-unit"), Setting("repo1-ddboost-hostname"));
  }
  return Sprintf("%s%s, path %s", type, where, path);
}

std::string NamingRepository(const std::string& message) {
  std::string repository = RepositoryDescription();
  return repository.empty() ? message : message + " (repository: " + repository + ")";
}

Error EngineError(const Error& failure, const std::string& output) {
  std::string said = EngineMessage(output);
  return Error::WithCause(NamingRepository(said.empty() ? failure.Message() : failure.Message() + ": " + said),
                          failure);
}

Error EngineClusterError(const std::string& summary, const std::vector<cluster::ShellCommand>& commands) {
  for (const cluster::ShellCommand& command : commands) {
    if (!command.Error) continue;
    Error detail = EngineError(command.Error, command.Stderr + "\n" + command.Stdout);
    return Errorf("%s: content %d: %s", summary, command.Content, detail);
  }
  return Error::New(summary);
}

Error ReportFailedEngineRun(const cluster::RemoteOutput& output, const setup::RunReport& report,
                            const std::string& summary) {
  if (!setup::LogFailedRun(output, report)) return {};
  return EngineClusterError(summary, output.Commands);
}

}  // namespace savr::pgbackrest
