#include "compressor/qvzip_program.h"

#include <cstdio>
#include <span>

#include "catalogue/archive_kind.h"
#include "catalogue/archive_table.h"
#include "catalogue/command_words.h"
#include "catalogue/messages.h"
#include "catalogue/progress.h"
#include "catalogue/file_names.h"
#include "catalogue/listing.h"
#include "catalogue/zip_directory.h"
#include "compressor/rebuild.h"
#include "engine/services.h"
#include "host/console.h"
#include "host/dos.h"
#include "host/dos_names.h"

using namespace qv;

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

constexpr std::string_view kSwitches[] = {"P", "D", "V", "Z", "ES", "EI", "EC", "EH", "EM", "ET"};

constexpr std::string_view kTitle = "Data Compression Utility";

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

constexpr KindText kOtherKinds[] = {
    {kArchiveArj, "Cannot Compress ARJ files ... Use -v to view"},
    {kArchiveLha, "Cannot Compress LZH files ... Use -v to view"},
};

constexpr StatusText kStatusTexts[] = {
    {kStatusUnknownMethod, "Unknown Compression Method"},
    {kStatusEncrypted, "Encrypted File"},
    {kStatusCrcError, "CRC Error"},
    {kStatusNoArchive, "Archive Not Found"},
    {kStatusNothingToDo, "No Files to Compress"},
    {kStatusSomeErrors, "Errors Encountered"},
};

constexpr StatusMessages kStatusMessages = {kStatusTexts, kOtherKinds, "Error in Archive: "};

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

// The end record's comment length onwards, as it was before the comment step.
struct CommentTail {
  int32_t position = -1;  // -1 when it can't be put back
  std::string bytes;
};

CommentTail SaveCommentTail(FileHandle handle) {
  constexpr int32_t kLengthOffset = 20;  // of the comment length in the end record
  CommentTail tail;
  int32_t end = 0;
  if (FindEndRecord(handle, end) != 0) return tail;
  const int32_t length = FileLength(handle);
  const int32_t size = length - end - kLengthOffset;
  if (size < 0 || size > UINT16_MAX) return tail;
  StatusCode status = FileSeek(handle, end + kLengthOffset);
  std::string bytes = ReadText(handle, static_cast<uint16_t>(size), status);
  if (status != 0) return tail;
  tail.position = end + kLengthOffset;
  tail.bytes = std::move(bytes);
  return tail;
}

// A comment that the disk can't take leaves the archive as it was: the old
// bytes go back where they were, which the file already had room for.
StatusCode WriteComment(FileHandle handle, const std::string& comment, const std::string& archiveName) {
  const CommentTail old = SaveCommentTail(handle);
  StatusCode status = WriteZipComment(handle, comment);
  if (status != kStatusShort || old.position < 0) return status;
  uint16_t count = static_cast<uint16_t>(old.bytes.size());
  StatusCode restored = FileSeek(handle, old.position);
  if (restored == 0) restored = FileWrite(handle, StringAddress(old.bytes), count);
  count = 0;
  if (restored == 0) restored = FileWrite(handle, StringAddress(old.bytes), count);
  ConsolePrintLine(restored == 0 ? "Disk Full: the comment was not written; " + archiveName + " is as it was"
                                 : "Disk Full: the comment was not written");
  return status;
}

// The comment step works on a handle of its own, which is the archive handle
// from then on.
StatusCode EditComment(const CommandLine& line, FileHandle& handle) {
  if (handle != 0) CloseArchive(handle);
  handle = 0;
  StatusCode status = FileOpenUpdate(line.archiveName, 0, handle);
  if (status != 0) return status;
  // The rebuild's hold on the archive ended with its close; another run may
  // have taken it up since.
  status = FileLock(handle, -1);
  if (status == 0 && !FileIsHandle(line.archiveName, handle)) status = kStatusInUse;
  if (status == kStatusInUse) {
    ConsolePrintLine("Archive in Use: " + line.archiveName + " is being changed by another run");
  }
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
  return WriteComment(handle, comment, line.archiveName);
}

void ReportStatus(StatusCode status, FileHandle handle, const std::string& archiveName) {
  if (status == kStatusOk) {
    ConsolePrintLine();
    ConsolePrintLine("Operation Successful!");
  } else {
    ReportFailure(status, handle, archiveName, kStatusMessages);
  }
}

// The job on the archive, the comment and the closing message.
StatusCode RunJobs(CommandLine& line, bool& leftOut) {
  FileHandle handle = 0;
  StatusCode status = 0;
  if (HasSwitch(line, "V")) {
    status = ViewArchive(line.archiveName, line.specs);
  } else {
    status = OpenArchive(line.archiveName, 0, handle);
    if (status == 0) status = UpdateArchive(handle, line.specs, line.switches, leftOut);
  }
  if (status == 0 && HasSwitch(line, "Z")) status = EditComment(line, handle);
  ReportStatus(status, handle, line.archiveName);
  if (handle != 0) CloseArchive(handle);
  return status;
}

}  // namespace

CommandOutcome ReadCommandLine(std::string_view commandTail, CommandLine& line) {
  line = CommandLine{};
  PrintBanner("QVZIP v" + std::string(kVersion), kTitle, kNoticeLines);
  CommandWords words;
  if (!SplitCommandWords(kProgram, commandTail, kSwitches, words)) {
    PrintUsage(kUsageLines);
    return CommandOutcome::kUsageShown;
  }
  if (!words.longOption.empty()) {
    ConsolePrintLine("Unknown Option: " + words.longOption + " (--help and --version only stand alone)");
    PrintUsage(kUsageLines);
    return CommandOutcome::kUsageShown;
  }
  line.switches = words.switches;

  size_t specCount = 0;
  int droppedSpecs = 0;
  for (size_t i = 0; i < words.plain.size(); ++i) {
    if (i == 0) {
      line.archiveName = words.plain[i];
    } else if (specCount < kMaxSpecs) {
      line.specs[specCount++] = words.plain[i];
    } else {
      ++droppedSpecs;
    }
  }
  WarnDropped(kProgram, droppedSpecs, "file spec", kMaxSpecs);
  if (line.archiveName.find('.') == std::string::npos) line.archiveName += ".zip";
  // An archive reached through a symbolic link is the file it leads to: an
  // update replaces that file, in its own directory, and the link stays.
  line.archiveName = FileFollowLink(line.archiveName);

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
  if (AnsweredStandAlone(argc, argv, "QVZIP v" + std::string(kVersion), kTitle, kUsageLines)) return kExitSuccess;
  CommandLine line;
  switch (ReadCommandLine(CommandTail(argc, argv), line)) {
    case CommandOutcome::kUsageShown:
      return kExitFailure;
    case CommandOutcome::kNoFiles:
      return kExitNothingSelected;
    case CommandOutcome::kProceed:
      break;
  }
  bool leftOut = false;
  const StatusCode status = RunJobs(line, leftOut);
  // The closing message says success for what was added; the exit code tells
  // a script that files were left out.
  return status == kStatusOk && leftOut ? kExitSomeErrors : ExitCodeOf(status);
}

}  // namespace qvzip
