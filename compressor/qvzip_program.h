// The qvzip program: banner, command line, name probe and spec check.
#pragma once
#include <array>
#include <string>
#include <string_view>

namespace qvzip {

constexpr size_t kMaxSpecs = 10;

struct CommandLine {
  std::string archiveName;
  std::array<std::string, kMaxSpecs> specs;  // FileSpec list; a blank entry is skipped
  std::string switches;                      // switch string, tested by substring
};

enum class CommandOutcome {
  kProceed,     // the command line is good; the job comes next
  kUsageShown,  // unusable or an illegal archive name; the usage text was shown
  kNoFiles,     // no spec finds a file to add; the usage text was shown
};

// The command-line steps, from the banner to the spec check, with every
// message they print.
CommandOutcome ReadCommandLine(std::string_view commandTail, CommandLine& line);

// The whole program; gives the process exit code.
int QvZipMain(int argc, char** argv);

}  // namespace qvzip
