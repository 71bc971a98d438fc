/*
 * Draws a set of percentage bars from one background thread while callers report values through
 * Set. Set changes a bar under mutex_ and wakes the drawer, which takes the same lock, turns the
 * bars into views, has RenderBars align them and writes the text. Remaining time comes from a
 * moving average of the time per percent. To shut down, Stop sets stopping_, the drawer draws one
 * last time and ends, and Stop joins it.
 */
#include "backup/progress_bars.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "common/duration.h"
#include "common/format.h"

namespace savr::backup {
namespace {

std::string PadRight(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string PadLeft(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// With width 12 and value 50, inner is 10 and filled 5, giving "[=====>----]"; at 100 the arrow
// gives way to a full row of '='.
std::string Graph(int value, int width) {
  const int inner = width - 2;
  const int filled = inner * std::clamp(value, 0, ProgressBars::kTotal) / ProgressBars::kTotal;
  std::string graph = "[" + std::string(static_cast<size_t>(filled), '=');
  if (filled < inner) graph += '>' + std::string(static_cast<size_t>(inner - filled - 1), '-');
  return graph + "]";
}

std::string RemainingText(std::chrono::nanoseconds remaining) {
  auto seconds = std::chrono::round<std::chrono::seconds>(remaining);
  return FormatDuration(std::chrono::duration_cast<Duration>(seconds));
}

}  // namespace

void MovingAverageEta::Update(int value, std::chrono::steady_clock::time_point now) {
  // The first call only sets the starting point. A repeated or lower value leaves last_time_
  // alone, so the waiting time counts towards the next rise: 0 to 10 in 5 s adds one sample of 0.5
  // s per unit.
  if (started_ && value <= last_value_) return;
  if (started_) {
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_time_).count();
    per_unit_ns_.push_back(static_cast<double>(elapsed) / (value - last_value_));
    if (per_unit_ns_.size() > window_) per_unit_ns_.pop_front();
  }
  started_ = true;
  last_value_ = value;
  last_time_ = now;
}

std::chrono::nanoseconds MovingAverageEta::Remaining(int value, int total) const {
  // Without a sample there is nothing to average, so the result is 0. With one sample of 0.5 s,
  // value 10 of 100 leaves 90 units, hence 45 s.
  if (per_unit_ns_.empty() || value >= total) return std::chrono::nanoseconds(0);
  double average =
      std::accumulate(per_unit_ns_.begin(), per_unit_ns_.end(), 0.0) / static_cast<double>(per_unit_ns_.size());
  return std::chrono::nanoseconds(static_cast<int64_t>(average * (total - value)));
}

std::vector<std::string> RenderBars(const std::vector<BarView>& bars, int graph_width, bool with_graph) {
  size_t name_width = 0;
  size_t percent_width = 0;
  size_t right_width = 0;
  std::vector<std::string> percents;
  for (const BarView& bar : bars) {
    percents.push_back(Sprintf(" %d %%", bar.value));
    name_width = std::max(name_width, bar.name.size());
    percent_width = std::max(percent_width, percents.back().size());
    right_width = std::max(right_width, bar.right.size());
  }
  std::vector<std::string> lines;
  for (size_t i = 0; i < bars.size(); ++i) {
    std::string line = PadRight(bars[i].name, name_width) + PadLeft(percents[i], percent_width) + " ";
    if (with_graph) line += Graph(bars[i].value, graph_width) + " ";
    lines.push_back(line + PadLeft(bars[i].right, right_width));
  }
  return lines;
}

ProgressBars::ProgressBars(std::vector<std::string> names, bool terminal, std::FILE* out, ProgressClock clock,
                           std::chrono::milliseconds refresh)
    : terminal_(terminal), out_(out), clock_(std::move(clock)), refresh_(refresh) {
  const auto now = clock_();
  for (std::string& name : names) {
    Bar bar;
    bar.name = std::move(name);
    bar.eta.Update(0, now);
    bars_.push_back(std::move(bar));
  }
  // Started last, since the drawer reads bars_ at once.
  drawer_ = std::thread([this] { DrawLoop(); });
}

ProgressBars::~ProgressBars() { Stop(); }

void ProgressBars::Set(size_t index, int value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= bars_.size() || bars_[index].completed) return;
  Bar& bar = bars_[index];
  bar.value = std::clamp(value, 0, kTotal);
  bar.eta.Update(bar.value, clock_());
  bar.completed = bar.value >= kTotal;
  changed_.notify_all();
}

bool ProgressBars::Completed(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < bars_.size() && bars_[index].completed;
}

int ProgressBars::Value(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < bars_.size() ? bars_[index].value : 0;
}

void ProgressBars::WaitAllDrawnComplete() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return all_drawn_complete_ || stopping_; });
  }
  // The lock must be released by now, as Stop takes the same non-recursive mutex.
  Stop();
}

void ProgressBars::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  // Joined without the lock, which the drawer needs to finish. After a first Stop the thread is no
  // longer joinable, so the destructor's call does not join again.
  if (drawer_.joinable()) drawer_.join();
}

void ProgressBars::DrawLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    // Drawing comes before the check of stopping_, so the last values still appear. The wait below
    // gives up the lock while it sleeps, which lets Set in.
    DrawLocked();
    if (stopping_) return;
    changed_.wait_for(lock, refresh_);
  }
}

void ProgressBars::DrawLocked() {
  std::vector<BarView> views;
  bool all_complete = true;
  for (const Bar& bar : bars_) {
    std::string right = bar.completed ? "done" : RemainingText(bar.eta.Remaining(bar.value, kTotal));
    views.push_back(BarView{bar.name, bar.value, right});
    all_complete = all_complete && bar.completed;
  }
  if (terminal_) {
    std::vector<std::string> lines = RenderBars(views, kGraphWidth, true);
    std::string text;
    // Moves the cursor up over the previous drawing; each new line then clears what is left of a
    // longer old one.
    if (drawn_lines_ > 0) text += Sprintf("\x1b[%dA", drawn_lines_);
    for (const std::string& line : lines) text += "\r" + line + "\x1b[K\n";
    std::fputs(text.c_str(), out_);
    drawn_lines_ = static_cast<int>(lines.size());
  } else {
    std::vector<std::string> lines = RenderBars(views, kGraphWidth, false);
    for (size_t i = 0; i < bars_.size(); ++i) {
      // printed_value starts at -1, so a bar at 0 is printed once too.
      if (bars_[i].printed_value == bars_[i].value) continue;
      bars_[i].printed_value = bars_[i].value;
      std::fputs((lines[i] + "\n").c_str(), out_);
    }
  }
  std::fflush(out_);
  // Announced after the flush, so that a waiter learns of completion only once the finished bars
  // are written out; with no bars this happens at the first drawing.
  if (all_complete && !all_drawn_complete_) {
    all_drawn_complete_ = true;
    changed_.notify_all();
  }
}

}  // namespace savr::backup
