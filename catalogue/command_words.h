// The command line as words: the tail DOS would give, split into words, and
// the switch words among them.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// Linux starts with "/", a "/" followed by letters alone that names nothing
// that exists.
bool IsSwitchWord(std::string_view word);

// Tells on standard error that the shell's expansion gave more words or specs
// than the command line holds, and how to keep them.
void WarnDropped(std::string_view program, int dropped, std::string_view what, size_t limit);

// A command tail as both programs take it: upper-cased and split at blanks
// into at most kMaxWords words (with a warning for the rest); the switch
// words are joined into the switch string, the others kept in order.
struct CommandWords {
  std::string switches;
  std::vector<std::string> plain;
};

// False when the tail holds no word.
bool SplitCommandWords(std::string_view program, std::string_view commandTail, CommandWords& words);
