#pragma once

namespace savr {

// The program's version, printed by --version and quoted by the version gate.
inline constexpr char VERSION[] = "1.2.0";

}  // namespace savr
