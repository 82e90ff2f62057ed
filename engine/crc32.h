// CRC-32 of the ZIP format.
#pragma once
#include <cstdint>

namespace qv {

// Running CRC over count bytes; callers start at FFFFFFFFh and invert at the end.
uint32_t Crc32Update(const uint8_t* buffer, uint16_t count, uint32_t crc);

}  // namespace qv
