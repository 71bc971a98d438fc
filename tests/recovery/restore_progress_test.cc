/*
 * Checks the loop that watches the restore commands of the instances, prints a dot for each check
 * and ends on a failure, on completion or on an interrupt. The tests finish commands, fill the
 * completion slot or set the shutdown flag, some of them from a second thread, and then compare
 * the returned error and the printed text.
 */
#include "recovery/restore_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/interrupt.h"
#include "support/read_stream.h"

namespace savr::recovery {
namespace {

class WriteStateTest : public ::testing::Test {
 protected:
  WriteStateTest() : commands_(3), out_(std::tmpfile()) {
    // Contents start at -1 for the coordinator, so commands_[1] is content 0.
    for (size_t i = 0; i < commands_.size(); ++i) commands_[i].Content = static_cast<int>(i) - 1;
  }
  ~WriteStateTest() override {
    // The flag is shared by the process; left set, it would interrupt the tests that follow.
    ShutdownRequested().store(false);
    std::fclose(out_);
  }
  Error Run() { return WriteState(commands_, completion_, Duration{0}, out_); }
  std::string Printed() { return savr::testing::ReadStream(out_); }

  std::vector<cluster::ShellCommand> commands_;
  pgbackrest::OneSlot<Error> completion_;
  std::FILE* out_;
};

TEST_F(WriteStateTest, EndsOnTheFirstFailedInstanceWhileOthersRun) {
  // Content 1 finishes first, yet content 0 is reported: the order of the commands decides, not
  // the order of finishing.
  commands_[2].Finish("", "", Error::New("exit status 2"));
  commands_[1].Finish("", "ERROR: [049]: unable to connect\n", Error::New("exit status 1"));
  Error err = Run();
  EXPECT_EQ(err.Message(), "unable to write restore state: content 0: exit status 1: ERROR: [049]: unable to connect");
  EXPECT_EQ(Printed(), "");
}

TEST_F(WriteStateTest, PrintsADotPerCheckAndEndsTheLineWhenAllCompleted) {
  commands_[0].Finish("", "", {});
  commands_[2].Finish("", "", {});
  // The delay lets a check find content 0 unfinished, which gives the first dot; the second comes
  // from the check that finds all three done.
  std::thread finisher([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    commands_[1].Finish("", "", {});
  });
  Error err = Run();
  finisher.join();
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(Printed(), "..\n");
}

TEST_F(WriteStateTest, TheRunsEndDecides) {
  // No command finishes here, so only the slot can end the loop. An empty Error in it means
  // success.
  completion_.Put(Error::New("panic with error: boom, stack trace: x"));
  EXPECT_EQ(Run().Message(), "panic with error: boom, stack trace: x");
  completion_.Put(Error());
  EXPECT_FALSE(Run());
  EXPECT_EQ(Printed(), "");
}

TEST_F(WriteStateTest, InterruptEndsTheLineOfDots) {
  std::thread interrupter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ShutdownRequested().store(true);
  });
  Error err = Run();
  interrupter.join();
  EXPECT_TRUE(err.Is(ErrorKind::kUserInterrupt));
  EXPECT_EQ(Printed(), ".\n");
}

}  // namespace
}  // namespace savr::recovery
