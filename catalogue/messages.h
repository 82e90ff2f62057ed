// What both programs print besides the progress lines: the banner, the usage
// text, numbers, and the exit code of a status.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "catalogue/archive_kind.h"
#include "engine/types.h"

namespace qv {

// The banner both programs open with: an empty line, the name with its
// version, the title, the notice lines, an empty line.
void PrintBanner(std::string_view nameAndVersion, std::string_view title, std::span<const std::string_view> notices);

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

// A program's closing message for a failed job, from its tables.
struct StatusText {
  StatusCode status;
  std::string_view text;
};
struct KindText {
  ArchiveKind kind;
  std::string_view text;
};
struct StatusMessages {
  std::span<const StatusText> texts;  // statuses with a line of their own
  std::span<const KindText> kinds;    // not a ZIP archive: what it is instead
  std::string_view damaged;           // a damaged archive, before its name
};

// Prints the line for a status other than 0. Not a ZIP archive (-1) is told
// by the kind the file turns out to be, else "Unrecognized File Format: "
// and the name; a damaged one (-2) by the `damaged` text and the name; then
// the table's line; else "DOS Error : " or "Error Status: " with the number.
void ReportFailure(StatusCode status, FileHandle handle, std::string_view archiveName, const StatusMessages& messages);

}  // namespace qv
