#pragma once
// Progress bars drawn by hand: no terminal progress-bar library is among the project's dependencies.
//
// One bar per line, each with a total of 100. On a terminal a drawing task
// redraws all bars in place; elsewhere it prints a plain line for every bar
// whose value changed. Updates are handed over under a lock and skipped for
// bars that have completed.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace savr::backup {

using ProgressClock = std::function<std::chrono::steady_clock::time_point()>;

// Remaining time from the average time per unit over the last updates.
class MovingAverageEta {
 public:
  explicit MovingAverageEta(size_t window) : window_(window) {}
  void Update(int value, std::chrono::steady_clock::time_point now);
  std::chrono::nanoseconds Remaining(int value, int total) const;

 private:
  size_t window_;
  std::deque<double> per_unit_ns_;
  int last_value_ = 0;
  std::chrono::steady_clock::time_point last_time_{};
  bool started_ = false;
};

struct BarView {
  std::string name;
  int value = 0;
  std::string right;  // remaining time, or "done"
};

// The lines of all bars: names, percentages and right-hand texts padded to
// the same width on every bar; with a graph of the given width when wanted.
std::vector<std::string> RenderBars(const std::vector<BarView>& bars, int graph_width, bool with_graph);

class ProgressBars {
 public:
  static constexpr int kTotal = 100;
  static constexpr int kGraphWidth = 100;
  static constexpr size_t kEtaWindow = 60;

  ProgressBars(std::vector<std::string> names, bool terminal, std::FILE* out,
               ProgressClock clock = std::chrono::steady_clock::now,
               std::chrono::milliseconds refresh = std::chrono::milliseconds(150));
  ~ProgressBars();
  ProgressBars(const ProgressBars&) = delete;
  ProgressBars& operator=(const ProgressBars&) = delete;

  size_t Size() const { return bars_.size(); }
  // Sets the bar's value (clamped to 0..100); 100 completes it. Ignored for a
  // bar that has completed or does not exist.
  void Set(size_t bar, int value);
  bool Completed(size_t bar) const;
  int Value(size_t bar) const;
  // Waits until every bar has completed and been drawn so, then stops drawing.
  void WaitAllDrawnComplete();
  // Draws once more and stops drawing.
  void Stop();

 private:
  struct Bar {
    std::string name;
    int value = 0;
    bool completed = false;
    MovingAverageEta eta{kEtaWindow};
    int printed_value = -1;
  };
  void DrawLoop();
  void DrawLocked();

  std::vector<Bar> bars_;
  bool terminal_;
  std::FILE* out_;
  ProgressClock clock_;
  std::chrono::milliseconds refresh_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool all_drawn_complete_ = false;
  int drawn_lines_ = 0;
  std::thread drawer_;
};

}  // namespace savr::backup
