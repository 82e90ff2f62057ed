/*
 * Draws an entry's progress line on the console and asks the question that may replace it.
 * ReportProgress picks a path by the record's mode, and the compress and extract paths print the
 * name, the method's word, then a spinner or a closing text. While an entry is unfinished the
 * cursor goes back to the column where the line began, so the next report draws over it. The
 * display switch and the spinner's position are shared by every report and carry over from one
 * entry to the next.
 */
#include "catalogue/progress.h"

#include <algorithm>
#include <array>
#include <limits>

#include "catalogue/messages.h"
#include "host/console.h"
#include "host/dos_names.h"

namespace qv {

namespace {

// Middle dot, bullet, asterisk, small square, full block, small square,
// asterisk, bullet.
constexpr std::string_view kSpinner = "\xFA\xF9\x2A\xFE\xDB\xFE\x2A\xF9";

constexpr size_t kNameColumn = 14;

// Both words are blank-padded to a fixed width, so the spinner and the closing text start in the
// same column for every method listed.
struct MethodWords {
  MethodId method;
  std::string_view compressing;  // 10 characters
  std::string_view extracting;   // 13 characters
};

constexpr std::array<MethodWords, 6> kMethodWords = {{
    {kMethodStored, "Storing   ", "Extracting   "},
    {kMethodShrunk, "Shrinking ", "UnShrinking  "},
    {kMethodImploded, "Imploding ", "Exploding    "},
    {kMethodScrunched, "Scrunching", "UnScrunching "},
    {kMethodHuffed, "Huffing   ", "Puffing      "},
    {kMethodMashed, "Mashing   ", "UnMashing    "},
}};

constexpr MethodId kMethodDeflated = 8;

// The display is on from the start, so ProgressEnabled is true before the
// first report too.
int16_t displayEnabled = -1;
// Counts from 1 once the spinner has moved; 0 only before the first step.
size_t spinnerIndex = 0;

// Gives nullptr for a method without words; the callers then print an empty word.
const MethodWords* WordsOf(MethodId method) {
  for (const auto& words : kMethodWords) {
    if (words.method == method) return &words;
  }
  return nullptr;
}

// The field without its trailing blanks, found from the end: a field is
// mostly blanks.
std::string ShownName(std::string_view field) {
  std::string_view name = field.substr(0, kProgressNameLength);
  constexpr std::string_view kBlanks = "        ";
  // Eight blanks go at a time, then single ones: a 12-character name in a 67-character field loses
  // six blocks and then 7 blanks.
  size_t end = name.size();
  while (end >= kBlanks.size() && name.substr(end - kBlanks.size(), kBlanks.size()) == kBlanks) end -= kBlanks.size();
  while (end > 0 && name[end - 1] == ' ') --end;
  return std::string(name.substr(0, end));
}

void PrintEntryName(const ProgressRecord& record) {
  std::string name = ShownName(record.entryName);
  std::replace(name.begin(), name.end(), '/', '\\');
  // At least one blank follows the name: 5 characters are padded to 14, but 20 become 21.
  name.resize(std::max(name.size() + 1, kNameColumn), ' ');
  ConsolePrint(name);
}

void SpinnerStep() {
  // Runs 1 to 8 and wraps: 8 % 8 + 1 is 1 again.
  spinnerIndex = spinnerIndex % kSpinner.size() + 1;
  ConsolePrint(kSpinner.substr(spinnerIndex - 1, 1));
  ConsoleSetColumn(ConsoleColumn() - 1);
}

// Waits for one of the keys; a yes erases the question when it still sits
// on its own row.
void Ask(std::string_view question, std::string_view keys, int16_t& answer) {
  const std::string accepted = DosUpper(keys);
  const int row = ConsoleRow();
  const int column = ConsoleColumn();
  ConsolePrint(question);
  answer = 0;
  std::string key;
  // An empty key or one not in the list leaves the answer at 0, so the wait goes on.
  while (answer == 0) {
    key = DosUpper(ConsoleWaitKey());
    size_t at = key.empty() ? std::string::npos : accepted.find(key);
    answer = at == std::string::npos ? 0 : static_cast<int16_t>(at + 1);
  }
  auto code = static_cast<uint8_t>(accepted[answer - 1]);
  // Blanks, control keys and codes from 128 up are accepted without being echoed.
  if (code > 32 && code < 128) ConsolePrint(key);
  // The first key counts as yes: with keys "YN", Y gives 1 and N gives 2, which prints the skip
  // text.
  if (answer > 1) {
    ConsolePrintLine(" Skipped");
  } else if (ConsoleRow() == row) {
    const auto blanks = static_cast<size_t>(ConsoleColumn() - column + 1);
    ConsoleSetColumn(column);
    ConsolePrint(std::string(blanks, ' '));
    ConsoleSetColumn(column);
  }
}

void ReportCompressing(const ProgressRecord& record) {
  const int start = ConsoleColumn();
  PrintEntryName(record);
  const MethodWords* words = WordsOf(record.method);
  ConsolePrint(words ? words->compressing : std::string_view());
  ConsolePrint(" ");
  if (record.finished) {
    ConsolePrintLine("Finished! (" + NumberText(Ratio(record.total, record.compressed)) + "% )");
  } else {
    SpinnerStep();
    ConsoleSetColumn(start);
  }
}

void ReportExtracting(const ProgressRecord& record, std::string_view message, std::string_view keys,
                      int16_t& answer) {
  const int start = ConsoleColumn();
  PrintEntryName(record);
  // The skip marks travel in the total, so they are tested first and win over a question or
  // message.
  if (record.total == kTotalEncrypted) {
    ConsolePrint("This file is encrypted! Skipping...");
  } else if (record.total == kTotalUnsupported) {
    ConsolePrint(record.method == kMethodDeflated ? "Deflating not currently supported... Skipping"
                                                  : "Unknown compression method... Skipping");
  } else if (!keys.empty()) {
    Ask(message, keys, answer);
  } else if (!message.empty()) {
    ConsolePrint(message);
  } else {
    const MethodWords* words = WordsOf(record.method);
    ConsolePrint(words ? words->extracting : std::string_view());
    if (record.finished) {
      ConsolePrint("Done!");
    } else {
      SpinnerStep();
    }
  }
  if (record.finished) {
    ConsolePrintLine();
  } else {
    ConsoleSetColumn(start);
  }
}

}  // namespace

int16_t Ratio(int32_t uncompressed, int32_t compressed) {
  if (uncompressed < 1) return 0;
  // The product needs 64 bits, since a compressed size above 2,147,483 times 1000 overflows 32.
  // For 3000 bytes packed to 1000: 1000 - 333 = 667, and 667 / 10 gives 66.
  const int64_t saved = (1000 - static_cast<int64_t>(compressed) * 1000 / uncompressed) / 10;
  return static_cast<int16_t>(std::clamp<int64_t>(saved, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

std::string ProgressName(std::string_view name) {
  std::string field(name.substr(0, kProgressNameLength));
  field.resize(kProgressNameLength, ' ');
  return field;
}

void ReportProgress(ProgressRecord& record, std::string_view message, std::string_view keys,
                    int16_t& answer) {
  // The answer is written only by a question; on every other path the caller's value stays.
  if (keys.empty() && !displayEnabled) return;
  switch (record.mode) {
    case kProgressMessage:
      ConsolePrint(message);
      if (record.finished) ConsolePrintLine();
      break;
    case kProgressDelete:
      ConsolePrintLine("Deleting: " + ShownName(record.entryName));
      break;
    case kProgressCompress:
      ReportCompressing(record);
      break;
    case kProgressExtract:
      ReportExtracting(record, message, keys, answer);
      break;
  }
}

int16_t ProgressEnabled() { return displayEnabled; }

void ProgressOff() { displayEnabled = 0; }

void ProgressOn() { displayEnabled = -1; }

}  // namespace qv
