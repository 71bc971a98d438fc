#pragma once
// Interrupt handling: SIGINT and SIGTERM reach a task that lives as long as
// the process; it logs a warning and sets ShutdownRequested, which every wait
// polls. The signal handler itself only writes the signal number to a pipe.

namespace savr {

// Installs the handler and starts the task; later calls do nothing.
void InstallInterruptHandler();

// Sets SIGINT and SIGTERM to be ignored for the rest of the process's life.
void IgnoreInterruptSignals();

}  // namespace savr
