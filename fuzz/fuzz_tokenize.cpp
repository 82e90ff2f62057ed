// The argument tokenizer on arbitrary text. The first byte picks the
// delimiter text and the second the size of the caller's list.
#include <array>

#include "catalogue/command_words.h"
#include "fuzz/fuzz_target.h"

using namespace qv;

QV_FUZZ_TARGET(tokenize) {
  static const char* const kDelimiters[] = {"", " ", " /", " \"", "/\"", ",;", " /\"-"};
  qvfuzz::Input input(data, size);
  std::string delimiters = kDelimiters[input.Byte() % std::size(kDelimiters)];
  const size_t capacity = input.Byte() % 24;
  const std::string text = input.RestText();
  // One slot more than the list holds, to see that nothing lands beyond it.
  std::vector<std::string> tokens(capacity + 1);
  int16_t count = -1;
  const int ignored = Tokenize(text, delimiters, std::span(tokens).first(capacity), count);
  qvfuzz::Check(count >= 0 && static_cast<size_t>(count) <= capacity, "a count outside the list");
  qvfuzz::Check(ignored >= 0, "a negative number of words ignored");
  qvfuzz::Check(ignored == 0 || static_cast<size_t>(count) == capacity, "words ignored with room left");
  qvfuzz::Check(tokens[capacity].empty(), "a word beyond the list");
  return 0;
}
