#include "catalogue/archive_kind.h"
#include "catalogue/zip_directory.h"

#include <algorithm>
#include <vector>

namespace qv {


namespace {

constexpr int32_t kEndCountOffset = 10;
constexpr int32_t kEndCommentOffset = 20;

// Bytes from the earliest signature that hold every later one in the window
// (the window is 100 bytes) and the comment length of each.
constexpr uint16_t kEndTail = 100 + kEndCommentOffset + 2;

// The end record after a successful lookup, or the status that says why not:
// -1 for no end record, a signature at position 0 included.
StatusCode LocateEndRecord(FileHandle handle, int32_t& position) {
  StatusCode status = FindEndRecord(handle, position);
  if (status == 0 && position == 0) status = kStatusNotZip;
  return status;
}

constexpr std::string_view kZip64LocatorId{"PK\x06\x07", 4};
constexpr int32_t kZip64LocatorSize = 20;
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr uint32_t k2GiB = 0x80000000;

// An end record that these tools cannot follow, read up to its offset 20:
// Zip64 (its markers, or the Zip64 locator just before the end record),
// more than 32,767 entries, or a directory at 2 GiB or beyond.
StatusCode EndRecordBeyondReach(FileHandle handle, int16_t count, uint32_t size, uint32_t offset) {
  if (size == kZip64Marker || offset == kZip64Marker) return kStatusZip64;
  const int32_t locator = FileTell(handle) - kEndCommentOffset - kZip64LocatorSize;
  if (locator >= 0 && FileSeek(handle, locator) == 0) {
    StatusCode status = 0;
    if (ReadText(handle, static_cast<uint16_t>(kZip64LocatorId.size()), status) == kZip64LocatorId && status == 0)
      return kStatusZip64;
  }
  if (count < 0) return kStatusTooManyEntries;
  return offset >= k2GiB ? kStatusBeyond2GiB : 0;
}

StatusCode RecordBeyondReach(const ZipDirEntry& entry) {
  for (uint32_t value : {entry.compressedSize(), entry.uncompressedSize(), entry.localHeaderOffset()}) {
    if (value == kZip64Marker) return kStatusZip64;
  }
  return entry.compressedSize() >= k2GiB || entry.localHeaderOffset() >= k2GiB ? kStatusBeyond2GiB : 0;
}

// The central directory is read in pieces of this size rather than a record
// and a name at a time.
constexpr uint16_t kPieceSize = 0xFFF0;

struct PieceReader {
  FileHandle handle;
  std::vector<uint8_t> bytes;
  size_t at = 0;  // the next byte not taken
  bool ended = false;

  // Makes count bytes present from `at`: kStatusShort when the file ends first.
  StatusCode Need(size_t count) {
    if (bytes.size() - at >= count) return 0;
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    at = 0;
    while (bytes.size() < count && !ended) {
      const size_t held = bytes.size();
      uint16_t n = kPieceSize;
      bytes.resize(held + n);
      const StatusCode status = FileRead(handle, bytes.data() + held, n);
      bytes.resize(held + n);
      if (status == kStatusShort) {
        ended = true;
      } else if (status != 0) {
        return status;
      }
    }
    return bytes.size() >= count ? 0 : kStatusShort;
  }

  const uint8_t* Take(size_t count) {
    const uint8_t* taken = bytes.data() + at;
    at += count;
    return taken;
  }

  // Passes over count bytes that end at `position` in the file.
  StatusCode Skip(size_t count, int32_t position) {
    if (bytes.size() - at >= count) {
      at += count;
      return 0;
    }
    bytes.clear();
    at = 0;
    ended = false;
    return FileSeek(handle, position);
  }
};

}  // namespace

std::string_view BeyondReachText(StatusCode status) {
  switch (status) {
    case kStatusZip64: return "Cannot Read Zip64 Archives: ";
    case kStatusTooManyEntries: return "Cannot Read More Than 32767 Entries: ";
    case kStatusBeyond2GiB: return "Cannot Read Offsets of 2 GiB or More: ";
  }
  return {};
}

StatusCode FindEndRecord(FileHandle handle, int32_t& position) {
  int32_t earliest = 0;
  StatusCode status = FindSignature(handle, kEndRecordId, earliest, false);
  if (status != 0) return status;
  // A Stored ZIP as the last entry brings its own end record into the window;
  // only the real one's comment reaches exactly the end of the file.
  const int32_t length = FileLength(handle);
  if (length < earliest) return static_cast<StatusCode>(length < 0 ? -length : kStatusShort);
  std::array<uint8_t, kEndTail> tail{};
  uint16_t count = static_cast<uint16_t>(std::min<int32_t>(kEndTail, length - earliest));
  status = FileSeek(handle, earliest);
  if (status == 0) status = FileRead(handle, tail.data(), count);
  if (status != 0) return status;
  const std::string_view text(reinterpret_cast<const char*>(tail.data()), count);
  position = earliest;
  for (size_t k = text.find(kEndRecordId); k != std::string_view::npos; k = text.find(kEndRecordId, k + 1)) {
    if (k + kEndCommentOffset + 2 > count) break;
    const int32_t candidate = earliest + static_cast<int32_t>(k);
    if (candidate + kEndRecordSize + LoadWord(&tail[k + kEndCommentOffset]) == length) {
      position = candidate;
      break;
    }
  }
  return 0;
}

int16_t ZipEntryCount(FileHandle handle, StatusCode& status) {
  int32_t position = 0;
  status = LocateEndRecord(handle, position);
  if (status != 0) {
    if (status != kStatusNotZip) status = kStatusShort;
    return 0;
  }
  status = FileSeek(handle, position + kEndCountOffset);
  if (status != 0) return 0;
  const auto count = static_cast<int16_t>(ReadWord(handle, status));
  return status == 0 ? count : 0;
}

StatusCode ReadZipDirectory(FileHandle handle, ZipDirectory& entries, NameList& names, int32_t* directoryOffset) {
  StatusCode status = 0;
  const int16_t count = ZipEntryCount(handle, status);
  if (status != 0) return status;
  const auto size = static_cast<uint32_t>(ReadLong(handle, status));  // looked at for Zip64 only
  int32_t position = ReadLong(handle, status);
  if (status != 0) return status;
  status = EndRecordBeyondReach(handle, count, size, static_cast<uint32_t>(position));
  if (status != 0) return status;
  if (count < 1) return kStatusShort;
  if (directoryOffset) *directoryOffset = position;
  status = FileSeek(handle, position);
  if (status != 0) return status;
  entries.assign(static_cast<size_t>(count), ZipDirEntry{});
  names.assign(static_cast<size_t>(count), std::string{});
  PieceReader reader{handle, {}};
  for (int16_t i = 0; i < count; ++i) {
    ZipDirEntry& entry = entries[static_cast<size_t>(i)];
    status = reader.Need(kCentralRecordSize);
    if (status != 0) return status;
    std::copy_n(reader.Take(kCentralRecordSize), kCentralRecordSize, entry.bytes.data());
    if (entry.signature() != kCentralSignature) return kStatusShort;
    status = RecordBeyondReach(entry);
    if (status != 0) return status;
    // A name that the file cuts short is what there is, then blanks.
    status = reader.Need(entry.nameLength());
    const size_t present = status == kStatusShort ? reader.bytes.size() - reader.at : entry.nameLength();
    std::string& name = names[static_cast<size_t>(i)];
    if (status == 0 || status == kStatusShort) name.assign(reinterpret_cast<const char*>(reader.Take(present)), present);
    name.resize(entry.nameLength(), ' ');
    if (status != 0) return status;
    // The extra field and the entry comment are not kept; their sum is taken
    // whole, so that lengths of any size still lead to the next record.
    const int32_t skip = entry.extraLength() + entry.commentLength();
    position += kCentralRecordSize + entry.nameLength() + skip;
    if (skip > 0) {
      status = reader.Skip(static_cast<size_t>(skip), position);
      if (status != 0) return status;
    }
  }
  return 0;
}

std::string ReadZipComment(FileHandle handle, StatusCode& status) {
  int32_t position = 0;
  status = LocateEndRecord(handle, position);
  if (status != 0) return {};
  status = FileSeek(handle, position + kEndCommentOffset);
  if (status != 0) return {};
  const uint16_t length = ReadWord(handle, status);
  if (status != 0) return {};
  std::string comment = ReadText(handle, length, status);
  return status == 0 ? comment : std::string{};
}

StatusCode WriteZipComment(FileHandle handle, std::string_view comment) {
  if (comment.size() > kMaxZipComment) return kStatusBadArgument;
  int32_t position = 0;
  StatusCode status = LocateEndRecord(handle, position);
  if (status == 0) status = FileSeek(handle, position + kEndCommentOffset);
  if (status != 0) return status;
  // Length and text in one write where one write can move them, so that a
  // failure leaves the old comment whole rather than a length without its text.
  std::string tail(2, '\0');
  StoreWord(reinterpret_cast<uint8_t*>(tail.data()), static_cast<uint16_t>(comment.size()));
  const bool together = tail.size() + comment.size() <= UINT16_MAX;
  if (together) tail += comment;
  uint16_t count = static_cast<uint16_t>(tail.size());
  status = FileWrite(handle, StringAddress(tail), count);
  if (status != 0) return status;
  count = static_cast<uint16_t>(comment.size());
  if (!together) status = FileWrite(handle, StringAddress(comment), count);
  if (status != 0) return status;
  count = 0;  // a write of nothing ends the file here, after the new comment
  return FileWrite(handle, StringAddress(tail), count);
}

std::string AttrText(uint32_t externalAttributes, uint16_t flags) {
  std::string text = "--w ";
  if (externalAttributes & 4) text[0] = 's';
  if (externalAttributes & 2) text[1] = 'h';
  if (externalAttributes & 1) text[2] = 'r';
  if (flags & 1) text[3] = '*';
  return text;
}

StatusCode ReadLocalHeaderLength(FileHandle handle, int32_t position, int32_t& length) {
  std::array<uint8_t, kLocalHeaderSize> header{};
  uint16_t count = kLocalHeaderSize;
  StatusCode status = FileSeek(handle, position);
  if (status == 0) status = FileRead(handle, header.data(), count);
  if (status != 0) return status;
  return LocalHeaderLength(header.data(), length);
}

StatusCode LocalHeaderLength(const uint8_t* header, int32_t& length) {
  if (LoadLong(header) != kLocalHeaderSignature) return kStatusShort;
  length = kLocalHeaderSize + LoadWord(&header[26]) + LoadWord(&header[28]);
  return 0;
}

}  // namespace qv
