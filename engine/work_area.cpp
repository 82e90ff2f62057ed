/*
 * Ties one engine memory block to an object's lifetime, from Take to the destructor.
 */
#include "engine/work_area.h"

#include "engine/services.h"

namespace qv {

WorkArea::~WorkArea() {
  if (block_ > 0) MemFree(block_);
}

StatusCode WorkArea::Take(uint32_t size) {
  if (size == 0) return kStatusOk;
  auto request = static_cast<int32_t>(size);
  MemKind kind = MemConventional;
  block_ = MemAlloc(request, kind);
  // If mapping fails, block_ keeps its number, so the destructor still frees it.
  address_ = block_ > 0 ? MemMap(block_) : nullptr;
  return address_ ? kStatusOk : kStatusNoMemory;
}

}  // namespace qv
