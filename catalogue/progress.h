// The progress line of an entry, the messages and the question that belong
// to it, and the texts of numbers and statuses.
#pragma once
#include <cstdint>
#include <string>
#include <span>
#include <string_view>

#include "engine/types.h"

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

// The banner both programs open with: an empty line, the name with its
// version, the title, the notice lines, an empty line.
void PrintBanner(std::string_view nameAndVersion, std::string_view title,
                 std::span<const std::string_view> notices);

// A usage text: one empty line, then its lines.
void PrintUsage(std::span<const std::string_view> lines);

// A command line of --help alone prints the usage text, one of --version alone
// the banner's name and title; true when it was one of them.
bool AnsweredStandAlone(int argc, char** argv, std::string_view nameAndVersion, std::string_view title,
                        std::span<const std::string_view> usage);

// A number as every message prints it: a leading blank unless negative, and
// a trailing blank.
std::string NumberText(int32_t number);

// Process exit codes, the same for both programs.
enum ExitCode : int {
  kExitSuccess = 0,
  kExitNothingSelected = 1,  // no file or entry selected (status -7)
  kExitSomeErrors = 2,       // errors on some entries (status -8)
  kExitFailure = 3,          // any other failure, the usage text included
};

ExitCode ExitCodeOf(StatusCode status);
