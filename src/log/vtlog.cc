/*
 * Keeps one process-wide logger and an error code, both guarded by one mutex. An entry goes from
 * WriteEntry through PrefixLocked to EmitLocked, which filters it separately for the log file and
 * the console. Until InitializeLogging has succeeded, entries go to standard error unfiltered and
 * the setters have no effect. FatalMessage takes its own path: it writes to the log file and
 * leaves the console text to whoever catches the exception.
 */
#include "log/vtlog.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <mutex>

#include "common/system.h"

namespace savr::vtlog {
namespace {

struct Logger {
  std::FILE* stdout_stream = stdout;
  std::FILE* stderr_stream = stderr;
  int file_fd = -1;
  std::string file_name;
  int shell_verbosity = kInfo;
  int file_verbosity = kDebug;
  std::string header;  // "savr:user:host:000123-[%s]:-"
};

// Not recursive: functions whose names end in Locked expect the caller to hold it, and code that
// holds it must not call the public functions that lock it again.
std::mutex g_mutex;
std::unique_ptr<Logger> g_logger;
int g_error_code = 0;

// A negative descriptor writes nothing. write may take fewer bytes than asked, so the loop goes on
// from the first byte not yet written.
void WriteFd(int fd, const std::string& text) {
  size_t done = 0;
  while (fd >= 0 && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;  // write errors are ignored
    done += static_cast<size_t>(n);
  }
}

std::string PrefixLocked(const std::string& level_word) {
  std::string time = FormatLocalTime(Sys().Now(), "%Y%m%d:%H:%M:%S");
  // The stored header is itself a format whose one placeholder takes the level word. The fallback
  // has the same shape, so a prefix can be built before the logger exists.
  std::string header = g_logger ? g_logger->header : "savr:::000000-[%s]:-";
  return time + " " + Sprintf(header, level_word);
}

void EmitLocked(const std::string& line, int level, int console) {
  std::string entry = line;
  if (entry.empty() || entry.back() != '\n') entry += '\n';
  if (!g_logger) {
    std::fputs(entry.c_str(), stderr);
    return;
  }
  // A negative level passes both filters. With the console at kError (0), an INFO entry (1) is
  // hidden there but still reaches the file, whose limit is kDebug (3); a WARNING (-1) reaches
  // both.
  if (level < 0 || g_logger->file_verbosity >= level) WriteFd(g_logger->file_fd, entry);
  if (level < 0 || g_logger->shell_verbosity >= level) {
    std::FILE* stream = console == 2 ? g_logger->stderr_stream : g_logger->stdout_stream;
    std::fputs(entry.c_str(), stream);
    // Flushed at each entry, so that lines appear at once even when the stream is a pipe or a
    // file.
    std::fflush(stream);
  }
}

}  // namespace

savr::Error InitializeLogging(const std::string& program, const std::string& directory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_logger) return {};
  Result<UserAccount> user = Sys().CurrentUser();
  if (!user.ok()) return user.error();
  std::string dir = directory.empty() ? Sprintf("%s/vtAdminLogs", user->home) : directory;

  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return savr::Error::New(Sprintf("Cannot stat log directory %s: %s", dir, ErrnoText(errno)));
    if (savr::Error err = Sys().MakeDirectories(dir, 0755)) {
      return savr::Errorf("Cannot create log directory %s: %w", dir, err);
    }
  } else if (!S_ISDIR(st.st_mode)) {
    return savr::Error::New(Sprintf("%s is a file, not a directory", dir));
  }

  auto logger = std::make_unique<Logger>();
  std::string date = FormatLocalTime(Sys().Now(), "%Y%m%d");
  // The date is fixed here: a run that passes midnight stays in the file it began with. Runs of
  // the same day share one file, which O_APPEND lets each extend at its end.
  logger->file_name = Sprintf("%s/%s_%s.log", dir, program, date);
  logger->file_fd = ::open(logger->file_name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logger->file_fd < 0) {
    return savr::Error::New(Sprintf("open %s: %s", logger->file_name, ErrnoText(errno)));
  }
  Result<std::string> host = Sys().Hostname();
  // The level word stays a placeholder in the header; "%%s" survives formatting.
  logger->header = Sprintf("%s:%s:%s:%06d-[%%s]:-", program, user->name, host.ok() ? *host : "", Sys().Getpid());
  // Published only after every step that can fail, so a failed call leaves no half-made logger and
  // may be repeated.
  g_logger = std::move(logger);
  return {};
}

void SetShellVerbosity(int verbosity) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_logger) g_logger->shell_verbosity = verbosity;
}

int GetShellVerbosity() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_logger ? g_logger->shell_verbosity : kInfo;
}

std::string GetLogFileName() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_logger ? g_logger->file_name : "";
}

int GetErrorCode() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_error_code;
}

std::string GetLogPrefix(const std::string& level_word) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return PrefixLocked(level_word);
}

void WriteEntry(const char* level_word, int level, int console, const std::string& message) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Set whatever the verbosity and even without a logger, so an error that is not displayed still
  // counts.
  if (level == kError) g_error_code = 1;
  EmitLocked(PrefixLocked(level_word) + message, level, console);
}

std::string StackTrace() {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string trace;
  // Frame 0 is this function and is left out. When backtrace_symbols returns null, the trace stays
  // empty.
  for (int i = 1; i < count && symbols != nullptr; ++i) {
    std::string line = symbols[i];
    // Demangle "binary(_ZN...+0x12)" so that frames name their functions.
    size_t open = line.find('('), plus = line.find('+', open);
    // "savr(_Z3foov+0x12)" has open = 4 and plus = 12, so the seven characters between them are
    // demangled and the line becomes "savr(foo()+0x12)". A frame without a name, as in
    // "savr(+0x12)", has plus = open + 1 and stays as it is.
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      std::string mangled = line.substr(open + 1, plus - open - 1);
      int status = 0;
      char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
      if (status == 0 && name != nullptr) line = line.substr(0, open + 1) + name + line.substr(plus);
      std::free(name);
    }
    trace += "\t" + line + "\n";
  }
  // backtrace_symbols returns one allocated block holding all the strings, so a single free
  // releases it.
  std::free(symbols);
  return trace;
}

// Joins the error's text and the trimmed message: error "disk full" with message " backup failed "
// gives "disk full: backup failed" after the prefix. A stack trace is taken only when there is an
// error. The file gets the trace at any verbosity, the exception's text only from kVerbose up.
void FatalMessage(const savr::Error& error, const std::string& message) {
  std::string text;
  std::string trace;
  bool verbose;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_error_code = 2;
    text = PrefixLocked("CRITICAL");
    if (error) {
      text += error.Message();
      trace = StackTrace();
      if (!message.empty()) text += ": ";
    }
    size_t begin = message.find_first_not_of(" \t\r\n");
    size_t end = message.find_last_not_of(" \t\r\n");
    if (begin != std::string::npos) text += message.substr(begin, end - begin + 1);
    std::string entry = text + "\n" + trace;
    if (g_logger) WriteFd(g_logger->file_fd, entry);
    verbose = g_logger && g_logger->shell_verbosity >= kVerbose;
  }
  throw FatalAbort(verbose ? text + "\n" + trace : text);
}

void ResetForTesting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_logger && g_logger->file_fd >= 0) ::close(g_logger->file_fd);
  g_logger.reset();
  g_error_code = 0;
}

void KeepConsoleOffStandardOutput() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Copies the stream as it is now; a later SetConsoleStreams replaces both again.
  if (g_logger) g_logger->stdout_stream = g_logger->stderr_stream;
}

std::FILE* ConsoleOutputStream() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_logger ? g_logger->stdout_stream : stdout;
}

void SetConsoleStreams(std::FILE* out, std::FILE* err) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_logger) return;
  g_logger->stdout_stream = out;
  g_logger->stderr_stream = err;
}

}  // namespace savr::vtlog
