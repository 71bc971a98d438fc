/*
 * Tests errors as values, where an empty one means success, and results that hold either a value
 * or an error. Wrapping adds context in front of the message and keeps the cause.
 */
#include "common/error.h"

#include <gtest/gtest.h>

namespace savr {
namespace {

TEST(ErrorTest, WrappingKeepsTheKindReachable) {
  Error cause = ErrorUserInterrupt();
  Error wrapped = Error::Wrap("error occurred while restoring database cluster", cause);
  EXPECT_EQ(wrapped.Message(), "error occurred while restoring database cluster: savr was interrupted by user");
  EXPECT_TRUE(wrapped.Is(ErrorKind::kUserInterrupt));
  // The wrapper's own kind is generic; Is also looks through the causes, so code that tests for a
  // kind must use Is.
  EXPECT_EQ(wrapped.Kind(), ErrorKind::kGeneric);
  EXPECT_EQ(wrapped.Cause().Message(), cause.Message());
  EXPECT_FALSE(Error::New("other").Is(ErrorKind::kUserInterrupt));
}

TEST(ErrorTest, DefaultIsSuccess) {
  Error none;
  EXPECT_TRUE(none.ok());
  EXPECT_FALSE(static_cast<bool>(none));
  EXPECT_TRUE(none.Cause().ok());
  Result<int> value = 3;
  EXPECT_TRUE(value.ok());
  EXPECT_EQ(*value, 3);
  Result<int> failed = Error::New("x");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "x");
}

}  // namespace
}  // namespace savr
