#include "catalogue/archive_table.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>

#include "catalogue/arj_directory.h"
#include "catalogue/lha_directory.h"
#include "catalogue/zip_directory.h"
#include "host/codepage437.h"

// --- Argument tokenizer and percentage ---------------------------------------

namespace {

std::string_view TrimTrailingBlanks(std::string_view text) {
  size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// Tabs become blanks, before the ends are trimmed, so that a tab at either
// end never leaves a blank in a word or a word of blanks; every run of
// blanks becomes one blank.
std::string SingleBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\t') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool IsRem(std::string_view word) {
  if (word.size() != 3) return false;
  for (size_t i = 0; i < 3; ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != "REM"[i]) return false;
  }
  return true;
}

}  // namespace

int Tokenize(std::string_view text, std::string& delimiters, std::span<std::string> tokens,
             int16_t& count) {
  count = 0;
  if (text.empty()) return 0;
  if (delimiters.empty()) delimiters = " /";
  const bool quoteMode = delimiters.find('"') != std::string::npos;
  const std::string whole = SingleBlanks(text);
  std::string_view rest = whole;
  int ignored = 0;
  while (!rest.empty()) {
    const size_t length = rest.size();
    // i counts from 1, as the rule is written.
    size_t i = 1;
    while (i < length && !(i > 1 && delimiters.find(rest[i - 1]) != std::string::npos)) ++i;
    const size_t q = quoteMode && rest[i - 1] == '"' && rest[0] == '"' ? 1 : 0;
    const bool last = i == length;
    std::string_view token =
        TrimTrailingBlanks(rest.substr(0, std::min(length, last ? length + q : i - 1 + q)));
    // Once a word is dropped, the list's last word is no longer the previous one.
    if (count > 0 && ignored == 0 && token == "*" && IsRem(tokens[count - 1])) {
      tokens[count - 1] = "'*";
    } else if (static_cast<size_t>(count) < tokens.size()) {
      tokens[count++] = std::string(token);
    } else {
      ++ignored;
    }
    const size_t next = last ? length : std::min(length, i - 1 + q);
    rest = rest.substr(next);
    rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(' ')));
  }
  return ignored;
}

int16_t Ratio(int32_t uncompressed, int32_t compressed) {
  if (uncompressed < 1) return 0;
  const int64_t saved = (1000 - static_cast<int64_t>(compressed) * 1000 / uncompressed) / 10;
  return static_cast<int16_t>(std::clamp<int64_t>(saved, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

// An argument character without a code page 437 form must not turn into a
// wildcard.
constexpr char kUnmappable = '|';

std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += Cp437FromUtf8(argv[i], kUnmappable);
  }
  return tail;
}

bool IsSwitchWord(std::string_view word) {
  if (word.empty()) return false;
  if (word[0] == '-') return true;
  if (word[0] != '/' || word.size() < 2) return false;
  for (char c : word.substr(1)) {
    if (c < 'A' || c > 'Z') return false;
  }
  return !DirExists(word);
}

void WarnDropped(std::string_view program, int dropped, std::string_view what, size_t limit) {
  if (dropped == 0) return;
  std::fprintf(stderr,
               "%.*s: warning: %d %.*s%s beyond the first %zu %s ignored; quote wildcards "
               "(\"*.txt\") so that %.*s expands them itself\n",
               static_cast<int>(program.size()), program.data(), dropped,
               static_cast<int>(what.size()), what.data(), dropped == 1 ? "" : "s", limit,
               dropped == 1 ? "was" : "were", static_cast<int>(program.size()), program.data());
}

// --- end of tokenizer and percentage -----------------------------------------

// --- Signature search, text reader, archive detection, open-archive table ---

namespace {

constexpr int32_t kWindow = 100;
constexpr StatusCode kStatusTooManyArchives = 104;
constexpr StatusCode kStatusNoMemory = 108;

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
  status = FindSignature(handle, kArjHeaderId, first, true);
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
  int32_t found = 0;
  status = FindSignature(handle, kLhaMethodPrefix, found, true);
  if (status != 0 || found < 2) return false;
  const int32_t start = found - 2;
  status = FileSeek(handle, start);
  if (status != 0) return false;
  std::array<uint8_t, kLhaFixedSize> header{};
  uint16_t count = kLhaFixedSize;
  status = FileRead(handle, header.data(), count);
  if (status != 0) return false;
  int64_t next = 0;
  if (!LhaNextHeader(header.data(), start, next)) return false;
  status = FileSeek(handle, static_cast<int32_t>(std::min<int64_t>(next, INT32_MAX)));
  if (status != 0) return false;
  count = kLhaFixedSize;
  status = FileRead(handle, header.data(), count);
  if (status != 0 && status != kStatusShort) return false;
  return std::equal(kLhaMethodPrefix.begin(), kLhaMethodPrefix.end(), header.begin() + 2);
}

void ReleaseBuffer(OpenArchiveTable& table) {
  MemFree(table.bufferBlock);
  table.bufferBlock = 0;
  table.bufferSize = 0;
}

// The full request, or once more what MemAlloc could offer when that is enough.
StatusCode ReserveBuffer(OpenArchiveTable& table) {
  MemKind kind = MemAny;
  table.bufferSize = kSharedBufferSize;
  table.bufferBlock = MemAlloc(table.bufferSize, kind);
  if (table.bufferBlock == 0 && table.bufferSize >= kSharedBufferMinimum)
    table.bufferBlock = MemAlloc(table.bufferSize, kind);
  if (table.bufferBlock != 0) return 0;
  table.bufferSize = 0;
  return kStatusNoMemory;
}

}  // namespace

StatusCode FindSignature(FileHandle handle, std::string_view signature, int32_t& position, bool forward) {
  const auto size = static_cast<int32_t>(signature.size());
  if (size < 1 || size >= kWindow) return kStatusNotZip;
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

void UnixToDosStamp(uint32_t unixTime, uint16_t& time, uint16_t& date) {
  const time_t seconds = unixTime;
  tm local{};
  localtime_r(&seconds, &local);
  const int year = local.tm_year + 1900 - 1980;
  if (year < 0) {
    time = 0;
    date = 1 << 5 | 1;
  } else if (year > 127) {
    time = 23 << 11 | 59 << 5 | 29;
    date = 127 << 9 | 12 << 5 | 31;
  } else {
    time = static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    date = static_cast<uint16_t>(year << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  }
}

ArchiveKind DetectArchiveKind(FileHandle handle, StatusCode& status) {
  if (IsZip(handle, status)) return kArchiveZip;
  if (IsArj(handle, status)) return kArchiveArj;
  if (IsLha(handle, status)) return kArchiveLha;
  return kArchiveUnknown;
}

OpenArchiveTable& ArchiveTable() {
  static OpenArchiveTable table;
  return table;
}

int ArchiveSlot(FileHandle handle) {
  const auto& handles = ArchiveTable().handles;
  const auto slot = std::find(handles.begin(), handles.end(), handle);
  return handle > 0 && slot != handles.end() ? static_cast<int>(slot - handles.begin()) : -1;
}

StatusCode OpenArchive(std::string_view name, int16_t share, FileHandle& handle) {
  OpenArchiveTable& table = ArchiveTable();
  handle = 0;
  StatusCode status = 0;
  if (table.openCount == 0) {
    if (EngineActive() == 0) EngineInit();
    status = ReserveBuffer(table);
    table.names = {};
    table.handles = {};
  }
  if (status == 0 && table.openCount == kArchiveSlots) status = kStatusTooManyArchives;
  if (status == 0) status = FileOpenUpdate(name, share, handle);
  if (status == 0) {
    const auto slot = std::find(table.handles.begin(), table.handles.end(), 0) - table.handles.begin();
    ++table.openCount;
    table.names[static_cast<size_t>(slot)] = std::string(name);
    table.handles[static_cast<size_t>(slot)] = handle;
  }
  if (table.openCount == 0 && table.bufferBlock != 0) ReleaseBuffer(table);
  return status;
}

void CloseArchive(FileHandle handle) {
  OpenArchiveTable& table = ArchiveTable();
  if (handle < 1 || table.openCount == 0) return;
  FileClose(handle);
  // A handle that was never registered leaves the count alone, so that the
  // buffer is not released under an archive that is still open.
  const int slot = ArchiveSlot(handle);
  if (slot < 0) return;
  --table.openCount;
  table.names[static_cast<size_t>(slot)].clear();
  table.handles[static_cast<size_t>(slot)] = 0;
  if (table.openCount > 0) return;
  ReleaseBuffer(table);
  table = {};
  EngineShutdown();
}

// --- end of signature search, text reader, detection, open-archive table ---
