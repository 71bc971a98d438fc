#pragma once
// Small file operations shared by the program.

#include <cstdio>
#include <memory>
#include <string>

#include "common/error.h"

namespace savr::iohelper {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Read-only. Failure: "Unable to open file for reading: <cause>".
Result<File> OpenFileForReading(const std::string& path);
// Write-only, created (0644) or truncated.
// Failure: "Unable to create or open file for writing: <cause>".
Result<File> OpenFileForWriting(const std::string& path);
// True when the path can be queried and opened for reading. Never fails.
bool FileExistsAndIsReadable(const std::string& path);

}  // namespace savr::iohelper
