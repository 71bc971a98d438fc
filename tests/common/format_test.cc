/*
 * Tests the text formatting helpers, which follow the conventions of Go's fmt and strconv: verbs,
 * quoting and shortest floats.
 */
#include "common/format.h"

#include <gtest/gtest.h>

#include <limits>

namespace savr {
namespace {

TEST(SprintfTest, VerbsRenderAsTheirFormatsSay) {
  struct Case {
    std::string got;
    std::string want;
  };
  // A width pads but never cuts, so 1234567 under %06d keeps its seven digits. A missing argument
  // is marked in the text instead of failing. The smallest 64-bit integer is a case of its own,
  // because its magnitude does not fit in the signed type.
  const Case cases[] = {
      {Sprintf("%s: %s", "context", "cause"), "context: cause"},
      {Sprintf("%d|%5d|%-5d|%06d", 7, 42, 42, 123), "7|   42|42   |000123"},
      {Sprintf("%06d", 1234567), "1234567"},
      {Sprintf("%v %v %v", 3, true, std::string("x")), "3 true x"},
      {Sprintf("%q", "a \"b\"\n"), "\"a \\\"b\\\"\\n\""},
      {Sprintf("%.2f%%", 12.345), "12.35%"},
      {Sprintf("%[2]s-%[1]s", "a", "b"), "b-a"},
      {Sprintf("%x", 255), "ff"},
      {Sprintf("%x|%X|%x", 0, -255, std::numeric_limits<int64_t>::min()), "0|-FF|-8000000000000000"},
      {Sprintf("%w", Error::New("boom")), "boom"},
      {Sprintf("%v", std::vector<std::string>{"debug", "quiet"}), "[debug quiet]"},
      {Sprintf("%s and %d", "only"), "only and %!d(MISSING)"},
      {Sprintf("100%% done"), "100% done"},
      {Sprintf("%-20s|", "create-restore-point"), "create-restore-point|"},
      {Sprintf("%-11s|", "backup"), "backup     |"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(QuoteTest, EscapesLikeGo) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"tab\there", "\"tab\\there\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},  // printable UTF-8 stays as it is
      {"bad\xff", "\"bad\\xff\""},
      {"\x7f", "\"\\x7f\""},
      {"\xC2\x85", "\"\\u0085\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(FormatFloatShortestTest, ShortestRoundTrip) {
  EXPECT_EQ(FormatFloatShortest(0.1), "0.1");
  EXPECT_EQ(FormatFloatShortest(2.5), "2.5");
  EXPECT_EQ(FormatFloatShortest(100), "100");
  // From 1e21 on, the exponent form is used.
  EXPECT_EQ(FormatFloatShortest(1e21), "1e+21");
}

}  // namespace
}  // namespace savr
