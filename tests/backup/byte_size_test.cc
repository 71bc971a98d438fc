/*
 * Pins the parsing of sizes such as 16KiB into bytes and a range check over such texts. A unit is
 * required and its case matters. The range check keeps two outcomes apart: a value outside the
 * bounds is a successful false, while text that does not parse is an error naming the argument it
 * came from.
 */
#include "backup/byte_size.h"

#include <gtest/gtest.h>

namespace savr::backup {
namespace {

TEST(ParseByteSize, ReadsNumbersWithUnits) {
  struct Case {
    const char* text;
    uint64_t bytes;
  };
  // Units with an i are powers of 1024, those without are powers of 1000. A fraction is scaled by
  // its unit: 1.5MiB is 1,048,576 + 524,288 = 1,572,864 bytes.
  const Case cases[] = {
      {"16KiB", 16 * 1024}, {"1MiB", 1024 * 1024}, {"1.5MiB", 1024 * 1024 + 512 * 1024},
      {"2GiB", 2ULL << 30}, {"1TiB", 1ULL << 40},  {"1PiB", 1ULL << 50},
      {"512B", 512},        {"20MB", 20'000'000},  {".5KiB", 512},
      {"0KiB", 0},
  };
  for (const Case& c : cases) {
    Result<uint64_t> got = ParseByteSize(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.bytes) << c.text;
  }
}

TEST(ParseByteSize, RefusesMalformedSizes) {
  // 99999PiB is well formed but too large: 16384PiB is already 2^64 bytes, one more than a
  // uint64_t holds.
  for (const char* text : {"", "KiB", "16", "16kib", "16 KiB", "-1KiB", "16KiBx", "1.2.3MiB", "99999PiB"}) {
    EXPECT_FALSE(ParseByteSize(text).ok()) << text;
  }
}

TEST(ValidateByteSizeRange, IncludesBothBounds) {
  struct Case {
    const char* value;
    bool in_range;
  };
  const Case cases[] = {{"8KiB", true}, {"1PiB", true}, {"4KiB", false}, {"2PiB", false}, {"1GiB", true}};
  for (const Case& c : cases) {
    Result<bool> got = ValidateByteSizeRange(c.value, "8KiB", "1PiB");
    ASSERT_TRUE(got.ok()) << c.value;
    EXPECT_EQ(*got, c.in_range) << c.value;
  }
}

TEST(ValidateByteSizeRange, NamesWhichValueDidNotParse) {
  // rfind from position 0 matches the beginning only, since the reason for the failed parse
  // follows the last colon.
  EXPECT_EQ(ValidateByteSizeRange("lots", "1KiB", "2KiB")
                .error()
                .Message()
                .rfind("unable to parse value lots for byte size validation: ", 0),
            0u);
  EXPECT_EQ(ValidateByteSizeRange("1KiB", "x", "2KiB")
                .error()
                .Message()
                .rfind("unable to parse min x for byte size validation: ", 0),
            0u);
  EXPECT_EQ(ValidateByteSizeRange("1KiB", "1KiB", "y")
                .error()
                .Message()
                .rfind("unable to parse max y for byte size validation: ", 0),
            0u);
}

}  // namespace
}  // namespace savr::backup
