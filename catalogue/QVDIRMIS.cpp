#include "catalogue/QVDIRMIS.h"

#include <algorithm>
#include <cstdint>
#include <limits>

// --- Argument tokenizer and percentage ---------------------------------------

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
    // i counts from 1, as the rule is written.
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

int16_t Ratio(int32_t uncompressed, int32_t compressed) {
  if (uncompressed < 1) return 0;
  const int64_t saved = (1000 - static_cast<int64_t>(compressed) * 1000 / uncompressed) / 10;
  return static_cast<int16_t>(std::clamp<int64_t>(saved, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

// --- end of tokenizer and percentage -----------------------------------------
