#pragma once
// The process-wide logger: every entry goes to the daily log file with a fixed
// prefix and, by the console verbosity, to standard output or standard error.

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/format.h"

namespace savr::vtlog {

enum Level { kError = 0, kInfo = 1, kVerbose = 2, kDebug = 3 };

// Raised by Fatal to unwind the running command to its catching step.
class FatalAbort : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates the logger; does nothing when it exists. An empty directory means
// "$HOME/vtAdminLogs" of the current user. Returns an error the program
// reports before exiting with status 2.
savr::Error InitializeLogging(const std::string& program, const std::string& directory);

void SetShellVerbosity(int verbosity);
int GetShellVerbosity();
std::string GetLogFileName();
// 0, 1 after any error entry, 2 after a fatal one.
int GetErrorCode();
std::string GetLogPrefix(const std::string& level_word);

void WriteEntry(const char* level_word, int level, int console, const std::string& message);

// Formats with arguments; without arguments the text is written unchanged.
template <class... Args>
std::string Text(const std::string& format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return format;
  } else {
    return Sprintf(format, args...);
  }
}

template <class... Args>
void Info(const std::string& format, const Args&... args) {
  WriteEntry("INFO", kInfo, 1, Text(format, args...));
}
template <class... Args>
void Warn(const std::string& format, const Args&... args) {
  WriteEntry("WARNING", -1, 1, Text(format, args...));
}
template <class... Args>
void Verbose(const std::string& format, const Args&... args) {
  WriteEntry("DEBUG", kVerbose, 1, Text(format, args...));
}
template <class... Args>
void Debug(const std::string& format, const Args&... args) {
  WriteEntry("DEBUG", kDebug, 1, Text(format, args...));
}
template <class... Args>
void Error(const std::string& format, const Args&... args) {
  WriteEntry("ERROR", kError, 2, Text(format, args...));
}

// Logs at CRITICAL with a stack trace and aborts the running command.
[[noreturn]] void FatalMessage(const savr::Error& error, const std::string& message);
template <class... Args>
[[noreturn]] void Fatal(const savr::Error& error, const std::string& format, const Args&... args) {
  FatalMessage(error, Text(format, args...));
}
inline void FatalOnError(const savr::Error& error, const std::string& message = "") {
  if (error) FatalMessage(error, message);
}

// Sends the console lines meant for standard output (INFO, WARNING, the
// log file pointer) to standard error, so that standard output carries only
// a command's machine-readable document.
void KeepConsoleOffStandardOutput();
// Where console lines meant for standard output go.
std::FILE* ConsoleOutputStream();

// The current stack, one frame per line.
std::string StackTrace();

// Test support: forgets the logger and the error code so that
// InitializeLogging may run again; redirects the console streams.
void ResetForTesting();
void SetConsoleStreams(std::FILE* out, std::FILE* err);

}  // namespace savr::vtlog
