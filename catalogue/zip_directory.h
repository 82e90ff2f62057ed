// ZIP container: central directory, archive comment, attribute text.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/little_endian.h"
#include "engine/services.h"

namespace qv {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::string_view kEndRecordId{"PK\x05\x06", 4};
constexpr uint16_t kLocalHeaderSize = 30;
constexpr uint16_t kCentralRecordSize = 46;
constexpr uint16_t kEndRecordSize = 22;
constexpr size_t kMaxZipComment = 65535;  // what the end record's length field holds

// One central record, held as its 46 bytes exactly as they stand in the file.
struct ZipDirEntry {
  std::array<uint8_t, kCentralRecordSize> bytes{};

  uint32_t signature() const { return LoadLong(&bytes[0]); }
  uint16_t versionMadeBy() const { return LoadWord(&bytes[4]); }
  uint16_t versionNeeded() const { return LoadWord(&bytes[6]); }
  uint16_t flags() const { return LoadWord(&bytes[8]); }
  uint16_t method() const { return LoadWord(&bytes[10]); }
  uint16_t modTime() const { return LoadWord(&bytes[12]); }
  uint16_t modDate() const { return LoadWord(&bytes[14]); }
  uint32_t crc32() const { return LoadLong(&bytes[16]); }
  uint32_t compressedSize() const { return LoadLong(&bytes[20]); }
  uint32_t uncompressedSize() const { return LoadLong(&bytes[24]); }
  uint16_t nameLength() const { return LoadWord(&bytes[28]); }
  uint16_t extraLength() const { return LoadWord(&bytes[30]); }
  uint16_t commentLength() const { return LoadWord(&bytes[32]); }
  uint16_t diskNumberStart() const { return LoadWord(&bytes[34]); }
  uint16_t internalAttributes() const { return LoadWord(&bytes[36]); }
  uint32_t externalAttributes() const { return LoadLong(&bytes[38]); }
  uint32_t localHeaderOffset() const { return LoadLong(&bytes[42]); }

  void setSignature(uint32_t v) { StoreLong(&bytes[0], v); }
  void setVersionMadeBy(uint16_t v) { StoreWord(&bytes[4], v); }
  void setVersionNeeded(uint16_t v) { StoreWord(&bytes[6], v); }
  void setFlags(uint16_t v) { StoreWord(&bytes[8], v); }
  void setMethod(uint16_t v) { StoreWord(&bytes[10], v); }
  void setModTime(uint16_t v) { StoreWord(&bytes[12], v); }
  void setModDate(uint16_t v) { StoreWord(&bytes[14], v); }
  void setCrc32(uint32_t v) { StoreLong(&bytes[16], v); }
  void setCompressedSize(uint32_t v) { StoreLong(&bytes[20], v); }
  void setUncompressedSize(uint32_t v) { StoreLong(&bytes[24], v); }
  void setNameLength(uint16_t v) { StoreWord(&bytes[28], v); }
  void setExtraLength(uint16_t v) { StoreWord(&bytes[30], v); }
  void setCommentLength(uint16_t v) { StoreWord(&bytes[32], v); }
  void setDiskNumberStart(uint16_t v) { StoreWord(&bytes[34], v); }
  void setInternalAttributes(uint16_t v) { StoreWord(&bytes[36], v); }
  void setExternalAttributes(uint32_t v) { StoreLong(&bytes[38], v); }
  void setLocalHeaderOffset(uint32_t v) { StoreLong(&bytes[42], v); }
};

// The directory is a pair of lists numbered from 1: entry i is element i - 1.
using ZipDirectory = std::vector<ZipDirEntry>;
using NameList = std::vector<std::string>;

// Position of the end record: a backward search for its signature. The
// earliest one in the window wins, unless its comment does not end the file
// and a later one's does. The caller counts a position of 0 as no end record.
StatusCode FindEndRecord(FileHandle handle, int32_t& position);

// Total entry count of the end record (signed: 32,768 and more read negative);
// leaves the file at the end record's offset 12. Status -1 when there is no
// end record, -2 when the search failed otherwise.
int16_t ZipEntryCount(FileHandle handle, StatusCode& status);


// The message of one of those statuses, to be followed by the archive's
// name; empty for any other status.
std::string_view BeyondReachText(StatusCode status);

// Reads the central directory into both lists, resized to the entry count once
// the count and the directory's offset are known. The offset goes to
// `directoryOffset` when one is given.
StatusCode ReadZipDirectory(FileHandle handle, ZipDirectory& entries, NameList& names,
                            int32_t* directoryOffset = nullptr);

// The archive comment, empty when there is none or on failure.
std::string ReadZipComment(FileHandle handle, StatusCode& status);

// Replaces the comment and cuts the file after it. A comment longer than
// kMaxZipComment is refused with -1 and nothing is written.
StatusCode WriteZipComment(FileHandle handle, std::string_view comment);

// Reads the local header at `position` and gives its length with the name and
// extra field it holds itself, which other programs write longer than the
// central ones: the entry's data start that many bytes after it. -2 when no
// local header is there.
StatusCode ReadLocalHeaderLength(FileHandle handle, int32_t position, int32_t& length);

// The same, of the local header's 30 bytes already read.
StatusCode LocalHeaderLength(const uint8_t* header, int32_t& length);

// "shr*" style text of the listing: system, hidden, read-only, encrypted.
std::string AttrText(uint32_t externalAttributes, uint16_t flags);

}  // namespace qv
