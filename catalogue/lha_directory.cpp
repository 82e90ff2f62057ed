#include "catalogue/lha_directory.h"

#include <algorithm>
#include <cstring>

#include "catalogue/archive_kind.h"
#include "catalogue/header_search.h"
#include "catalogue/little_endian.h"
#include "host/dos_time.h"

namespace qv {

namespace {

constexpr uint8_t kLevel1 = 1;
constexpr uint8_t kLevel2 = 2;
constexpr uint8_t kLevel3 = 3;
constexpr uint16_t kLevel2FixedSize = 26;  // up to and with the first extended-header size
constexpr uint16_t kLevel3FixedSize = 32;
constexpr uint16_t kLevel3SizeWidth = 4;   // the word at offset 0 of a level-3 header
constexpr uint32_t kLevel3Largest = 65535;  // a header this reader can take whole
constexpr uint8_t kExtendedCommon = 0x00;  // holds the header's CRC-16
constexpr uint8_t kExtendedFileName = 0x01;
constexpr uint8_t kExtendedDirName = 0x02;
constexpr uint8_t kExtendedDosAttribute = 0x40;
constexpr char kLhaPathSeparator = '\xFF';

bool HasLhaMethod(const uint8_t* fixed) {
  return std::memcmp(fixed + 2, kLhaMethodPrefix.data(), kLhaMethodPrefix.size()) == 0;
}


// What the extended headers of levels 1 and 2 add to the fixed part.
struct LhaExtended {
  std::string directory;  // "\" separated, ending in "\"
  std::string file;
  bool hasFile = false;
  int attribute = -1;
  int64_t size = 0;  // bytes of the chain
};

// Each extended header: its type, its data, the size of the next (0 ends the
// chain) in width bytes (2, or 4 at level 3); the size counts all three. A
// size that cannot be right, or a header that would pass limit or the end of
// the file, ends the chain.
StatusCode ReadExtendedHeaders(FileHandle handle, int64_t position, uint32_t size, int64_t limit, LhaExtended& out,
                               uint16_t width = 2) {
  limit = std::min<int64_t>(limit, FileLength(handle));
  while (size >= 1u + width && size <= kLevel3Largest && position + size <= limit) {
    StatusCode status = FileSeek(handle, static_cast<int32_t>(position));
    if (status != 0) return status;
    const std::string bytes = ReadText(handle, static_cast<uint16_t>(size), status);
    if (status != 0) return status;
    const std::string data = bytes.substr(1, size - 1 - width);
    switch (static_cast<uint8_t>(bytes[0])) {
      case kExtendedFileName:
        out.file = data;
        out.hasFile = true;
        break;
      case kExtendedDirName:
        out.directory = data;
        std::replace(out.directory.begin(), out.directory.end(), kLhaPathSeparator, '\\');
        if (!out.directory.empty() && out.directory.back() != '\\') out.directory += '\\';
        break;
      case kExtendedDosAttribute:
        if (!data.empty()) out.attribute = static_cast<uint8_t>(data[0]);
        break;
    }
    position += size;
    out.size += size;
    const auto* next = reinterpret_cast<const uint8_t*>(bytes.data()) + size - width;
    size = width == kLevel3SizeWidth ? LoadLong(next) : LoadWord(next);
  }
  return 0;
}

// The ARC CRC-16 that level 2 and 3 headers carry over themselves.
uint16_t Crc16(const uint8_t* bytes, size_t count) {
  uint16_t crc = 0;
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// A level 2 or 3 header held whole: its extended headers must stay inside it,
// and the common one, where there is one, holds the CRC-16 of the header with
// those two bytes read as 0.
bool ExtendedChainChecks(std::string header, size_t first, uint16_t width) {
  auto* bytes = reinterpret_cast<uint8_t*>(header.data());
  size_t at = first;
  uint32_t size = width == kLevel3SizeWidth ? LoadLong(bytes + first - width) : LoadWord(bytes + first - width);
  while (size != 0) {
    if (size < 1u + width || at + size > header.size()) return false;
    if (bytes[at] == kExtendedCommon && size >= 3u + width) {
      const uint16_t stored = LoadWord(bytes + at + 1);
      StoreWord(bytes + at + 1, 0);
      return Crc16(bytes, header.size()) == stored;
    }
    at += size;
    size = width == kLevel3SizeWidth ? LoadLong(bytes + at - width) : LoadWord(bytes + at - width);
  }
  return true;
}

// Levels 0 and 1: the name after the fixed part, then the CRC. A level-1
// header's extended headers may add the directory and a longer name; its
// compressed size counts them, the record's only the data.
StatusCode ReadHeaderLevel01(FileHandle handle, int32_t start, const uint8_t* fixed, LhaRecord& record,
                             std::string& name) {
  StatusCode status = 0;
  name = ReadText(handle, fixed[21], status);
  std::copy(fixed, fixed + kLhaFixedSize, record.begin());
  StoreWord(&record[22], ReadWord(handle, status));
  if (fixed[20] != kLevel1) return 0;
  const int64_t extended = int64_t{start} + 2 + fixed[0];
  status = FileSeek(handle, static_cast<int32_t>(extended - 2));
  if (status != 0) return status;
  const uint16_t size = ReadWord(handle, status);
  if (status != 0) return status;
  LhaExtended more;
  status = ReadExtendedHeaders(handle, extended, size, extended + LoadLong(fixed + 7), more);
  if (status != 0) return status;
  name = more.directory + (more.hasFile ? more.file : name);
  StoreLong(&record[7], LoadLong(fixed + 7) - static_cast<uint32_t>(more.size));
  return 0;
}

// Levels 2 and 3: a Unix time, the CRC at 21, and the name and directory in
// extended headers (with 16-bit sizes at level 2, 32-bit at level 3); given in
// the layout of the other levels.
StatusCode ReadHeaderLevel23(FileHandle handle, int32_t start, const uint8_t* fixed, LhaRecord& record,
                             std::string& name) {
  const bool level3 = fixed[20] == kLevel3;
  uint8_t rest[kLevel3FixedSize - kLhaFixedSize] = {};
  uint16_t count = static_cast<uint16_t>((level3 ? kLevel3FixedSize : kLevel2FixedSize) - kLhaFixedSize);
  StatusCode status = FileRead(handle, rest, count);
  if (status != 0) return status;
  LhaExtended more;
  if (level3) {
    status = ReadExtendedHeaders(handle, int64_t{start} + kLevel3FixedSize, LoadLong(rest + 6),
                                 int64_t{start} + LoadLong(rest + 2), more, kLevel3SizeWidth);
  } else {
    status = ReadExtendedHeaders(handle, int64_t{start} + kLevel2FixedSize, LoadWord(rest + 2),
                                 int64_t{start} + LoadWord(fixed), more);
  }
  if (status != 0) return status;
  name = more.directory + more.file;
  std::copy(fixed, fixed + kLhaFixedSize, record.begin());
  uint16_t time = 0, date = 0;
  PackTime(LoadLong(fixed + 15), date, time);
  StoreWord(&record[15], time);
  StoreWord(&record[17], date);
  if (more.attribute >= 0) record[19] = static_cast<uint8_t>(more.attribute);
  record[21] = static_cast<uint8_t>(std::min<size_t>(name.size(), 255));
  record[22] = fixed[21];
  record[23] = rest[0];
  return 0;
}

}  // namespace

bool LhaHeaderChecks(FileHandle handle, int32_t start) {
  uint8_t fixed[kLhaFixedSize] = {};
  uint16_t count = kLhaFixedSize;
  bool checks = false;
  if (FileSeek(handle, start) == 0 && FileRead(handle, fixed, count) == 0 && HasLhaMethod(fixed)) {
    StatusCode status = 0;
    switch (fixed[20]) {
      case 0:
      case kLevel1: {
        // The checksum byte: the sum of the header's bytes after its first two.
        status = FileSeek(handle, start + 2);
        const std::string rest = status == 0 ? ReadText(handle, fixed[0], status) : std::string{};
        uint8_t sum = 0;
        for (char c : rest) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
        checks = status == 0 && fixed[0] >= kLhaFixedSize && sum == fixed[1];
        break;
      }
      case kLevel2: {
        const uint16_t size = LoadWord(fixed);
        status = FileSeek(handle, start);
        const std::string header =
            status == 0 && size >= kLevel2FixedSize ? ReadText(handle, size, status) : std::string{};
        checks = status == 0 && !header.empty() && ExtendedChainChecks(header, kLevel2FixedSize, 2);
        break;
      }
      case kLevel3: {
        status = FileSeek(handle, start + 24);
        const auto size = status == 0 ? static_cast<uint32_t>(ReadLong(handle, status)) : 0;
        if (status != 0 || LoadWord(fixed) != kLevel3SizeWidth || size < kLevel3FixedSize || size > kLevel3Largest)
          break;
        status = FileSeek(handle, start);
        const std::string header = status == 0 ? ReadText(handle, static_cast<uint16_t>(size), status) : std::string{};
        checks = status == 0 && ExtendedChainChecks(header, kLevel3FixedSize, kLevel3SizeWidth);
        break;
      }
    }
  }
  // The caller reads on from the end of the fixed part.
  FileSeek(handle, start + kLhaFixedSize);
  return checks;
}

StatusCode LhaFindFirstHeader(FileHandle handle, int32_t& start) {
  return FindCheckedHeader(handle, kLhaMethodPrefix, 2,
                           [handle](int32_t candidate) { return LhaHeaderChecks(handle, candidate); }, start);
}

bool LhaNextHeader(FileHandle handle, const uint8_t* fixed, int32_t start, int64_t& next) {
  const uint32_t compressed = LoadLong(fixed + 7);
  if (fixed[20] == kLevel3) {
    StatusCode status = FileSeek(handle, start + 24);
    const auto size = static_cast<uint32_t>(ReadLong(handle, status));
    FileSeek(handle, start + kLhaFixedSize);
    next = int64_t{start} + size + compressed;
    return status == 0 && size >= kLevel3FixedSize;
  }
  if (fixed[20] != kLevel2) {
    next = int64_t{start} + fixed[0] + 2 + compressed;
    return true;
  }
  // A level-2 size below its fixed part would never move on.
  const uint16_t size = LoadWord(fixed);
  next = int64_t{start} + size + compressed;
  return size >= kLevel2FixedSize;
}

int32_t LhaCount(FileHandle handle, StatusCode& status) {
  int32_t count = 0;
  const int32_t length = FileLength(handle);
  int32_t start = 0;
  status = LhaFindFirstHeader(handle, start);
  if (status == 0) status = FileSeek(handle, start);
  while (status == 0) {
    uint8_t fixed[kLhaFixedSize] = {};
    uint16_t read = kLhaFixedSize;
    status = FileRead(handle, fixed, read);  // short at the end marker or the end of the file
    if (status != 0) break;
    int64_t next = 0;
    if (!HasLhaMethod(fixed) || !LhaHeaderChecks(handle, start) || !LhaNextHeader(handle, fixed, start, next)) {
      status = kStatusNotZip;
      break;
    }
    ++count;
    if (next > length) break;
    start = static_cast<int32_t>(next);
    status = FileSeek(handle, start);
  }
  return count;
}

StatusCode ReadLhaDirectory(FileHandle handle, LhaDirectory& records, std::vector<std::string>& names) {
  StatusCode status = 0;
  const int32_t count = LhaCount(handle, status);  // only the count matters
  if (count < 1) return kStatusShort;
  records.assign(static_cast<size_t>(count), LhaRecord{});
  names.assign(static_cast<size_t>(count), std::string{});
  int32_t start = 0;
  status = LhaFindFirstHeader(handle, start);
  if (status == 0) status = FileSeek(handle, start);
  for (size_t i = 0; i < records.size() && status == 0; ++i) {
    uint8_t fixed[kLhaFixedSize] = {};
    uint16_t read = kLhaFixedSize;
    status = FileRead(handle, fixed, read);
    if (status != 0) break;
    int64_t next = 0;
    if (!HasLhaMethod(fixed) || !LhaHeaderChecks(handle, start) || !LhaNextHeader(handle, fixed, start, next))
      return kStatusNotZip;
    status = fixed[20] >= kLevel2 ? ReadHeaderLevel23(handle, start, fixed, records[i], names[i])
                                  : ReadHeaderLevel01(handle, start, fixed, records[i], names[i]);
    if (status != 0) break;
    start = static_cast<int32_t>(std::min<int64_t>(next, INT32_MAX));
    status = FileSeek(handle, start);
  }
  return status;
}

}  // namespace qv
