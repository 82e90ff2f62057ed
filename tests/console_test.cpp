#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/console.h"
#include "tests/console_capture.h"

using namespace qv;

using qvtest::RedirectedConsole;
using qvtest::ScopedLocale;
using qvtest::TerminalConsole;

namespace {

// Redirected output: cursor moves are applied to the row, which is written
// once, at its line end.
TEST(ConsoleRedirected, RowHoldsFinalContent) {
  RedirectedConsole console;
  ConsolePrint("ABCDEF");
  EXPECT_EQ(ConsoleColumn(), 7);
  ConsoleSetColumn(3);
  ConsolePrint("x");
  EXPECT_EQ(console.Output(), "");  // nothing before the line end
  ConsoleSetColumn(1);
  ConsolePrintLine("Z");
  EXPECT_EQ(ConsoleRow(), 2);
  EXPECT_EQ(ConsoleColumn(), 1);
  ConsoleSetColumn(4);
  ConsolePrint("ab");  // written past the end: the gap is blank
  ConsolePrintLine();
  ConsolePrint("tail");  // a row never ended is written at close
  EXPECT_EQ(console.Close(), "ZBxDEF\n   ab\ntail");
}

// Control bytes never go out raw; code page 437 shows as Unicode under a
// UTF-8 locale and as ASCII stand-ins otherwise.
TEST(ConsoleRedirected, Cp437Shown) {
  struct Case {
    const char* locale;
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"C.UTF-8", "\x01\x1b[31m\x7f", "\u263A\u2190[31m\u2302"},
      {"C.UTF-8", "\xFA\xF9*\xFE\xDB\x82", "\u00B7\u2219*\u25A0\u2588\u00E9"},
      {"en_US.utf8", "\x0D\x0A", "\u266A\u25D9"},
      {"C", "\x01\x1b[31m", "??[31m"},
      {"C", "\xFA\xF9*\xFE\xDB\x82", ".o*O#?"},
  };
  for (const auto& c : cases) {
    ScopedLocale locale(c.locale);
    RedirectedConsole console;
    ConsolePrintLine(c.text);
    EXPECT_EQ(console.Close(), c.shown + "\n") << c.locale;
  }
}

TEST(ConsoleRedirected, KeysFromInput) {
  RedirectedConsole console("yN\n\x1b");
  std::vector<std::string> keys;
  for (int i = 0; i < 6; ++i) keys.push_back(ConsoleReadKey());
  // LF reads as CR, and once the input has ended every key is Enter.
  EXPECT_EQ(keys, (std::vector<std::string>{"y", "N", "\r", "\x1b", "\r", "\r"}));
  EXPECT_EQ(ConsoleWaitKey(), "\r");
}

TEST(ConsoleRedirected, ReadLine) {
  RedirectedConsole console("first line\r\nsecond");
  EXPECT_EQ(ConsoleReadLine("Prompt:"), "first line");
  EXPECT_EQ(ConsoleReadLine("Again:"), "second");
  EXPECT_EQ(ConsoleReadLine("Empty:"), "");
  EXPECT_EQ(console.Close(), "Prompt:\nAgain:\nEmpty:\n");
}

TEST(ConsoleRedirected, ClosedPipeDoesNotStopTheRun) {
  RedirectedConsole console;
  close(console.readEnd());
  ConsolePrintLine("nobody reads this");
  ConsolePrint("nor this");
  EXPECT_EQ(ConsoleRow(), 2);
  EXPECT_EQ(ConsoleColumn(), 9);
}

TEST(ConsoleTerminal, WritesThroughWithSequences) {
  ScopedLocale locale("C.UTF-8");
  TerminalConsole terminal;
  ConsolePrint("AB\x01");
  ConsoleSetColumn(2);
  ConsoleShowCursor(false);
  ConsoleShowCursor(true);
  ConsolePrintLine("x");
  EXPECT_EQ(terminal.Output(), "AB\u263A\x1b[2G\x1b[?25l\x1b[?25hx\r\n");
}

TEST(ConsoleTerminal, TracksWrapping) {
  TerminalConsole terminal(20);
  ConsolePrint(std::string(25, 'a'));
  EXPECT_EQ(ConsoleRow(), 2);
  EXPECT_EQ(ConsoleColumn(), 6);
  ConsolePrint(std::string(15, 'b'));
  EXPECT_EQ(ConsoleRow(), 3);
  EXPECT_EQ(ConsoleColumn(), 1);
}

TEST(ConsoleTerminal, Keys) {
  TerminalConsole terminal;
  struct Case {
    std::string typed;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"y", {"y"}},
      {"\r", {"\r"}},
      {"\x1b", {"\x1b"}},                         // a lone Esc
      {"\x1b[A", {std::string("\0A", 2)}},        // arrow: one extended key
      {"\x1b[15~n", {std::string("\0~", 2), "n"}},  // function key, then a key
      {"\x1bOPq", {std::string("\0P", 2), "q"}},
  };
  for (const auto& c : cases) {
    terminal.Type(c.typed);
    std::vector<std::string> keys;
    for (size_t i = 0; i < c.keys.size(); ++i) keys.push_back(ConsoleWaitKey());
    EXPECT_EQ(keys, c.keys) << c.typed;
    EXPECT_EQ(ConsoleReadKey(), "") << c.typed;  // nothing waiting: no key
  }
  termios modes{};
  ASSERT_EQ(tcgetattr(terminal.slave(), &modes), 0);
  EXPECT_TRUE((modes.c_lflag & ICANON) && (modes.c_lflag & ECHO));  // given back after each read
}

TEST(ConsoleTerminal, ReadLineAsCp437) {
  ScopedLocale locale("C.UTF-8");
  TerminalConsole terminal;
  terminal.Type("caf\u00E9 \u65E5\n");
  EXPECT_EQ(ConsoleReadLine("Enter:"), "caf\x82 ?");
  EXPECT_EQ(ConsoleRow(), 2);
  EXPECT_EQ(ConsoleColumn(), 1);
}

}  // namespace
