#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "catalogue/command_words.h"

using namespace qv;

namespace {

struct TokenCase {
  std::string text;
  std::string delimiters;
  std::vector<std::string> tokens;
  std::string delimitersAfter;
};

TEST(Tokenize, Words) {
  const std::vector<TokenCase> cases = {
      {"  A   B\tC ", " ", {"A", "B", "C"}, " "},
      {"-D X.ZIP REM *", " ", {"-D", "X.ZIP", "'*"}, " "},
      {"rem *", " ", {"'*"}, " "},
      {"* REM", " ", {"*", "REM"}, " "},
      {"A/B", "", {"A", "/B"}, " /"},
      {"", "", {}, ""},
      {"   ", " ", {}, " "},
      {"-P/V ARC", " ", {"-P/V", "ARC"}, " "},
      {"A\t\t B", " ", {"A", "B"}, " "},
      {"\tA\t", " ", {"A"}, " "},  // tabs at the ends leave no blank in a word
      {" \t ", " ", {}, " "},
      {"X", " ", {"X"}, " "},
      {"A,B,,C", ",", {"A", ",B", ",", ",C"}, ","},
      {"\"AB\" C", "\"", {"\"AB\"", "C"}, "\""},
  };
  for (const auto& c : cases) {
    std::array<std::string, 20> tokens;
    std::string delimiters = c.delimiters;
    int16_t count = -1;
    EXPECT_EQ(Tokenize(c.text, delimiters, tokens, count), 0) << c.text;
    EXPECT_EQ(std::vector<std::string>(tokens.begin(), tokens.begin() + count), c.tokens) << c.text;
    EXPECT_EQ(delimiters, c.delimitersAfter) << c.text;
  }
}

// More words than the list holds: the list is filled, nothing beyond it is
// touched, and the result says how many were left out.
TEST(Tokenize, ExtraWordsIgnored) {
  std::string text;
  for (int i = 1; i <= 25; ++i) {
    text += 'W';
    text += std::to_string(i);
    text += ' ';
  }
  std::array<std::string, 21> storage;
  storage[20] = "guard";
  std::string delimiters = " ";
  int16_t count = 0;
  EXPECT_EQ(Tokenize(text, delimiters, std::span(storage).first(20), count), 5);
  EXPECT_EQ(count, 20);
  EXPECT_EQ(storage[19], "W20");
  EXPECT_EQ(storage[20], "guard");

  // A REM in the last place is not joined with a * that follows a dropped word.
  std::array<std::string, 2> two;
  EXPECT_EQ(Tokenize("A REM B *", delimiters, two, count), 2);
  EXPECT_EQ(two[1], "REM");
  EXPECT_EQ(Tokenize("A REM *", delimiters, two, count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(two[1], "'*");
  EXPECT_EQ(Tokenize("A B REM *", delimiters, two, count), 2);
  EXPECT_EQ(two[1], "B");
}

// Upper-cased, the switch words joined wherever they stand, the rest in order;
// words past the twentieth dropped with a warning; nothing but blanks is no word.
TEST(SplitCommandWords, SwitchesAndWords) {
  struct Case {
    std::string tail;
    bool any;
    std::string switches;
    std::vector<std::string> plain;
  };
  std::string many;
  std::vector<std::string> twenty;
  for (int i = 1; i <= 22; ++i) {
    const std::string number = std::to_string(i);
    many.append("w").append(number).append(" ");
    if (i <= 20) twenty.push_back(std::string("W").append(number));
  }
  const std::vector<Case> cases = {
      {"-es arc.zip *.txt -x", true, "-ES-X", {"ARC.ZIP", "*.TXT"}},
      {"-v", true, "-V", {}},
      {"", false, "", {}},
      {"   ", false, "", {}},
      {many, true, "", twenty},
  };
  for (const Case& c : cases) {
    CommandWords words;
    words.plain = {"stale"};
    constexpr std::string_view kSwitches[] = {"ES", "V", "X"};
    EXPECT_EQ(SplitCommandWords("test", c.tail, kSwitches, words), c.any) << c.tail;
    EXPECT_EQ(words.switches, c.switches) << c.tail;
    EXPECT_EQ(words.plain, c.plain) << c.tail;
  }
}

}  // namespace
