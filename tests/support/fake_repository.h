#pragma once
// A repository the fake executor answers from: the restore point catalog of
// the coordinator's stanza, and per stanza its backups, its backup history
// directory and the entries of its WAL archive. Engine commands (repo-ls,
// repo-get, repo-rm, expire) change or read it as the engine would; every
// removal is recorded in order. It answers through a fake executor of its
// own, or, beside a test's other rules, the repo-ls and repo-get of the
// coordinator's stanza on the test's fake executor.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalog/repo_listing.h"
#include "common/format.h"
#include "common/quote.h"
#include "engine/pgbackrest_commands.h"
#include "restore_point/metadata_file.h"
#include "support/fake_executor.h"

namespace savr::testing {

class FakeRepository {
 public:
  using RestorePointMetadataFile = restore_point::RestorePointMetadataFile;
  static constexpr const char* kArchiveID = "12-1";

  std::map<std::string, std::map<std::string, RestorePointMetadataFile>> Catalog;  // label to name to file
  std::map<int, std::set<std::string>> Backups;                                    // content to labels
  std::map<int, std::set<std::string>> Archive;                                    // content to entries
  std::set<int> BackupHistory;                                                     // contents that have one
  // Label to the log numbers (timeline 1) of the WAL its backup started and stopped in.
  std::map<std::string, std::pair<unsigned, unsigned>> BackupLogs;
  std::map<int, std::set<std::string>> Unfinished;  // content to backup directories the engine has not completed
  std::set<int> BackupLockHeld;                     // contents whose engine shows a running backup
  // "seg<content> <path>" per removed repository path, and "expire <label>".
  std::vector<std::string> Removals;
  // Commands whose text contains this fail.
  std::string FailOn;

  std::shared_ptr<FakeExecutor> Executor;  // its own, when it has one

  FakeRepository() : Executor(std::make_shared<FakeExecutor>()) {
    Executor->OnLocal = [this](const std::string& text) {
      FakeExecutor::Answer answer = Answer(-1, text);
      return cluster::LocalOutput{answer.Stdout + answer.Stderr, answer.Error};
    };
    Executor->OnCommand = [this](const cluster::ShellCommand& command, size_t) {
      return Answer(command.Content, command.Command.argv.back());
    };
  }

  explicit FakeRepository(FakeExecutor& executor) {
    for (const char* command : {" repo-ls ", " repo-get "}) {
      executor.On(command, [this](const ProcessRequest& request) { return Answer(-1, request.argv.back()); });
    }
  }

  // A restore point of the record's backup label.
  void Add(const RestorePointMetadataFile& file) { Catalog[file.BackupLabel][file.RestorePointName] = file; }
  // A record whose file is gone, as after an expire.
  void RemoveRestorePoint(const std::string& label, const std::string& name) { Catalog[label].erase(name); }
  // A chain record: name, label, previous name; one instance per content of
  // the engine fixture's cluster, each at the given LSN on timeline 1.
  static RestorePointMetadataFile Record(const std::string& name, const std::string& label, const std::string& previous,
                                         const std::string& lsn = "0/5C000028") {
    RestorePointMetadataFile file{name, label, {}, previous};
    for (const char* content : {"-1", "0", "1", "2", "3"}) {
      file.Metadata[content] = {lsn, "0/5C0000A0", "000000010000000000000017", 1};
    }
    return file;
  }

  // A restore point whose WAL file lies in log number `log` of timeline 1 on
  // every given content.
  void AddRestorePoint(const std::string& label, const std::string& name, unsigned log,
                       const std::vector<int>& contents = {-1, 0, 1}) {
    RestorePointMetadataFile file{name, label, {}, ""};
    for (int content : contents) {
      file.Metadata[std::to_string(content)] = {"0/0", "0/0", Sprintf("00000001%08X0000001A", log), 1};
    }
    Catalog[label][name] = file;
  }

  std::vector<std::string> Names(const std::string& label) const {
    std::vector<std::string> names;
    auto files = Catalog.find(label);
    if (files != Catalog.end()) {
      for (const auto& [name, file] : files->second) names.push_back(name);
    }
    return names;
  }

 private:
  // Words of a shell text up to the first unquoted ';', blank-separated,
  // with single quotes and backslashes removed as the shell would.
  static std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (quoted) {
        if (c == '\'') quoted = false;
        else word += c;
      } else if (c == '\'') {
        quoted = in_word = true;
      } else if (c == '\\' && i + 1 < text.size()) {
        word += text[++i];
        in_word = true;
      } else if (c == ';') {
        break;
      } else if (c == ' ') {
        if (in_word) words.push_back(word);
        word.clear();
        in_word = false;
      } else {
        word += c;
        in_word = true;
      }
    }
    if (in_word) words.push_back(word);
    return words;
  }

  static std::string After(const std::string& text, const std::string& marker) {
    size_t at = text.find(marker);
    return at == std::string::npos ? "" : text.substr(at + marker.size());
  }

  void Remove(int content, const std::string& path) {
    Removals.push_back(Sprintf("seg%d %s", content, path));
    const std::string catalog_root = std::string(catalog::kRestorePointsDir) + "/";
    const std::string archive_root = Sprintf("archive/%s/%s/", pgbackrest::StanzaName(content), kArchiveID);
    if (path.starts_with(catalog_root)) {
      std::string rest = path.substr(catalog_root.size());
      size_t slash = rest.find('/');
      if (slash == std::string::npos) Catalog.erase(rest);
      else Catalog[rest.substr(0, slash)].erase(rest.substr(slash + 1));
    } else if (path.starts_with(archive_root)) {
      Archive[content].erase(path.substr(archive_root.size()));
    } else if (path == Sprintf("backup/%s/backup.history", pgbackrest::StanzaName(content))) {
      BackupHistory.erase(content);
    }
  }

  FakeExecutor::Answer Answer(int content, const std::string& text) {
    if (!FailOn.empty() && text.find(FailOn) != std::string::npos) {
      return {"", Error::New("exit status 1"), "ERROR: [999]: failed"};
    }
    if (text.starts_with("test -e ") || text.find("postgres --vt-version") != std::string::npos) return {};
    if (text.starts_with("for i in ")) {
      std::vector<std::string> paths = Words(text.substr(9));
      for (const std::string& path : paths) Remove(content, path);
      return {};
    }
    if (text.find(" repo-rm ") != std::string::npos) {
      Remove(content, Words(After(text, " repo-rm --recurse ")).at(0));
      return {};
    }
    if (text.find(" expire --set ") != std::string::npos) {
      std::string label = Words(After(text, " expire --set ")).at(0);
      std::string full = label.substr(0, label.find('F') + 1);
      std::set<std::string>& backups = Backups[content];
      for (auto it = backups.begin(); it != backups.end();) {
        bool dependent = *it == label || (label == full && it->starts_with(full + "_")) ||
                         (it->starts_with(full + "_") && *it > label);
        it = dependent ? backups.erase(it) : std::next(it);
      }
      if (content == -1) Removals.push_back("expire " + label);
      return {};
    }
    if (text.find(" repo-get ") != std::string::npos) {
      std::string path = Words(After(text, " repo-get ")).at(0);
      for (const auto& [label, files] : Catalog) {
        for (const auto& [name, file] : files) {
          if (path == std::string(catalog::kRestorePointsDir) + "/" + label + "/" + name) {
            return {restore_point::MarshalRestorePointMetadataFile(file)};
          }
        }
      }
      return {"", Error::New("exit status 1"), "ERROR: [055]: unable to open missing file"};
    }
    // The latest completed backup directory of the stanza.
    if (text.find(" repo-ls backup/" + pgbackrest::StanzaName(content) + " --sort desc --filter F)") !=
        std::string::npos) {
      // Every backup the fake holds was completed by the engine.
      auto backups = Backups.find(content);
      if (backups == Backups.end() || backups->second.empty()) return {};
      return {*backups->second.rbegin() + "\n"};
    }
    if (text == pgbackrest::InfoCommandSegment(content)) return {Info(content)};
    if (text.find(" repo-ls ") != std::string::npos) return {List(content, After(text, " repo-ls "))};
    return {"", Error::New("exit status 127"), "no fake answer for: " + text};
  }

  // The engine's info of the stanza: its backups with their WAL range, and its backup lock.
  std::string Info(int content) const {
    std::string backups;
    auto labels = Backups.find(content);
    for (const std::string& label : labels == Backups.end() ? std::set<std::string>() : labels->second) {
      auto logs = BackupLogs.find(label);
      std::string archive;
      if (logs != BackupLogs.end()) {
        archive = Sprintf(R"(, "archive": {"start": "00000001%08X00000002", "stop": "00000001%08X00000003"})",
                          logs->second.first, logs->second.second);
      }
      backups += Sprintf(R"(%s{"label": "%s"%s})", backups.empty() ? "" : ", ", label, archive);
    }
    return Sprintf(R"([{"name": "%s", "backup": [%s], "status": {"lock": {"backup": {"held": %s}}}}])",
                   pgbackrest::StanzaName(content), backups, BackupLockHeld.contains(content) ? "true" : "false");
  }

  std::string List(int content, const std::string& args) const {
    std::string out;
    const std::string root = catalog::kRestorePointsDir;
    std::vector<std::string> words = Words(args);
    const std::string& path = words.at(0);
    if (path == root && args.find(" --filter ") != std::string::npos) {
      for (const auto& [label, files] : Catalog) {
        for (const auto& [name, file] : files) {
          if (args.find(pgbackrest::ExactNameFilterOption(name)) != std::string::npos) out += label + "/" + name + "\n";
        }
      }
    } else if (path == root && args.find("--recurse") != std::string::npos) {
      for (const auto& [label, files] : Catalog) {
        out += label + "\n";
        for (const auto& [name, file] : files) out += label + "/" + name + "\n";
      }
    } else if (path == root) {
      for (const auto& [label, files] : Catalog) out += label + "\n";
    } else if (path.starts_with(root + "/")) {
      auto files = Catalog.find(path.substr(root.size() + 1));
      if (files != Catalog.end()) {
        for (const auto& [name, file] : files->second) out += name + "\n";
      }
    } else if (path == "backup/" + pgbackrest::StanzaName(content)) {
      auto backups = Backups.find(content);
      if (backups != Backups.end()) {
        for (auto it = backups->second.rbegin(); it != backups->second.rend(); ++it) out += *it + "\n";
      }
      auto unfinished = Unfinished.find(content);
      if (unfinished != Unfinished.end()) {
        for (const std::string& label : unfinished->second) out += label + "\n";
      }
    } else if (path == Sprintf("archive/%s/%s", pgbackrest::StanzaName(content), kArchiveID)) {
      auto entries = Archive.find(content);
      if (entries != Archive.end()) {
        for (const std::string& entry : entries->second) out += entry + "\n";
      }
    }
    return out;
  }
};

}  // namespace savr::testing
