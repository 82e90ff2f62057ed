/*
 * Checks how a status code becomes number text, a process exit code and the one line printed for a
 * failure, reading that line back from a redirected console.
 */
#include "catalogue/messages.h"

#include <gtest/gtest.h>

#include "tests/console_capture.h"

using namespace qv;

namespace {

TEST(Messages, NumberTextAndExitCodes) {
  EXPECT_EQ(NumberText(0), " 0 ");
  EXPECT_EQ(NumberText(105), " 105 ");
  // The minus sign takes the place of the leading blank.
  EXPECT_EQ(NumberText(-9), "-9 ");
  EXPECT_EQ(ExitCodeOf(kStatusOk), 0);
  EXPECT_EQ(ExitCodeOf(kStatusNothingToDo), 1);
  EXPECT_EQ(ExitCodeOf(kStatusSomeErrors), 2);
  // Anything but the three named statuses ends as 3, whatever its sign.
  for (StatusCode other : {-1, -2, -6, -9, 2, 105, 183}) EXPECT_EQ(ExitCodeOf(other), 3) << other;
}

// The table's line wins over the number; other statuses print their number
// the way the kind of status says; a damaged archive is named.
TEST(Messages, FailuresReportedFromTheTable) {
  constexpr StatusText texts[] = {{kStatusCrcError, "CRC Error"}, {-20, "Own Line"}};
  // Neither kStatusShort nor kStatusEncrypted is in the table, so they show the prefix with the
  // archive name and the numbered fallback.
  const StatusMessages messages = {texts, {}, "Damaged: "};
  struct Case {
    StatusCode status;
    const char* line;
  };
  const Case cases[] = {
      {kStatusCrcError, "CRC Error"},
      {-20, "Own Line"},
      {kStatusShort, "Damaged: ARC.ZIP"},
      {kStatusEncrypted, "Error Status: -4 "},
      {kStatusAccessDenied, "DOS Error :  105 "},
      {kStatusNotZip, "Unrecognized File Format: ARC.ZIP"},
  };
  for (const Case& c : cases) {
    qvtest::RedirectedConsole console;
    ReportFailure(c.status, 0, "ARC.ZIP", messages);
    EXPECT_EQ(console.Close(), std::string(c.line) + "\n") << c.status;
  }
}

}  // namespace
