/*
 * Covers the time estimate, the layout of rows and the live bars that print them. Times are handed
 * in or come from a constant clock, so no expected text depends on the speed of the machine. The
 * live tests write to a temporary file, wait for the finished bars to be drawn, let the bars go
 * out of scope and only then read the file back.
 */
#include "backup/progress_bars.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace savr::backup {
namespace {

using std::chrono::seconds;
using TimePoint = std::chrono::steady_clock::time_point;

TEST(MovingAverageEta, AveragesTheTimePerUnitOverTheWindow) {
  MovingAverageEta eta(2);
  TimePoint t0{};
  eta.Update(0, t0);
  EXPECT_EQ(eta.Remaining(0, 100), std::chrono::nanoseconds(0));  // nothing measured yet
  eta.Update(10, t0 + seconds(10));                               // 1 s per unit
  EXPECT_EQ(eta.Remaining(10, 100), seconds(90));
  eta.Update(10, t0 + seconds(20));                 // no progress: the stall counts towards the next units
  // Ten units took the 40 s since the last progress at 10 s; measured from the stalled update it
  // would be 3 s per unit.
  eta.Update(20, t0 + seconds(50));                 // 4 s per unit
  EXPECT_EQ(eta.Remaining(20, 100), seconds(200));  // average 2.5 s
  eta.Update(30, t0 + seconds(80));                 // 3 s per unit; the first sample leaves the window
  // The window of two now holds 4 s and 3 s, so the 70 units left at 3.5 s each take 245 s.
  EXPECT_EQ(eta.Remaining(30, 100), seconds(245));
}

TEST(RenderBars, PadsEveryColumnToTheSameWidth) {
  std::vector<std::string> lines =
      RenderBars({{"Content -1:", 100, "done"}, {"Content 0:", 5, "1h2m3s"}, {"Content 1:", 46, "0s"}}, 12, true);
  ASSERT_EQ(lines.size(), 3u);
  // The width of 12 includes the brackets, which leaves ten cells: 46 % fills four and the arrow
  // takes the fifth.
  EXPECT_EQ(lines[0], "Content -1: 100 % [==========]   done");
  EXPECT_EQ(lines[1], "Content 0:    5 % [>---------] 1h2m3s");
  EXPECT_EQ(lines[2], "Content 1:   46 % [====>-----]     0s");
  // Column widths come from the rows passed in, so a lone row gets no padding.
  EXPECT_EQ(RenderBars({{"Content 0:", 46, "1m0s"}}, 12, false)[0], "Content 0: 46 % 1m0s");
}

std::string ReadAll(std::FILE* f) {
  // A stream that was just written to must be repositioned before it may be read, and rewind does
  // that.
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(ProgressBars, PlainOutputPrintsChangesAndIgnoresCompletedBars) {
  std::FILE* out = std::tmpfile();
  {
    ProgressBars bars(
        {"Content -1:", "Content 0:"}, false, out, [] { return TimePoint{}; }, std::chrono::milliseconds(5));
    bars.Set(0, 100);
    bars.Set(0, 40);   // completed: ignored
    bars.Set(1, 250);  // clamped
    EXPECT_TRUE(bars.Completed(0));
    EXPECT_TRUE(bars.Completed(1));
    bars.WaitAllDrawnComplete();
  }
  std::string text = ReadAll(out);
  std::fclose(out);
  EXPECT_NE(text.find("Content -1: 100 % done\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Content 0:  100 % done\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(" 40 %"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

TEST(ProgressBars, TerminalOutputRedrawsInPlace) {
  std::FILE* out = std::tmpfile();
  {
    ProgressBars bars(
        {"Content -1:", "Content 0:"}, true, out, [] { return TimePoint{}; }, std::chrono::milliseconds(5));
    bars.Set(0, 100);
    bars.Set(1, 100);
    bars.WaitAllDrawnComplete();
  }
  std::string text = ReadAll(out);
  std::fclose(out);
  // The escape sequence moves the cursor up two lines, one for each bar, so the text from its last
  // occurrence on is the final picture.
  EXPECT_NE(text.find("\x1b[2A"), std::string::npos);
  std::string last = text.substr(text.rfind("\x1b[2A"));
  EXPECT_NE(last.find("Content -1: 100 % [" + std::string(98, '=') + "] done"), std::string::npos) << last;
  EXPECT_NE(last.find("Content 0:  100 % [" + std::string(98, '=') + "] done"), std::string::npos) << last;
}

}  // namespace
}  // namespace savr::backup
