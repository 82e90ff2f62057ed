#include "catalogue/lha_directory.h"

#include <algorithm>
#include <cstring>

#include "catalogue/archive_kind.h"
#include "catalogue/little_endian.h"
#include "host/dos_time.h"

namespace {

constexpr uint8_t kLevel1 = 1;
constexpr uint8_t kLevel2 = 2;
constexpr uint16_t kLevel2FixedSize = 26;  // up to and with the first extended-header size
constexpr uint16_t kExtendedMinimum = 3;   // type and the next header's size
constexpr uint8_t kExtendedFileName = 0x01;
constexpr uint8_t kExtendedDirName = 0x02;
constexpr uint8_t kExtendedDosAttribute = 0x40;
constexpr char kLhaPathSeparator = '\xFF';

bool HasLhaMethod(const uint8_t* fixed) {
  return std::memcmp(fixed + 2, kLhaMethodPrefix.data(), kLhaMethodPrefix.size()) == 0;
}

StatusCode FindFirstHeader(FileHandle handle, int32_t& start) {
  int32_t found = 0;
  StatusCode status = FindSignature(handle, kLhaMethodPrefix, found, true);
  if (status != 0) return status;
  if (found < 2) return kStatusNotZip;
  start = found - 2;
  return 0;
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
// chain); the size counts all three. A size that cannot be right, or a header
// that would pass limit or the end of the file, ends the chain.
StatusCode ReadExtendedHeaders(FileHandle handle, int64_t position, uint16_t size, int64_t limit, LhaExtended& out) {
  limit = std::min<int64_t>(limit, FileLength(handle));
  while (size >= kExtendedMinimum && position + size <= limit) {
    StatusCode status = FileSeek(handle, static_cast<int32_t>(position));
    if (status != 0) return status;
    const std::string bytes = ReadText(handle, size, status);
    if (status != 0) return status;
    const std::string data = bytes.substr(1, size - kExtendedMinimum);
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
    size = LoadWord(reinterpret_cast<const uint8_t*>(bytes.data()) + size - 2);
  }
  return 0;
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

// Level 2: a 16-bit header size, a Unix time, the CRC at 21, and the name and
// directory in extended headers; given in the layout of the other levels.
StatusCode ReadHeaderLevel2(FileHandle handle, int32_t start, const uint8_t* fixed, LhaRecord& record,
                            std::string& name) {
  uint8_t rest[kLevel2FixedSize - kLhaFixedSize] = {};
  uint16_t count = sizeof rest;
  StatusCode status = FileRead(handle, rest, count);
  if (status != 0) return status;
  LhaExtended more;
  status = ReadExtendedHeaders(handle, int64_t{start} + kLevel2FixedSize, LoadWord(rest + 2),
                               int64_t{start} + LoadWord(fixed), more);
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

bool LhaNextHeader(const uint8_t* fixed, int32_t start, int64_t& next) {
  const uint32_t compressed = LoadLong(fixed + 7);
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
  status = FindFirstHeader(handle, start);
  if (status == 0) status = FileSeek(handle, start);
  while (status == 0) {
    uint8_t fixed[kLhaFixedSize] = {};
    uint16_t read = kLhaFixedSize;
    status = FileRead(handle, fixed, read);  // short at the end marker or the end of the file
    if (status != 0) break;
    int64_t next = 0;
    if (!HasLhaMethod(fixed) || !LhaNextHeader(fixed, start, next)) {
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
  status = FindFirstHeader(handle, start);
  if (status == 0) status = FileSeek(handle, start);
  for (size_t i = 0; i < records.size() && status == 0; ++i) {
    uint8_t fixed[kLhaFixedSize] = {};
    uint16_t read = kLhaFixedSize;
    status = FileRead(handle, fixed, read);
    if (status != 0) break;
    int64_t next = 0;
    if (!HasLhaMethod(fixed) || !LhaNextHeader(fixed, start, next)) return kStatusNotZip;
    status = (fixed[20] == kLevel2 ? ReadHeaderLevel2 : ReadHeaderLevel01)(handle, start, fixed, records[i], names[i]);
    if (status != 0) break;
    start = static_cast<int32_t>(std::min<int64_t>(next, INT32_MAX));
    status = FileSeek(handle, start);
  }
  return status;
}
