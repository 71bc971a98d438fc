/*
 * Waits in the foreground for the engine's background commands, showing dots, the restore display
 * or both. Each tick runs the caller's hook, then looks for the run's completion value, then for
 * an interrupt; the commands themselves are examined only once per interval. Every way out goes
 * through one helper that closes an open line of dots.
 */
#include "recovery/restore_progress.h"

#include <optional>

#include "common/interrupt.h"
#include "common/system.h"
#include "engine/engine_failure.h"
#include "recovery/restore_display.h"

namespace savr::recovery {

Error WriteState(const std::vector<cluster::ShellCommand>& commands, pgbackrest::OneSlot<Error>& completion,
                 Duration interval, std::FILE* out, const std::function<Error()>& each_tick) {
  bool line_open = false;
  auto print = [&](const char* text) {
    std::fputs(text, out);
    std::fflush(out);
  };
  // Whatever ends the wait, the next console line starts on a line of its own.
  auto end = [&](Error result) {
    if (line_open) print("\n");
    return result;
  };

  Duration since_check{0};
  while (true) {
    if (each_tick) {
      if (Error err = each_tick()) return end(err);
    }
    std::optional<Error> done = completion.TryTake();
    // Done before the completion value is acted on, so the display also learns of commands that
    // ended in the last tick.
    if (RestoreDisplay* display = CurrentRestoreDisplay()) display->NoteEndedCommands(commands);
    if (done) return end(*done);
    if (ShutdownRequested().load()) return end(ErrorUserInterrupt());
    // The interval is counted in ticks slept, not by a clock, so time spent in the hook and the
    // checks comes on top. An interval of zero checks on every pass.
    if (since_check < interval) {
      since_check += kPollTick;
    } else {
      // An empty command list leaves this true and ends the wait without error at the first check.
      bool all_completed = true;
      for (const cluster::ShellCommand& command : commands) {
        if (command.Failed()) {
          return end(pgbackrest::EngineClusterError("unable to write restore state", {command}));
        }
        all_completed = all_completed && command.Completed();
      }
      // On a terminal the display stands for the dots; elsewhere its line
      // follows each dot.
      RestoreDisplay* display = CurrentRestoreDisplay();
      if (!display || !display->Terminal()) {
        print(".");
        line_open = true;
      }
      if (display) {
        if (line_open) print("\n");
        line_open = false;
        display->NoteEngineCommands(commands);
      }
      if (all_completed) return end({});
      since_check = Duration{0};
    }
    Sys().Sleep(kPollTick);
  }
}

}  // namespace savr::recovery
