// An emulated LIM expanded-memory manager (interrupt 67h): a page frame of
// four 16 KB pages over pages kept in the host heap. Absent unless a test
// switches it on (HostEmsEmulate). Functions give the EMS status byte, 0 on
// success.
#pragma once
#include <cstdint>

namespace qv {

constexpr uint32_t kEmsPageSize = 16384;

// The 8 bytes at offset 0Ah of the driver's segment: "EMMXXXX0" when present.
const char* EmsDriverName();
uint8_t EmsStatus();                                          // 40h
uint8_t EmsPageFrame(uint8_t*& frame);                        // 41h
uint8_t EmsPageCounts(uint16_t& freePages, uint16_t& totalPages);  // 42h
uint8_t EmsAllocate(uint16_t pages, uint16_t& handle);        // 43h
uint8_t EmsMapPage(uint8_t physical, uint16_t logical, uint16_t handle);  // 44h
uint8_t EmsRelease(uint16_t handle);                          // 45h
uint8_t EmsVersion(uint8_t& version);                         // 46h, BCD

}  // namespace qv
