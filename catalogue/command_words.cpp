#include "catalogue/command_words.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "engine/services.h"
#include "host/codepage437.h"
#include "host/dos_names.h"

namespace qv {

namespace {

std::string_view TrimTrailingBlanks(std::string_view text) {
  size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// Tabs become blanks, before the ends are trimmed, so that a tab at either
// end never leaves a blank in a word or a word of blanks; every run of
// blanks becomes one blank.
std::string SingleBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\t') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool IsRem(std::string_view word) {
  if (word.size() != 3) return false;
  for (size_t i = 0; i < 3; ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != "REM"[i]) return false;
  }
  return true;
}

}  // namespace

int Tokenize(std::string_view text, std::string& delimiters, std::span<std::string> tokens,
             int16_t& count) {
  count = 0;
  if (text.empty()) return 0;
  if (delimiters.empty()) delimiters = " /";
  const bool quoteMode = delimiters.find('"') != std::string::npos;
  const std::string whole = SingleBlanks(text);
  std::string_view rest = whole;
  int ignored = 0;
  while (!rest.empty()) {
    const size_t length = rest.size();
    // i counts from 1: rest[i - 1] is the character it stands at, and a
    // delimiter ends the word only from the second character on.
    size_t i = 1;
    while (i < length && !(i > 1 && delimiters.find(rest[i - 1]) != std::string::npos)) ++i;
    const size_t q = quoteMode && rest[i - 1] == '"' && rest[0] == '"' ? 1 : 0;
    const bool last = i == length;
    std::string_view token =
        TrimTrailingBlanks(rest.substr(0, std::min(length, last ? length + q : i - 1 + q)));
    // Once a word is dropped, the list's last word is no longer the previous one.
    if (count > 0 && ignored == 0 && token == "*" && IsRem(tokens[count - 1])) {
      tokens[count - 1] = "'*";
    } else if (static_cast<size_t>(count) < tokens.size()) {
      tokens[count++] = std::string(token);
    } else {
      ++ignored;
    }
    const size_t next = last ? length : std::min(length, i - 1 + q);
    rest = rest.substr(next);
    rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(' ')));
  }
  return ignored;
}

// An argument character without a code page 437 form must not turn into a
// wildcard.
constexpr char kUnmappable = '|';

std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += Cp437FromUtf8(argv[i], kUnmappable);
  }
  return tail;
}

namespace {

// Takes the switch at the front of letters off it; false when none is there.
bool TakeSwitch(std::string_view& letters, std::span<const std::string_view> switches) {
  for (std::string_view s : switches) {
    if (letters.starts_with(s)) {
      letters.remove_prefix(s.size());
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsSwitchWord(std::string_view word, std::span<const std::string_view> switches) {
  if (word.empty()) return false;
  if (word[0] == '-') return true;
  if (word[0] != '/' || word.size() < 2) return false;
  std::string_view letters = word.substr(1);
  while (!letters.empty()) {
    if (!TakeSwitch(letters, switches)) return false;
  }
  return !DirExists(word) && !FileExists(word);
}

std::string UnknownSwitchLetters(std::string_view word, std::span<const std::string_view> switches) {
  std::string unknown;
  std::string_view letters = word;
  while (!letters.empty()) {
    // Inside a word "-" and "/" lead the next switch, as at its start.
    if (letters[0] == '-' || letters[0] == '/') {
      letters.remove_prefix(1);
      continue;
    }
    if (TakeSwitch(letters, switches)) continue;
    unknown += letters[0];
    letters.remove_prefix(1);
  }
  return unknown;
}

void WarnUnknownSwitches(std::string_view program, std::string_view word, std::span<const std::string_view> switches) {
  const std::string unknown = UnknownSwitchLetters(word, switches);
  if (unknown.empty()) return;
  std::fprintf(stderr, "%.*s: warning: ignoring \"%s\" in %.*s: no such switch\n", static_cast<int>(program.size()),
               program.data(), unknown.c_str(), static_cast<int>(word.size()), word.data());
}

bool IsLongOption(std::string_view word) { return word.starts_with("--"); }

void WarnDropped(std::string_view program, int dropped, std::string_view what, size_t limit) {
  if (dropped == 0) return;
  std::fprintf(stderr,
               "%.*s: warning: %d %.*s%s beyond the first %zu %s ignored; quote wildcards "
               "(\"*.txt\") so that %.*s expands them itself\n",
               static_cast<int>(program.size()), program.data(), dropped,
               static_cast<int>(what.size()), what.data(), dropped == 1 ? "" : "s", limit,
               dropped == 1 ? "was" : "were", static_cast<int>(program.size()), program.data());
}

bool SplitCommandWords(std::string_view program, std::string_view commandTail,
                       std::span<const std::string_view> switches, CommandWords& words) {
  words = CommandWords{};
  const std::string commandText = DosUpper(commandTail);
  if (commandText.empty()) return false;
  std::array<std::string, kMaxWords> tokens;
  std::string delimiters = " ";
  int16_t count = 0;
  WarnDropped(program, Tokenize(commandText, delimiters, tokens, count), "word", kMaxWords);
  for (const std::string& word : std::span(tokens).first(static_cast<size_t>(count))) {
    if (IsLongOption(word)) {
      words.longOption = word;
      return true;
    }
    if (IsSwitchWord(word, switches)) {
      if (word[0] == '-') WarnUnknownSwitches(program, word, switches);
      words.switches += word;
    } else {
      words.plain.push_back(word);
    }
  }
  return count > 0;
}

}  // namespace qv
