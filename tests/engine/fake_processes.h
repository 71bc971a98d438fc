/*
 * Stands in for the current process runner as long as an instance lives: the constructor installs
 * it and the destructor puts back the one it found. A test registers answers with On, runs the
 * code that reaches Run or RunAll, and then reads Requests or Texts. Rules and recorded requests
 * share one mutex, so threads may add, run and read at the same time.
 */
#pragma once
// A process runner for tests: answers each process by the most recently added
// rule whose text occurs in its last argument (the shell text), records every
// request, and runs nothing.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/process.h"

namespace savr::testing {

class FakeProcesses : public ProcessRunner {
 public:
  using Answer = std::function<ProcessOutcome(const ProcessRequest&)>;

  // Nested instances must end in reverse order of construction, since each one restores the runner
  // it replaced.
  FakeProcesses() { previous_ = SetProcessRunner(this); }
  ~FakeProcesses() override { SetProcessRunner(previous_); }

  static ProcessOutcome Success(std::string stdout_text = "", std::string stderr_text = "") {
    ProcessOutcome outcome;
    outcome.stdout_text = std::move(stdout_text);
    outcome.stderr_text = std::move(stderr_text);
    outcome.exit_code = 0;
    return outcome;
  }
  static ProcessOutcome Failure(int status, std::string stdout_text = "", std::string stderr_text = "") {
    ProcessOutcome outcome = Success(std::move(stdout_text), std::move(stderr_text));
    outcome.exit_code = status;
    outcome.error = Error::New(Sprintf("exit status %d", status));
    return outcome;
  }

  void On(std::string text, ProcessOutcome outcome) {
    On(std::move(text), [outcome](const ProcessRequest&) { return outcome; });
  }
  void On(std::string text, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Inserting at the front lets a later, narrower rule override an earlier broad one.
    rules_.insert(rules_.begin(), Rule{std::move(text), std::move(answer)});
  }

  std::vector<ProcessRequest> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The shell texts of the requests made so far, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const ProcessRequest& request : Requests()) texts.push_back(request.argv.back());
    return texts;
  }

  ProcessOutcome Run(const ProcessRequest& request) override {
    // The answer is copied under the lock and called after its release, so it may itself call On
    // or Requests without a deadlock.
    Answer answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
      for (const Rule& rule : rules_) {
        if (request.argv.back().find(rule.text) != std::string::npos) {
          answer = rule.answer;
          break;
        }
      }
    }
    // A request without a rule fails with 127, the shell's status for a command not found.
    if (!answer) return Failure(127, "", "no rule for: " + request.argv.back());
    return answer(request);
  }

  void RunAll(const std::vector<ProcessRequest>& requests,
              const std::function<void(size_t, ProcessOutcome)>& on_finish) override {
    // Runs in sequence on the calling thread, so on_finish comes in index order.
    for (size_t i = 0; i < requests.size(); ++i) on_finish(i, Run(requests[i]));
  }

 private:
  struct Rule {
    std::string text;
    Answer answer;
  };
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::vector<ProcessRequest> requests_;
  ProcessRunner* previous_ = nullptr;
};

}  // namespace savr::testing
