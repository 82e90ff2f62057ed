#include "extractor/qvunzip_program.h"

#include <span>
#include <utility>

#include "catalogue/progress.h"
#include "catalogue/archive_table.h"
#include "catalogue/listing.h"
#include "catalogue/zip_directory.h"
#include "engine/services.h"
#include "extractor/extract_spec.h"
#include "host/console.h"
#include "host/dos_names.h"

namespace qvunzip {
namespace {

constexpr std::string_view kProgram = "qvunzip";
constexpr std::string_view kVersion = "1.00";
constexpr std::string_view kProbeName = "qvcmprs.$$$";

constexpr std::string_view kNoticeLines[] = {
    "Extracts and lists ZIP archives.",
    "Provided as is, without warranty of any kind.",
};

constexpr std::string_view kUsageLines[] = {
    "Syntax: QvUnZip [Switches] ArchiveFile [TargetPath] [FileSpec [FileSpec...]]",
    "ie:     QvUnZip -d Stuff.Zip c:\\stuff *.asm -d",
    "",
    "Valid Switches: -d Create paths if stored with filename",
    "                -o Overwrite without prompting",
    "                -v View Zip Directory",
};

bool HasSwitch(const CommandLine& line, char letter) {
  return line.switches.find(letter) != std::string::npos;
}

// "/" ends a directory on Linux as "\" does.
bool EndsAsDirectory(std::string_view path) {
  return path.ends_with(':') || path.ends_with('\\') || path.ends_with('/');
}

// Creates a file in the target to see that it can take one; a probe file
// that was there before is left alone.
bool TargetUsable(const std::string& target) {
  const std::string probe = target + std::string(kProbeName);
  const bool existed = FileExists(probe);
  FileHandle handle = 0;
  StatusCode status = FileOpenUpdate(probe, 0, handle);
  FileClose(handle);
  if (status != kStatusOk) return false;
  if (!existed) FileDelete(probe);
  return true;
}

void ReportStatus(StatusCode status, int processed, FileHandle handle, const std::string& archiveName) {
  if (const std::string_view beyond = BeyondReachText(status); !beyond.empty()) {
    ConsolePrintLine(std::string(beyond) + archiveName);
    return;
  }
  switch (status) {
    case kStatusOk:
      ConsolePrintLine(processed == 0 ? "Nothing To Do" : "Unzip Successful");
      return;
    case kStatusNotZip: {
      StatusCode ignored = kStatusOk;
      switch (DetectArchiveKind(handle, ignored)) {
        case kArchiveArj: ConsolePrintLine("Cannot Decompress ARJ files ... Use -v to view"); return;
        case kArchiveLha: ConsolePrintLine("Cannot Decompress LZH files ... Use -v to view"); return;
        default: ConsolePrintLine("Unrecognized File Format: " + archiveName); return;
      }
    }
    case kStatusShort: ConsolePrintLine("Error in Zip: " + archiveName); return;
    case kStatusUnknownMethod: ConsolePrintLine("Unknown Compression Method"); return;
    case kStatusEncrypted: ConsolePrintLine("Encrypted File"); return;
    case kStatusCrcError: ConsolePrintLine("CRC Error"); return;
    case kStatusNoArchive: ConsolePrintLine("Zip File Not Found"); return;
    case kStatusSomeErrors: ConsolePrintLine("Errors Encountered"); return;
  }
  if (status > 0) {
    ConsolePrintLine("DOS Error : " + NumberText(status));
  } else {
    ConsolePrintLine("Error Status: " + NumberText(status));
  }
}

int ExitCode(StatusCode status, int processed, bool leftOut) {
  if (status != kStatusOk) return ExitCodeOf(status);
  if (processed == 0) return kExitNothingSelected;
  return leftOut ? kExitSomeErrors : kExitSuccess;
}

}  // namespace

bool ReadCommandLine(std::string_view commandTail, CommandLine& line) {
  line = CommandLine{};
  PrintBanner("QVUNZIP v" + std::string(kVersion), "Data DeCompression Utility", kNoticeLines);
  const std::string commandText = DosUpper(commandTail);
  if (commandText.empty()) {
    PrintUsage(kUsageLines);
    return false;
  }
  std::array<std::string, kMaxWords> words;
  std::string delimiters = " ";
  int16_t count = 0;
  WarnDropped(kProgram, Tokenize(commandText, delimiters, words, count), "word", kMaxWords);
  if (count == 0) {
    PrintUsage(kUsageLines);
    return false;
  }

  int named = 0;
  size_t specCount = 0;
  int droppedSpecs = 0;
  auto addSpec = [&](const std::string& spec) {
    if (specCount < kMaxSpecs) {
      line.specs[specCount++] = spec;
    } else {
      ++droppedSpecs;
    }
  };
  for (const std::string& word : std::span(words).first(static_cast<size_t>(count))) {
    if (IsSwitchWord(word)) {
      line.switches += word;
    } else if (named++ == 0) {
      line.archiveName = word;
    } else if (named == 2) {
      line.targetPath = word;
    } else {
      addSpec(word);
    }
  }
  const bool listing = HasSwitch(line, 'V');
  if (listing && !line.targetPath.empty()) addSpec(std::exchange(line.targetPath, {}));
  WarnDropped(kProgram, droppedSpecs, "file spec", kMaxSpecs);
  if (line.archiveName.find('.') == std::string::npos) line.archiveName += ".zip";

  if (!FileExists(line.archiveName)) {
    ConsolePrintLine("Zip File Not Found: " + line.archiveName);
    return false;
  }
  if (!line.targetPath.empty()) {
    if (!EndsAsDirectory(line.targetPath)) line.targetPath += '\\';
    if (!TargetUsable(line.targetPath)) {
      ConsolePrintLine("Invalid Target: " + line.targetPath);
      PrintUsage(kUsageLines);
      return false;
    }
  }
  if (specCount == 0) line.specs[0] = "*.*";
  return true;
}

int QvUnzipMain(int argc, char** argv) {
  CommandLine line;
  if (!ReadCommandLine(CommandTail(argc, argv), line)) return kExitFailure;

  StatusCode status = kStatusOk;
  int processed = 0;
  bool leftOut = false;
  FileHandle handle = 0;
  if (HasSwitch(line, 'V')) {
    status = ViewArchive(line.archiveName, line.specs);
    processed = 1;
  } else {
    status = OpenArchive(line.archiveName, 0, handle);
    if (status != kStatusOk) {
      ConsolePrintLine("Error" + NumberText(status) + "opening file " + line.archiveName + ".");
      return ExitCodeOf(status);
    }
    for (const std::string& spec : line.specs) {
      if (spec.empty()) break;
      status = ExtractSpec(handle, line.targetPath, spec, line.switches, leftOut);
      if (status == kStatusNothingToDo) {
        status = kStatusOk;
      } else {
        ++processed;
      }
      if (status != kStatusOk) break;
    }
  }
  ReportStatus(status, processed, handle, line.archiveName);
  if (handle != 0) CloseArchive(handle);
  return ExitCode(status, processed, leftOut);
}

}  // namespace qvunzip
