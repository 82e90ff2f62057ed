// What both programs print besides the progress lines: the banner, the usage
// text, numbers, and the exit code of a status.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "engine/types.h"

// The banner both programs open with: an empty line, the name with its
// version, the title, the notice lines, an empty line.
void PrintBanner(std::string_view nameAndVersion, std::string_view title,
                 std::span<const std::string_view> notices);

// A usage text: one empty line, then its lines.
void PrintUsage(std::span<const std::string_view> lines);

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
