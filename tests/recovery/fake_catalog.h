#pragma once
// A restore point catalog in a fake repository: answers the engine's repo-ls
// and repo-get for the coordinator's stanza from the records it holds.

#include <map>
#include <string>

#include "common/quote.h"
#include "engine/fake_processes.h"
#include "catalog/repo_listing.h"
#include "engine/pgbackrest_commands.h"
#include "restore_point/metadata_file.h"

namespace savr::testing {

class FakeCatalog {
 public:
  using RestorePointMetadataFile = restore_point::RestorePointMetadataFile;

  explicit FakeCatalog(FakeProcesses& processes) {
    processes.On(" repo-ls ", [this](const ProcessRequest& request) { return List(request.argv.back()); });
    processes.On(" repo-get ", [this](const ProcessRequest& request) { return Get(request.argv.back()); });
  }

  // A restore point of the record's backup label.
  void Add(const RestorePointMetadataFile& file) { labels_[file.BackupLabel][file.RestorePointName] = file; }
  // A record whose file is gone, as after an expire.
  void Remove(const std::string& label, const std::string& name) { labels_[label].erase(name); }
  // A chain record: name, label, previous name; one instance per content of
  // the test cluster, each at the given LSN on timeline 1.
  static RestorePointMetadataFile Record(const std::string& name, const std::string& label,
                                         const std::string& previous, const std::string& lsn = "0/5C000028") {
    RestorePointMetadataFile file{name, label, {}, previous};
    for (const char* content : {"-1", "0", "1", "2", "3"}) {
      file.Metadata[content] = {lsn, "0/5C0000A0", "000000010000000000000017", 1};
    }
    return file;
  }

 private:
  ProcessOutcome List(const std::string& text) const {
    const std::string root = catalog::kRestorePointsDir;
    std::string out;
    if (text.find(" --recurse --filter ") != std::string::npos) {
      for (const auto& [label, files] : labels_) {
        for (const auto& [name, file] : files) {
          if (text.find(pgbackrest::ExactNameFilterOption(name)) != std::string::npos) out += label + "/" + name + "\n";
        }
      }
    } else if (text.find("repo-ls " + root + " --sort asc --recurse") != std::string::npos) {
      for (const auto& [label, files] : labels_) {
        out += label + "\n";
        for (const auto& [name, file] : files) out += label + "/" + name + "\n";
      }
    } else if (text.find("repo-ls " + root + " --sort asc") != std::string::npos) {
      for (const auto& [label, files] : labels_) out += label + "\n";
    } else {
      for (const auto& [label, files] : labels_) {
        if (text.find("repo-ls " + ShellWord(root + "/" + label) + " --sort asc") == std::string::npos) continue;
        for (const auto& [name, file] : files) out += name + "\n";
      }
    }
    return FakeProcesses::Success(out);
  }

  ProcessOutcome Get(const std::string& text) const {
    for (const auto& [label, files] : labels_) {
      for (const auto& [name, file] : files) {
        std::string path = std::string(catalog::kRestorePointsDir) + "/" + label + "/" + name;
        if (text.ends_with(" repo-get " + ShellWord(path))) {
          return FakeProcesses::Success(restore_point::MarshalRestorePointMetadataFile(file));
        }
      }
    }
    return FakeProcesses::Failure(1, "", "ERROR: [055]: unable to open missing file");
  }

  std::map<std::string, std::map<std::string, RestorePointMetadataFile>> labels_;
};

}  // namespace savr::testing
