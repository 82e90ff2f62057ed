/*
 * Feeds progress records to the reporter and compares what reaches the console: finished lines,
 * spinner frames, plain messages and overwrite questions. A redirected console yields the text
 * left once rows have been drawn over, while a terminal console yields the raw output with its
 * cursor moves. The display switch is shared by all calls, so a test that turns it off turns it on
 * again before it ends. Ratio, which gives the percentage saved, is checked directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/progress.h"
#include "tests/console_capture.h"

using namespace qv;

using qvtest::RedirectedConsole;
using qvtest::ScopedLocale;
using qvtest::TerminalConsole;

namespace {

const char kOverwrite[] = "Already exists! Overwrite y/N ";
// The order matters: the answer is the 1-based place of the key here, so Y gives 1, N 2, Enter 3
// and Esc 4.
const std::string kAnswerKeys = "YN\r\x1b";

// finished defaults to -1, which completes the row with a newline; tests pass 0 for a row still in
// progress.
ProgressRecord Record(int16_t mode, const std::string& name, MethodId method, int32_t total = 0,
                      int32_t compressed = 0, int16_t finished = -1) {
  ProgressRecord record;
  record.entryName = ProgressName(name);
  record.mode = mode;
  record.method = method;
  record.total = total;
  record.compressed = compressed;
  record.finished = finished;
  return record;
}

// For reports that ask nothing: the keys are empty by default and the answer is dropped.
void Report(ProgressRecord record, std::string_view message = {}, std::string_view keys = {}) {
  int16_t answer = 0;
  ReportProgress(record, message, keys, answer);
}

TEST(Reporter, FinishedLines) {
  struct Case {
    ProgressRecord record;
    std::string line;
  };
  // Names are padded to 13 columns and a blank, so a 14-character name pushes the rest one column
  // right, and 70 characters are cut to 67. Compress lines turn slashes into backslashes; the
  // delete line keeps them. Percentages drop the fraction: 333 of 1000 saves 66.7, shown as 66.
  const std::vector<Case> cases = {
      {Record(kProgressCompress, "ABC", kMethodStored, 0, 0), "ABC           Storing    Finished! ( 0 % )"},
      {Record(kProgressCompress, "THIRTEEN.CHAR", kMethodImploded, 1000, 400),
       "THIRTEEN.CHAR Imploding  Finished! ( 60 % )"},
      {Record(kProgressCompress, "FOURTEEN.CHARS", kMethodShrunk, 1000, 333),
       "FOURTEEN.CHARS Shrinking  Finished! ( 66 % )"},
      {Record(kProgressCompress, "SRC/SUB/MAIN.C", kMethodScrunched, 100, 105),
       "SRC\\SUB\\MAIN.C Scrunching Finished! (-5 % )"},
      {Record(kProgressCompress, "X", 99, 10, 10), "X              Finished! ( 0 % )"},
      {Record(kProgressCompress, std::string(70, 'N'), kMethodMashed, 10, 0),
       std::string(67, 'N') + " Mashing    Finished! ( 100 % )"},
      {Record(kProgressExtract, "A.TXT", kMethodHuffed), "A.TXT         Puffing      Done!"},
      {Record(kProgressExtract, "A.TXT", kMethodStored), "A.TXT         Extracting   Done!"},
      {Record(kProgressExtract, "SEC.DAT", kMethodShrunk, kTotalEncrypted),
       "SEC.DAT       This file is encrypted! Skipping..."},
      {Record(kProgressExtract, "D.DAT", 8, kTotalUnsupported),
       "D.DAT         Deflating not currently supported... Skipping"},
      {Record(kProgressExtract, "U.DAT", 9, kTotalUnsupported),
       "U.DAT         Unknown compression method... Skipping"},
      {Record(kProgressDelete, "OLD/NAME.TXT", kMethodStored), "Deleting: OLD/NAME.TXT"},
  };
  for (const auto& c : cases) {
    RedirectedConsole console;
    Report(c.record);
    EXPECT_EQ(console.Close(), c.line + "\n");
  }
}

// Spinner frames are drawn over and then overwritten; a log keeps the
// finished line alone.
TEST(Reporter, SpinnerLeavesFinalLineOnly) {
  RedirectedConsole console;
  ProgressRecord record = Record(kProgressCompress, "BIG.BIN", kMethodImploded, 1000, 250, 0);
  for (int i = 0; i < 5; ++i) Report(record);
  record.finished = -1;
  Report(record);
  record = Record(kProgressExtract, "BIG.BIN", kMethodShrunk, 1000, 250, 0);
  for (int i = 0; i < 3; ++i) Report(record);
  record.finished = -1;
  Report(record);
  EXPECT_EQ(console.Close(),
            "BIG.BIN       Imploding  Finished! ( 75 % )\n"
            "BIG.BIN       UnShrinking  Done!\n");
}

TEST(Reporter, SpinnerTurnsThroughItsText) {
  // The spinner frames compared below are mostly non-ASCII, so their expected bytes need a UTF-8
  // locale.
  ScopedLocale locale("C.UTF-8");
  TerminalConsole terminal;
  ProgressRecord record = Record(kProgressCompress, "A", kMethodStored, 10, 10, 0);
  const std::vector<std::string> cycle = {"\u00B7", "\u2219", "*", "\u25A0", "\u2588", "\u25A0", "*", "\u2219"};
  std::vector<std::string> frames;
  // Nine frames are one more than the cycle holds, so the last must equal the first.
  for (int i = 0; i < 9; ++i) {
    Report(record);
    std::string out = terminal.Output();
    // Each call draws the line, one spinner frame, a step back and the return.
    const std::string head = "A             Storing    ";
    ASSERT_EQ(out.substr(0, head.size()), head);
    // The head fills 25 columns, so the frame stands in column 26; the cursor steps back onto it,
    // then to column 1 for the next call.
    const std::string tail = "\x1b[26G\x1b[1G";
    ASSERT_EQ(out.substr(out.size() - tail.size()), tail);
    // Cut out by head and tail because a frame takes one to three bytes in UTF-8.
    frames.push_back(out.substr(head.size(), out.size() - head.size() - tail.size()));
  }
  // The cycle may be entered at another frame than its first, so the start is looked up.
  size_t first = 0;
  while (first < cycle.size() && cycle[first] != frames[0]) ++first;
  ASSERT_LT(first, cycle.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], cycle[(first + i) % cycle.size()]);
}

TEST(Reporter, MessagesAndDisplayOff) {
  RedirectedConsole console;
  // With finished 0 the message gets no newline, so the next one continues the same row.
  Report(Record(kProgressMessage, "", kMethodStored, 0, 0, 0), "Nothing to do!");
  Report(Record(kProgressMessage, "", kMethodStored), "No Files to Compress");
  // A message on an extract record replaces both the method and the closing word.
  Report(Record(kProgressExtract, "A.TXT", kMethodStored), "Skipped: exists");
  ProgressOff();
  EXPECT_EQ(ProgressEnabled(), 0);
  Report(Record(kProgressCompress, "HIDDEN.TXT", kMethodShrunk, 10, 5));
  Report(Record(kProgressDelete, "HIDDEN.TXT", kMethodShrunk));
  Report(Record(kProgressMessage, "", kMethodStored), "hidden");
  ProgressOn();
  EXPECT_EQ(ProgressEnabled(), -1);
  EXPECT_EQ(console.Close(), "Nothing to do!No Files to Compress\nA.TXT         Skipped: exists\n");
}

struct AskCase {
  std::string input;
  int16_t answer;
  std::string shown;  // the row after the question (not finished: it stays pending)
};

// Keys match in either case, other keys are passed over ("xq Y" gives 1), and a newline counts as
// Enter. A yes blanks 32 columns after the name, two more than the question's 30 characters; the
// other answers complete the row.
TEST(Reporter, QuestionAnswers) {
  const std::string name = "README.TXT    ";
  const std::vector<AskCase> cases = {
      {"y", 1, name + std::string(32, ' ')},
      {"xq Y", 1, name + std::string(32, ' ')},
      {"n", 2, name + kOverwrite + "N Skipped\n"},
      {"\n", 3, name + kOverwrite + " Skipped\n"},
      {"\x1b", 4, name + kOverwrite + " Skipped\n"},
      {"", 3, name + kOverwrite + " Skipped\n"},  // end of input: Enter
  };
  for (const auto& c : cases) {
    // Switching the display off must not silence a question: both rounds expect the same text and
    // answer.
    for (bool displayOn : {true, false}) {
      RedirectedConsole console(c.input);
      if (!displayOn) ProgressOff();
      ProgressRecord record = Record(kProgressExtract, "README.TXT", kMethodStored, 10, 5, 0);
      // -1 is no valid answer, so a call that left it unset would fail.
      int16_t answer = -1;
      ReportProgress(record, kOverwrite, kAnswerKeys, answer);
      ProgressOn();
      EXPECT_EQ(answer, c.answer) << c.input;
      EXPECT_EQ(console.Close(), c.shown) << c.input;
    }
  }
}

// A yes erases the question; the entry's line then writes over it.
TEST(Reporter, YesErasesQuestionBeforeTheLine) {
  RedirectedConsole console("y");
  ProgressRecord record = Record(kProgressExtract, "README.TXT", kMethodStored, 10, 5, 0);
  int16_t answer = 0;
  ReportProgress(record, kOverwrite, "yn", answer);
  record.finished = -1;
  ReportProgress(record, "", "", answer);
  // The erased row was 14 + 32 = 46 columns long and the new line covers 32, so 14 blanks remain.
  EXPECT_EQ(console.Close(), "README.TXT    Extracting   Done!" + std::string(14, ' ') + "\n");
}

TEST(Reporter, QuestionOnTerminal) {
  struct Case {
    int width;
    std::string typed;
    bool erased;
  };
  // A question that wrapped onto the next row stays on the screen.
  for (const Case& c : {Case{80, "\x1b[Ay", true}, Case{40, "y", false}}) {
    // The name field and the question take 14 + 30 = 44 columns, which fit in 80 but wrap at 40.
    // The first case types an arrow key before the y: its sequence begins with Esc, itself an
    // answer key, yet must not be taken as answer 4.
    TerminalConsole terminal(c.width);
    ProgressRecord record = Record(kProgressExtract, "README.TXT", kMethodStored, 10, 5, 0);
    terminal.Type(c.typed);
    int16_t answer = 0;
    ReportProgress(record, kOverwrite, kAnswerKeys, answer);
    EXPECT_EQ(answer, 1);
    std::string out = terminal.Output();
    // Column 15 is the first after the 14-column name field; the cursor returns there once the
    // blanks are written.
    const std::string erase = "\x1b[15G" + std::string(32, ' ') + "\x1b[15G";
    EXPECT_EQ(out.find(erase) != std::string::npos, c.erased) << c.width;
  }
}

TEST(Reporter, Ratio) {
  struct Case {
    int32_t uncompressed, compressed;
    int16_t percent;
  };
  // A size of zero or less gives 0, which avoids dividing by it. Growth is negative, and 1 to
  // 100000 would be -9999900, so it stops at -32768, the lowest 16-bit value. One byte left of
  // 2000000000 still counts as 100.
  const std::vector<Case> cases = {
      {1000, 333, 66}, {1000, 400, 60}, {1000, 1000, 0}, {100, 105, -5}, {0, 5, 0}, {-1, 0, 0},
      {3, 1, 66},      {2000000000, 1, 100}, {2000000000, 2000000000, 0}, {1, 100000, -32768},
      {10, 0, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ratio(c.uncompressed, c.compressed), c.percent) << c.uncompressed << "/" << c.compressed;
  }
}

}  // namespace
