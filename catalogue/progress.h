// The progress line of an entry, the messages and the question that belong
// to it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/types.h"

namespace qv {

constexpr size_t kProgressNameLength = 67;

enum ProgressMode : int16_t {
  kProgressMessage = -1,
  kProgressCompress = 0,
  kProgressExtract = 1,
  kProgressDelete = 2,
};

// Extract-mode totals that stand for a skipped entry.
constexpr int32_t kTotalEncrypted = -1;
constexpr int32_t kTotalUnsupported = -2;

struct ProgressRecord {
  std::string archiveName;  // 67 characters, space padded (ProgressName)
  std::string entryName;    // 67 characters, space padded (ProgressName)
  int16_t mode = kProgressCompress;
  int32_t total = 0;  // uncompressed size, or a skip mark when extracting
  int32_t done = 0;
  int32_t compressed = 0;
  MethodId method = kMethodStored;
  int16_t finished = 0;  // non-zero: the entry is complete, end its line
};

// The percentage saved, truncated: 0 for an empty entry, negative when the
// entry grew (at most 100, at least -32768).
int16_t Ratio(int32_t uncompressed, int32_t compressed);

// A name as the record holds it: cut or padded with blanks to 67 characters.
std::string ProgressName(std::string_view name);

// Prints the record's line. In extract mode the message takes the place of
// the method word, and non-empty keys make it a question whose answer is
// the position (from 1) of the key pressed; a question is shown even while
// the display is off.
void ReportProgress(ProgressRecord& record, std::string_view message, std::string_view keys,
                    int16_t& answer);

int16_t ProgressEnabled();  // -1 while the display is on, else 0
void ProgressOff();
void ProgressOn();

}  // namespace qv
