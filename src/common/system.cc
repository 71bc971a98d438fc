/*
 * Fills a table of callable entries with POSIX and standard library calls and keeps one such table
 * for the whole process. Callers reach an entry through Sys(), whose table is built by
 * DefaultSystem on first use. Failures come back as Error values whose text names the operation,
 * mostly the path, and the cause worded by ErrnoText. The entries that write whole files share one
 * path: WriteNewFile fills a temporary file beside the target, then a rename or a link gives it
 * the final name.
 */
#include "common/system.h"

#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/format.h"

namespace savr {
namespace {

// A single write may take only part of the content, so this goes on from the count already
// written. On an error the part written so far stays in the file.
Error WriteAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::New(ErrnoText(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// On failure the file may be left behind, half written, and the caller unlinks it. With O_TRUNC a
// leftover of the same name is emptied and used again.
Error WriteNewFile(const std::string& path, const std::string& content, mode_t mode, int flags) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
  if (fd < 0) {
    ErrorKind kind = errno == EEXIST ? ErrorKind::kAlreadyExists : ErrorKind::kGeneric;
    return Error::New(Sprintf("open %s: %s", path, ErrnoText(errno)), kind);
  }
  Error err = WriteAll(fd, content);
  // The mode given to open is cut by the umask and ignored for a file that already exists; fchmod
  // sets it exactly. With umask 022, 0666 would otherwise end as 0644.
  if (!err && ::fchmod(fd, mode) != 0) err = Error::New(ErrnoText(errno));
  // The content must reach the disk before the caller renames or links the file, or a crash could
  // leave the final name on an incomplete file.
  if (!err && ::fsync(fd) != 0) err = Error::New(ErrnoText(errno));
  // The descriptor is closed on every path, but a close error is reported only when no earlier one
  // explains the failure.
  if (::close(fd) != 0 && !err) err = Error::New(ErrnoText(errno));
  if (err) return Errorf("write %s: %w", path, err);
  return {};
}

// Writes a temporary file beside the path and renames it over the path, so
// that readers see the old content or the new, never a part.
Error ReplaceFile(const std::string& path, const std::string& content, mode_t mode) {
  // The temporary name stays in the target's directory because rename works only within one file
  // system; the process ID keeps two processes from sharing it.
  std::string temporary = Sprintf("%s.tmp.%d", path, static_cast<int>(::getpid()));
  if (Error err = WriteNewFile(temporary, content, mode, O_TRUNC)) {
    ::unlink(temporary.c_str());
    return err;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    Error err = Error::New(Sprintf("rename %s %s: %s", temporary, path, ErrnoText(errno)));
    ::unlink(temporary.c_str());
    return err;
  }
  return {};
}

Result<std::string> ReadDescriptor(int fd, const std::string& path) {
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return content;
    } else if (errno != EINTR) {
      return Error::New(Sprintf("read %s: %s", path, ErrnoText(errno)));
    }
  }
}

}  // namespace

// Lowers the first letter so that the cause reads on after a prefix: "open x: no such file or
// directory".
std::string ErrnoText(int error_number) {
  std::string text = std::strerror(error_number);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

System DefaultSystem() {
  System s;
  s.Getenv = [](const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return std::string(v ? v : "");
  };
  s.CurrentUser = []() -> Result<UserAccount> {
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    int rc = ::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found);
    // An unknown user is no error to getpwuid_r: it returns 0 and leaves found null, so both are
    // checked.
    if (rc != 0 || found == nullptr) {
      return Error::New(Sprintf("user: unknown userid %d", static_cast<int>(::geteuid())));
    }
    // The fields of pw point into buffer, so they are copied into strings before it goes.
    return UserAccount{pw.pw_name, pw.pw_dir};
  };
  s.Hostname = []() -> Result<std::string> {
    char name[256] = {0};
    // The last byte of the zeroed array is held back, so the name is terminated even when it is
    // cut short.
    if (::gethostname(name, sizeof name - 1) != 0) return Error::New(ErrnoText(errno));
    return std::string(name);
  };
  s.Getpid = [] { return static_cast<int>(::getpid()); };
  s.Now = [] { return std::chrono::system_clock::now(); };
  s.Sleep = [](std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); };
  s.WaitCondition = [](std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                       std::chrono::nanoseconds timeout,
                       const std::function<bool()>& ready) { return condition.wait_for(lock, timeout, ready); };
  s.ReadFile = [](const std::string& path) -> Result<std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error::New(Sprintf("open %s: %s", path, ErrnoText(errno)));
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return Error::New(Sprintf("read %s: %s", path, ErrnoText(errno)));
    return content.str();
  };
  s.WriteFileAtomic = ReplaceFile;
  s.CreateFileExclusive = [](const std::string& path, const std::string& content, mode_t mode) -> Error {
    // Written whole under a temporary name and linked into place: the file
    // never exists without its content, even when the writer dies.
    std::string temporary = Sprintf("%s.new.%d", path, static_cast<int>(::getpid()));
    if (Error err = WriteNewFile(temporary, content, mode, O_TRUNC)) {
      ::unlink(temporary.c_str());
      return err;
    }
    // Unlike rename, link never replaces an existing name: it fails with EEXIST, so of several
    // creators one wins.
    int linked = ::link(temporary.c_str(), path.c_str());
    // Kept because the unlink that follows may change errno.
    int saved = errno;
    ::unlink(temporary.c_str());
    if (linked == 0) return {};
    ErrorKind kind = saved == EEXIST ? ErrorKind::kAlreadyExists : ErrorKind::kGeneric;
    return Error::New(Sprintf("open %s: %s", path, ErrnoText(saved)), kind);
  };
  s.ReplaceFileIfUnchanged = [](const std::string& path, const std::string& expected, const std::string& content,
                                mode_t mode) -> Result<bool> {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return false;
      return Error::New(Sprintf("open %s: %s", path, ErrnoText(errno)));
    }
    // Callers replacing the same file queue here; each one after the first
    // finds the path holding another file and gives up.
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        Error err = Error::New(Sprintf("lock %s: %s", path, ErrnoText(errno)));
        ::close(fd);
        return err;
      }
    }
    // Stays false unless the path still names the locked file and its content matches; a path that
    // vanished meanwhile therefore also gives false, not an error.
    Result<bool> replaced = false;
    Result<std::string> current = ReadDescriptor(fd, path);
    struct stat held, named;
    if (!current.ok()) {
      replaced = current.error();
    } else if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
               held.st_ino == named.st_ino && *current == expected) {
      // Runs with the lock still held; closing the descriptor afterwards lets the next waiter in.
      Error err = ReplaceFile(path, content, mode);
      replaced = err ? Result<bool>(err) : Result<bool>(true);
    }
    ::close(fd);
    return replaced;
  };
  // Signal 0 only checks that the process exists, and EPERM means it does but belongs to another
  // user. IDs of 0 and below are ruled out first because kill takes them as process groups.
  s.ProcessRunning = [](int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); };
  s.LockFile = [](const std::string& path, mode_t mode) -> Result<int> {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return Error::New(Sprintf("open %s: %s", path, ErrnoText(errno)));
    // flock locks the open file description, so a second open in this same process is refused too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int cause = errno;
      ::close(fd);
      ErrorKind kind = cause == EWOULDBLOCK ? ErrorKind::kAlreadyExists : ErrorKind::kGeneric;
      return Error::New(Sprintf("lock %s: %s", path, ErrnoText(cause)), kind);
    }
    return fd;
  };
  // Closing the descriptor drops the lock; the file itself stays, ready for the next LockFile.
  s.UnlockFile = [](int fd) { ::close(fd); };
  s.RemoveFile = [](const std::string& path) -> Error {
    if (::remove(path.c_str()) != 0) return Error::New(Sprintf("remove %s: %s", path, ErrnoText(errno)));
    return {};
  };
  s.MakeDirectories = [](const std::string& path, mode_t mode) -> Error {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
      // Searching from pos + 1 steps over a leading slash. "/a/b" gives "/a", then, with no slash
      // left, the whole "/a/b", which ends the loop.
      pos = path.find('/', pos + 1);
      partial = path.substr(0, pos);
      if (partial.empty()) continue;
      // An existing level is accepted, also one another process has just made, and keeps its mode.
      // EEXIST comes for a plain file as well, hence the stat after the loop.
      if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
        return Error::New(Sprintf("mkdir %s: %s", partial, ErrnoText(errno)));
      }
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Error::New(Sprintf("mkdir %s: not a directory", path));
    }
    return {};
  };
  s.Chmod = [](const std::string& path, mode_t mode) -> Error {
    if (::chmod(path.c_str(), mode) != 0) return Error::New(Sprintf("chmod %s: %s", path, ErrnoText(errno)));
    return {};
  };
  s.PathExists = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  };
  s.IsDirectory = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  s.IsReadable = [](const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    // Opening lets the kernel decide on the access, which the mode bits alone would not settle.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  };
  s.OpenStream = [](const std::string& path, const char* mode) -> Result<std::FILE*> {
    bool write = std::string(mode) == "w";
    // Opened by descriptor first so that O_CLOEXEC keeps the file from programs started later.
    int fd = ::open(path.c_str(), (write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY) | O_CLOEXEC, 0644);
    if (fd < 0) return Error::New(Sprintf("open %s: %s", path, ErrnoText(errno)));
    std::FILE* file = ::fdopen(fd, mode);
    // A failed fdopen leaves the descriptor to be closed here; after success the stream owns it
    // and the caller closes the stream.
    if (file == nullptr) {
      int saved = errno;
      ::close(fd);
      return Error::New(Sprintf("open %s: %s", path, ErrnoText(saved)));
    }
    return file;
  };
  s.Glob = [](const std::string& pattern) -> Result<std::vector<std::string>> {
    glob_t matches{};
    int rc = ::glob(pattern.c_str(), 0, nullptr, &matches);
    std::vector<std::string> paths;
    if (rc == 0) {
      for (size_t i = 0; i < matches.gl_pathc; ++i) paths.emplace_back(matches.gl_pathv[i]);
    }
    ::globfree(&matches);
    // A pattern that matches nothing gives an empty list, not an error.
    if (rc != 0 && rc != GLOB_NOMATCH) return Error::New(Sprintf("glob %s: failed", pattern));
    return paths;
  };
  s.ListDirectory = [](const std::string& path) -> Result<std::vector<std::string>> {
    std::error_code ec;
    std::vector<std::string> names;
    // Both the constructor and increment report through ec instead of throwing. A failure midway
    // ends the loop, and the check below then drops the names gathered so far.
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    if (ec) return Error::New(Sprintf("open %s: %s", path, ErrnoText(ec.value())));
    std::sort(names.begin(), names.end());
    return names;
  };
  s.MakeTempDirectory = [](const std::string& prefix) -> Result<std::string> {
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. With TMPDIR "/var/tmp/" and prefix "x-" the pattern is
    // "/var/tmp/x-XXXXXX".
    std::string pattern = JoinPath(tmpdir && *tmpdir ? tmpdir : "/tmp", prefix + "XXXXXX");
    // mkdtemp writes the chosen name over the X characters, so it needs a writable, terminated
    // copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
      return Error::New(Sprintf("mkdtemp %s: %s", pattern, ErrnoText(errno)));
    }
    return std::string(buffer.data());
  };
  s.RemoveAll = [](const std::string& path) -> Error {
    std::error_code ec;
    // A symbolic link is removed itself and its target left alone.
    std::filesystem::remove_all(path, ec);
    if (ec) return Error::New(Sprintf("remove %s: %s", path, ErrnoText(ec.value())));
    return {};
  };
  s.IsTerminal = [](int fd) { return ::isatty(fd) == 1; };
  return s;
}

// Returns a reference, so an entry replaced through it is replaced for every later caller.
System& Sys() {
  static System system = DefaultSystem();
  return system;
}

std::string FormatLocalTime(std::chrono::system_clock::time_point t, const char* layout) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char buffer[128];
  // strftime returns 0 when the text does not fit the buffer, which gives an empty string.
  size_t n = std::strftime(buffer, sizeof buffer, layout, &local);
  return std::string(buffer, n);
}

// Works on the text alone: "//a//b/" becomes "/a/b", while "." and ".." parts and symbolic links
// are left as they are.
std::string CleanPath(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  // The size check keeps the root "/" from becoming empty.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  return CleanPath(directory + "/" + name);
}

}  // namespace savr
