#pragma once
// The program's own release, shown by --version and checked against by the
// database version gate.

namespace savr {

inline constexpr char kVersion[] = "1.2.0";

}  // namespace savr
