#pragma once
// The program's own release, shown by --version and checked against by the
// database version gate. It is the project version of CMakeLists.txt.

namespace savr {

inline constexpr char kVersion[] = SAVR_VERSION;

}  // namespace savr
