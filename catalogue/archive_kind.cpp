#include "catalogue/archive_kind.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "catalogue/arj_directory.h"
#include "catalogue/lha_directory.h"
#include "catalogue/zip_directory.h"

namespace qv {

namespace {

constexpr int32_t kWindow = 100;

bool IsZip(FileHandle handle, StatusCode& status) {
  int32_t position = 0;
  status = FindEndRecord(handle, position);
  if (status != 0 || position == 0) return false;
  status = FileSeek(handle, position + 10);
  if (status != 0) return false;
  ReadWord(handle, status);  // entry count and directory size, not used
  ReadLong(handle, status);
  const int32_t directory = ReadLong(handle, status);
  if (status != 0) return false;
  // Zip64 markers and offsets of 2 GiB and more: a ZIP archive that the
  // directory reader refuses with its reason.
  if (directory < 0) return true;
  status = FileSeek(handle, directory);
  if (status != 0) return false;
  const auto signature = static_cast<uint32_t>(ReadLong(handle, status));
  return status == 0 && signature == kCentralSignature;
}

// The header after the first must carry the id and its 34 bytes.
bool IsArj(FileHandle handle, StatusCode& status) {
  int32_t first = 0;
  status = ArjFindMainHeader(handle, first);
  if (status != 0) return false;
  status = FileSeek(handle, first);
  if (status != 0) return false;
  ArjRecord record{};
  uint16_t count = kArjRecordSize;
  FileRead(handle, record.data(), count);  // a short first header is not itself tested
  int32_t next = 0;
  status = ArjNextHeader(handle, first, record, true, next);
  if (status == 0) status = FileSeek(handle, next);
  if (status != 0) return false;
  record = {};
  count = kArjRecordSize;
  status = FileRead(handle, record.data(), count);
  return status == 0 && std::equal(kArjHeaderId.begin(), kArjHeaderId.end(), record.begin(),
                                   [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// The second header is read over the first, so that what lies beyond the end
// of the file keeps the first header's bytes: a first header followed by the
// end marker or by nothing still counts.
bool IsLha(FileHandle handle, StatusCode& status) {
  int32_t start = 0;
  status = LhaFindFirstHeader(handle, start);
  if (status != 0) return false;
  status = FileSeek(handle, start);
  if (status != 0) return false;
  std::array<uint8_t, kLhaFixedSize> header{};
  uint16_t count = kLhaFixedSize;
  status = FileRead(handle, header.data(), count);
  if (status != 0) return false;
  int64_t next = 0;
  if (!LhaNextHeader(handle, header.data(), start, next)) return false;
  status = FileSeek(handle, static_cast<int32_t>(std::min<int64_t>(next, INT32_MAX)));
  if (status != 0) return false;
  count = kLhaFixedSize;
  status = FileRead(handle, header.data(), count);
  if (status != 0 && status != kStatusShort) return false;
  return std::equal(kLhaMethodPrefix.begin(), kLhaMethodPrefix.end(), header.begin() + 2);
}

}  // namespace

StatusCode FindSignature(FileHandle handle, std::string_view signature, int32_t& position, bool forward) {
  const auto size = static_cast<int32_t>(signature.size());
  if (size < 1 || size >= kWindow) return kStatusBadArgument;
  const int32_t length = FileLength(handle);
  // A length that can't be had is a failed seek, not a file without the
  // signature; a bad handle fails at the seek below.
  if (length < 0 && handle > 0) return static_cast<StatusCode>(-length);
  const int32_t window = std::clamp(length, 0, kWindow);
  int32_t start = forward ? 0 : std::max(length - kWindow, 0);
  std::array<char, kWindow> bytes;
  for (;;) {
    StatusCode status = FileSeek(handle, start);
    if (status != 0) return status;
    auto count = static_cast<uint16_t>(window);
    status = FileRead(handle, reinterpret_cast<uint8_t*>(bytes.data()), count);
    if (status != 0) return status;
    const size_t at = std::string_view(bytes.data(), static_cast<size_t>(window)).find(signature);
    if (at != std::string_view::npos) {
      position = start + static_cast<int32_t>(at);
      return 0;
    }
    if (forward) {
      const int32_t after = FileTell(handle);
      if (after >= length) return kStatusNotZip;
      start = after - size;
    } else if (start + size - kWindow > 0) {
      start += size - kWindow;
    } else if (start > 0) {
      start = 0;
    } else {
      return kStatusNotZip;
    }
  }
}

std::string ReadText(FileHandle handle, uint16_t length, StatusCode& status) {
  if (length == 0) return {};
  std::string text(length, ' ');
  status = FileRead(handle, reinterpret_cast<uint8_t*>(text.data()), length);
  return text;
}

ArchiveKind DetectArchiveKind(FileHandle handle, StatusCode& status) {
  if (IsZip(handle, status)) return kArchiveZip;
  if (IsArj(handle, status)) return kArchiveArj;
  if (IsLha(handle, status)) return kArchiveLha;
  return kArchiveUnknown;
}

}  // namespace qv
