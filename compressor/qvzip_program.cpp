#include "compressor/qvzip_program.h"

#include <cstdio>
#include <span>

#include "catalogue/progress.h"
#include "catalogue/archive_table.h"
#include "catalogue/file_names.h"
#include "catalogue/listing.h"
#include "catalogue/zip_directory.h"
#include "compressor/rebuild.h"
#include "engine/services.h"
#include "host/console.h"
#include "host/dos.h"
#include "host/dos_names.h"

namespace qvzip {
namespace {

constexpr std::string_view kProgram = "qvzip";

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

bool HasSwitch(const CommandLine& line, std::string_view letters) {
  return line.switches.find(letters) != std::string::npos;
}

// The rebuild's own files can't be the archive: the rebuild would delete it.
bool IsOwnFileName(const std::string& name) {
  std::string path = name, drive, directory, file;
  SplitPath(path, drive, directory, file);
  return file == kTempArchiveName || file == kWorkFileName;
}

// Tries the archive name out by creating it; false when it can't be made.
bool ArchiveNameUsable(const std::string& name) {
  if (IsOwnFileName(name)) return false;
  if (FileExists(name)) return true;
  FileHandle handle = 0;
  StatusCode status = FileOpenUpdate(name, 0, handle);
  // A search that failed may have missed an archive that is there: only the
  // empty file the open made goes again.
  const bool made = status == kStatusOk && FileLength(handle) == 0;
  FileClose(handle);
  if (status != kStatusOk) return false;
  if (made) FileDelete(name);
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

// ---- Jobs, comment step and status report

constexpr size_t kCommentPiece = 1000;
constexpr uint8_t kCtrlZ = 26;
constexpr uint16_t kConsoleDevice = 0x10;

struct KindMessage {
  ArchiveKind kind;
  std::string_view text;
};

constexpr KindMessage kOtherKinds[] = {
    {kArchiveArj, "Cannot Compress ARJ files ... Use -v to view"},
    {kArchiveLha, "Cannot Compress LZH files ... Use -v to view"},
};

struct StatusMessage {
  StatusCode status;
  std::string_view text;
};

constexpr StatusMessage kStatusMessages[] = {
    {kStatusUnknownMethod, "Unknown Compression Method"},
    {kStatusEncrypted, "Encrypted File"},
    {kStatusCrcError, "CRC Error"},
    {kStatusNoArchive, "Archive Not Found"},
    {kStatusNothingToDo, "No Files to Compress"},
    {kStatusSomeErrors, "Errors Encountered"},
};

bool InputIsConsole() {
  uint16_t info = 0;
  return DosDeviceInfo(0, info) == 0 && (info & kConsoleDevice) != 0;
}

// Standard input up to the first Ctrl-Z, every CR LF (and so every CR with
// a run of LF) folded into one CR. Reading stops once the text is longer
// than a comment can be, since more input can only make it longer.
std::string ReadRedirectedComment() {
  std::string text;
  uint8_t piece[kCommentPiece];
  for (;;) {
    uint16_t count = kCommentPiece;
    const StatusCode status = FileRead(0, piece, count);
    // A failed read leaves the count as asked, with nothing read.
    if (status != 0 && status != kStatusShort) return text;
    for (uint16_t i = 0; i < count; ++i) {
      if (piece[i] == kCtrlZ) return text;
      if (piece[i] == '\n' && !text.empty() && text.back() == '\r') continue;
      text += static_cast<char>(piece[i]);
    }
    if (status != 0 || count < kCommentPiece || text.size() > kMaxZipComment) return text;
  }
}

// The comment step works on a handle of its own, which is the archive handle
// from then on.
StatusCode EditComment(const CommandLine& line, FileHandle& handle) {
  if (handle != 0) CloseArchive(handle);
  handle = 0;
  StatusCode status = FileOpenUpdate(line.archiveName, 0, handle);
  if (status != 0) return status;
  std::string old = ReadZipComment(handle, status);
  if (status == 0 && !old.empty()) {
    ConsolePrintLine();
    ConsolePrintLine("Old Comment:" + old);
  }
  ConsolePrintLine();
  const std::string comment = InputIsConsole() ? ConsoleReadLine("Enter Zip Comment:") : ReadRedirectedComment();
  if (comment.empty()) return 0;
  if (comment.size() > kMaxZipComment) {
    ConsolePrintLine("Comment Too Long: a ZIP comment holds at most 65535 bytes");
    return kStatusBeyondFormat;
  }
  return WriteZipComment(handle, comment);
}

void ReportNotZip(FileHandle handle, const std::string& archiveName) {
  StatusCode status = 0;
  const ArchiveKind kind = DetectArchiveKind(handle, status);
  for (const KindMessage& m : kOtherKinds) {
    if (m.kind == kind) {
      ConsolePrintLine(m.text);
      return;
    }
  }
  ConsolePrintLine("Unrecognized File Format: " + archiveName);
}

void ReportStatus(StatusCode status, FileHandle handle, const std::string& archiveName) {
  if (status == kStatusOk) {
    ConsolePrintLine();
    ConsolePrintLine("Operation Successful!");
  } else if (status == kStatusNotZip) {
    ReportNotZip(handle, archiveName);
  } else if (status == kStatusShort) {
    ConsolePrintLine("Error in Archive: " + archiveName);
  } else if (const std::string_view beyond = BeyondReachText(status); !beyond.empty()) {
    ConsolePrintLine(std::string(beyond) + archiveName);
  } else if (status > 0) {
    ConsolePrintLine("DOS Error : " + NumberText(status));
  } else if (status < kStatusSomeErrors) {
    ConsolePrintLine("Error Status: " + NumberText(status));
  } else {
    for (const StatusMessage& m : kStatusMessages) {
      if (m.status == status) ConsolePrintLine(m.text);
    }
  }
}

// The job on the archive, the comment and the closing message.
StatusCode RunJobs(CommandLine& line) {
  FileHandle handle = 0;
  StatusCode status = 0;
  if (HasSwitch(line, "V")) {
    status = ViewArchive(line.archiveName, line.specs);
  } else {
    status = OpenArchive(line.archiveName, 0, handle);
    if (status == 0) status = UpdateArchive(handle, line.specs, line.switches);
  }
  if (status == 0 && HasSwitch(line, "Z")) status = EditComment(line, handle);
  ReportStatus(status, handle, line.archiveName);
  if (handle != 0) CloseArchive(handle);
  return status;
}

}  // namespace

CommandOutcome ReadCommandLine(std::string_view commandTail, CommandLine& line) {
  line = CommandLine{};
  PrintBanner("QVZIP v" + std::string(kVersion), "Data Compression Utility", kNoticeLines);
  const std::string commandText = DosUpper(commandTail);
  if (commandText.empty()) {
    PrintUsage(kUsageLines);
    return CommandOutcome::kUsageShown;
  }
  std::array<std::string, kMaxWords> words;
  std::string delimiters = " ";
  int16_t count = 0;
  WarnDropped(kProgram, Tokenize(commandText, delimiters, words, count), "word", kMaxWords);
  if (count == 0) {
    PrintUsage(kUsageLines);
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
  WarnDropped(kProgram, droppedSpecs, "file spec", kMaxSpecs);
  if (line.archiveName.find('.') == std::string::npos) line.archiveName += ".zip";

  if (!ArchiveNameUsable(line.archiveName)) {
    ConsolePrintLine("Illegal File Name: " + line.archiveName);
    PrintUsage(kUsageLines);
    return CommandOutcome::kUsageShown;
  }
  if (specCount == 0) line.specs[0] = "*.*";
  if (!HasSwitch(line, "V") && !HasSwitch(line, "D") && !AnySpecFindsFiles(line)) {
    ConsolePrintLine("No Files to Archive: ");
    PrintUsage(kUsageLines);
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
  return ExitCodeOf(RunJobs(line));
}

}  // namespace qvzip
