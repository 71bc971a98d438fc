// Runs savr's own workflows against a modelled cluster of N segments on H
// hosts and prints, per workflow, savr's own CPU time and peak memory, the
// rounds it ran, the ssh sessions per round and at once per host, and the
// modelled wall time against the model's critical path.
//
// Nothing is started on this machine. The executor, the database driver and
// the clock of every wait are replaced: each remote command is answered by a
// model of the servers and the engine (what the command prints, how long it
// takes), time is modelled and never slept, and the one ssh session per host
// per round of the operating system's executor is modelled as it groups the
// commands. Usage:
//
//   cluster_sim [--sizes 4,10,100,1000] [--per-host 10] [--latency KIND=SECONDS ...] [--trace]
//
// docs/SCALE.md describes the model and holds the figures.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cluster/dbconn.h"
#include "cluster/executor.h"
#include "common/format.h"
#include "common/system.h"
#include "engine/pgbackrest_commands.h"
#include "log/vtlog.h"
#include "main/root.h"
#include "shell/cli/execute.h"
#include "support/fake_repository.h"

namespace {

using namespace savr;
using Nanos = std::chrono::nanoseconds;

Nanos Seconds(double s) { return std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(s)); }
double ToSeconds(Nanos d) { return std::chrono::duration<double>(d).count(); }

// ---------------------------------------------------------------------------
// Modelled time. Work (a round, a statement) moves the clock forward; a long
// engine run in a background task waits for the clock to reach the end of
// each of its commands; savr's waits move the clock by their tick. Time in a
// wait after every modelled activity already ended is slack: the critical
// path is the wall time less the slack.
class ModelClock {
 public:
  Nanos Now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  Nanos Slack() {
    std::lock_guard<std::mutex> lock(mutex_);
    return slack_;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    slack_ = Nanos{0};
    start_ = now_;
  }
  Nanos Elapsed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_ - start_;
  }
  // A modelled activity (a server replaying, an archiver) runs until then.
  void BusyUntil(Nanos until) {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_until_ = std::max(busy_until_, until);
  }

  // Work that takes this long: the clock moves on, waking background tasks
  // whose time comes on the way.
  void AdvanceTo(Nanos until) {
    std::unique_lock<std::mutex> lock(mutex_);
    SettleLocked();
    AdvanceLocked(lock, until);
  }

  // A background task waits until the clock reaches the time.
  void WaitUntil(Nanos when) {
    std::unique_lock<std::mutex> lock(mutex_);
    SettleLocked();
    busy_until_ = std::max(busy_until_, when);
    if (now_ >= when) return;
    long id = next_alarm_++;
    alarms_.insert({when, id});
    changed_.wait(lock, [&] { return fired_.count(id) > 0; });
    fired_.erase(id);
    woken_here_ = true;
  }
  // A background task leaves the clock (its run ended).
  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    SettleLocked();
    ++runs_ended_;
  }
  long RunsEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_ended_;
  }
  // The earliest time a background task waits for, or none.
  std::optional<Nanos> NextAlarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (alarms_.empty()) return std::nullopt;
    return alarms_.begin()->first;
  }

  // savr's wait between `from` and now: what of it lay after every activity.
  void CountWait(Nanos from) {
    std::lock_guard<std::mutex> lock(mutex_);
    Nanos idle_from = std::max(from, busy_until_);
    if (now_ > idle_from) slack_ += now_ - idle_from;
  }

 private:
  void SettleLocked() {
    if (!woken_here_) return;
    woken_here_ = false;
    --woken_;
    changed_.notify_all();
  }
  void AdvanceLocked(std::unique_lock<std::mutex>& lock, Nanos until) {
    for (;;) {
      changed_.wait(lock, [&] { return woken_ == 0; });
      if (alarms_.empty() || alarms_.begin()->first > until) break;
      auto [when, id] = *alarms_.begin();
      alarms_.erase(alarms_.begin());
      now_ = std::max(now_, when);
      fired_.insert(id);
      ++woken_;
      changed_.notify_all();
    }
    now_ = std::max(now_, until);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Nanos now_{0}, start_{0}, busy_until_{0}, slack_{0};
  std::multiset<std::pair<Nanos, long>> alarms_;
  std::set<long> fired_;
  long next_alarm_ = 0;
  int woken_ = 0;
  long runs_ended_ = 0;
  static thread_local bool woken_here_;
};
thread_local bool ModelClock::woken_here_ = false;

ModelClock g_clock;

// The epoch of modelled time: the wall clock when the bench started.
const std::chrono::system_clock::time_point g_epoch = std::chrono::system_clock::now();

// ---------------------------------------------------------------------------
// Latencies per kind of command, in modelled seconds; --latency KIND=SECONDS.
std::map<std::string, double> g_latency = {
    {"ssh", 0.3},               // opening one session to a host
    {"shell", 0.05},            // a small command on a host (test, cat, mkdir, ip, sed...)
    {"copy", 0.5},              // rsync of a file to a host
    {"engine", 1.0},            // a short engine command (info, repo-ls, repo-get, check, stanza-create...)
    {"engine-backup", 600.0},   // one instance's backup
    {"engine-restore", 600.0},  // one instance's restore
    {"engine-verify", 60.0},    // the engine's verify of one stanza
    {"server-start", 3.0},      // pg_ctl start
    {"server-stop", 3.0},       // pg_ctl stop
    {"replay", 120.0},          // a started recovery server replaying to its target
    {"promotion", 5.0},         // a server leaving recovery after promotion
    {"archive", 2.0},           // a switched WAL file reaching the archive
    {"control", 0.05},          // pg_controldata, pg_ctl status, pg_isready
    {"sql", 0.01},              // one statement on the coordinator
    {"cluster-tool", 10.0},     // vtstop / vtconfig on the whole cluster
};
Nanos Latency(const std::string& kind) { return Seconds(g_latency.at(kind)); }

bool g_trace = false;
// Where traces and unknown commands go (the bench's own standard error).
std::FILE* g_diag = stderr;

// ---------------------------------------------------------------------------
// Figures of one workflow.
struct Figures {
  std::mutex mutex;
  int rounds = 0;                         // fan-outs (ExecuteClusterCommand)
  int local_commands = 0;                 // single commands on this host
  std::map<int, int> sessions_of_rounds;  // sessions -> rounds with that many
  // Open sessions per host, as modelled intervals.
  std::map<std::string, std::vector<std::pair<Nanos, Nanos>>> session_spans;

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    rounds = local_commands = 0;
    sessions_of_rounds.clear();
    session_spans.clear();
  }
  int MaxAtOncePerHost() {
    std::lock_guard<std::mutex> lock(mutex);
    int most = 0;
    for (auto& [host, spans] : session_spans) {
      std::vector<std::pair<Nanos, int>> edges;
      for (auto& [from, to] : spans) {
        edges.push_back({from, 1});
        edges.push_back({to, -1});
      }
      std::sort(edges.begin(), edges.end());  // an end before a start at the same time
      int open = 0;
      for (auto& [when, step] : edges) most = std::max(most, open += step);
    }
    return most;
  }
};
Figures g_figures;

// ---------------------------------------------------------------------------
// The modelled cluster: its instances and what the servers, the engine and
// the repository hold.
struct Instance {
  int content;
  std::string host;
  int port;
  std::string dir;
};

struct Answer {
  std::string out;
  std::string err;
  int status = 0;
  std::string kind = "shell";
  std::function<void()> effect;  // what changes in the model when the command ends
  Nanos latency{-1};             // a compound text's: the sum of its parts'; else its kind's
};

// A recovery instance's server as its control file and pg_ctl show it.
struct Server {
  bool running = false;
  std::string state = "shut down";
  Nanos changes_at{0};     // when the running server reaches `next_state` and stops or goes on
  std::string next_state;  // empty: no change coming
  bool stops_then = false;
  bool promotes_then = false;  // the change ends recovery on a new timeline
  std::string min_recovery_end = "0/0";
  int timeline = 1;
  std::string history;  // the current timeline's history file in pg_wal, when it has one
};

class Model {
 public:
  std::vector<Instance> primary, recovery;
  // "restore" while a restore runs (a started server replays to its target
  // and shuts down), "promote" while a promotion runs (it ends recovery).
  std::string phase;

  void Build(int segments, int per_host) {
    primary.clear();
    recovery.clear();
    primary.push_back({-1, "cdw", 5432, "/data/coordinator/vtseg-1"});
    recovery.push_back({-1, "rcdw", 5432, "/rdata/coordinator/vtseg-1"});
    for (int c = 0; c < segments; ++c) {
      int host = c / per_host, slot = c % per_host;
      primary.push_back({c, Sprintf("sdw%d", host + 1), 6000 + slot, Sprintf("/data/primary%d/vtseg%d", slot, c)});
      recovery.push_back({c, Sprintf("rsdw%d", host + 1), 6000 + slot, Sprintf("/rdata/primary%d/vtseg%d", slot, c)});
    }
    for (const Instance& i : recovery) {
      servers_[i.content] = Server{};
    }
    for (const Instance& i : primary) wal_[i.content] = 0x10;
  }

  // The answer to one command, run for the content on the host.
  Answer Run(int content, const std::string& text, const std::optional<std::string>& input = std::nullopt) {
    std::lock_guard<std::mutex> lock(mutex_);
    Answer a = input ? Single(content, text, input) : Compound(content, text);
    if (a.latency < Nanos{0}) a.latency = Latency(a.kind);
    return a;
  }

  // A text of several steps with marker lines between them (the steps of a
  // round, a stanza's reads) answers each step and prints the markers as
  // the shell would; the steps take their time one after the other.
  Answer Compound(int content, const std::string& text) {
    static const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> kMarkers = {
        {" && { echo savr-step-done; echo savr-step-done >&2; } && ", {"savr-step-done\n", "savr-step-done\n"}},
        {"echo '=== engine configuration found ==='", {"=== engine configuration found ===\n", ""}},
        {"echo '=== archive listing ==='", {"=== archive listing ===\n", ""}},
        {"echo '=== next step ==='", {"=== next step ===\n", ""}},
    };
    std::vector<std::pair<size_t, size_t>> found;  // position, marker
    for (size_t m = 0; m < kMarkers.size(); ++m) {
      for (size_t at = text.find(kMarkers[m].first); at != std::string::npos;
           at = text.find(kMarkers[m].first, at + 1)) {
        found.push_back({at, m});
      }
    }
    if (found.empty()) return Single(content, text, std::nullopt);
    std::sort(found.begin(), found.end());
    Answer whole;
    whole.latency = Nanos{0};
    std::string deferred;  // a step whose output the text prints after the last marker
    size_t from = 0;
    auto add_step = [&](const std::string& piece) {
      Answer part = Single(content, Trimmed(piece), std::nullopt);
      whole.latency += Latency(part.kind);
      if (part.kind != "shell") whole.kind = part.kind;
      if (!part.out.empty() && part.out.back() != '\n') part.out += '\n';
      if (piece.find("step_output=$(") != std::string::npos) deferred += part.out;
      else whole.out += part.out;
      whole.err += part.err;
      if (part.status) whole.status = part.status;
      if (part.effect) {
        auto before = whole.effect;
        whole.effect = [before, effect = part.effect] {
          if (before) before();
          effect();
        };
      }
    };
    // A step started beside the reads before it prints after them all.
    auto add = [&](const std::string& piece) {
      const std::string reads_end = "; } & reads=$!", step_begin = "step_output=$({ ", step_end = "; } 2>&1)";
      size_t reads = piece.find(reads_end), step = piece.find(step_begin);
      if (reads == std::string::npos || step == std::string::npos) return add_step(piece);
      add_step(piece.substr(0, reads));
      size_t begin = step + step_begin.size();
      add_step("step_output=$(" + piece.substr(begin, piece.find(step_end, begin) - begin));
    };
    for (auto [at, m] : found) {
      add(text.substr(from, at - from));
      if (whole.status) return whole;
      whole.out += kMarkers[m].second.first;
      whole.err += kMarkers[m].second.second;
      from = at + kMarkers[m].first.size();
    }
    add(text.substr(from));
    whole.out += deferred;
    return whole;
  }

  Answer Single(int content, const std::string& text, const std::optional<std::string>& input) {
    Answer a;
    if (text.find("test -e ") != std::string::npos && text.find("&&") == std::string::npos) {
      // An engine configuration file: configure wrote it on every host.
    } else if (text.find("-name \"*.history\"") != std::string::npos || text.starts_with("pushd ")) {
      // A primary's history files pushed to the archive, its older WAL marked archived: nothing to say.
    } else if (text.starts_with("vtconfig ") || text.starts_with("vtstop ")) {
      a.kind = "cluster-tool";
    } else if (text.find(" repo-put ") != std::string::npos && input) {
      a.kind = "engine";
      Result<restore_point::RestorePointMetadataFile> file = restore_point::UnmarshalRestorePointMetadataFile(*input);
      if (file.ok()) repo_->Add(*file);
      else Unknown(text);
    } else if (text.find("pgbackrest") != std::string::npos) {
      a.kind = "engine";
      Engine(content, text, a);
    } else if (text.find("rsync") != std::string::npos) {
      a.kind = "copy";
      CopyToCoordinator(text);
    } else if (text.find("pg_ctl") != std::string::npos || text.find("pg_controldata") != std::string::npos ||
               text.find("pg_isready") != std::string::npos) {
      ServerCommand(content, text, a);
    } else if (text.find("SAVR_GUC_NAME=") != std::string::npos ||
               text.find("perl -p -i -e 's/^port") != std::string::npos ||
               text.find(">> \"$file\"") != std::string::npos) {
      ConfigFile(text, a);
    } else if (text.find("/pg_wal") != std::string::npos && text.find(".history") != std::string::npos) {
      const Server& server = Current(content);
      if (!server.history.empty() && text.find(Sprintf("cat %08X.history", server.timeline)) != std::string::npos) {
        a.out = server.history;
      }
    } else if (text.starts_with("printf '%s\\n' \"$step_output\"")) {
      // The output of a step run beside the reads, printed after them: answered with the step.
    } else if (text.find("internal.auto.conf") != std::string::npos && text.find("awk") != std::string::npos) {
      a.out = Sprintf("%d\n", content + 2);  // the instance's dbid
    } else if (text.starts_with("cp ") || text.starts_with("find ") || text.starts_with("ip -") ||
               text.starts_with("if [ -d ")) {
      // Copies, clean-ups and listings that succeed with nothing to say.
    } else if (text == "postgres --vt-version") {
      a.out = "postgres (Vantari Database) 7.3.0 build dev\n";
    } else if (text.find("vtstop") != std::string::npos || text.find("vtconfig") != std::string::npos) {
      a.kind = "cluster-tool";
      if (text.find("-s wal_level") != std::string::npos)
        a.out = "Coordinator value: replica\nSegment value: replica\n";
      if (text.find("-s archive_mode") != std::string::npos) a.out = "Coordinator value: on\nSegment value: on\n";
    } else {
      Unknown(text);
    }
    return a;
  }

  // A step of a compound text without the shell's joints around it.
  static std::string Trimmed(std::string text) {
    for (size_t before = std::string::npos; before != text.size();) {
      before = text.size();
      for (std::string_view joint : {" ", "&&", "{", ";", "\n"}) {
        if (text.starts_with(joint)) text.erase(0, joint.size());
        if (text.ends_with(joint)) text.resize(text.size() - joint.size());
      }
      if (text.ends_with(" }")) text.resize(text.size() - 2);
    }
    return text;
  }

  // The shell word that follows the marker, its quotes removed; empty when
  // the text has no marker.
  static std::string WordAfter(const std::string& text, const std::string& marker) {
    size_t at = text.find(marker);
    if (at == std::string::npos) return "";
    std::string word;
    for (size_t i = at + marker.size(); i < text.size(); ++i) {
      char c = text[i];
      if (c == '\'') {
        size_t close = text.find('\'', i + 1);
        word += text.substr(i + 1, close - i - 1);
        i = close;
      } else if (c == '"') {
        size_t close = text.find('"', i + 1);
        word += text.substr(i + 1, close - i - 1);
        i = close;
      } else if (c == '\\' && i + 1 < text.size()) {
        word += text[++i];
      } else if (c == ' ' || c == ';') {
        break;
      } else {
        word += c;
      }
    }
    return word;
  }

  // The settings edits and reads of an instance's configuration files, on
  // the files as the engine's restore wrote them.
  void ConfigFile(const std::string& text, Answer& a) {
    bool read = text.find("perl -ne ") != std::string::npos;
    std::string path = read ? WordAfter(text.substr(text.rfind(' ') + 1), "") : WordAfter(text, "if test -f ");
    if (path.empty()) return Unknown(text);
    auto file = files_.find(path);
    if (file == files_.end()) {
      a.status = read ? 2 : 1;
      a.err = read ? Sprintf("Can't open %s: No such file or directory.\n", path) : "no such file: " + path + "\n";
      return;
    }
    std::vector<std::string>& lines = file->second;
    std::string name = WordAfter(text, "SAVR_GUC_NAME=");
    auto sets = [&](const std::string& line, bool needs_equals) {
      if (!line.starts_with(name)) return false;
      size_t rest = line.find_first_not_of(" \t", name.size());
      return !needs_equals || (rest != std::string::npos && line[rest] == '=');
    };
    if (read) {
      const std::regex value("^" + name + R"(\s*=\s*('(?:[^'\\\n]|\\.|'')*'|\w+))");
      for (const std::string& line : lines) {
        std::smatch match;
        if (std::regex_search(line, match, value)) a.out += match[1].str();
      }
      return;
    }
    std::smatch port;
    if (std::regex_search(text, port, std::regex(R"(/port=(\d+)/')"))) {
      for (std::string& line : lines) {
        if (std::regex_search(line, std::regex(R"(^port[ ]*=[ ]*\d+)"))) line = "port=" + port[1].str();
      }
      return;
    }
    std::string modified = WordAfter(text, "SAVR_GUC_LINE="), added = WordAfter(text, "printf '%s\\n' ");
    bool present = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return sets(line, true); });
    if (!modified.empty() && (added.empty() || present)) {
      for (std::string& line : lines) {
        if (sets(line, false)) line = modified;
      }
    } else if (!added.empty()) {
      lines.push_back(added);
    } else {
      Unknown(text);
    }
  }

  // SQL on the primary coordinator.
  std::optional<dbconn::Rows> Sql(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (text.find("vt_create_restore_point(") != std::string::npos) {
      dbconn::Rows rows{{"vt_segment_id", "restore_lsn"}, {}};
      for (const Instance& i : primary) {
        wal_[i.content] += 1;
        rows.Values.push_back({std::to_string(i.content), Lsn(wal_[i.content], 0x28)});
      }
      return rows;
    }
    if (text.find("vt_switch_wal()") != std::string::npos) {
      dbconn::Rows rows{{"vt_segment_id", "pg_switch_wal", "pg_walfile_name"}, {}};
      Nanos archived = g_clock.Now() + Latency("archive");
      g_clock.BusyUntil(archived);
      for (const Instance& i : primary) {
        rows.Values.push_back({std::to_string(i.content), Lsn(wal_[i.content], 0xA0), WalName(wal_[i.content])});
        archived_at_[i.content] = {archived, wal_[i.content]};
        for (unsigned n = 0; n <= wal_[i.content]; ++n) {
          repo_->Archive[i.content].insert(WalName(n).substr(0, 16) + "/" + WalName(n) +
                                           "-0123456789abcdef0123456789abcdef01234567.gz");
        }
        wal_[i.content] += 1;
      }
      return rows;
    }
    if (text.find("SELECT count(*)") != std::string::npos) return dbconn::Rows{{"count"}, {{dbconn::Cell("0")}}};
    if (text.rfind("SET ", 0) == 0 || text == "CHECKPOINT;" || text == "BEGIN;" || text == "COMMIT;" ||
        text.starts_with("UPDATE vt_segment_configuration ")) {
      return dbconn::Rows{};
    }
    if (text.find("AS location") != std::string::npos) {
      dbconn::Rows rows{{"vt_segment_id", "location"}, {}};
      for (const Instance& i : primary) {
        rows.Values.push_back({std::to_string(i.content), WalName(wal_[i.content]).substr(8)});
      }
      return rows;
    }
    if (text.find("vt_stat_archiver") != std::string::npos) {
      dbconn::Rows rows{{"vt_segment_id", "last_archived_wal"}, {}};
      for (const Instance& i : primary) {
        auto [when, segment] = archived_at_[i.content];
        unsigned last = g_clock.Now() >= when ? segment : segment - 1;
        rows.Values.push_back({std::to_string(i.content), WalName(last)});
      }
      return rows;
    }
    return std::nullopt;
  }

  // Whether an instance's file is there; only its configuration files are modelled.
  bool HasFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_.count(path) > 0;
  }

  std::set<std::string> TakeUnknown() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(unknown_);
  }

 private:
  void Unknown(const std::string& text) { unknown_.insert(text.substr(0, 200)); }

  static std::string Lsn(unsigned segment, unsigned offset) {
    return Sprintf("%X/%X", segment / 64, (segment % 64) * 0x4000000u + offset);
  }
  static std::string WalName(unsigned segment) { return Sprintf("00000001%08X%08X", segment / 64, segment % 64); }

  static std::string After(const std::string& text, const std::string& marker) {
    size_t at = text.find(marker);
    if (at == std::string::npos) return "";
    std::string rest = text.substr(at + marker.size());
    return rest.substr(0, rest.find(' '));
  }

  void Engine(int content, const std::string& text, Answer& a) {
    if (text.find("--generate-backup-label-only") != std::string::npos) {
      a.out = "new backup label = " + FormatLocalTime(Sys().Now(), "%Y%m%d-%H%M%S") + "F\n";
    } else if (text.find(" backup --type ") != std::string::npos) {
      a.kind = "engine-backup";
      std::string label = After(text, "--backup-label ");
      backups_running_[content] = g_clock.Now();
      a.effect = [this, content, label] {
        std::lock_guard<std::mutex> lock(mutex_);
        backups_running_.erase(content);
        repo_->Backups[content].insert(label);
        repo_->BackupLogs[label] = {wal_[content] / 64, wal_[content] / 64};
      };
    } else if (text.find(" restore --set ") != std::string::npos) {
      a.kind = "engine-restore";
      std::string target = After(text, "--target ");
      if (target.size() >= 2 && target.front() == '\'') target = target.substr(1, target.size() - 2);
      std::string dir = WordAfter(text, "--pg1-path ");
      a.effect = [this, content, target, dir] {
        std::lock_guard<std::mutex> lock(mutex_);
        // The backup's settings, and the recovery settings the engine writes.
        files_[dir + "/postgresql.conf"] = {"port = 5432", "archive_mode = on",
                                            "archive_command = 'pgbackrest archive-push %p'",
                                            "synchronous_standby_names = '*'"};
        files_[dir + "/postgresql.auto.conf"] = {
            "# Do not edit this file manually!", "restore_command = 'pgbackrest archive-get %f \"%p\"'",
            "recovery_target_name = '" + target + "'", "recovery_target_action = 'shutdown'",
            "recovery_target_timeline = '1'"};
        Server& server = servers_[content];
        server = Server{};
        server.state = "in production";
        for (const auto& [label, files] : repo_->Catalog) {
          auto file = files.find(target);
          if (file == files.end()) continue;
          auto point = file->second.Metadata.find(std::to_string(content));
          if (point != file->second.Metadata.end()) server.min_recovery_end = point->second.RestoreLSN;
        }
      };
    } else if (text.find(" info --output=json") != std::string::npos) {
      a.out = InfoJson(content);
    } else if (text.find(" verify --output=text") != std::string::npos) {
      a.kind = "engine-verify";
      a.out = Sprintf("stanza: %s\n    status: ok\n", pgbackrest::StanzaName(content));
    } else if (text.size() > 5 && text.compare(text.size() - 5, 5, " info") == 0) {
      // The engine's status of the stanza: a backup in progress shows its share done.
      auto running = backups_running_.find(content);
      std::string status = "ok";
      if (running != backups_running_.end()) {
        double done =
            std::min(99.99, 100.0 * ToSeconds(g_clock.Now() - running->second) / g_latency.at("engine-backup"));
        status = Sprintf("ok (backup/expire running - %.2f%% complete)", done);
      }
      a.out = Sprintf("stanza: %s\n    status: %s\n    cipher: none\n", pgbackrest::StanzaName(content), status);
    } else if (text.find(" repo-ls ") != std::string::npos || text.find(" repo-get ") != std::string::npos ||
               text.find(" repo-rm ") != std::string::npos || text.find(" expire --set ") != std::string::npos) {
      cluster::ShellCommand command;
      command.Content = content;
      command.Command.argv = {
          "bash", "-c",
          text.find(" info --output=json") != std::string::npos ? pgbackrest::InfoCommandSegment(content) : text};
      testing::FakeExecutor::Answer answer = repo_->Executor->OnCommand(command, 0);
      a.out = answer.Stdout;
      a.err = answer.Stderr;
      a.status = answer.Error ? 1 : 0;
      if (a.status) Unknown(text);
    } else if (text.find(" check") != std::string::npos || text.find(" stanza-create") != std::string::npos) {
    } else {
      Unknown(text);
    }
  }

  // The engine's information on the stanza: its backups and archive.
  std::string InfoJson(int content) {
    std::string backups;
    for (const std::string& label : repo_->Backups[content]) {
      auto logs = repo_->BackupLogs[label];
      backups += Sprintf(R"(%s{"label": "%s", "type": "full", "prior": null, "reference": null, "error": false, )"
                         R"("timestamp": {"start": 1766030000, "stop": 1766030600}, )"
                         R"("info": {"size": 1073741824, "delta": 1073741824, )"
                         R"("repository": {"size": 268435456, "delta": 268435456}}, )"
                         R"("archive": {"start": "00000001%08X00000002", "stop": "00000001%08X00000003"}})",
                         backups.empty() ? "" : ", ", label, logs.first, logs.second);
    }
    return Sprintf(R"([{"name": "%s", "backup": [%s], "archive": [{"id": "12-1", "min": "%s", "max": "%s"}], )"
                   R"("status": {"code": 0, "message": "ok", "lock": {"backup": {"held": false}}}}])",
                   pgbackrest::StanzaName(content), backups, WalName(0), WalName(wal_[content]));
  }

  // Brings the server's state up to now.
  Server& Current(int content) {
    Server& server = servers_[content];
    if (!server.next_state.empty() && g_clock.Now() >= server.changes_at) {
      server.state = server.next_state;
      server.running = !server.stops_then;
      server.next_state.clear();
      if (server.promotes_then) {
        // A promoted server switched to the next timeline where its recovery ended.
        server.history = Sprintf("%d\t%s\tat restore point\n", server.timeline, server.min_recovery_end);
        ++server.timeline;
        server.min_recovery_end = "0/0";
        server.promotes_then = false;
      }
    }
    return server;
  }
  void Change(Server& server, Nanos after, const std::string& state, bool stops, bool promotes = false) {
    server.changes_at = g_clock.Now() + after;
    server.next_state = state;
    server.stops_then = stops;
    server.promotes_then = promotes;
    g_clock.BusyUntil(server.changes_at);
  }
  std::string ControlData(const Server& server) const {
    return Sprintf(
        "pg_control version number:            1300\nDatabase cluster state:               %s\n"
        "Latest checkpoint's TimeLineID:       %d\nMinimum recovery ending location:     %s\n"
        "Min recovery ending loc's timeline:   %d\n",
        server.state, server.timeline, server.min_recovery_end, server.min_recovery_end == "0/0" ? 0 : server.timeline);
  }

  void ServerCommand(int content, const std::string& text, Answer& a) {
    a.kind = "control";
    Server& server = Current(content);
    if (text.find(" start") != std::string::npos && text.find("pg_ctl") != std::string::npos &&
        text.find(" status") == std::string::npos) {
      a.kind = "server-start";
      server.running = true;
      server.state = "in archive recovery";
      if (phase == "promote") {
        Change(server, Latency("server-start") + Latency("promotion"), "in production", false, true);
      } else {
        Change(server, Latency("server-start") + Latency("replay"), "shut down in recovery", true);
      }
    } else if (text.find(" stop") != std::string::npos && text.find("pg_ctl") != std::string::npos) {
      a.kind = "server-stop";
      if (server.running) {
        Change(server, Latency("server-stop"), server.state == "in production" ? "shut down" : "shut down in recovery",
               true);
      }
    } else if (text.find("pg_isready") != std::string::npos) {
      a.status = server.running && server.state == "in production" ? 0 : 2;
    } else if (text.find("savr-pg-ctl-status") != std::string::npos) {
      a.out = Sprintf("savr-pg-ctl-status %d\n", server.running ? 0 : 3) + ControlData(server);
    } else if (text.find(" status") != std::string::npos && text.find("pg_ctl") != std::string::npos) {
      a.status = server.running ? 0 : 3;
    } else if (text.find("REDO WAL file") != std::string::npos) {
      a.out = WalName(wal_[content]) + "\n";  // a primary's checkpoint
    } else if (text.find("pg_controldata") != std::string::npos && text.find("pg_ctl") == std::string::npos) {
      a.out = ControlData(server);
    } else if (text.find(" reload") != std::string::npos) {
    } else {
      Unknown(text);
    }
  }

  // An rsync of files to the coordinator's host (this one) copies them.
  void CopyToCoordinator(const std::string& text) {
    std::istringstream words(text);
    std::string rsync, e, ssh, from, to;
    words >> rsync >> e >> ssh >> from >> to;
    auto unquote = [](std::string word) {
      if (word.size() >= 2 && word.front() == '\'') word = word.substr(1, word.size() - 2);
      return word;
    };
    from = unquote(from);
    to = unquote(to);
    if (from.size() > 2 && from.compare(from.size() - 2, 2, "/*") == 0) from.resize(from.size() - 2);
    size_t colon = to.find(':');
    if (colon == std::string::npos) return;
    std::string host = to.substr(0, colon);
    if (host != "cdw" && host != "rcdw") return;
    std::error_code ignored;
    std::filesystem::create_directories(to.substr(colon + 1), ignored);
    for (const auto& entry : std::filesystem::directory_iterator(from, ignored)) {
      std::filesystem::copy(entry.path(), to.substr(colon + 1) + "/" + entry.path().filename().string(),
                            std::filesystem::copy_options::overwrite_existing, ignored);
    }
  }

  std::mutex mutex_;
  std::set<std::string> unknown_;
  std::map<int, Server> servers_;
  std::map<std::string, std::vector<std::string>> files_;  // an instance's configuration file, by path, to its lines
  std::map<int, unsigned> wal_;                            // primary's current WAL segment
  std::map<int, std::pair<Nanos, unsigned>> archived_at_;  // switched segment and when it is archived
  std::map<int, Nanos> backups_running_;                   // content to its backup's start
 public:
  testing::FakeRepository* repo_ = nullptr;  // the repository's catalog, backups and archive
};
Model g_model;

// ---------------------------------------------------------------------------
// The executor: every command answered by the model; the sessions grouped as
// the operating system's executor groups them; the round's modelled time.
class SimExecutor : public cluster::Executor {
 public:
  explicit SimExecutor(std::thread::id main) : main_(main) {}

  cluster::LocalOutput ExecuteLocal(const cluster::LocalCommand& command) override {
    Answer a = g_model.Run(-1, command.Text, command.Input);
    Trace("local", a.kind, command.Text);
    {
      std::lock_guard<std::mutex> lock(g_figures.mutex);
      ++g_figures.local_commands;
    }
    // Work, also when a worker does it while savr waits for it.
    g_clock.BusyUntil(g_clock.Now() + a.latency);
    g_clock.AdvanceTo(g_clock.Now() + a.latency);
    if (a.effect) a.effect();
    Error error = a.status ? Error::New(Sprintf("exit status %d", a.status)) : Error();
    if (command.OutputOnly) return {a.out, error, a.err};
    return {a.out + a.err, error};
  }

  cluster::RemoteOutput ExecuteClusterCommand(cluster::ScopeBits scope,
                                              std::vector<cluster::ShellCommand>& commands) override {
    const Nanos start = g_clock.Now();
    std::vector<Answer> answers;
    bool long_running = false;
    for (const cluster::ShellCommand& command : commands) {
      answers.push_back(g_model.Run(command.Content, command.Command.argv.back()));
      Trace("round", answers.back().kind, command.Command.argv.back());
      long_running = long_running || answers.back().kind == "engine-backup" || answers.back().kind == "engine-restore";
    }
    // Sessions as the operating system's executor opens them: the remote
    // commands of one destination in one session, any other command alone;
    // inside, at most kMaxProcessesPerHost of a host's commands at once.
    std::map<std::vector<std::string>, std::vector<size_t>> groups;
    for (size_t i = 0; i < commands.size(); ++i) {
      const ProcessRequest& request = commands[i].Command;
      bool shares = request.argv.size() >= 2 && request.argv[0] == "ssh" && !request.input && !request.on_stdout;
      std::vector<std::string> key = shares ? std::vector<std::string>(request.argv.begin(), request.argv.end() - 1)
                                            : std::vector<std::string>{"#own", std::to_string(i)};
      if (!shares && request.argv[0] != "ssh") key = {"#local", request.host};
      groups[key].push_back(i);
    }
    std::vector<Nanos> ends(commands.size());
    int sessions = 0;
    Nanos round_end = start;
    {
      std::lock_guard<std::mutex> lock(g_figures.mutex);
      for (auto& [key, members] : groups) {
        bool local = key[0] == "#local";
        Nanos opened = start + (local ? Nanos{0} : Latency("ssh"));
        std::vector<Nanos> slots(std::min(members.size(), savr::kMaxProcessesPerHost), opened);
        for (size_t i : members) {
          auto free = std::min_element(slots.begin(), slots.end());
          *free += answers[i].latency;
          ends[i] = *free;
        }
        Nanos closed = *std::max_element(slots.begin(), slots.end());
        round_end = std::max(round_end, closed);
        if (!local) {
          ++sessions;
          g_figures.session_spans[commands[members[0]].Command.host].push_back({start, closed});
        }
      }
      ++g_figures.rounds;
      ++g_figures.sessions_of_rounds[sessions];
    }
    auto finish = [&](size_t i) {
      if (answers[i].effect) answers[i].effect();
      Error error = answers[i].status ? Error::New(Sprintf("exit status %d", answers[i].status)) : Error();
      commands[i].Finish(answers[i].out, answers[i].err, error);
    };
    if (long_running && std::this_thread::get_id() != main_) {
      // A background run: each command ends when the clock reaches it.
      std::vector<size_t> order(commands.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ends[a] < ends[b]; });
      for (size_t i : order) {
        g_clock.WaitUntil(ends[i]);
        finish(i);
      }
      g_clock.Leave();
    } else {
      g_clock.BusyUntil(round_end);
      g_clock.AdvanceTo(round_end);
      for (size_t i = 0; i < commands.size(); ++i) finish(i);
    }
    cluster::RemoteOutput output{scope, 0, commands, {}};
    for (size_t i = 0; i < commands.size(); ++i) {
      if (commands[i].Error) output.FailedCommands.push_back(i);
    }
    output.NumErrors = static_cast<int>(output.FailedCommands.size());
    return output;
  }

 private:
  static void Trace(const char* where, const std::string& kind, const std::string& text) {
    if (!g_trace) return;
    std::fprintf(g_diag, "[%.1f %s %s] %.300s\n", ToSeconds(g_clock.Now()), where, kind.c_str(), text.c_str());
  }
  std::thread::id main_;
};

// ---------------------------------------------------------------------------
// The database driver: the coordinator's answers.
class SimConnection : public dbconn::Connection {
 public:
  Result<dbconn::Rows> Run(const dbconn::Sql& statement) override {
    g_clock.AdvanceTo(g_clock.Now() + Latency("sql"));
    if (g_trace) std::fprintf(g_diag, "[sql] %.300s\n", statement.Text.c_str());
    const std::string& text = statement.Text;
    if (text.find("version()") != std::string::npos) {
      return dbconn::Rows{{"versionstring"},
                          {{dbconn::Cell("PostgreSQL 12.12 (Vantari Database 7.3.0 build dev) on x86_64")}}};
    }
    if (text.find("FROM vt_segment_configuration") != std::string::npos) {
      dbconn::Rows rows{
          {"dbid", "contentid", "role", "preferredrole", "mode", "status", "port", "hostname", "address", "datadir"},
          {}};
      for (const Instance& i : g_model.primary) {
        rows.Values.push_back({std::to_string(i.content + 2), std::to_string(i.content), "p", "p", "s", "u",
                               std::to_string(i.port), i.host, i.host, i.dir});
      }
      return rows;
    }
    if (std::optional<dbconn::Rows> rows = g_model.Sql(text)) return *rows;
    std::fprintf(g_diag, "[sql unknown] %.200s\n", text.c_str());
    return dbconn::Rows{};
  }
};

class SimDriver : public dbconn::Driver {
 public:
  Result<std::unique_ptr<dbconn::Connection>> Connect(const std::string&) override {
    return std::unique_ptr<dbconn::Connection>(std::make_unique<SimConnection>());
  }
};

// ---------------------------------------------------------------------------
// The waits' clock.

// Before modelled time moves on in a wait, the process's other threads
// finish the real work they are doing (a worker parsing what a round
// returned): a thread that runs on is in state R in /proc.
void WaitForOtherThreads() {
  const std::string self = std::to_string(::gettid());
  for (int spins = 0; spins < 20000; ++spins) {
    bool running = false;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
      if (task.path().filename() == self) continue;
      std::ifstream stat(task.path() / "stat");
      std::string line;
      std::getline(stat, line);
      size_t close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R') {
        running = true;
        break;
      }
    }
    if (!running) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void InstallModelledTime() {
  Sys().Now = [] { return g_epoch + std::chrono::duration_cast<std::chrono::system_clock::duration>(g_clock.Now()); };
  Sys().Sleep = [](Nanos duration) {
    WaitForOtherThreads();
    Nanos from = g_clock.Now();
    long ended = g_clock.RunsEnded();
    g_clock.AdvanceTo(from + duration);
    g_clock.CountWait(from);
    // A background run that ended on the way publishes its end at once.
    if (g_clock.RunsEnded() != ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  Sys().WaitCondition = [](std::condition_variable& condition, std::unique_lock<std::mutex>& lock, Nanos timeout,
                           const std::function<bool()>& ready) {
    if (ready()) return true;
    Nanos from = g_clock.Now(), deadline = from + timeout;
    bool done = false;
    while (!done) {
      std::optional<Nanos> alarm = g_clock.NextAlarm();
      Nanos until = alarm && *alarm <= deadline ? *alarm : deadline;
      long ended = g_clock.RunsEnded();
      lock.unlock();
      WaitForOtherThreads();
      g_clock.AdvanceTo(until);
      lock.lock();
      if (g_clock.RunsEnded() != ended) condition.wait_for(lock, std::chrono::milliseconds(200), ready);
      done = ready() || until == deadline;
    }
    g_clock.CountWait(from);
    return ready();
  };
}

// ---------------------------------------------------------------------------
// Peak memory of the process since the last reset (VmHWM).
void ResetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}
long PeakMemoryKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}
double CpuSeconds() {
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Workflow {
  std::string name;
  std::vector<std::string> args;
  bool measured = true;
};

// Runs the workflows in this process on a cluster of the size; prints a row each.
void RunSize(int segments, int per_host, std::FILE* table, const std::string& scratch) {
  g_model.Build(segments, per_host);
  int hosts = (segments + per_host - 1) / per_host;
  const std::string home = scratch + "/home";
  for (const char* dir : {"configs", "state", "logs", "stash"}) Sys().MakeDirectories(home + "/" + dir, 0755);
  // The database's installation on this host: only its sample access rules are read.
  const std::string vthome = scratch + "/vthome";
  Sys().MakeDirectories(vthome + "/share/postgresql", 0755);
  Sys().WriteFileAtomic(vthome + "/share/postgresql/pg_hba.conf.sample", "local all all trust\n", 0644);
  const std::string repo_config = scratch + "/repo.yml";
  Sys().WriteFileAtomic(repo_config, "type: posix\npath: /repo\n", 0644);
  std::string recovery = Sprintf("pguser: vtadmin\nnum_segments: %d\nprefix: vtseg\nsegment_hosts:\n", segments);
  for (int h = 0; h < hosts; ++h) recovery += Sprintf("  - rsdw%d\n", h + 1);
  recovery += "segment_port_base: 6000\ndata_directories:\n";
  for (int k = 0; k < std::min(per_host, segments); ++k) recovery += Sprintf("  - /rdata/primary%d\n", k);
  recovery += "coordinator_host: rcdw\ncoordinator_port: 5432\ncoordinator_data_directory: /rdata/coordinator\n";
  const std::string recovery_config = scratch + "/recovery.yml";
  Sys().WriteFileAtomic(recovery_config, recovery, 0644);

  std::map<std::string, std::string> env = {{"SAVR_HOME", home},
                                            {"HOME", home},
                                            {"VTHOME", vthome},
                                            {"PGHOST", "cdw"},
                                            {"PGPORT", "5432"},
                                            {"PGUSER", "vtadmin"},
                                            {"USER", "vtadmin"},
                                            {"PGDATABASE", "postgres"},
                                            {"COORDINATOR_DATA_DIRECTORY", "/data/coordinator/vtseg-1"}};
  Sys().Getenv = [env](const std::string& name) {
    auto found = env.find(name);
    return found == env.end() ? std::string() : found->second;
  };
  Sys().CurrentUser = [home] { return Result<UserAccount>(UserAccount{"vtadmin", home}); };
  Sys().Hostname = [] { return Result<std::string>(std::string("cdw")); };
  // The instances' directories are the model's, the recovery coordinator's read here as on its host.
  Sys().IsReadable = [readable = Sys().IsReadable](const std::string& path) {
    if (path.starts_with("/rdata/") || path.starts_with("/data/")) return g_model.HasFile(path);
    return readable(path);
  };

  const std::vector<Workflow> workflows = {
      {"configure backup", {"configure", "backup", "--config-file", repo_config}},
      {"backup full", {"backup", "--type", "full"}},
      {"create-restore-point", {"create-restore-point"}},
      {"info backup", {"info", "backup"}},
      {"configure restore",
       {"configure", "restore", "--config-file", repo_config, "--recovery-cluster-config-file", recovery_config},
       false},
      {"restore full", {"restore", "--type", "full", "--restore-point", "NEWEST"}},
      {"promote", {"promote"}},
      // Last: a run that logged an error fails every later command of the process.
      {"verify", {"verify"}},
  };
  for (const Workflow& workflow : workflows) {
    g_model.phase = workflow.name.substr(0, workflow.name.find(' '));
    g_figures.Clear();
    g_clock.Reset();
    ResetPeakMemory();
    double cpu = CpuSeconds();
    std::vector<std::string> args = workflow.args;
    // The newest restore point the workflows before made.
    for (std::string& arg : args) {
      if (arg != "NEWEST") continue;
      for (const auto& [label, files] : g_model.repo_->Catalog) {
        for (const auto& [name, file] : files) arg = std::max(arg == "NEWEST" ? std::string() : arg, name);
      }
    }
    std::vector<std::string> argv = {"savr"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::unique_ptr<cli::Command> root = BuildRootCommand(argv);
    int status = cli::Execute(*root, args);
    root.reset();
    cpu = CpuSeconds() - cpu;
    long peak = PeakMemoryKiB();
    double wall = ToSeconds(g_clock.Elapsed());
    double critical = wall - ToSeconds(g_clock.Slack());
    std::string sessions;
    for (auto& [count, rounds] : g_figures.sessions_of_rounds) {
      sessions += Sprintf("%s%dx%d", sessions.empty() ? "" : " ", count, rounds);
    }
    std::fprintf(table, "| %d / %d | %s | %d | %.2f | %.1f | %d | %d | %s | %d | %.1f | %.1f | %.3f |\n", segments,
                 hosts, workflow.name.c_str(), status, cpu, peak / 1024.0, g_figures.rounds, g_figures.local_commands,
                 sessions.c_str(), g_figures.MaxAtOncePerHost(), wall, critical, critical > 0 ? wall / critical : 0.0);
    std::fflush(table);
    for (const std::string& text : g_model.TakeUnknown()) std::fprintf(g_diag, "[unknown] %s\n", text.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {4, 10, 100, 1000};
  int per_host = 10;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--trace") {
      g_trace = true;
    } else if (arg == "--sizes" && i + 1 < argc) {
      sizes.clear();
      std::stringstream list(argv[++i]);
      std::string size;
      while (std::getline(list, size, ',')) sizes.push_back(std::atoi(size.c_str()));
    } else if (arg == "--per-host" && i + 1 < argc) {
      per_host = std::atoi(argv[++i]);
    } else if (arg == "--latency" && i + 1 < argc) {
      std::string setting = argv[++i];
      size_t eq = setting.find('=');
      if (eq == std::string::npos || !g_latency.count(setting.substr(0, eq))) {
        std::fprintf(stderr, "unknown latency: %s\n", setting.c_str());
        return 2;
      }
      g_latency[setting.substr(0, eq)] = std::atof(setting.c_str() + eq + 1);
    } else {
      std::fprintf(stderr, "usage: %s [--sizes N,N...] [--per-host N] [--latency KIND=SECONDS] [--trace]\n", argv[0]);
      return 2;
    }
  }
  std::printf(
      "| segments / hosts | workflow | exit | savr CPU s | peak MB | rounds | local cmds | "
      "sessions x rounds | at once per host | modelled wall s | critical path s | ratio |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  for (int segments : sizes) {
    // Each size in a child of its own: fresh globals, its own peak memory.
    pid_t child = ::fork();
    if (child == 0) {
      char scratch[] = "/var/tmp/sim-cluster-XXXXXX";
      if (::mkdtemp(scratch) == nullptr) ::_exit(1);
      std::FILE* table = ::fdopen(::dup(1), "w");
      g_diag = ::fdopen(::dup(2), "w");
      std::setvbuf(g_diag, nullptr, _IOLBF, 0);
      // savr's console goes to a file of the run.
      std::string console = std::string(scratch) + "/console.txt";
      std::FILE* sink = std::fopen(console.c_str(), "w");
      ::dup2(::fileno(sink), 1);
      ::dup2(::fileno(sink), 2);
      if (vtlog::InitializeLogging("savr", scratch)) ::_exit(1);
      InstallModelledTime();
      // The repository's double answers through its own executor, never installed.
      static testing::FakeRepository* repository = new testing::FakeRepository();
      g_model.repo_ = repository;
      cluster::SetExecutor(new SimExecutor(std::this_thread::get_id()));
      dbconn::SetDefaultDriver(std::make_shared<SimDriver>());
      RunSize(segments, per_host, table, scratch);
      std::fflush(nullptr);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  return 0;
}
