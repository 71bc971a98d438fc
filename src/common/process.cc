#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "common/format.h"
#include "common/system.h"

extern char** environ;

namespace savr {
namespace {

// Each child holds up to three pipes; a fan-out over a large cluster needs
// more descriptors than the usual soft limit of 1024.
void RaiseDescriptorLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
  });
}

std::string SignalName(int signal_number) {
  switch (signal_number) {
    case SIGKILL: return "killed";
    case SIGTERM: return "terminated";
    case SIGINT: return "interrupt";
    case SIGHUP: return "hangup";
    case SIGQUIT: return "quit";
    case SIGPIPE: return "broken pipe";
    case SIGSEGV: return "segmentation fault";
    case SIGABRT: return "aborted";
    default: return Sprintf("signal %d", signal_number);
  }
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Child {
  size_t index = 0;
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  int in = -1;
  size_t input_written = 0;
  const std::string* input = nullptr;
  bool keep_input_open = false;  // once written, until the run is stopped
  bool own_group = false;        // leads a process group of its own
  ProcessOutcome outcome;
  bool started = false;
  bool done = false;
};

// Starts one child, in a process group of its own when asked; on failure the
// outcome's error is set and no pid is returned.
void Spawn(const ProcessRequest& request, bool own_group, Child& child) {
  int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
  auto fail = [&](const std::string& why) {
    for (int* fd : {&out[0], &out[1], &err[0], &err[1], &in[0], &in[1]}) CloseFd(*fd);
    child.outcome.error = Error::New(why);
    child.done = true;
  };
  child.started = true;
  if (request.argv.empty()) return fail("exec: no command");
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || (request.input && ::pipe2(in, O_CLOEXEC) != 0)) {
    return fail(Sprintf("pipe: %s", ErrnoText(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (request.input) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, request.combine_output ? out[1] : err[1], 2);
  std::vector<char*> argv;
  for (const std::string& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // savr ignores SIGPIPE for itself (see RunAll); an ignored disposition
  // would pass on to the child, and programs written for the default one
  // (a pipeline's writer after its reader ended) would then fail or loop.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  int rc = ::posix_spawnp(&child.pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    child.pid = -1;
    if (rc == ENOENT && request.argv[0].find('/') == std::string::npos) {
      return fail(Sprintf("exec: %q: executable file not found in $PATH", request.argv[0]));
    }
    return fail(Sprintf("fork/exec %s: %s", request.argv[0], ErrnoText(rc)));
  }
  CloseFd(out[1]);
  CloseFd(err[1]);
  CloseFd(in[0]);
  child.out = out[0];
  child.err = err[0];
  for (int fd : {child.out, child.err}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  child.own_group = own_group;
  child.in = in[1];
  if (child.in >= 0) {
    ::fcntl(child.in, F_SETFL, ::fcntl(child.in, F_GETFL) | O_NONBLOCK);
    child.input = &*request.input;
    child.keep_input_open = request.stops_at_end_of_input;
    if (child.input->empty() && !child.keep_input_open) CloseFd(child.in);
  }
}

bool InputPending(const Child& child) { return child.in >= 0 && child.input_written < child.input->size(); }

// Ends a child of a stopped run: its input (it ends what it runs at the end
// of it), or a signal to its group; a child that ends its input is signalled
// alone.
void EndChild(Child& child, int signal_number) {
  if (signal_number == SIGTERM && child.keep_input_open) {
    CloseFd(child.in);
    return;
  }
  ::kill(child.own_group ? -child.pid : child.pid, signal_number);
}

void RecordExit(Child& child, int status) {
  if (WIFEXITED(status)) {
    child.outcome.exit_code = WEXITSTATUS(status);
    if (child.outcome.exit_code != 0) {
      child.outcome.error = Error::New(Sprintf("exit status %d", child.outcome.exit_code));
    }
  } else if (WIFSIGNALED(status)) {
    child.outcome.error = Error::New("signal: " + SignalName(WTERMSIG(status)));
  }
  child.done = true;
}

// Drains whatever is ready on fd into text, or hands it over when asked to;
// closes fd at end of file.
void Drain(int& fd, std::string& text, const std::function<void(std::string_view)>& hand_over) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (hand_over) {
        hand_over(std::string_view(buffer, static_cast<size_t>(n)));
      } else {
        text.append(buffer, static_cast<size_t>(n));
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    CloseFd(fd);
    return;
  }
}

void Feed(Child& child) {
  while (child.input_written < child.input->size()) {
    ssize_t n = ::write(child.in, child.input->data() + child.input_written, child.input->size() - child.input_written);
    if (n > 0) {
      child.input_written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    break;  // the child closed its input: the rest is not wanted
  }
  if (!child.keep_input_open || InputPending(child)) CloseFd(child.in);
}

}  // namespace

ProcessOutcome PosixProcessRunner::Run(const ProcessRequest& request) const {
  ProcessOutcome result;
  RunAll({request}, [&](size_t, ProcessOutcome outcome) { result = std::move(outcome); });
  return result;
}

void PosixProcessRunner::RunAll(const std::vector<ProcessRequest>& requests,
                                const std::function<void(size_t, ProcessOutcome)>& on_finish,
                                const std::function<bool()>& stop) const {
  RaiseDescriptorLimit();
  // Writing to a child that closed its input must be an error, not a signal.
  static std::once_flag ignore_pipe;
  std::call_once(ignore_pipe, [] { ::signal(SIGPIPE, SIG_IGN); });

  std::vector<Child> children(requests.size());
  size_t remaining = requests.size();
  std::map<std::string, size_t> running_on_host;
  std::vector<size_t> waiting(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) waiting[i] = children[i].index = i;
  auto finished = [&](Child& c) {
    --remaining;
    if (c.started && !requests[c.index].host.empty()) --running_on_host[requests[c.index].host];
    on_finish(c.index, std::move(c.outcome));
  };
  // In request order, every waiting request whose host has room.
  auto start_waiting = [&] {
    std::vector<size_t> still_waiting;
    for (size_t i : waiting) {
      const std::string& host = requests[i].host;
      if (!host.empty() && running_on_host[host] >= max_per_host_) {
        still_waiting.push_back(i);
        continue;
      }
      if (!host.empty()) ++running_on_host[host];
      Spawn(requests[i], stop && !requests[i].stops_at_end_of_input, children[i]);
      if (children[i].done) finished(children[i]);
    }
    waiting.swap(still_waiting);
  };
  start_waiting();

  // Once stopped: when, and whether the grace has run out.
  std::optional<std::chrono::steady_clock::time_point> stopped_at;
  bool killed = false;
  auto stop_if_asked = [&] {
    if (stop && !stopped_at && stop()) {
      stopped_at = std::chrono::steady_clock::now();
      for (size_t i : waiting) {
        children[i].outcome.error = Error::New("not started: the run was stopped");
        children[i].done = true;
        finished(children[i]);
      }
      waiting.clear();
      for (Child& c : children) {
        if (c.started && !c.done) EndChild(c, SIGTERM);
      }
    }
    if (stopped_at && !killed && std::chrono::steady_clock::now() - *stopped_at >= kStopGrace) {
      killed = true;
      for (Child& c : children) {
        if (c.started && !c.done) EndChild(c, SIGKILL);
      }
    }
  };

  std::vector<pollfd> fds;
  std::vector<std::pair<Child*, int*>> owners;
  while (remaining > 0) {
    fds.clear();
    owners.clear();
    bool awaiting_exit = false;
    for (Child& c : children) {
      if (c.done || !c.started) continue;
      for (int* fd : {&c.out, &c.err}) {
        if (*fd >= 0) {
          fds.push_back({*fd, POLLIN, 0});
          owners.emplace_back(&c, fd);
        }
      }
      if (InputPending(c)) {
        fds.push_back({c.in, POLLOUT, 0});
        owners.emplace_back(&c, &c.in);
      }
      if (c.out < 0 && c.err < 0) awaiting_exit = true;
    }
    // Without pipes to watch this only sleeps while children exit; a run
    // that can be stopped looks at its stop every tenth of a second.
    int timeout = awaiting_exit ? 10 : (stop && !killed) ? 100 : -1;
    int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) {
      // Nothing more can be read: every child still running is reported failed.
      std::string why = Sprintf("poll: %s", ErrnoText(errno));
      for (Child& c : children) {
        if (c.done) continue;
        for (int* fd : {&c.out, &c.err, &c.in}) CloseFd(*fd);
        int status = 0;
        while (c.started && ::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
        }
        c.outcome.error = Error::New(why);
        c.done = true;
        finished(c);
      }
      return;
    }
    for (size_t k = 0; ready > 0 && k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      auto [child, fd] = owners[k];
      if (fd == &child->in) {
        Feed(*child);
      } else {
        static const std::function<void(std::string_view)> keep_all;
        bool is_stdout = fd == &child->out;
        Drain(*fd, is_stdout ? child->outcome.stdout_text : child->outcome.stderr_text,
              is_stdout ? requests[child->index].on_stdout : keep_all);
      }
    }
    bool room_made = false;
    for (Child& c : children) {
      if (c.done || !c.started || c.out >= 0 || c.err >= 0) continue;
      CloseFd(c.in);
      int status = 0;
      // Never block on one child: another may end first and must be reported first.
      pid_t waited = ::waitpid(c.pid, &status, WNOHANG);
      if (waited == 0) continue;
      if (waited < 0 && errno == EINTR) continue;
      if (waited < 0) {
        c.outcome.error = Error::New(Sprintf("wait: %s", ErrnoText(errno)));
        c.done = true;
      } else {
        RecordExit(c, status);
      }
      finished(c);
      room_made = true;
    }
    if (room_made && !waiting.empty()) start_waiting();
    stop_if_asked();
  }
}

}  // namespace savr
