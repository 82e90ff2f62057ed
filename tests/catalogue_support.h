// Helpers of the catalogue tests: byte builders and an engine handle on a file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/services.h"
#include "tests/support.h"

using namespace qv;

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
  uint32_t crcFault = 0;  // xored into the basic header's CRC-32
};

inline Bytes ArjHeader(const ArjSpec& s) {
  Bytes basic;
  basic.reserve(64 + s.name.size());  // also keeps GCC 12 from a false -Warray-bounds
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
  Put32(out, Crc32Of(basic) ^ s.crcFault);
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

// A main header, the files' headers and the end header.
inline Bytes SimpleArj(std::initializer_list<ArjSpec> files) {
  Bytes out = ArjHeader({.name = "T.ARJ", .withData = false});
  for (const auto& f : files) {
    const Bytes h = ArjHeader(f);
    out.insert(out.end(), h.begin(), h.end());
  }
  const Bytes end = ArjEnd();
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

// Gives the ARJ header at start the CRC-32 that its basic header now needs.
inline void ResealArj(Bytes& archive, size_t start) {
  const size_t size = archive[start + 2] | archive[start + 3] << 8;
  const Bytes basic(archive.begin() + static_cast<ptrdiff_t>(start + 4),
                    archive.begin() + static_cast<ptrdiff_t>(start + 4 + size));
  const uint32_t crc = Crc32Of(basic);
  for (int i = 0; i < 4; ++i) archive[start + 4 + size + i] = static_cast<uint8_t>(crc >> (8 * i));
}

// Gives the level 0 or 1 LHA header at start the checksum byte its bytes now need.
inline void ResealLha(Bytes& archive, size_t start) {
  uint8_t sum = 0;
  for (size_t i = 0; i < archive[start]; ++i) sum = static_cast<uint8_t>(sum + archive[start + 2 + i]);
  archive[start + 1] = sum;
}

// The CRC-16 that LHA headers of levels 2 and 3 carry.
inline uint16_t LhaCrc16(const Bytes& bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// One LHA header of level 0, 1, 2 or 3 and its compressed bytes. A level-1 or
// higher header carries the directory in an extended header, levels 2 and 3
// the name too, with a Unix time; with headerCrc a common extended header
// holds the header's CRC-16 (xored with checkFault, which for levels 0 and 1
// is added to the checksum byte instead).
struct LhaSpec {
  std::string name{};
  uint8_t level = 0;
  std::string method = "-lh5-";
  uint32_t data = 0, original = 0, unixTime = 0;
  uint16_t time = 0, date = 0, crc = 0;
  uint8_t attribute = 0x20;
  std::string directory{};  // 0xFF separated
  bool headerCrc = false;
  uint16_t checkFault = 0;
};

inline Bytes LhaExtendedHeader(uint8_t type, std::string_view data) {
  Bytes e;
  Put8(e, type);
  PutText(e, data);
  return e;  // the next size follows
}

inline Bytes LhaHeader(const LhaSpec& s) {
  const bool high = s.level >= 2;
  const size_t width = s.level == 3 ? 4 : 2;  // the extended headers' size fields
  std::vector<Bytes> extended{};
  if (high && s.headerCrc) extended.push_back(LhaExtendedHeader(0x00, std::string(2, '\0')));
  if (high) extended.push_back(LhaExtendedHeader(0x01, s.name));
  if (s.level >= 1 && !s.directory.empty()) extended.push_back(LhaExtendedHeader(0x02, s.directory));
  if (high) extended.push_back(LhaExtendedHeader(0x40, std::string("\x01\x00", 2)));
  auto putSize = [&](Bytes& b, size_t v) { width == 4 ? Put32(b, static_cast<uint32_t>(v)) : Put16(b, static_cast<uint32_t>(v)); };
  Bytes tail;  // the extended headers, each followed by the next one's size
  for (size_t i = 0; i < extended.size(); ++i) {
    tail.insert(tail.end(), extended[i].begin(), extended[i].end());
    putSize(tail, i + 1 < extended.size() ? extended[i + 1].size() + width : 0);
  }
  const size_t firstSize = extended.empty() ? 0 : extended[0].size() + width;
  Bytes out;
  if (s.level == 2) {
    Put16(out, static_cast<uint32_t>(26 + tail.size()));
  } else if (s.level == 3) {
    Put16(out, 4);
  } else {
    Put8(out, static_cast<uint32_t>(s.name.size() + (s.level == 1 ? 25 : 22)));
    Put8(out, 0);
  }
  PutText(out, s.method);
  Put32(out, s.data + (s.level == 1 ? static_cast<uint32_t>(tail.size()) : 0));
  Put32(out, s.original);
  if (high) {
    Put32(out, s.unixTime);
  } else {
    Put16(out, s.time);
    Put16(out, s.date);
  }
  Put8(out, s.attribute);
  Put8(out, s.level);
  if (!high) {
    Put8(out, static_cast<uint32_t>(s.name.size()));
    PutText(out, s.name);
  }
  Put16(out, s.crc);
  if (s.level >= 1) {
    Put8(out, 'M');
    if (s.level == 3) Put32(out, static_cast<uint32_t>(32 + tail.size()));
    putSize(out, firstSize);
    out.insert(out.end(), tail.begin(), tail.end());
  }
  if (!high) {
    ResealLha(out, 0);
    out[1] = static_cast<uint8_t>(out[1] + s.checkFault);
  } else if (s.headerCrc) {
    const size_t at = (s.level == 3 ? 32 : 26) + 1;  // the common header's CRC
    const uint16_t crc = LhaCrc16(out) ^ s.checkFault;
    out[at] = static_cast<uint8_t>(crc);
    out[at + 1] = static_cast<uint8_t>(crc >> 8);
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
