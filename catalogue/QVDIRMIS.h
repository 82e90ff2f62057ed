// Catalogue helpers shared by both programs.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// --- Argument tokenizer and percentage ---------------------------------------

// Splits a text into words at the delimiter characters (" /" when the
// caller's text is empty, which is then set so). Tabs count as blanks, runs
// of blanks as one; a delimiter other than a blank starts the next word.
// With a double quote among the delimiters, a word from quote to quote
// keeps its closing quote. The words REM and * become the one word '*.
// Words beyond the caller's list are ignored; the result is how many.
int Tokenize(std::string_view text, std::string& delimiters, std::span<std::string> tokens,
             int16_t& count);

// The percentage saved, truncated: 0 for an empty entry, negative when the
// entry grew (at most 100, at least -32768).
int16_t Ratio(int32_t uncompressed, int32_t compressed);

// --- end of tokenizer and percentage -----------------------------------------
