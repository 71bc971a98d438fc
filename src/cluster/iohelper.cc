#include "cluster/iohelper.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/format.h"
#include "common/system.h"

namespace savr::iohelper {
namespace {

Result<File> Open(const std::string& path, int flags, const char* mode, const char* failure) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    return Error::New(Sprintf("%s: open %s: %s", failure, path, ErrnoText(errno)));
  }
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    int saved = errno;
    ::close(fd);
    return Error::New(Sprintf("%s: open %s: %s", failure, path, ErrnoText(saved)));
  }
  return File(file);
}

}  // namespace

Result<File> OpenFileForReading(const std::string& path) {
  return Open(path, O_RDONLY, "r", "Unable to open file for reading");
}

Result<File> OpenFileForWriting(const std::string& path) {
  return Open(path, O_WRONLY | O_CREAT | O_TRUNC, "w", "Unable to create or open file for writing");
}

bool FileExistsAndIsReadable(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace savr::iohelper
