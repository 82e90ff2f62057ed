// The qvunzip program: banner, command line, target probe, the listing or
// the extraction spec by spec, and the status report.
#pragma once
#include <array>
#include <string>
#include <string_view>

namespace qvunzip {

constexpr size_t kMaxSpecs = 10;

struct CommandLine {
  std::string archiveName;
  std::string targetPath;                    // ends in "\", ":" or "/" unless empty or listing
  std::array<std::string, kMaxSpecs> specs;  // FileSpec list; unused entries are empty
  std::string switches;                      // switch string, tested by substring
};

// The command-line steps, from the banner to the default spec, with every
// message they print; false when the program ends there.
bool ReadCommandLine(std::string_view commandTail, CommandLine& line);

// The whole program; gives the process exit code.
int QvUnzipMain(int argc, char** argv);

}  // namespace qvunzip
