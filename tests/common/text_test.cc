/*
 * Checks TrimSpace with a table of texts: the given characters go from both ends and stay inside,
 * and a text made only of them, or an empty one, gives "".
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace savr {
namespace {

TEST(TrimSpaceTest, RemovesTheCharactersAtBothEndsOnly) {
  struct Case {
    std::string text;
    const char* characters;
    std::string want;
  };
  const Case cases[] = {
      {" \t\r\n\v\fa b\n\r\t ", kSpaceCharacters, "a b"},
      {"\n\n", kSpaceCharacters, ""},
      {"", kSpaceCharacters, ""},
      {"x", kSpaceCharacters, "x"},
      {"(ok (with) words)", "()", "ok (with) words"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.text, c.characters), c.want) << c.text;
}

}  // namespace
}  // namespace savr
