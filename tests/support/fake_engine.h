#pragma once
// A stand-in engine for the shell texts that decide by what the repository
// holds, run with the real bash: <dir>/vthome/bin/pgbackrest answers
// repo-ls, repo-rm and expire from a directory tree (one repository per
// stanza) as the engine does (which expires no unknown backup and not the
// only full one), and logs every call. The test points VTHOME at
// VtHome() and runs the texts through the real process runner.

#include <gtest/gtest.h>

#include <string>

#include "common/system.h"

namespace savr::testing {

class FakeEngine {
 public:
  explicit FakeEngine(std::string dir) : dir_(std::move(dir)) {
    Write("vthome/vantari_path.sh", "PATH=\"" + Path("vthome/bin") + ":$PATH\"\n", 0644);
    Write("vthome/bin/pgbackrest", Script(), 0755);
  }
  std::string VtHome() const { return Path("vthome"); }

  // A backup directory of the stanza; a completed one holds backup.manifest
  // and has its history copy, one the engine never completed only
  // backup.manifest.copy.
  void AddBackup(int content, const std::string& label, bool completed) {
    std::string dir = Stanza(content) + "/" + label;
    Write(dir + "/backup.manifest.copy", "", 0644);
    if (completed) {
      Write(dir + "/backup.manifest", "", 0644);
      Write(History(content, label), "", 0644);
    }
  }
  bool Exists(const std::string& repo_path) const { return DefaultSystem().PathExists(Path(repo_path)); }
  // Repository paths of a stanza's backup directory and history copy.
  static std::string Stanza(int content) {
    return "repo/vtdb-seg" + std::to_string(content) + "/backup/vtdb-seg" + std::to_string(content);
  }
  static std::string History(int content, const std::string& label) {
    return Stanza(content) + "/backup.history/" + label.substr(0, 4) + "/" + label + ".manifest.gz";
  }
  // Every call from now on fails, as an unreachable repository does.
  void FailEveryCall() { Write("fail", "", 0644); }
  // "<stanza> <command> <path or --set value>" per call, in order.
  std::string Calls() const {
    Result<std::string> text = DefaultSystem().ReadFile(Path("calls"));
    return text.ok() ? *text : "";
  }

 private:
  std::string Path(const std::string& name) const { return JoinPath(dir_, name); }
  void Write(const std::string& name, const std::string& content, mode_t mode) {
    std::string path = Path(name);
    ASSERT_FALSE(DefaultSystem().MakeDirectories(path.substr(0, path.rfind('/')), 0755));
    ASSERT_FALSE(DefaultSystem().WriteFileAtomic(path, content, mode));
  }
  std::string Script() const {
    return "#!/bin/bash\n"
           "base='" +
           dir_ +
           "' stanza='' cmd='' path='' filter='' sort=asc set=''\n"
           R"sh(while [ $# -gt 0 ]; do
  case "$1" in
    --stanza) stanza=$2; shift ;;
    --filter) filter=$2; shift ;;
    --sort) sort=$2; shift ;;
    --set) set=$2; shift ;;
    --config|--log-level-console|--pg1-path|--pg1-port) shift ;;
    --*) ;;
    *) if [ -z "$cmd" ]; then cmd=$1; else path=$1; fi ;;
  esac
  shift
done
echo "$stanza $cmd $path$set" >> "$base/calls"
[ -e "$base/fail" ] && { echo "ERROR: [039]: unable to reach the repository" >&2; exit 39; }
root="$base/repo/$stanza"
case "$cmd" in
  repo-ls)
    [ -d "$root/$path" ] || exit 0
    order=(); [ "$sort" = desc ] && order=(-r)
    ls -1 "$root/$path" | grep -E -- "${filter:-.}" | LC_ALL=C sort "${order[@]}"
    exit 0 ;;
  repo-rm) rm -rf "$root/$path" ;;
  expire)
    [ -e "$root/backup/$stanza/$set/backup.manifest" ] || { echo "WARN: backup $set does not exist"; exit 0; }
    if [[ "$set" == *F ]] && [ "$(ls -d "$root/backup/$stanza"/*F/backup.manifest | wc -l)" = 1 ]; then
      echo "ERROR: [075]: full backup $set cannot be expired until another full backup has been created" >&2
      exit 75
    fi
    rm -rf "$root/backup/$stanza/$set" ;;
esac
)sh";
  }

  std::string dir_;
};

}  // namespace savr::testing
