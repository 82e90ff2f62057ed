// The command line as words: the tail DOS would give, split into words, and
// the switch words among them.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

constexpr size_t kMaxWords = 20;  // words a command line holds

// Splits a text into words at the delimiter characters (" /" when the
// caller's text is empty, which is then set so). Tabs count as blanks, runs
// of blanks as one; a delimiter other than a blank starts the next word.
// With a double quote among the delimiters, a word from quote to quote
// keeps its closing quote. The words REM and * become the one word '*.
// Words beyond the caller's list are ignored; the result is how many.
int Tokenize(std::string_view text, std::string& delimiters, std::span<std::string> tokens,
             int16_t& count);

// The command tail DOS would give: the arguments in code page 437, joined
// by blanks. A character without a code page 437 form becomes "|", which DOS
// refuses in names, so that it can never turn into a wildcard.
std::string CommandTail(int argc, char** argv);

// A switch word: one that starts with "-"; or, since every absolute path on
// Linux starts with "/", a "/" followed by nothing but the program's own
// switches (longest first where one begins another) that names nothing that
// exists.
bool IsSwitchWord(std::string_view word, std::span<const std::string_view> switches);

// The characters of a switch word that belong to none of the switches, in
// their order; empty when every one does.
std::string UnknownSwitchLetters(std::string_view word, std::span<const std::string_view> switches);

// Tells on standard error which characters of a "-" word are no switch.
void WarnUnknownSwitches(std::string_view program, std::string_view word, std::span<const std::string_view> switches);

// A word starting with "--": --help and --version count only as the whole
// command line, so that no DOS command line changes its meaning, and any other
// such word is refused.
bool IsLongOption(std::string_view word);

// Tells on standard error that the shell's expansion gave more words or specs
// than the command line holds, and how to keep them.
void WarnDropped(std::string_view program, int dropped, std::string_view what, size_t limit);

// A command tail as both programs take it: upper-cased and split at blanks
// into at most kMaxWords words (with a warning for the rest); the switch
// words are joined into the switch string, the others kept in order.
struct CommandWords {
  std::string switches;
  std::vector<std::string> plain;
  std::string longOption;  // a "--" word, which ends the split: the line is refused
};

// Splits the upper-cased tail into the switch words, joined, and the others,
// warning of the letters of a "-" word that are none of the switches. False
// when the tail holds no word.
bool SplitCommandWords(std::string_view program, std::string_view commandTail,
                       std::span<const std::string_view> switches, CommandWords& words);

}  // namespace qv
