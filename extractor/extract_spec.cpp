#include "extractor/extract_spec.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "catalogue/archive_kind.h"
#include "catalogue/progress.h"
#include "catalogue/file_names.h"
#include "catalogue/zip_directory.h"
#include "extractor/decompress_entry.h"
#include "extractor/local_spans.h"
#include "host/console.h"
#include "host/dos_names.h"

using namespace qv;

namespace qvunzip {
namespace {

// The one record that the walk and the entry driver share.
ProgressRecord& progress = EntryProgress();

constexpr uint16_t kFlagEncrypted = 1;
constexpr uint32_t kAttributeByte = 0xFF;

constexpr std::string_view kOverwriteQuestion = "Already exists! Overwrite y/N ";
constexpr std::string_view kOverwriteKeys = "YN\r\x1b";
constexpr std::string_view kAccessDenied = "Access Denied .... Skipping";
constexpr std::string_view kCrcFailed = " CRC Failed";
constexpr std::string_view kAborted = "Aborted by user requst.";
constexpr std::string_view kLeavesTarget = "Path outside the target... Skipping";
constexpr std::string_view kRefusedName = "Invalid file name... Skipping";
constexpr std::string_view kOverlaps = "Overlaps other data in the archive... Skipping";
constexpr std::string_view kBzip2Magic{"\x31\x41\x59\x26\x53\x59"};
constexpr uint16_t kBzip2Head = 4 + kBzip2Magic.size();  // "BZh", the block size digit, the magic

enum Action : int16_t { kActionExtract = 1, kActionSkip = 2, kActionEnter = 3, kActionAbort = 4 };

Action AskOverwrite() {
  int16_t answer = 0;
  ConsoleShowCursor(true);
  progress.finished = 0;
  ReportProgress(progress, kOverwriteQuestion, kOverwriteKeys, answer);
  progress.finished = 1;
  ConsoleShowCursor(false);
  return answer == kActionEnter ? kActionSkip : static_cast<Action>(answer);
}


// --- The names an entry may be written under ---

bool IsDirectoryEntry(std::string_view path) { return !path.empty() && path.back() == '\\'; }

template <class F>
bool AnyComponent(std::string_view path, F test) {
  size_t start = 0;
  for (size_t cut; (cut = path.find('\\', start)) != std::string_view::npos; start = cut + 1) {
    if (test(path.substr(start, cut - start))) return true;
  }
  return test(path.substr(start));
}

// A drive, a leading "\" or a ".." would put the file outside the target.
bool LeavesTarget(std::string_view path) {
  if (path.find(':') != std::string_view::npos) return true;
  if (!path.empty() && path[0] == '\\') return true;
  return AnyComponent(path, [](std::string_view part) { return part == ".."; });
}

// Wildcards and the characters DOS refuses, and components that name no
// file: an empty one (the name of a file, or between two "\"), one of dots
// and blanks alone, or one starting with "." (the host keeps those hidden).
bool RefusedByDos(std::string_view path) {
  for (char c : path) {
    if (IsRefusedChar(static_cast<uint8_t>(c)) || c == '*' || c == '?') return true;
  }
  if (IsDirectoryEntry(path)) path.remove_suffix(1);
  return AnyComponent(path, [](std::string_view part) {
    return part.empty() || part[0] == '.' || part.find_first_not_of(". ") == std::string_view::npos;
  });
}

// 7-Zip writes BZip2 under method 12 too; its streams start with "BZh", the
// block size digit and the block magic. The archive is at the entry's data.
bool HoldsBzip2(FileHandle archive, const ZipDirEntry& entry) {
  if (entry.compressedSize() < kBzip2Head) return false;
  StatusCode status = kStatusOk;
  const std::string head = ReadText(archive, kBzip2Head, status);
  return status == kStatusOk && head.starts_with("BZh") && head[3] >= '1' && head[3] <= '9' &&
         head.ends_with(kBzip2Magic);
}

// --- The walk over the directory ---

struct SpecWalk {
  FileHandle archive = 0;
  std::string target;
  bool makeDirs = false;
  bool overwrite = false;
  std::string specDirectory;
  std::string pattern;
  int selected = 0;
  int failed = 0;
  bool aborted = false;
  bool leftOut = false;
  LocalParts local;
};

void SkipAsFailure(SpecWalk& walk, std::string_view message) {
  ReportEntry(message);
  ++walk.failed;
  walk.leftOut = true;
}

// Passed over like any method without a decoder: not a failure.
void SkipUnsupported(SpecWalk& walk) {
  progress.total = kTotalUnsupported;
  ReportEntry();
  walk.leftOut = true;
}

StatusCode WriteEntry(SpecWalk& walk, const ZipDirEntry& entry, const std::string& outputPath) {
  FileHandle output = 0;
  StatusCode status = FileOpenUpdate(outputPath, 0, output);
  if (status == kStatusAccessDenied) {
    SkipAsFailure(walk, kAccessDenied);
    return kStatusOk;
  }
  if (status != kStatusOk) return status;
  uint32_t crc = 0;
  status = DecompressEntry(walk.archive, output, static_cast<int32_t>(entry.compressedSize()),
                           static_cast<MethodId>(entry.method()), entry.flags(), crc);
  progress.finished = 1;
  if (status != kStatusOk) {
    FileClose(output);
    return status;
  }
  if (crc != entry.crc32()) SkipAsFailure(walk, kCrcFailed);
  FileSetTime(output, entry.modDate(), entry.modTime());
  // Attribute bits that other tools write (directory, volume) make DOS
  // refuse the call; the file is there all the same, so the result stands.
  // Set through the handle, the name need not be found again.
  uint16_t attributes = static_cast<uint16_t>(entry.externalAttributes() & kAttributeByte);
  FileSetOpenAttr(output, attributes);
  FileClose(output);
  return kStatusOk;
}

StatusCode ExtractEntry(SpecWalk& walk, size_t index, const ZipDirEntry& entry, const std::string& storedName) {
  std::string path = storedName;
  std::string drive, directory, name;
  SplitPath(path, drive, directory, name);
  if (!directory.starts_with(walk.specDirectory) || !MatchPattern(Name83(name), walk.pattern)) {
    return kStatusOk;
  }
  ++walk.selected;
  progress.entryName = ProgressName(storedName);
  progress.method = static_cast<MethodId>(entry.method());
  progress.total = static_cast<int32_t>(
      std::min<uint32_t>(entry.uncompressedSize(), std::numeric_limits<int32_t>::max()));

  if (LeavesTarget(path)) {
    SkipAsFailure(walk, kLeavesTarget);
    return kStatusOk;
  }
  if (!walk.makeDirs) directory.clear();
  const std::string outputPath = walk.target + directory + name;
  if (RefusedByDos(path) || !HostCanName(outputPath)) {
    SkipAsFailure(walk, kRefusedName);
    return kStatusOk;
  }
  if (IsDirectoryEntry(path)) {
    if (!walk.makeDirs) return kStatusOk;
    return CreatePathDirs(outputPath);
  }
  if (entry.flags() & kFlagEncrypted) {
    progress.total = kTotalEncrypted;
    SkipAsFailure(walk, {});
    return kStatusOk;
  }
  if (!HasDecoder(progress.method)) {
    SkipUnsupported(walk);
    return kStatusOk;
  }
  if (walk.local.overlapping[index]) {
    SkipAsFailure(walk, kOverlaps);
    return kStatusOk;
  }
  const DataStart data = walk.local.starts[index];
  if (data.status != kStatusOk) return data.status;
  if (StatusCode status = FileSeek(walk.archive, data.start)) return status;
  // Only a Mashed entry's data are looked into before they are decoded.
  if (entry.method() == kMethodMashed) {
    if (HoldsBzip2(walk.archive, entry)) {
      SkipUnsupported(walk);
      return kStatusOk;
    }
    if (StatusCode status = FileSeek(walk.archive, data.start)) return status;
  }
  if (!directory.empty()) {
    if (StatusCode status = CreatePathDirs(outputPath)) return status;
  }

  Action action = kActionExtract;
  const bool exists = FileExists(outputPath);
  if (exists && !walk.overwrite) action = AskOverwrite();
  if (action == kActionAbort) {
    walk.aborted = true;
    walk.leftOut = true;
    return kStatusOk;
  }
  if (action == kActionExtract && exists) {
    if (StatusCode status = FileDelete(outputPath)) return status;
  }
  if (action != kActionExtract) return kStatusOk;
  return WriteEntry(walk, entry, outputPath);
}

}  // namespace

StatusCode ExtractSpec(FileHandle archive, std::string_view targetPath, std::string_view spec,
                       std::string_view switches, bool& leftOut) {
  SpecWalk walk;
  walk.archive = archive;
  walk.target = targetPath;
  AddBackslash(walk.target);
  const std::string upper = DosUpper(switches);
  walk.makeDirs = upper.find('D') != std::string::npos;
  walk.overwrite = upper.find('O') != std::string::npos;
  progress.mode = kProgressExtract;
  progress.finished = 1;

  ZipDirectory entries;
  NameList names;
  int32_t directoryOffset = 0;
  if (StatusCode status = ReadZipDirectory(archive, entries, names, &directoryOffset)) return status;
  walk.local = ReadLocalParts(archive, entries, directoryOffset);
  std::string specPath(spec), drive, specName;
  SplitPath(specPath, drive, walk.specDirectory, specName);
  walk.pattern = MakePattern(specName);

  // Every step of the walk that others could see goes through the engine,
  // so the status of an output file, taken to tell that it is there, serves
  // the delete and the search of the open that follow at once.
  StatusCode status = kStatusOk;
  FileHoldStatus(-1);
  for (size_t i = 0; i < entries.size() && status == kStatusOk && !walk.aborted; ++i) {
    status = ExtractEntry(walk, i, entries[i], names[i]);
  }
  FileHoldStatus(0);
  if (walk.leftOut) leftOut = true;
  if (status != kStatusOk) return status;
  if (walk.aborted) ReportEntry(kAborted);
  if (walk.failed > 0) return kStatusSomeErrors;
  return walk.selected == 0 ? kStatusNothingToDo : kStatusOk;
}


}  // namespace qvunzip
