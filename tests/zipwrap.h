// Wraps one compressed stream in a minimal ZIP archive, so that real peers can test it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

// Nothing is checked or computed from these fields: crc, size and method go into the headers as
// given, so they must fit the data if a peer is to accept the archive. Just the compressed size
// comes from data itself.
struct ZipWrapEntry {
  std::string name;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t crc = 0;
  uint32_t size = 0;  // uncompressed
  std::vector<uint8_t> data;  // compressed
};

// A ZIP archive holding the entries, disk numbers 0, dated 1 January 1990.
inline std::vector<uint8_t> ZipWrap(const std::vector<ZipWrapEntry>& entries) {
  std::vector<uint8_t> out, central;
  // Low byte first, as ZIP stores numbers; bits above the 16th are dropped. put32 writes the low
  // half first, so 0x04034b50 becomes 50 4b 03 04.
  auto put16 = [](std::vector<uint8_t>& v, uint32_t x) { v.push_back(x & 0xFF); v.push_back((x >> 8) & 0xFF); };
  auto put32 = [&](std::vector<uint8_t>& v, uint32_t x) { put16(v, x & 0xFFFF); put16(v, x >> 16); };
  const uint16_t time = 0, date = (10 << 9) | (1 << 5) | 1;
  for (const auto& e : entries) {
    // Noted before the header is written, for the central record of the same entry.
    uint32_t offset = static_cast<uint32_t>(out.size());
    const uint16_t version = 10;
    put32(out, 0x04034b50); put16(out, version); put16(out, e.flags); put16(out, e.method);
    put16(out, time); put16(out, date); put32(out, e.crc);
    put32(out, static_cast<uint32_t>(e.data.size())); put32(out, e.size);
    put16(out, static_cast<uint32_t>(e.name.size())); put16(out, 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.data.begin(), e.data.end());
    // Repeats the values of the local header, since readers may compare the two.
    put32(central, 0x02014b50); put16(central, version); put16(central, version); put16(central, e.flags);
    put16(central, e.method); put16(central, time); put16(central, date); put32(central, e.crc);
    put32(central, static_cast<uint32_t>(e.data.size())); put32(central, e.size);
    put16(central, static_cast<uint32_t>(e.name.size())); put16(central, 0); put16(central, 0);
    put16(central, 0); put16(central, 0); put32(central, 0); put32(central, offset);
    central.insert(central.end(), e.name.begin(), e.name.end());
  }
  uint32_t centralOffset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  // The comment length at its end is 0, so the archive closes with exactly 22 bytes of end record.
  // The entry counts have 16 bits and hold at most 65535.
  put32(out, 0x06054b50); put16(out, 0); put16(out, 0);
  put16(out, static_cast<uint32_t>(entries.size())); put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size())); put32(out, centralOffset); put16(out, 0);
  return out;
}

}  // namespace qvtest
