/*
 * Serves pages from per-handle heap buffers through a four-window frame that holds copies, not
 * views. HostEmsEmulate sets the pool size and clears all handles and mappings; EmsAllocate then
 * draws on the pool, EmsMapPage swaps pages through the frame, and EmsRelease gives them back.
 * Bytes written to a window reach their handle's buffer only when that window is next mapped.
 */
#include "host/ems.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/dos.h"
#include "host/test_hooks.h"

namespace qv {

namespace {

constexpr uint8_t kEmsBadHandle = 0x83;
constexpr uint8_t kEmsNoHandles = 0x85;
constexpr uint8_t kEmsTooFewPages = 0x88;
constexpr uint8_t kEmsZeroPages = 0x89;
constexpr uint8_t kEmsBadLogicalPage = 0x8A;
constexpr uint8_t kEmsBadPhysicalPage = 0x8B;
constexpr int kFramePages = 4;
constexpr int kHandles = 32;

struct Handle {
  bool used = false;
  uint16_t pages = 0;
  std::vector<uint8_t> memory;
};

struct Mapping {
  // -1 marks an empty window; being an int, it equals no uint16_t handle.
  int handle = -1;
  uint16_t logical = 0;
};

bool present = false;
uint16_t totalPages = 0;
uint8_t version = 0;
Handle handles[kHandles];
Mapping mapped[kFramePages];
alignas(16) uint8_t frame[kFramePages * kEmsPageSize];

// EmsAllocate refuses more than this result, so the sum stays within totalPages and the
// subtraction can't wrap.
uint16_t FreePages() {
  uint16_t used = 0;
  for (const Handle& h : handles) used += h.used ? h.pages : 0;
  return static_cast<uint16_t>(totalPages - used);
}

bool ValidHandle(uint16_t handle) { return handle < kHandles && handles[handle].used; }

}  // namespace

void HostEmsEmulate(bool on, uint16_t pages, uint8_t v) {
  present = on;
  totalPages = on ? pages : 0;
  version = v;
  for (Handle& h : handles) h = Handle();
  for (Mapping& m : mapped) m = Mapping();
}

const char* EmsDriverName() { return present ? "EMMXXXX0" : "\0\0\0\0\0\0\0\0"; }

uint8_t EmsStatus() { return present ? 0 : 0x80; }

uint8_t EmsPageFrame(uint8_t*& pageFrame) {
  pageFrame = frame;
  return 0;
}

uint8_t EmsPageCounts(uint16_t& freePages, uint16_t& allPages) {
  freePages = FreePages();
  allPages = totalPages;
  return 0;
}

uint8_t EmsAllocate(uint16_t pages, uint16_t& handle) {
  if (pages == 0) return kEmsZeroPages;
  if (pages > FreePages()) return kEmsTooFewPages;
  // Handle 0 belongs to the manager itself.
  for (uint16_t k = 1; k < kHandles; ++k) {
    if (handles[k].used) continue;
    handles[k].used = true;
    handles[k].pages = pages;
    // Zeroes the pages even when an earlier release left the old buffer in place.
    handles[k].memory.assign(size_t{pages} * kEmsPageSize, 0);
    handle = k;
    return 0;
  }
  return kEmsNoHandles;
}

// The frame holds copies: mapping a page puts the frame's current page back
// first, so a page keeps its bytes while it is mapped out.
uint8_t EmsMapPage(uint8_t physical, uint16_t logical, uint16_t handle) {
  // All checks come before any copy, so a refused call leaves window and mapping as they were.
  if (!ValidHandle(handle)) return kEmsBadHandle;
  if (physical >= kFramePages) return kEmsBadPhysicalPage;
  if (logical >= handles[handle].pages) return kEmsBadLogicalPage;
  uint8_t* window = frame + size_t{physical} * kEmsPageSize;
  Mapping& m = mapped[physical];
  if (m.handle >= 0) {
    std::memcpy(handles[m.handle].memory.data() + size_t{m.logical} * kEmsPageSize, window, kEmsPageSize);
  }
  // Logical page 2 starts at byte 32768 of the handle's buffer.
  std::memcpy(window, handles[handle].memory.data() + size_t{logical} * kEmsPageSize, kEmsPageSize);
  m = {handle, logical};
  return 0;
}

uint8_t EmsRelease(uint16_t handle) {
  if (!ValidHandle(handle)) return kEmsBadHandle;
  for (Mapping& m : mapped) {
    // The window is dropped without copying back; a mapping left here would make the next
    // EmsMapPage write into a released buffer.
    if (m.handle == handle) m = Mapping();
  }
  handles[handle].used = false;
  handles[handle].pages = 0;
  // The heap can't be touched inside a signal handler; the pages go with the process.
  if (!HostInSignal()) handles[handle].memory = std::vector<uint8_t>();
  return 0;
}

uint8_t EmsVersion(uint8_t& v) {
  v = version;
  return 0;
}

}  // namespace qv
