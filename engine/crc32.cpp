#include "engine/crc32.h"

#include <libdeflate.h>

namespace qv {

// libdeflate keeps the register inverted on both sides; ours is raw. It also
// answers a null buffer with its own starting value, so nothing to add is
// answered here.
uint32_t Crc32Update(const uint8_t* buffer, uint16_t count, uint32_t crc) {
  if (count == 0) return crc;
  return ~libdeflate_crc32(~crc, buffer, count);
}

}  // namespace qv
