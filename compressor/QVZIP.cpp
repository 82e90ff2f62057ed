#include "compressor/QVZIP.h"

#include <cstdio>
#include <span>

#include "catalogue/QVCPRINT.h"
#include "catalogue/QVDIRMIS.h"
#include "engine/QVENGINE.h"
#include "host/QVCONSOL.h"
#include "host/QVCP437.h"

namespace qvzip {
namespace {

constexpr std::string_view kVersion = "1.00";

constexpr std::string_view kNoticeLines[] = {
    "Creates, updates and lists ZIP archives.",
    "Provided as is, without warranty of any kind.",
};

constexpr std::string_view kUsageLines[] = {
    "Syntax: QvZip [Switches] ArchiveFile FileSpec [FileSpec...]",
    "ie:     QvZip -p Stuff.Zip *.*",
    "",
    "Valid Switches: -p  Store paths",
    "                -d  Delete file from zip",
    "                -v  View Zip Directory",
    "                -z  Add/Edit Zip Comment",
    "                -es Shrink only",
    "                -ei Implode only",
    "                -ec Scrunch only",
    "                -eh Huffman only",
    "                -em Mash only",
    "                -et Store only",
};

// A character DOS refuses in names: an argument character without a code
// page 437 form must not turn into a wildcard.
constexpr char kUnmappable = '|';

void PrintBanner() {
  ConsolePrintLine();
  ConsolePrintLine("QVZIP v" + std::string(kVersion));
  ConsolePrintLine("Data Compression Utility");
  for (std::string_view line : kNoticeLines) ConsolePrintLine(line);
  ConsolePrintLine();
}

void PrintUsage() {
  ConsolePrintLine();
  for (std::string_view line : kUsageLines) ConsolePrintLine(line);
}

std::string UpperText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool HasSwitch(const CommandLine& line, std::string_view letters) {
  return line.switches.find(letters) != std::string::npos;
}

// On Linux every absolute path starts with "/": a "/" word is a switch only
// when letters alone follow and it names nothing that exists.
bool IsSwitchWord(const std::string& word) {
  if (word[0] == '-') return true;
  if (word[0] != '/' || word.size() < 2) return false;
  for (size_t i = 1; i < word.size(); ++i) {
    if (word[i] < 'A' || word[i] > 'Z') return false;
  }
  return !DirExists(word);
}

// The shell expanded a wildcard into more names than the command line holds:
// say so, since the run would otherwise cover a part without telling.
void WarnDropped(int dropped, std::string_view what, size_t limit) {
  if (dropped == 0) return;
  std::fprintf(stderr,
               "qvzip: warning: %d %.*s%s beyond the first %zu %s ignored; quote wildcards "
               "(\"*.txt\") so that qvzip expands them itself\n",
               dropped, static_cast<int>(what.size()), what.data(), dropped == 1 ? "" : "s", limit,
               dropped == 1 ? "was" : "were");
}

// Tries the archive name out by creating it; false when it can't be made.
bool ArchiveNameUsable(const std::string& name) {
  if (FileExists(name)) return true;
  FileHandle handle = 0;
  StatusCode status = FileOpenUpdate(name, 0, handle);
  FileClose(handle);
  if (status != kStatusOk) return false;
  FileDelete(name);
  return true;
}

// Blanks every spec that finds no file; true while one is left.
bool AnySpecFindsFiles(CommandLine& line) {
  int given = 0;
  int blanked = 0;
  for (std::string& spec : line.specs) {
    if (spec.empty()) continue;
    ++given;
    if (!FileExists(spec)) {
      spec.clear();
      ++blanked;
    }
  }
  return blanked < given;
}

}  // namespace

std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += Cp437FromUtf8(argv[i], kUnmappable);
  }
  return tail;
}

CommandOutcome ReadCommandLine(std::string_view commandTail, CommandLine& line) {
  line = CommandLine{};
  PrintBanner();
  const std::string commandText = UpperText(commandTail);
  if (commandText.empty()) {
    PrintUsage();
    return CommandOutcome::kUsageShown;
  }
  std::array<std::string, kMaxWords> words;
  std::string delimiters = " ";
  int16_t count = 0;
  WarnDropped(Tokenize(commandText, delimiters, words, count), "word", kMaxWords);
  if (count == 0) {
    PrintUsage();
    return CommandOutcome::kUsageShown;
  }

  bool named = false;
  size_t specCount = 0;
  int droppedSpecs = 0;
  for (const std::string& word : std::span(words).first(static_cast<size_t>(count))) {
    if (IsSwitchWord(word)) {
      line.switches += word;
    } else if (!named) {
      line.archiveName = word;
      named = true;
    } else if (specCount < kMaxSpecs) {
      line.specs[specCount++] = word;
    } else {
      ++droppedSpecs;
    }
  }
  WarnDropped(droppedSpecs, "file spec", kMaxSpecs);
  if (line.archiveName.find('.') == std::string::npos) line.archiveName += ".zip";

  if (!ArchiveNameUsable(line.archiveName)) {
    ConsolePrintLine("Illegal File Name: " + line.archiveName);
    PrintUsage();
    return CommandOutcome::kUsageShown;
  }
  if (specCount == 0) line.specs[0] = "*.*";
  if (!HasSwitch(line, "V") && !HasSwitch(line, "D") && !AnySpecFindsFiles(line)) {
    ConsolePrintLine("No Files to Archive: ");
    PrintUsage();
    return CommandOutcome::kNoFiles;
  }
  return CommandOutcome::kProceed;
}

int QvZipMain(int argc, char** argv) {
  CommandLine line;
  switch (ReadCommandLine(CommandTail(argc, argv), line)) {
    case CommandOutcome::kUsageShown:
      return kExitFailure;
    case CommandOutcome::kNoFiles:
      return kExitNothingSelected;
    case CommandOutcome::kProceed:
      break;
  }
  // The jobs on the archive follow the command line here.
  return kExitSuccess;
}

}  // namespace qvzip
