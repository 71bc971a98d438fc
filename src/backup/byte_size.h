#pragma once
// Byte sizes as backup options take them: a decimal number and a unit, for
// example "16KiB", "1.5MiB" or "20MB".

#include <cstdint>
#include <string_view>

#include "common/error.h"

namespace savr::backup {

// Reads a byte size. Units: B, KiB, MiB, GiB, TiB, PiB (powers of 1024) and
// KB, MB, GB, TB, PB (powers of 1000); a fraction is rounded down to whole
// bytes. A missing unit, an unknown unit or a size beyond 2^64-1 is an error.
Result<uint64_t> ParseByteSize(std::string_view text);

// Whether minimum <= value <= maximum, all three read as byte sizes.
Result<bool> ValidateByteSizeRange(std::string_view value, std::string_view minimum, std::string_view maximum);

}  // namespace savr::backup
