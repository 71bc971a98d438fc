/*
 * Opens files and tests them through the Sys() layer. An opened stream is handed back as a File,
 * which closes it when destroyed, and a failure carries the caller's text in front of the cause.
 */
#include "cluster/iohelper.h"

#include "common/format.h"
#include "common/system.h"

namespace savr::iohelper {
namespace {

Result<File> Open(const std::string& path, const char* mode, const char* failure) {
  Result<std::FILE*> file = Sys().OpenStream(path, mode);
  if (!file.ok()) return Errorf("%s: %w", failure, file.error());
  return File(*file);
}

}  // namespace

Result<File> OpenFileForReading(const std::string& path) { return Open(path, "r", "Unable to open file for reading"); }

Result<File> OpenFileForWriting(const std::string& path) {
  return Open(path, "w", "Unable to create or open file for writing");
}

bool FileExistsAndIsReadable(const std::string& path) { return Sys().IsReadable(path); }

}  // namespace savr::iohelper
