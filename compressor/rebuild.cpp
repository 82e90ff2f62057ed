#include "compressor/rebuild.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "catalogue/archive_kind.h"
#include "catalogue/archive_table.h"
#include "catalogue/file_names.h"
#include "catalogue/messages.h"
#include "catalogue/zip_directory.h"
#include "compressor/compress_entry.h"
#include "engine/crc32.h"
#include "host/console.h"
#include "host/dos.h"
#include "host/dos_names.h"

using namespace qv;

namespace qvzip {
namespace {

constexpr uint16_t kVersionMadeBy = 11;
constexpr uint16_t kVersionNeeded = 10;
constexpr uint16_t kImplodeFlags = 6;  // 8 KB dictionary, three Shannon-Fano trees
constexpr uint16_t kDiskNumber = 1;
constexpr uint16_t kDescriptorFlag = 8;
constexpr uint32_t kDescriptorSignature = 0x08074B50;
constexpr uint16_t kDescriptorSize = 12;  // CRC and both sizes, after the signature when there is one

constexpr int32_t kShrinkFrom = 6;
constexpr int32_t kImplodeFrom = 321;

struct MethodSwitch {
  std::string_view letters;
  MethodId method;
};

// In the order they are tested: the first one present wins.
constexpr MethodSwitch kMethodSwitches[] = {
    {"ES", kMethodShrunk},    {"EI", kMethodImploded}, {"EC", kMethodScrunched},
    {"EH", kMethodHuffed},    {"EM", kMethodMashed},   {"ET", kMethodStored},
};

// Names of the rebuild's own files, never taken in from a directory.
constexpr std::string_view kOwnFiles[] = {kTempArchiveName, kWorkFileName};

struct Collected {
  std::string found;  // the found name
  size_t spec;        // index of the spec that found it
  std::string stored;
};

struct NewEntry {
  ZipDirEntry record;
  std::string name;
  bool headerFinal = false;  // its local header went out filled in
};

struct Rebuild {
  Rebuild(FileHandle& archive, std::span<const std::string> fileSpecs, std::string_view switchString,
          bool& filesLeftOut)
      : handle(archive), specs(fileSpecs), switches(switchString), leftOut(filesLeftOut) {}

  FileHandle& handle;
  std::span<const std::string> specs;
  std::string_view switches;

  std::string archiveName;
  std::string tempName;  // the new archive beside an old one
  std::string fullName;
  bool newArchive = false;  // empty at the start: its name is given up until the end
  int32_t oldLength = 0;
  ZipDirectory old;
  NameList oldNames;
  std::vector<std::string> oldTails;  // extra field and entry comment of each central record
  int32_t prefix = 0;                 // bytes before the first local header
  std::string comment;

  FileHandle output = 0;
  bool outputIsTemp = false;
  FileHandle source = 0;
  std::vector<Collected> collected;
  std::vector<NewEntry> added;
  bool& leftOut;
};

bool Has(const Rebuild& r, std::string_view letters) { return r.switches.find(letters) != std::string_view::npos; }

std::string FoundText(const FindName& name) {
  std::string text(name.data(), name.size());
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

void ReportMessage(std::string_view message, int16_t finished) {
  ProgressRecord& progress = EntryProgress();
  progress.mode = kProgressMessage;
  progress.finished = finished;
  int16_t answer = 0;
  ReportProgress(progress, message, {}, answer);
}

StatusCode WriteBytes(FileHandle to, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    auto count = static_cast<uint16_t>(std::min<size_t>(size, 0xFFF0));
    StatusCode status = FileWrite(to, bytes, count);
    if (status != 0) return status;
    bytes += count;
    size -= count;
  }
  return 0;
}

StatusCode WriteText(FileHandle to, std::string_view text) {
  return WriteBytes(to, StringAddress(text), text.size());
}

StatusCode TellPosition(FileHandle file, int32_t& position) {
  position = FileTell(file);
  return StatusOfPosition(position);
}

MethodId ChooseMethod(const Rebuild& r, int32_t size) {
  for (const MethodSwitch& s : kMethodSwitches) {
    if (Has(r, s.letters)) return s.method;
  }
  if (size < kShrinkFrom) return kMethodStored;
  return size < kImplodeFrom ? kMethodShrunk : kMethodImploded;
}

// The directory part a stored name may carry: no drive, no leading "\", no
// "." or ".." and no empty components, so that it can't lead outside the
// directory it is extracted into.
std::string StoredDirectory(std::string_view directory) {
  std::string out;
  size_t start = 0;
  while (start < directory.size()) {
    size_t end = directory.find('\\', start);
    if (end == std::string_view::npos) end = directory.size();
    std::string_view part = directory.substr(start, end - start);
    if (!part.empty() && part != "." && part != "..") {
      out += part;
      out += '\\';
    }
    start = end + 1;
  }
  return out;
}

// The directory part an entry's line shows: the stored one, with the
// leading "\" the spec gave.
std::string ShownDirectory(std::string_view directory) {
  std::string shown = directory.starts_with('\\') ? "\\" : "";
  shown += StoredDirectory(directory);
  return shown;
}

void SplitSpec(const std::string& spec, std::string& drive, std::string& directory, std::string& name) {
  std::string path = spec;
  SplitPath(path, drive, directory, name);
}

// ---- Set-up

// The extra field and entry comment of every old central record, which the
// directory reader skips, and the offset of the central directory.
StatusCode ReadOldTails(Rebuild& r, int32_t& centralOffset) {
  StatusCode status = 0;
  ZipEntryCount(r.handle, status);
  ReadLong(r.handle, status);
  centralOffset = ReadLong(r.handle, status);
  if (status != 0) return status;
  r.oldTails.assign(r.old.size(), std::string{});
  int32_t position = centralOffset;
  for (size_t i = 0; i < r.old.size(); ++i) {
    const ZipDirEntry& entry = r.old[i];
    position += kCentralRecordSize + entry.nameLength();
    if (entry.extraLength() + entry.commentLength() > 0) {
      status = FileSeek(r.handle, position);
      std::string extra = ReadText(r.handle, entry.extraLength(), status);
      std::string text = ReadText(r.handle, entry.commentLength(), status);
      if (status != 0) return status;
      r.oldTails[i] = extra + text;
    }
    position += entry.extraLength() + entry.commentLength();
  }
  // An end record that counts too few would drop the entries beyond its count.
  status = FileSeek(r.handle, position);
  const auto next = static_cast<uint32_t>(ReadLong(r.handle, status));
  return status == 0 && next == kCentralSignature ? kStatusShort : 0;
}

StatusCode ReadOldArchive(Rebuild& r) {
  StatusCode status = ReadZipDirectory(r.handle, r.old, r.oldNames);
  int32_t centralOffset = 0;
  if (status == 0) status = ReadOldTails(r, centralOffset);
  if (status != 0) return status;
  r.prefix = centralOffset;
  for (const ZipDirEntry& entry : r.old) r.prefix = std::min(r.prefix, static_cast<int32_t>(entry.localHeaderOffset()));
  r.prefix = std::max(r.prefix, 0);
  // A comment that can't be read ends the rebuild rather than being lost.
  r.comment = ReadZipComment(r.handle, status);
  return status;
}

// One run at a time rebuilds an archive: the lock holds to the end of the
// run. Between the open and the lock another run may have put a new archive
// in its place.
StatusCode HoldArchive(Rebuild& r) {
  StatusCode status = FileLock(r.handle, -1);
  if (status == 0 && !FileIsHandle(r.archiveName, r.handle)) status = kStatusInUse;
  if (status == kStatusInUse) ReportMessage("Archive in Use: " + r.archiveName + " is being changed by another run", 1);
  return status;
}

// Every archive, a new one too, is written as the temporary archive and takes
// the archive's place at the end. One that another live run writes is never
// taken over; one an earlier run left is.
StatusCode ClaimTemporary(Rebuild& r) {
  std::string drive, directory, name;
  SplitPath(r.archiveName, drive, directory, name);
  r.tempName = drive + directory + std::string(kTempArchiveName);
  r.fullName = drive + directory + name;
  StatusCode status = FileOpenUpdate(r.tempName, 0, r.output);
  if (status != 0) return status;
  status = FileLock(r.output, 0);
  if (status == 0 && !FileIsHandle(r.tempName, r.output)) status = kStatusInUse;
  if (status != 0) {
    FileClose(r.output);
    r.output = 0;
    if (status == kStatusInUse) {
      ReportMessage("Temporary Archive in Use: " + r.tempName + " is being written by another run", 1);
    }
    return status;
  }
  r.outputIsTemp = true;
  FileTemporary(r.output, -1);
  HostWriteBehind(static_cast<uint16_t>(r.output));
  // One that an earlier run left is cut; a fresh one is not (see OpenWorkFile).
  if (FileLength(r.output) == 0) return 0;
  uint16_t nothing = 0;
  const uint8_t none = 0;
  return FileWrite(r.output, &none, nothing);
}

// ---- Copying old entries

// The old entries go out through one window on the old archive in the
// shared buffer: entries that follow each other there are read and written
// in pieces of the buffer's size, their local headers read along with them.
// Pending is the part of the window read but not yet written; it ends where
// the next entry's bytes would come from.
struct OldCopy {
  explicit OldCopy(const Rebuild& rebuild) : r(rebuild) {}

  const Rebuild& r;
  uint8_t* window = nullptr;
  int64_t capacity = 0;
  int64_t start = 0;  // of the window in the old archive
  int64_t end = 0;
  int64_t filePosition = -1;  // of the old archive's handle; -1 unknown
  int64_t pendingFrom = 0;
  int64_t pendingTo = 0;
  int64_t outPosition = 0;  // of the output after what was written
};

StatusCode StartCopy(OldCopy& c) {
  const OpenArchiveTable& table = ArchiveTable();
  c.window = table.bufferBlock ? MemMap(table.bufferBlock) : nullptr;
  if (!c.window) return kStatusNoMemory;
  c.capacity = table.bufferSize / 16 * 16;
  int32_t position = 0;
  StatusCode status = TellPosition(c.r.output, position);
  c.outPosition = position;
  return status;
}

StatusCode FlushPending(OldCopy& c) {
  const int64_t count = c.pendingTo - c.pendingFrom;
  if (count == 0) return 0;
  StatusCode status = WriteBytes(c.r.output, c.window + (c.pendingFrom - c.start), static_cast<size_t>(count));
  c.outPosition += count;
  c.pendingFrom = c.pendingTo;
  return status;
}

// The window moves to begin at `at`, after what is pending has gone out.
StatusCode Refill(OldCopy& c, int64_t at) {
  StatusCode status = FlushPending(c);
  if (status == 0 && c.filePosition != at) status = FileSeek(c.r.handle, static_cast<int32_t>(at));
  if (status != 0) return status;
  auto count = static_cast<uint16_t>(std::clamp<int64_t>(c.r.oldLength - at, 0, c.capacity));
  status = FileRead(c.r.handle, c.window, count);
  c.start = at;
  c.end = at + count;
  c.filePosition = c.end;
  c.pendingFrom = c.pendingTo = at;
  return status == kStatusShort ? 0 : status;
}

// Makes count bytes from `at` present in the window.
StatusCode Ensure(OldCopy& c, int64_t at, int64_t count, const uint8_t*& bytes) {
  if (at < c.start || at + count > c.end) {
    StatusCode status = Refill(c, at);
    if (status != 0) return status;
    if (at + count > c.end) return kStatusShort;
  }
  bytes = c.window + (at - c.start);
  return 0;
}

// The local part of an old entry: its local header with the name and extra
// lengths that header gives, the data and the data descriptor when it has one.
StatusCode OldEntrySpan(OldCopy& c, const ZipDirEntry& entry, int64_t& span) {
  const int64_t start = entry.localHeaderOffset();
  const int64_t length = c.r.oldLength;
  const uint8_t* header = nullptr;
  StatusCode status = Ensure(c, start, kLocalHeaderSize, header);
  if (status != 0) return status;
  int32_t headerLength = 0;
  status = LocalHeaderLength(header, headerLength);
  if (status != 0) return status;
  int64_t end = start + headerLength + entry.compressedSize();
  if (entry.flags() & kDescriptorFlag) {
    end += kDescriptorSize;
    const uint8_t* first = nullptr;
    if (end + 4 <= length) {
      status = Ensure(c, end - kDescriptorSize, 4, first);
      if (status != 0) return status;
      if (LoadLong(first) == kDescriptorSignature) end += 4;
    }
  }
  if (end > length) return kStatusShort;
  span = end - start;
  return 0;
}

StatusCode CopyOldEntry(OldCopy& c, ZipDirEntry& entry) {
  int64_t span = 0;
  StatusCode status = OldEntrySpan(c, entry, span);
  if (status == 0) ClearStaleWorkFile();
  const int64_t from = entry.localHeaderOffset();
  if (status == 0 && c.pendingTo != from) {
    status = FlushPending(c);
    c.pendingFrom = c.pendingTo = from;
  }
  entry.setLocalHeaderOffset(static_cast<uint32_t>(c.outPosition + (c.pendingTo - c.pendingFrom)));
  while (status == 0 && span > 0) {
    if (c.pendingTo < c.start || c.pendingTo >= c.end) {
      status = Refill(c, c.pendingTo);
      if (status == 0 && c.pendingTo >= c.end) status = kStatusShort;
      if (status != 0) break;
    }
    const int64_t take = std::min(span, c.end - c.pendingTo);
    c.pendingTo += take;
    span -= take;
  }
  return status;
}

// Copies span bytes of the old archive from its position, out of sight.
StatusCode CopyOldBytes(const Rebuild& r, int32_t span) {
  const bool shown = ProgressEnabled() != 0;
  if (shown) ProgressOff();
  MethodId method = kMethodStored;
  int32_t compressed = 0;
  uint32_t crc = 0;
  StatusCode status = CompressEntry(r.handle, r.output, span, method, compressed, crc);
  if (shown) ProgressOn();
  return status;
}

StatusCode CopyPrefix(const Rebuild& r) {
  if (r.prefix == 0) return 0;
  StatusCode status = FileSeek(r.handle, 0);
  return status == 0 ? CopyOldBytes(r, r.prefix) : status;
}

// ---- Delete mode

bool MatchesSpec(const std::string& storedName, std::span<const std::string> specs) {
  std::string drive, directory, name;
  SplitSpec(storedName, drive, directory, name);
  const std::string form = Name83(name);
  for (const std::string& spec : specs) {
    if (spec.empty()) continue;
    std::string specDrive, specDirectory, specName;
    SplitSpec(spec, specDrive, specDirectory, specName);
    if (specDirectory == directory && MatchPattern(form, MakePattern(specName))) return true;
  }
  return false;
}

StatusCode DeleteEntries(Rebuild& r) {
  ProgressRecord& progress = EntryProgress();
  progress.mode = kProgressDelete;
  OldCopy copy{r};
  StatusCode status = CopyPrefix(r);
  if (status == 0) status = StartCopy(copy);
  for (size_t i = 0; status == 0 && i < r.old.size(); ++i) {
    std::string shown = r.oldNames[i];
    std::replace(shown.begin(), shown.end(), '/', '\\');  // as every other line shows a name
    progress.entryName = ProgressName(shown);
    if (MatchesSpec(r.oldNames[i], r.specs)) {
      // What comes before an entry's line is written before it is shown.
      status = FlushPending(copy);
      if (status == 0) ReportEntry();
      r.old[i].setSignature(0);
    } else {
      status = CopyOldEntry(copy, r.old[i]);
    }
  }
  return status == 0 ? FlushPending(copy) : status;
}

// ---- Add mode

bool IsOwnFile(const std::string& found) {
  return std::find(std::begin(kOwnFiles), std::end(kOwnFiles), found) != std::end(kOwnFiles);
}

void WarnBeyondCapacity(Rebuild& r, size_t dropped) {
  if (dropped == 0) return;
  r.leftOut = true;
  std::fprintf(stderr, "qvzip: warning: more than %zu files found; only the first %zu are added\n", kMaxCollected,
               kMaxCollected);
}

StatusCode CollectFiles(Rebuild& r) {
  std::vector<FindName> found(kMaxCollected + 1);
  std::unordered_set<std::string> stored;
  size_t dropped = 0;
  for (size_t i = 0; i < r.specs.size(); ++i) {
    if (r.specs[i].empty()) continue;
    std::string path = r.specs[i];
    std::string drive, directory, name;
    SplitPath(path, drive, directory, name);
    int16_t count = 0;
    StatusCode status = FileFind(path, found, count);
    if (status != 0) return status;
    const std::string storedDirectory = Has(r, "P") ? StoredDirectory(directory) : std::string();
    for (int16_t k = 0; k < count; ++k) {
      std::string file = FoundText(found[static_cast<size_t>(k)]);
      // The archive is known by what it is, not by how a spec spells it.
      if (IsOwnFile(file) || FileIsHandle(drive + directory + file, r.handle)) continue;
      std::string storedName = storedDirectory + file;
      if (stored.count(storedName)) continue;
      if (r.collected.size() == kMaxCollected || static_cast<size_t>(k) == kMaxCollected) {
        ++dropped;
        continue;
      }
      stored.insert(storedName);
      r.collected.push_back({file, i, storedName});
    }
  }
  WarnBeyondCapacity(r, dropped);
  return 0;
}

ZipDirEntry NewRecord(MethodId method, uint16_t date, uint16_t time, uint32_t crc, int32_t compressed,
                      int32_t uncompressed, size_t nameLength, int32_t offset) {
  ZipDirEntry record;
  record.setSignature(kCentralSignature);
  record.setVersionMadeBy(kVersionMadeBy);
  record.setVersionNeeded(kVersionNeeded);
  record.setFlags(method == kMethodImploded ? kImplodeFlags : 0);
  record.setMethod(static_cast<uint16_t>(method));
  record.setModTime(time);
  record.setModDate(date);
  record.setCrc32(crc);
  record.setCompressedSize(static_cast<uint32_t>(compressed));
  record.setUncompressedSize(static_cast<uint32_t>(uncompressed));
  record.setNameLength(static_cast<uint16_t>(nameLength));
  record.setDiskNumberStart(kDiskNumber);
  record.setLocalHeaderOffset(static_cast<uint32_t>(offset));
  return record;
}

// The local header of a central record; all zero but the constant fields
// while the entry is being written.
std::array<uint8_t, kLocalHeaderSize> LocalHeader(const ZipDirEntry& record) {
  std::array<uint8_t, kLocalHeaderSize> header{};
  StoreLong(&header[0], kLocalHeaderSignature);
  StoreWord(&header[4], kVersionNeeded);
  StoreWord(&header[6], record.flags());
  StoreWord(&header[8], record.method());
  StoreWord(&header[10], record.modTime());
  StoreWord(&header[12], record.modDate());
  StoreLong(&header[14], record.crc32());
  StoreLong(&header[18], record.compressedSize());
  StoreLong(&header[22], record.uncompressedSize());
  StoreWord(&header[26], record.nameLength());
  return header;
}

// The entry holds what was read, which its record describes; the file no
// longer matches it.
void WarnChangedSize(const std::string& path, int32_t before, int32_t after) {
  if (after == before) return;
  std::fprintf(stderr,
               "qvzip: warning: %s changed size while it was compressed (%d bytes, then %d); "
               "the entry holds the %d read\n",
               path.c_str(), before, after, before);
}

// The local header and the stored name after it.
std::string LocalHeaderBytes(const ZipDirEntry& record, std::string_view name) {
  const auto header = LocalHeader(record);
  std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
  bytes += name;
  return bytes;
}

// The entry goes at offset, where the output stands; on success offset is
// where the next one goes.
StatusCode AddFile(Rebuild& r, const Collected& file, int32_t& offset) {
  std::string drive, directory, name;
  SplitSpec(r.specs[file.spec], drive, directory, name);
  const std::string path = drive + directory + file.found;
  StatusCode status = FileOpenRead(path, 0, r.source);
  if (status != 0) {
    // Gone since it was found, or not to be read: the status alone can't say which file.
    ReportMessage("Unable to Open " + path, 1);
    return status;
  }
  // The length leaves the file where the open put it, at its start.
  int32_t size = FileLength(r.source);
  if (size < 0) return StatusOfPosition(size);
  MethodId method = ChooseMethod(r, size);

  ProgressRecord& progress = EntryProgress();
  progress.mode = kProgressCompress;
  progress.finished = 0;
  progress.entryName = ProgressName((Has(r, "P") ? ShownDirectory(directory) : std::string()) + file.found);
  progress.method = method;
  progress.total = size;
  progress.done = 0;
  progress.compressed = 0;

  // A small entry goes out whole in one write, its local header filled in
  // with the time the source has once it is read.
  uint16_t date = 0, time = 0;
  bool timed = false;
  EntryLead lead{LocalHeaderBytes(ZipDirEntry{}, file.stored),
                 [&](std::string& bytes, MethodId used, uint32_t crc, int32_t compressed, int32_t read) {
                   timed = FileGetTime(r.source, date, time) == 0;
                   if (timed) {
                     const ZipDirEntry record =
                         NewRecord(used, date, time, crc, compressed, read, file.stored.size(), offset);
                     bytes = LocalHeaderBytes(record, file.stored);
                   }
                   return timed;
                 }};
  ReportEntry();
  int32_t compressed = 0;
  uint32_t crc = 0;
  status = CompressEntry(r.source, r.output, size, method, compressed, crc, &lead);
  // The entry's line stops where the failure came, and the message that
  // follows gets a line of its own instead of running over the line's rest.
  if (status != 0 && ProgressEnabled()) ConsolePrintLine();
  if (status == kStatusInUse) {
    ReportMessage("Work File in Use: " + std::string(kWorkFileName) + " is being written by another run", 1);
  }
  if (status == 0 && !timed) status = FileGetTime(r.source, date, time);
  if (status != 0) return status;
  WarnChangedSize(path, size, FileLength(r.source));
  FileClose(r.source);
  r.source = 0;
  r.added.push_back(
      {NewRecord(method, date, time, crc, compressed, size, file.stored.size(), offset), file.stored, lead.final});
  offset += static_cast<int32_t>(kLocalHeaderSize + file.stored.size()) + compressed;
  return 0;
}

// Old entries that a new one of exactly the same stored name replaces are dropped.
size_t MarkReplaced(Rebuild& r) {
  std::unordered_set<std::string> names;
  for (const Collected& file : r.collected) names.insert(file.stored);
  size_t surviving = 0;
  for (size_t i = 0; i < r.old.size(); ++i) {
    if (names.count(r.oldNames[i])) {
      r.old[i].setSignature(0);
    } else {
      ++surviving;
    }
  }
  return surviving;
}

StatusCode AddFiles(Rebuild& r) {
  StatusCode status = CollectFiles(r);
  if (status != 0) return status;
  if (r.collected.empty()) {
    ReportMessage("Nothing to do!", 0);
    return kStatusNothingToDo;
  }
  const size_t entries = r.collected.size() + MarkReplaced(r);
  if (entries > static_cast<size_t>(kMaxEntries)) {
    ReportMessage("Too Many Entries: the archive would hold" + NumberText(static_cast<int32_t>(entries)) +
                      "(at most 32767)",
                  1);
    return kStatusBeyondFormat;
  }
  status = CopyPrefix(r);
  int32_t offset = 0;
  if (status == 0) status = TellPosition(r.output, offset);
  for (size_t i = 0; status == 0 && i < r.collected.size(); ++i) status = AddFile(r, r.collected[i], offset);
  OldCopy copy{r};
  if (status == 0) status = StartCopy(copy);
  for (size_t i = 0; status == 0 && i < r.old.size(); ++i) {
    if (r.old[i].signature() != 0) status = CopyOldEntry(copy, r.old[i]);
  }
  return status == 0 ? FlushPending(copy) : status;
}

// ---- Central directory, end record, local headers

// The central directory is gathered and written in large pieces.
void AppendRecord(std::string& directory, const ZipDirEntry& record, std::string_view name, std::string_view tail) {
  directory.append(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
  directory += name;
  directory += tail;
}

// The old comment goes straight after the end record, which also keeps it
// when the archive is left with no entry at all.
StatusCode WriteEndRecord(const Rebuild& r, uint16_t count, int32_t centralOffset, int32_t centralSize) {
  std::array<uint8_t, kEndRecordSize> end{};
  StoreLong(&end[0], kEndRecordSignature);
  StoreWord(&end[4], kDiskNumber);
  StoreWord(&end[6], kDiskNumber);
  StoreWord(&end[8], count);
  StoreWord(&end[10], count);
  StoreLong(&end[12], static_cast<uint32_t>(centralSize));
  StoreLong(&end[16], static_cast<uint32_t>(centralOffset));
  StoreWord(&end[20], static_cast<uint16_t>(r.comment.size()));
  StatusCode status = WriteBytes(r.output, end.data(), end.size());
  if (status == 0) status = WriteText(r.output, r.comment);
  uint16_t nothing = 0;  // a write of nothing cuts the file off here
  if (status == 0) status = FileWrite(r.output, end.data(), nothing);
  return status;
}

StatusCode WriteCentralDirectory(Rebuild& r) {
  int32_t centralOffset = 0;
  StatusCode status = TellPosition(r.output, centralOffset);
  std::string directory;
  uint16_t count = 0;
  for (const NewEntry& entry : r.added) {
    AppendRecord(directory, entry.record, entry.name, {});
    ++count;
  }
  for (size_t i = 0; i < r.old.size(); ++i) {
    if (r.old[i].signature() == 0) continue;
    AppendRecord(directory, r.old[i], r.oldNames[i], r.oldTails[i]);
    ++count;
  }
  if (status == 0) status = WriteText(r.output, directory);
  if (status == 0) status = WriteEndRecord(r, count, centralOffset, static_cast<int32_t>(directory.size()));
  for (size_t i = 0; status == 0 && i < r.added.size(); ++i) {
    const NewEntry& entry = r.added[i];
    if (entry.headerFinal) continue;
    status = FileSeek(r.output, static_cast<int32_t>(entry.record.localHeaderOffset()));
    if (status == 0) status = WriteText(r.output, LocalHeaderBytes(entry.record, entry.name));
  }
  return status;
}

// ---- Completion

// The new archive takes the old one's place in one step; the old one stays
// whole until then, and is still there when the step fails.
StatusCode ReplaceOldArchive(Rebuild& r) {
  // Once it is the archive it stays held for the rest of the run. Only a
  // program that keeps no locks could have put another file under its name.
  StatusCode status = FileLock(r.output, -1);
  if (status == 0 && !FileIsHandle(r.tempName, r.output)) status = kStatusInUse;
  if (status != 0) {
    FileClose(r.output);
    r.output = 0;
    ReportMessage("Temporary Archive Lost: " + r.tempName + " is no longer the file this run wrote", 1);
    return status;
  }
  // A new archive's name was given up at the start, so the temporary archive
  // only takes it, and never a file another program put there meanwhile.
  status = r.newArchive ? FileRename(r.tempName, r.fullName) : FileReplace(r.tempName, r.fullName);
  FileClose(r.output);
  r.output = 0;
  if (status != 0) {
    ReportMessage("Unable to Rename " + r.tempName + " to " + r.fullName, 1);
    ReportMessage("Archive is in " + r.tempName, 1);
    return status;
  }
  FileHandle reopened = 0;
  status = FileOpenUpdate(r.fullName, 0, reopened);
  if (status != 0) return status;
  const int slot = ArchiveSlot(r.handle);
  FileClose(r.handle);
  r.handle = reopened;
  ArchiveTable().handles[static_cast<size_t>(slot)] = reopened;
  return 0;
}

StatusCode Complete(Rebuild& r, StatusCode status) {
  if (r.source) FileClose(r.source);
  ReleaseWorkFile();
  if (status == 0) status = FileCommit(r.output);
  if (status == 0) return ReplaceOldArchive(r);
  if (r.outputIsTemp) {
    FileDelete(r.tempName);  // still held, so still this run's
    FileClose(r.output);
  }
  return status;
}

}  // namespace

StatusCode UpdateArchive(FileHandle& handle, std::span<const std::string> specs, std::string_view switches,
                         bool& leftOut) {
  leftOut = false;
  const int slot = ArchiveSlot(handle);
  if (slot < 0) return kStatusNotRegistered;
  Rebuild r{handle, specs, switches, leftOut};
  ForgetWorkFileProbe();
  r.archiveName = DosUpper(ArchiveTable().names[static_cast<size_t>(slot)]);
  EntryProgress().archiveName = ProgressName(r.archiveName);
  const int32_t length = FileLength(handle);
  if (length < 0) return StatusOfPosition(length);
  StatusCode status = HoldArchive(r);
  if (status != 0) return status;
  if (length > 0) {
    r.oldLength = length;
    status = ReadOldArchive(r);
    if (status != 0) return status;
  } else {
    r.newArchive = true;
    // The empty file the open made goes at once (the run keeps it open and
    // locked), so that no end of the run, SIGKILL included, leaves an archive
    // that is no archive.
    status = FileDelete(r.archiveName);
    if (status != 0) return status;
  }
  status = ClaimTemporary(r);
  if (status == 0) status = Has(r, "D") ? DeleteEntries(r) : AddFiles(r);
  if (status == 0) status = WriteCentralDirectory(r);
  return Complete(r, status);
}

}  // namespace qvzip
