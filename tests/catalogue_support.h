// Helpers of the catalogue tests: byte builders and an engine handle on a file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/services.h"
#include "tests/support.h"

namespace qvtest {

inline void Put8(Bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
inline void Put16(Bytes& b, uint32_t v) { Put8(b, v); Put8(b, v >> 8); }
inline void Put32(Bytes& b, uint32_t v) { Put16(b, v & 0xFFFF); Put16(b, v >> 16); }
inline void PutText(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
inline void PutFill(Bytes& b, size_t n, uint8_t v = 0) { b.insert(b.end(), n, v); }

// One ARJ header: id, size, basic header (a fixed part of fixedSize bytes,
// name, comment), its CRC, the extended headers, then compressed bytes of data.
struct ArjSpec {
  std::string name{};
  uint8_t method = 1;
  uint16_t time = 0, date = 0;
  uint32_t compressed = 0, original = 0, crc = 0;
  uint8_t fixedSize = 30;
  std::vector<Bytes> extended{};
  bool withData = true;  // false for the main header, whose offset 16 is no data size
};

inline Bytes ArjHeader(const ArjSpec& s) {
  Bytes basic;
  Put8(basic, s.fixedSize);
  PutText(basic, std::string("\x0b\x01\x00\x10", 4));  // made on DOS
  Put8(basic, s.method);
  Put16(basic, 0);
  Put16(basic, s.time);
  Put16(basic, s.date);
  Put32(basic, s.compressed);
  Put32(basic, s.original);
  Put32(basic, s.crc);
  PutFill(basic, 6u + s.fixedSize - 30);
  PutText(basic, s.name);
  PutText(basic, std::string("\0comment\0", 9));
  Bytes out = {0x60, 0xEA};
  Put16(out, static_cast<uint32_t>(basic.size()));
  out.insert(out.end(), basic.begin(), basic.end());
  Put32(out, 0xC0C0C0C0);
  for (const auto& e : s.extended) {
    Put16(out, static_cast<uint32_t>(e.size()));
    out.insert(out.end(), e.begin(), e.end());
    Put32(out, 0xE0E0E0E0);
  }
  Put16(out, 0);
  if (s.withData) PutFill(out, s.compressed, 'd');
  return out;
}

inline Bytes ArjEnd() { return {0x60, 0xEA, 0, 0}; }

// One LHA header of level 0, 1 or 2 and its compressed bytes. A level-1 or
// level-2 header carries the directory in an extended header, level 2 the
// name too; for level 2 time is taken as a Unix time.
struct LhaSpec {
  std::string name{};
  uint8_t level = 0;
  std::string method = "-lh5-";
  uint32_t data = 0, original = 0, unixTime = 0;
  uint16_t time = 0, date = 0, crc = 0;
  uint8_t attribute = 0x20;
  std::string directory{};  // 0xFF separated
};

inline Bytes LhaExtendedHeader(uint8_t type, std::string_view data) {
  Bytes e;
  Put8(e, type);
  PutText(e, data);
  return e;  // the next size follows
}

inline Bytes LhaHeader(const LhaSpec& s) {
  std::vector<Bytes> extended{};
  if (s.level == 2) extended.push_back(LhaExtendedHeader(0x01, s.name));
  if (s.level >= 1 && !s.directory.empty()) extended.push_back(LhaExtendedHeader(0x02, s.directory));
  if (s.level == 2) extended.push_back(LhaExtendedHeader(0x40, std::string("\x01\x00", 2)));
  Bytes tail;  // the extended headers, each followed by the next one's size
  for (size_t i = 0; i < extended.size(); ++i) {
    tail.insert(tail.end(), extended[i].begin(), extended[i].end());
    Put16(tail, i + 1 < extended.size() ? static_cast<uint32_t>(extended[i + 1].size() + 2) : 0);
  }
  const uint32_t firstSize = extended.empty() ? 0 : static_cast<uint32_t>(extended[0].size() + 2);
  Bytes out;
  if (s.level == 2) {
    Put16(out, static_cast<uint32_t>(26 + tail.size()));
  } else {
    Put8(out, static_cast<uint32_t>(s.name.size() + (s.level == 1 ? 25 : 22)));
    Put8(out, 0);
  }
  PutText(out, s.method);
  Put32(out, s.data + (s.level == 1 ? static_cast<uint32_t>(tail.size()) : 0));
  Put32(out, s.original);
  if (s.level == 2) {
    Put32(out, s.unixTime);
  } else {
    Put16(out, s.time);
    Put16(out, s.date);
  }
  Put8(out, s.attribute);
  Put8(out, s.level);
  if (s.level != 2) {
    Put8(out, static_cast<uint32_t>(s.name.size()));
    PutText(out, s.name);
  }
  Put16(out, s.crc);
  if (s.level >= 1) {
    Put8(out, 'M');
    Put16(out, firstSize);
    out.insert(out.end(), tail.begin(), tail.end());
  }
  PutFill(out, s.data, 'd');
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A file opened through the engine, closed at the end of the scope.
class EngineFile {
 public:
  explicit EngineFile(const std::filesystem::path& file, bool update = false) {
    const std::string name = file.string();
    status_ = update ? FileOpenUpdate(name, 0, handle_) : FileOpenRead(name, 0, handle_);
  }
  ~EngineFile() { FileClose(handle_); }
  EngineFile(const EngineFile&) = delete;
  EngineFile& operator=(const EngineFile&) = delete;
  FileHandle handle() const { return handle_; }
  StatusCode status() const { return status_; }

 private:
  FileHandle handle_ = 0;
  StatusCode status_ = 0;
};

}  // namespace qvtest
