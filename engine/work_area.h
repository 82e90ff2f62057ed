// The codec work area of one entry, owned by the entry driver: taken in
// conventional memory before the first chunk call and freed on every way out.
#pragma once
#include <cstdint>

#include "engine/types.h"

namespace qv {

class WorkArea {
 public:
  WorkArea() = default;
  ~WorkArea();
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;

  // Takes size bytes; a size of 0 takes nothing. kStatusNoMemory when the
  // block can't be had or mapped.
  StatusCode Take(uint32_t size);
  uint8_t* address() const { return address_; }

 private:
  int16_t block_ = 0;
  uint8_t* address_ = nullptr;
};

}  // namespace qv
