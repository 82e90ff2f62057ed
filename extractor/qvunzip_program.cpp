/*
 * Turns a command line into one listing or a run of extractions, then into a closing message and
 * an exit code. QvUnzipMain lets ReadCommandLine fill a CommandLine, which also checks the archive
 * and probes the target, and then either calls ViewArchive or opens the archive once and calls
 * ExtractSpec for each spec. Three values carry the outcome to the end: the last status, the count
 * of processed specs and the leftOut flag. ReportStatus must run before the archive is closed,
 * since it passes the handle on.
 */
#include "extractor/qvunzip_program.h"

#include <span>
#include <utility>

#include "catalogue/archive_kind.h"
#include "catalogue/archive_table.h"
#include "catalogue/command_words.h"
#include "catalogue/messages.h"
#include "catalogue/progress.h"
#include "catalogue/listing.h"
#include "catalogue/zip_directory.h"
#include "engine/services.h"
#include "extractor/extract_spec.h"
#include "host/console.h"
#include "host/dos_names.h"

using namespace qv;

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

constexpr std::string_view kSwitches[] = {"D", "O", "V"};

constexpr std::string_view kTitle = "Data DeCompression Utility";

// The letter must be a capital, as in kSwitches, because the search is case-sensitive.
bool HasSwitch(const CommandLine& line, char letter) {
  return line.switches.find(letter) != std::string::npos;
}

// "/" ends a directory on Linux as "\" does.
bool EndsAsDirectory(std::string_view path) {
  return path.ends_with(':') || path.ends_with('\\') || path.ends_with('/');
}

// Creates a file in the target to see that it can take one; a probe file
// that was there before is left alone, and so is one that another live run
// holds, which may have been made between the search and the open.
bool TargetUsable(const std::string& target) {
  // The name is appended as it stands, so the target must already end in a separator or a drive
  // colon.
  const std::string probe = target + std::string(kProbeName);
  const bool existed = FileExists(probe);
  FileHandle handle = 0;
  StatusCode status = FileOpenUpdate(probe, 0, handle);
  if (status != kStatusOk) return false;
  // Deleting comes before FileClose, while this run still holds the lock it has just taken.
  if (!existed && FileLock(handle, 0) == kStatusOk && FileIsHandle(probe, handle)) FileDelete(probe);
  FileClose(handle);
  return true;
}

constexpr KindText kOtherKinds[] = {
    {kArchiveArj, "Cannot Decompress ARJ files ... Use -v to view"},
    {kArchiveLha, "Cannot Decompress LZH files ... Use -v to view"},
};

// No line of its own for -7: a spec that selects nothing counts as done.
constexpr StatusText kStatusTexts[] = {
    {kStatusUnknownMethod, "Unknown Compression Method"},
    {kStatusEncrypted, "Encrypted File"},
    {kStatusCrcError, "CRC Error"},
    {kStatusNoArchive, "Zip File Not Found"},
    {kStatusSomeErrors, "Errors Encountered"},
};

constexpr StatusMessages kStatusMessages = {kStatusTexts, kOtherKinds, "Error in Zip: "};

// A zero count matters only on success: a failure is reported as such whatever was processed
// before it.
void ReportStatus(StatusCode status, int processed, FileHandle handle, const std::string& archiveName) {
  if (status == kStatusOk) {
    ConsolePrintLine(processed == 0 ? "Nothing To Do" : "Unzip Successful");
  } else {
    ReportFailure(status, handle, archiveName, kStatusMessages);
  }
}

// The order sets the precedence: a failing status wins, then an empty selection, and leftOut
// counts only when specs were processed without a failure.
int RunExitCode(StatusCode status, int processed, bool leftOut) {
  if (status != kStatusOk) return ExitCodeOf(status);
  if (processed == 0) return kExitNothingSelected;
  return leftOut ? kExitSomeErrors : kExitSuccess;
}

}  // namespace

// Resets the line before anything else, so nothing from an earlier call survives. The archive is
// looked for before the target is probed, so a wrong archive name creates no probe file.
bool ReadCommandLine(std::string_view commandTail, CommandLine& line) {
  line = CommandLine{};
  PrintBanner("QVUNZIP v" + std::string(kVersion), kTitle, kNoticeLines);
  CommandWords words;
  if (!SplitCommandWords(kProgram, commandTail, kSwitches, words)) {
    PrintUsage(kUsageLines);
    return false;
  }
  if (!words.longOption.empty()) {
    ConsolePrintLine("Unknown Option: " + words.longOption + " (--help and --version only stand alone)");
    PrintUsage(kUsageLines);
    return false;
  }
  line.switches = words.switches;

  size_t specCount = 0;
  int droppedSpecs = 0;
  // Specs beyond kMaxSpecs are counted but not stored, which keeps the array in bounds and gives
  // WarnDropped its number.
  auto addSpec = [&](const std::string& spec) {
    if (specCount < kMaxSpecs) {
      line.specs[specCount++] = spec;
    } else {
      ++droppedSpecs;
    }
  };
  for (size_t i = 0; i < words.plain.size(); ++i) {
    if (i == 0) {
      line.archiveName = words.plain[i];
    } else if (i == 1) {
      line.targetPath = words.plain[i];
    } else {
      addSpec(words.plain[i]);
    }
  }
  const bool listing = HasSwitch(line, 'V');
  // A listing has no target, so the second plain word is really a spec. It joins after the others:
  // "-v a.zip *.c *.h" gives "*.h", then "*.c". Emptying targetPath also skips the probe below.
  if (listing && !line.targetPath.empty()) addSpec(std::exchange(line.targetPath, {}));
  WarnDropped(kProgram, droppedSpecs, "file spec", kMaxSpecs);
  // "stuff" becomes "stuff.zip" here, before the link is followed and the file looked for, so both
  // see the full name.
  if (line.archiveName.find('.') == std::string::npos) line.archiveName += ".zip";
  // An archive reached through a symbolic link is the file it leads to: an
  // update replaces that file, in its own directory, and the link stays.
  line.archiveName = FileFollowLink(line.archiveName);

  if (!FileExists(line.archiveName)) {
    ConsolePrintLine("Zip File Not Found: " + line.archiveName);
    return false;
  }
  if (!line.targetPath.empty()) {
    // "c:\stuff" becomes "c:\stuff\", while "c:" stays as it is.
    if (!EndsAsDirectory(line.targetPath)) line.targetPath += '\\';
    if (!TargetUsable(line.targetPath)) {
      ConsolePrintLine("Invalid Target: " + line.targetPath);
      PrintUsage(kUsageLines);
      return false;
    }
  }
  // Without this default the extraction loop would stop at the empty first spec and do nothing.
  if (specCount == 0) line.specs[0] = "*.*";
  return true;
}

int QvUnzipMain(int argc, char** argv) {
  if (AnsweredStandAlone(argc, argv, "QVUNZIP v" + std::string(kVersion), kTitle, kUsageLines)) return kExitSuccess;
  CommandLine line;
  if (!ReadCommandLine(CommandTail(argc, argv), line)) return kExitFailure;

  StatusCode status = kStatusOk;
  int processed = 0;
  bool leftOut = false;
  FileHandle handle = 0;
  if (HasSwitch(line, 'V')) {
    status = ViewArchive(line.archiveName, line.specs);
    // ViewArchive gives no count, so 1 stands in; with 0 a good listing would be reported as
    // "Nothing To Do".
    processed = 1;
  } else {
    status = OpenArchive(line.archiveName, 0, handle);
    if (status != kStatusOk) {
      ConsolePrintLine("Error" + NumberText(status) + "opening file " + line.archiveName + ".");
      return ExitCodeOf(status);
    }
    for (const std::string& spec : line.specs) {
      // Specs are filled from the front, so the first empty one ends the list.
      if (spec.empty()) break;
      status = ExtractSpec(handle, line.targetPath, spec, line.switches, leftOut);
      // A spec that matches nothing doesn't stop the later ones and isn't counted. If none
      // matches, processed stays 0 and the run ends with kExitNothingSelected.
      if (status == kStatusNothingToDo) {
        status = kStatusOk;
      } else {
        ++processed;
      }
      if (status != kStatusOk) break;
    }
  }
  ReportStatus(status, processed, handle, line.archiveName);
  // After a listing the handle is still 0, as only the extraction branch opens one here.
  if (handle != 0) CloseArchive(handle);
  return RunExitCode(status, processed, leftOut);
}

}  // namespace qvunzip
