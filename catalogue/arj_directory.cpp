#include "catalogue/arj_directory.h"

#include <algorithm>
#include <cstring>

#include "catalogue/archive_kind.h"
#include "catalogue/header_search.h"
#include "catalogue/little_endian.h"
#include "engine/crc32.h"
#include "host/dos_time.h"

namespace qv {

namespace {

constexpr uint16_t kArjNameRead = 100;
constexpr uint8_t kArjBasicFixedSize = 30;  // first-header size of the simple layout
constexpr uint8_t kArjHostUnix = 2;
constexpr uint8_t kArjHostNext = 8;
constexpr uint16_t kArjBasicMaximum = 2600;  // the largest basic header ARJ writes

bool HasArjId(const ArjRecord& record) {
  return record[0] == 0x60 && record[1] == 0xEA;
}

uint16_t HeaderSize(const ArjRecord& record) { return LoadWord(&record[2]); }

// Reads the 34 bytes of the header at start.
StatusCode ReadArjRecord(FileHandle handle, int32_t start, ArjRecord& record, uint16_t& count) {
  record = {};
  count = kArjRecordSize;
  StatusCode status = FileSeek(handle, start);
  return status != 0 ? status : FileRead(handle, record.data(), count);
}

// The end header has no basic header to check; it is known by its size of 0.
bool IsEndHeader(const ArjRecord& record, uint16_t read) {
  return read >= 4 && HasArjId(record) && HeaderSize(record) == 0;
}

}  // namespace

bool ArjHeaderChecks(FileHandle handle, int32_t start) {
  uint8_t head[4] = {};
  uint16_t count = sizeof head;
  if (FileSeek(handle, start) != 0 || FileRead(handle, head, count) != 0) return false;
  const uint16_t size = LoadWord(head + 2);
  if (head[0] != 0x60 || head[1] != 0xEA || size == 0 || size > kArjBasicMaximum) return false;
  uint8_t basic[kArjBasicMaximum + 4];
  count = static_cast<uint16_t>(size + 4);
  if (FileRead(handle, basic, count) != 0) return false;
  return Crc32Update(basic, size, 0xFFFFFFFF) == ~LoadLong(basic + size);
}

StatusCode ArjFindMainHeader(FileHandle handle, int32_t& start) {
  start = 0;
  return FindCheckedHeader(handle, kArjHeaderId, 0,
                           [handle](int32_t candidate) { return ArjHeaderChecks(handle, candidate); }, start);
}

namespace {

// Archives made on Unix hold a Unix time where the others hold the DOS words;
// the record gives the DOS words in every case.
void GiveDosStamp(ArjRecord& record) {
  if (record[7] != kArjHostUnix && record[7] != kArjHostNext) return;
  uint16_t time = 0, date = 0;
  PackTime(LoadLong(&record[12]), date, time);
  StoreWord(&record[12], time);
  StoreWord(&record[14], date);
}

}  // namespace

StatusCode ArjNextHeader(FileHandle handle, int32_t start, const ArjRecord& record, bool first, int32_t& next) {
  const int32_t length = FileLength(handle);
  // id and size, the basic header, its CRC-32
  int64_t position = int64_t{start} + 4 + HeaderSize(record) + 4;
  // Each extended header: its size, its bytes, its CRC-32; a size of 0 ends them.
  for (;;) {
    if (position >= length) break;
    StatusCode status = FileSeek(handle, static_cast<int32_t>(position));
    if (status != 0) return status;
    const uint16_t size = ReadWord(handle, status);
    if (status != 0) return status;
    position += 2;
    if (size == 0) break;
    position += size + 4;
  }
  if (!first) position += LoadLong(&record[16]);
  if (position > INT32_MAX) return kStatusShort;
  next = static_cast<int32_t>(position);
  return 0;
}

int32_t ArjCount(FileHandle handle, StatusCode& status) {
  int32_t position = 0;
  status = ArjFindMainHeader(handle, position);
  if (status != 0) return 0;
  int32_t count = -1;  // the main header is no file
  for (;;) {
    ArjRecord record;
    uint16_t read = 0;
    status = ReadArjRecord(handle, position, record, read);
    if (IsEndHeader(record, read)) {
      status = 0;
      break;
    }
    if (status != 0) break;
    if (!HasArjId(record) || !ArjHeaderChecks(handle, position)) {
      status = kStatusShort;
      break;
    }
    const bool first = count < 0;
    ++count;
    status = ArjNextHeader(handle, position, record, first, position);
    if (status != 0) break;
  }
  return std::max(count, 0);
}

StatusCode ReadArjDirectory(FileHandle handle, ArjDirectory& records, std::vector<std::string>& names) {
  StatusCode status = 0;
  const int32_t count = ArjCount(handle, status);
  if (status != 0) return status;
  if (count < 1) return kStatusShort;
  records.assign(static_cast<size_t>(count), ArjRecord{});
  names.assign(static_cast<size_t>(count), std::string{});
  int32_t position = 0;
  status = ArjFindMainHeader(handle, position);
  if (status != 0) return status;
  uint16_t read = 0;
  ReadArjRecord(handle, position, records[0], read);
  status = ArjNextHeader(handle, position, records[0], true, position);
  if (status != 0) return status;
  for (size_t i = 0; i < records.size(); ++i) {
    status = ReadArjRecord(handle, position, records[i], read);
    if (status != 0) return status;
    if (!HasArjId(records[i]) || !ArjHeaderChecks(handle, position)) return kStatusShort;
    GiveDosStamp(records[i]);
    // The name follows the basic header's fixed part, which newer versions lengthen.
    const uint8_t fixed = std::max(records[i][4], kArjBasicFixedSize);
    status = FileSeek(handle, position + 4 + fixed);
    if (status != 0) return status;
    names[i] = ArjReadName(handle, status);
    if (status != 0) return status;
    if (i + 1 < records.size()) {
      status = ArjNextHeader(handle, position, records[i], false, position);
      if (status != 0) return status;
    }
  }
  return status;
}

std::string ArjReadName(FileHandle handle, StatusCode& status) {
  const int32_t start = FileTell(handle);
  char text[kArjNameRead];
  std::memset(text, ' ', sizeof text);
  uint16_t count = kArjNameRead;
  FileRead(handle, reinterpret_cast<uint8_t*>(text), count);  // fewer bytes near the end are no error
  const void* nul = std::memchr(text, 0, sizeof text);
  const int32_t length = nul ? static_cast<int32_t>(static_cast<const char*>(nul) - text) : -1;
  status = FileSeek(handle, start + length + 1);
  return length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string{};
}

}  // namespace qv
