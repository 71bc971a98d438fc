#pragma once
// The recovery cluster's servers as the fake executor plays them: per
// instance whether its server runs, the control state and minimum recovery
// ending location its pg_controldata shows, and what a start does to it.
// pg_ctl start, stop and status, pg_isready and pg_controldata act on them;
// a host's wait for its servers ends at once.
// A wait that would never end is interrupted after many probes, so that a
// test of a wait that must end fails instead of hanging.

#include <functional>
#include <map>
#include <set>
#include <string>

#include "common/format.h"
#include "common/interrupt.h"
#include "recovery/cluster_control.h"
#include "recovery/recovery_fixture.h"

namespace savr::testing {

struct FakeServer {
  bool Running = false;
  std::string State = recovery::kShutDownInRecovery;
  std::string MinRecoveryEnd;
  bool StopFails = false;  // pg_ctl stop fails and the server runs on
  // What pg_ctl start does; unset, nothing (the server stands as set).
  std::function<void(FakeServer&)> OnStart;
};

class ServersFixture : public RecoveryFixture {
 public:
  static constexpr int kProbesBeforeInterrupt = 40;

  void SetUp() override {
    RecoveryFixture::SetUp();
    home_.Env["VTHOME"] = "/usr/local/vtdb";
    ResetServers();
  }

  // Every server down in recovery, as a test of its own would find it.
  void ResetServers() {
    servers_.clear();
    for (int content : {-1, 0, 1}) servers_[content].MinRecoveryEnd = Sprintf("0/%X", 0x3000000 + content + 1);
    probes_ = 0;
    executor_->Runs.clear();
    ShutdownRequested() = false;
  }

  // From now on the fake executor plays the servers.
  void Play() {
    executor_->OnCommand = [this](const cluster::ShellCommand& command, size_t) { return Respond(command); };
  }
  // Plays the servers, each running or not and showing the control state.
  void Servers(const std::map<int, bool>& running, const std::map<int, std::string>& states) {
    Play();
    for (auto& [content, server] : servers_) {
      server.Running = running.contains(content) && running.at(content);
      server.State = states.contains(content) ? states.at(content) : "";
    }
  }

  static void Runs(FakeServer& server) { server.Running = true; }
  // A start that replays to `position` and shuts the server down in recovery.
  static std::function<void(FakeServer&)> ReplaysTo(const std::string& position) {
    return [position](FakeServer& server) {
      server.Running = false;
      server.State = recovery::kShutDownInRecovery;
      server.MinRecoveryEnd = position;
    };
  }

  size_t CountCommands(const std::string& part) const {
    size_t n = 0;
    for (const std::string& text : CommandTexts()) n += text.find(part) != std::string::npos;
    return n;
  }
  // The contents that pg_ctl start ran on, start after start.
  std::vector<int> Started() const {
    std::vector<int> contents;
    for (const cluster::ShellCommand& command : executor_->ClusterCommands()) {
      if (command.CommandString.ends_with(" start")) contents.push_back(command.Content);
    }
    return contents;
  }

  std::map<int, FakeServer> servers_;

 private:
  FakeExecutor::Answer Respond(const cluster::ShellCommand& command) {
    const std::string& text = command.CommandString;
    // A host's wait for its servers: they stand as set, so it ends at once.
    if (command.Content == cluster::kPerHostContent) return {};
    FakeServer& server = servers_[command.Content];
    if (text.find("stop -m fast") != std::string::npos) {
      if (server.StopFails) return {"", Error::New("exit status 1"), "pg_ctl: could not send stop signal"};
      bool was_running = server.Running;
      server.Running = false;
      return {"", was_running ? Error() : Error::New("exit status 1")};
    }
    if (text.ends_with(" start")) {
      if (server.OnStart) server.OnStart(server);
      return {};
    }
    if (++probes_ >= kProbesBeforeInterrupt) ShutdownRequested() = true;
    if (text.find("pg_isready") != std::string::npos) {
      return {"", server.Running ? Error() : Error::New("exit status 2")};
    }
    if (text.find("pg_controldata") != std::string::npos) {
      return {
          Sprintf("savr-pg-ctl-status %d\npg_control version number:            1300\n"
                  "Database cluster state:               %s\n"
                  "Minimum recovery ending location:     %s\n",
                  server.Running ? 0 : 3, server.State, server.MinRecoveryEnd)};
    }
    if (text.find(" status") != std::string::npos && !server.Running) {
      return {"pg_ctl: no server running\n", Error::New("exit status 3")};
    }
    return {};
  }

  int probes_ = 0;
};

}  // namespace savr::testing
