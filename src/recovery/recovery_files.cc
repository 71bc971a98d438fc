/*
 * Lists a directory to tell whether it is empty, and writes a text to a file through a buffered
 * stream.
 */
#include "recovery/recovery_files.h"

#include <cerrno>
#include <cstdio>

#include "cluster/iohelper.h"
#include "common/format.h"
#include "common/system.h"

namespace savr::recovery {

Result<bool> IsDirEmpty(const std::string& directory) {
  Result<std::vector<std::string>> entries = Sys().ListDirectory(directory);
  if (!entries.ok()) return entries.error();
  return entries->empty();
}

Error WriteContentsToFile(const std::string& path, const std::string& text) {
  Result<iohelper::File> file = iohelper::OpenFileForWriting(path);
  if (!file.ok()) return file.error();
  // release() hands over the stream, so the fclose below is what closes it, after a failed write
  // as well.
  std::FILE* stream = file->release();
  bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  // Saved before fclose, which may change errno, so a failed write is reported with its own cause.
  int write_errno = errno;
  // Buffered data reaches the file only at close, so its outcome counts.
  bool closed = std::fclose(stream) == 0;
  if (!written) return Error::New(Sprintf("write %s: %s", path, ErrnoText(write_errno)));
  if (!closed) return Error::New(Sprintf("write %s: %s", path, ErrnoText(errno)));
  return {};
}

}  // namespace savr::recovery
