#pragma once
// The narrow interface through which the program reaches the operating
// system: environment, account, host, clock and files. Tests replace entries.

#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"

namespace savr {

struct UserAccount {
  std::string name;
  std::string home;
};

struct System {
  std::function<std::string(const std::string& name)> Getenv;
  std::function<Result<UserAccount>()> CurrentUser;
  std::function<Result<std::string>()> Hostname;
  std::function<int()> Getpid;
  // Whether a process with this ID runs on this host (another user's too).
  std::function<bool(int pid)> ProcessRunning;
  std::function<std::chrono::system_clock::time_point()> Now;
  // The ticks of every wait: sleeps for the duration.
  std::function<void(std::chrono::nanoseconds duration)> Sleep;
  // Waits on the condition (its lock held) until `ready` holds or the timeout
  // has passed; whether it holds.
  std::function<bool(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                     std::chrono::nanoseconds timeout, const std::function<bool()>& ready)>
      WaitCondition;
  std::function<Result<std::string>(const std::string& path)> ReadFile;
  // Writes the file in one piece: to a temporary name, then renamed over.
  std::function<Error(const std::string& path, const std::string& content, mode_t mode)> WriteFileAtomic;
  // Creates the file only when it does not exist yet; an existing file gives
  // an error of kind kAlreadyExists.
  std::function<Error(const std::string& path, const std::string& content, mode_t mode)> CreateFileExclusive;
  // Replaces the file with new content, as WriteFileAtomic does, only while
  // it still holds the expected content; false when it is gone or holds
  // something else. Of several processes replacing the same file at once,
  // one succeeds.
  std::function<Result<bool>(const std::string& path, const std::string& expected, const std::string& content,
                             mode_t mode)>
      ReplaceFileIfUnchanged;
  std::function<Error(const std::string& path)> RemoveFile;
  // Takes an advisory lock on the file (created with the mode when missing)
  // without waiting and returns its descriptor. The lock lasts until
  // UnlockFile or the end of the process, so a process that dies leaves no
  // lock behind; child processes do not inherit it. A lock held elsewhere
  // (another process, or another descriptor of this one) gives an error of
  // kind kAlreadyExists.
  std::function<Result<int>(const std::string& path, mode_t mode)> LockFile;
  std::function<void(int fd)> UnlockFile;
  std::function<Error(const std::string& path, mode_t mode)> MakeDirectories;
  std::function<Error(const std::string& path, mode_t mode)> Chmod;
  std::function<bool(const std::string& path)> PathExists;
  std::function<bool(const std::string& path)> IsDirectory;
  // Whether the path can be queried and opened for reading (opened and closed at once).
  std::function<bool(const std::string& path)> IsReadable;
  // The file as a stream: mode "r" reads it, "w" writes it (created with mode
  // 0644, or truncated). Failure: "open <path>: <cause>".
  std::function<Result<std::FILE*>(const std::string& path, const char* mode)> OpenStream;
  // Paths matching a shell pattern, sorted; names beginning with a dot are
  // matched only by a pattern that spells the dot.
  std::function<Result<std::vector<std::string>>(const std::string& pattern)> Glob;
  // Names of a directory's entries (dot names too, not "." and ".."), sorted;
  // an error when the directory cannot be opened.
  std::function<Result<std::vector<std::string>>(const std::string& path)> ListDirectory;
  // A new directory (mode 0700) under TMPDIR or /tmp whose name begins with the prefix.
  std::function<Result<std::string>(const std::string& prefix)> MakeTempDirectory;
  // Removes the path and everything below it; a missing path is no error.
  std::function<Error(const std::string& path)> RemoveAll;
  // Whether the file descriptor is a terminal.
  std::function<bool(int fd)> IsTerminal;
};

// The process-wide table; starts with the operating system's entries.
System& Sys();
// The operating system's entries, for tests that replace only a few.
System DefaultSystem();

// Local time in the given strftime layout.
std::string FormatLocalTime(std::chrono::system_clock::time_point t, const char* layout);

// Joins a directory and a name with one separator and removes repeated and
// trailing separators.
std::string JoinPath(const std::string& directory, const std::string& name);
std::string CleanPath(const std::string& path);

// The cause text of errno, as the C library words it.
std::string ErrnoText(int error_number);

}  // namespace savr
