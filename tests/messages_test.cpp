#include "catalogue/messages.h"

#include <gtest/gtest.h>

namespace {

TEST(Messages, NumberTextAndExitCodes) {
  EXPECT_EQ(NumberText(0), " 0 ");
  EXPECT_EQ(NumberText(105), " 105 ");
  EXPECT_EQ(NumberText(-9), "-9 ");
  EXPECT_EQ(ExitCodeOf(kStatusOk), 0);
  EXPECT_EQ(ExitCodeOf(kStatusNothingToDo), 1);
  EXPECT_EQ(ExitCodeOf(kStatusSomeErrors), 2);
  for (StatusCode other : {-1, -2, -6, -9, 2, 105, 183}) EXPECT_EQ(ExitCodeOf(other), 3) << other;
}

}  // namespace
