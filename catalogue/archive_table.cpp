/*
 * Keeps one process-wide table of open archives and ties the engine and the shared buffer to its
 * count. Opening reserves the buffer only when the count is 0, then takes a free slot; closing
 * frees the slot and tears everything down once the count is back at 0.
 */
#include "catalogue/archive_table.h"

#include <algorithm>

namespace qv {

namespace {

void ReleaseBuffer(OpenArchiveTable& table) {
  MemFree(table.bufferBlock);
  table.bufferBlock = 0;
  table.bufferSize = 0;
}

// The full request, or once more what MemAlloc could offer when that is enough.
StatusCode ReserveBuffer(OpenArchiveTable& table) {
  MemKind kind = MemAny;
  table.bufferSize = kSharedBufferSize;
  table.bufferBlock = MemAlloc(table.bufferSize, kind);
  // MemAlloc leaves in bufferSize what it could offer: 40000 is asked for again, 10000 is under
  // the minimum and ends in kStatusNoMemory.
  if (table.bufferBlock == 0 && table.bufferSize >= kSharedBufferMinimum)
    table.bufferBlock = MemAlloc(table.bufferSize, kind);
  if (table.bufferBlock != 0) return 0;
  table.bufferSize = 0;
  return kStatusNoMemory;
}

}  // namespace

OpenArchiveTable& ArchiveTable() {
  static OpenArchiveTable table;
  return table;
}

int ArchiveSlot(FileHandle handle) {
  const auto& handles = ArchiveTable().handles;
  const auto slot = std::find(handles.begin(), handles.end(), handle);
  // Free slots hold 0, so without the handle > 0 test a handle of 0 would match one.
  return handle > 0 && slot != handles.end() ? static_cast<int>(slot - handles.begin()) : -1;
}

StatusCode OpenArchive(std::string_view name, int16_t share, FileHandle& handle) {
  OpenArchiveTable& table = ArchiveTable();
  handle = 0;
  StatusCode status = 0;
  if (table.openCount == 0) {
    if (EngineActive() == 0) EngineInit();
    status = ReserveBuffer(table);
    table.names = {};
    table.handles = {};
  }
  if (status == 0 && table.openCount == kArchiveSlots) status = kStatusTooManyArchives;
  if (status == 0) status = FileOpenUpdate(name, share, handle);
  if (status == 0) {
    // The count check above guarantees a free slot, so the search needs no test for failure.
    const auto slot = std::find(table.handles.begin(), table.handles.end(), 0) - table.handles.begin();
    ++table.openCount;
    table.names[static_cast<size_t>(slot)] = std::string(name);
    table.handles[static_cast<size_t>(slot)] = handle;
  }
  // After a failed first open the count is still 0, and CloseArchive would return early without
  // freeing the buffer.
  if (table.openCount == 0 && table.bufferBlock != 0) ReleaseBuffer(table);
  return status;
}

void CloseArchive(FileHandle handle) {
  OpenArchiveTable& table = ArchiveTable();
  if (handle < 1 || table.openCount == 0) return;
  FileClose(handle);
  // A handle that was never registered leaves the count alone, so that the
  // buffer is not released under an archive that is still open.
  const int slot = ArchiveSlot(handle);
  if (slot < 0) return;
  --table.openCount;
  table.names[static_cast<size_t>(slot)].clear();
  table.handles[static_cast<size_t>(slot)] = 0;
  if (table.openCount > 0) return;
  // Must precede the reset below, which wipes the block number that MemFree needs.
  ReleaseBuffer(table);
  table = {};
  EngineShutdown();
}

}  // namespace qv
