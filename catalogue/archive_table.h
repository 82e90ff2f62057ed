// The program's open archives and the shared I/O buffer.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/services.h"

namespace qv {

constexpr int kArchiveSlots = 5;
constexpr int32_t kSharedBufferSize = 65532;
constexpr int32_t kSharedBufferMinimum = 16384;

// The program's open archives and the shared I/O buffer that the entry
// drivers borrow; both live from the first OpenArchive to the last CloseArchive.
struct OpenArchiveTable {
  int16_t openCount = 0;
  std::array<std::string, kArchiveSlots> names;
  std::array<FileHandle, kArchiveSlots> handles{};  // 0 in a free slot
  int16_t bufferBlock = 0;                         // MemAlloc block, 0 when none
  int32_t bufferSize = 0;                          // bytes
};

OpenArchiveTable& ArchiveTable();

// Slot of the table that holds the handle, or -1.
int ArchiveSlot(FileHandle handle);

// Opens (creating) the archive for update and registers it; the first open
// starts the engine and reserves the buffer. 108 without memory for the
// buffer, 104 with five archives open, else the open's status.
StatusCode OpenArchive(std::string_view name, int16_t share, FileHandle& handle);

// Closes a registered archive; the last one releases the buffer and stops the engine.
void CloseArchive(FileHandle handle);

}  // namespace qv
