/*
 * Gives the engine its file, disk and memory services on top of DOS-style requests and host calls.
 * Most requests run under a critical-error guard, and what the guard caught is merged with the DOS
 * error into one status code. Open files and memory blocks are kept in two fixed tables, whose
 * clean-up routines are hooked in by the first open and the first allocation. Once EngineInit has
 * run, a shutdown, the host's exit or the end of the process leads to the same clean-up, files
 * before memory.
 */
#include "engine/services.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/dos.h"
#include "host/file_locks.h"
#include "host/ems.h"
#include "host/exit_routines.h"

namespace qv {

namespace {

constexpr int kOpenFiles = 20;
constexpr int kMemBlocks = 10;
constexpr uint8_t kKindExpanded = 1;
constexpr uint8_t kKindConventional = 2;
constexpr uint8_t kAccessRead = 0;
constexpr uint8_t kAccessReadWrite = 2;
constexpr uint8_t kStrategyFirstFit = 0;
constexpr uint8_t kStrategyLastFit = 2;

// A 0 marks a free entry, and a handle is entered only after its open has succeeded.
FileHandle openFiles[kOpenFiles];

struct MemBlock {
  uint8_t number;     // 1..10, 0 when free
  uint8_t kind;       // expanded or conventional
  uint16_t size;      // 16 KB pages, or 16-byte paragraphs
  uint16_t emsHandle; // where an expanded block lives
  uint8_t* address;   // where a conventional block lives
};
// Block n sits at index n - 1, which leaves 0 to mean a free entry here and a failed request in
// MemAlloc.
MemBlock memBlocks[kMemBlocks];

bool emsProbed = false;
uint8_t* pageFrame = nullptr;  // null when no usable expanded memory was found

// Names go to DOS NUL-terminated. The buffer grows: host paths are long.
std::string nameBuffer;

// There is one buffer, so the pointer holds only until the next call. A request that takes two
// names must keep the second in a string of its own.
const char* ToNameBuffer(std::string_view name) {
  nameBuffer.assign(name);
  return nameBuffer.c_str();
}

// The device code the guard caught, 0 when none. It stays until TakeStatus fetches it, so the
// status of one guarded request must be taken before the next is made.
uint16_t criticalCode = 0;
uint8_t guardDepth = 0;
DosCriticalHandler savedCritical = nullptr;

// Null until the first open or allocation fills them, and kept from then on. RunExitRoutines skips
// a null one.
void (*closeFilesSlot)() = nullptr;
void (*freeMemorySlot)() = nullptr;

// MemFree looks at this: under Termination it leaves out the call to the heap hook.
enum class CleanUp { Idle, HostExit, Termination };
DosDispatcher savedDispatcher = nullptr;  // set while the engine is started
// The process that called EngineInit. The hook compares against it, so that a child process ending
// does not clean up its parent's files and memory.
int32_t ownProcess = 0;
CleanUp cleanUpMode = CleanUp::Idle;

DosDta engineDta;

// The guard answers every device error with "fail", keeping its code.
uint8_t CriticalGuard(uint8_t deviceCode) {
  criticalCode = deviceCode;
  return 3;
}

// Only the outermost call saves the handler. A nested one would save CriticalGuard itself, and
// RemoveGuard could then never bring the caller's handler back.
void InstallGuard() {
  if (guardDepth++ == 0) {
    savedCritical = DosGetCriticalHandler();
    DosSetCriticalHandler(CriticalGuard);
  }
}

void RemoveGuard() {
  if (--guardDepth == 0) DosSetCriticalHandler(savedCritical);
}

// A device code caught by the guard comes first, else DOS error + 100.
StatusCode TakeStatus(uint16_t dosError) {
  if (criticalCode != 0) {
    auto code = static_cast<StatusCode>(criticalCode);
    // Cleared as it is reported, or the next request would seem to fail with the same code.
    criticalCode = 0;
    return code;
  }
  return static_cast<StatusCode>(dosError ? kStatusDosError + dosError : 0);
}

// A DOS request made with the critical-error guard in place, and its status.
template <class Request>
StatusCode CallGuarded(Request request) {
  InstallGuard();
  const StatusCode status = TakeStatus(request());
  RemoveGuard();
  return status;
}

// Empties each entry as it goes, so that a second run finds no handle to close twice.
void CloseAllFiles() {
  for (FileHandle& h : openFiles) {
    if (h != 0) DosClose(static_cast<uint16_t>(h));
    h = 0;
  }
  HostReleaseLocks();
}

// MemFree clears the entry it releases, so this too can run again without freeing a block twice.
void MemFreeAll() {
  for (const MemBlock& b : memBlocks) {
    if (b.number != 0) MemFree(b.number);
  }
}

void RunExitRoutines() {
  if (closeFilesSlot) closeFilesSlot();
  if (freeMemorySlot) freeMemorySlot();
  cleanUpMode = CleanUp::Idle;
}

// EngineShutdown does not take back the registration with HostAtExit, so this may still run after
// a shutdown. The tables are then empty unless something was opened or allocated since.
void EngineExitRoutine() {
  cleanUpMode = CleanUp::HostExit;
  RunExitRoutines();
}

// Cleans up when the program's own process terminates (4Ch) or hands over to
// a chained program (4B03h), then passes the request on unchanged.
void EngineHook(uint16_t ax) {
  // Fetched first, because the clean-up below sets savedDispatcher to null and the request must
  // still be passed on.
  DosDispatcher next = savedDispatcher;
  // For 4Ch the low byte is the exit code and is ignored. 4B03h must match whole, as 4B00h runs a
  // child and comes back, with the engine still in use.
  if (DosGetProcessId() == ownProcess && ((ax >> 8) == 0x4C || ax == 0x4B03)) {
    cleanUpMode = CleanUp::Termination;
    RunExitRoutines();
    // The hook takes itself out, and with savedDispatcher null the engine counts as not started.
    DosSetDispatcher(savedDispatcher);
    savedDispatcher = nullptr;
  }
  if (next) next(ax);
}

// Searches with the engine's own transfer area, leaving the caller's alone.
uint16_t FindFirst(const char* name, uint16_t attributes) {
  DosDta* callers = DosGetDta();
  DosSetDta(&engineDta);
  uint16_t err = DosFindFirst(name, attributes);
  DosSetDta(callers);
  return err;
}

// Answers -1 when something is found, else 0. A device or DOS error counts as not found.
int16_t FindAny(std::string_view name, uint16_t attributes) {
  if (name.empty()) return 0;
  StatusCode status = CallGuarded([&] { return FindFirst(ToNameBuffer(name), attributes); });
  return status == kStatusOk ? -1 : 0;
}

// The search result decides the path: a file that is found is opened, and one that is not is first
// created for an update, or left to the open to report for a read. A full table or an empty name
// is turned down before DOS is asked, and handle stays 0 on every failure.
StatusCode OpenFile(std::string_view name, int16_t share, uint8_t access, FileHandle& handle) {
  handle = 0;
  if (!closeFilesSlot) closeFilesSlot = CloseAllFiles;
  FileHandle* entry = std::find(std::begin(openFiles), std::end(openFiles), 0);
  if (entry == std::end(openFiles)) return kStatusShort;
  if (name.empty()) return kStatusBadArgument;
  InstallGuard();
  const char* dosName = ToNameBuffer(name);
  StatusCode status = TakeStatus(FindFirst(dosName, kAttrArchive));
  uint16_t h = 0;
  uint16_t made = 0;
  // A file to read is never made up (a source may have gone since it was
  // found): the open says why it isn't there.
  if (status != kStatusOk && access == kAccessRead) status = kStatusOk;
  // Only an update open still has an error here. The handle of the file it creates goes into made,
  // which also tells the lines below that there is a file to remove if the open fails.
  if (status != kStatusOk) status = TakeStatus(DosCreate(dosName, 0, made));
  // Share and access occupy separate bits of the DOS open mode, so adding joins them: share 40h
  // with access 2 gives 42h.
  const auto mode = static_cast<uint8_t>(share + access);
  if (status == kStatusOk) status = TakeStatus(made ? HostOpenMade(made, dosName, mode, h) : DosOpen(dosName, mode, h));
  if (made != 0 && status != kStatusOk) {
    // A file made for an open that fails goes again.
    TakeStatus(DosDelete(dosName));
    // Both results are dropped, yet TakeStatus must run to clear a device code. The caller gets
    // the error of the failed open, which status still holds.
    TakeStatus(DosClose(made));
  }
  RemoveGuard();
  if (status != kStatusOk) return status;
  *entry = static_cast<FileHandle>(h);
  handle = *entry;
  return kStatusOk;
}

StatusCode NamedRequest(std::string_view name, uint16_t (*request)(const char*)) {
  if (name.empty()) return kStatusBadArgument;
  return CallGuarded([&] { return request(ToNameBuffer(name)); });
}

// Conventional memory from the top of free memory, as last fit takes it.
uint16_t AllocateConventional(uint16_t paragraphs, uint8_t*& address, uint16_t& largest) {
  // The strategy applies to later DOS allocations as well, so first fit is set again whether or
  // not this one succeeds.
  DosSetStrategy(kStrategyLastFit);
  uint16_t err = DosAllocate(paragraphs, address, largest);
  DosSetStrategy(kStrategyFirstFit);
  return err;
}

// Usable expanded memory: the driver's name, a good status, version 3.2 or
// later, and some free pages; then the page frame.
void ProbeExpandedMemory() {
  // Set before the tests, so that a failed probe is not repeated. The failure shows as pageFrame
  // staying null.
  emsProbed = true;
  uint8_t version;
  uint16_t freePages, totalPages;
  if (std::memcmp(EmsDriverName(), "EMMXXXX0", 8) != 0 || EmsStatus() != 0) return;
  // The version is packed decimal, 32h for 3.2 and 40h for 4.0, so a plain comparison orders it.
  if (EmsVersion(version) != 0 || version < 0x32) return;
  if (EmsPageCounts(freePages, totalPages) != 0 || freePages == 0) return;
  EmsPageFrame(pageFrame);
}

// Expanded pages for a block: true when it got them. A request of expanded
// memory alone that fails gives in size what could be had.
bool AllocateExpanded(MemBlock& block, uint16_t bytes, MemKind kind, int32_t& size) {
  // Rounded up to whole pages: 20000 bytes take 2. The largest request, 65535 bytes, takes 4,
  // which is what a page frame holds.
  auto pages = static_cast<uint16_t>((bytes + kEmsPageSize - 1) / kEmsPageSize);
  uint16_t freePages, totalPages, handle;
  if (EmsPageCounts(freePages, totalPages) != 0 || freePages < pages) {
    if (kind == MemExpanded) size = static_cast<uint16_t>(freePages * kEmsPageSize);
    return false;
  }
  if (EmsAllocate(pages, handle) != 0) {
    if (kind == MemExpanded) size = static_cast<uint16_t>(pages * kEmsPageSize);
    return false;
  }
  // Filled in only once the pages are held, so that after a failed try MemAlloc can use the same
  // block for conventional memory.
  block.kind = kKindExpanded;
  block.size = pages;
  block.emsHandle = handle;
  return true;
}

}  // namespace

// A call while already started only cleans up. Hooking again would save EngineHook as its own
// successor, and it would then call itself without end.
void EngineInit() {
  if (savedDispatcher) {
    RunExitRoutines();
    return;
  }
  ownProcess = DosGetProcessId();
  savedDispatcher = DosGetDispatcher();
  DosSetDispatcher(EngineHook);
  HostAtExit(EngineExitRoutine);
}

// Yes is -1 and no is 0, as in FileExists, DirExists and FileIsHandle.
int16_t EngineActive() { return savedDispatcher ? -1 : 0; }

void EngineShutdown() {
  if (!savedDispatcher) return;
  RunExitRoutines();
  DosSetDispatcher(savedDispatcher);
  savedDispatcher = nullptr;
}

StatusCode FileOpenRead(std::string_view name, int16_t share, FileHandle& handle) {
  return OpenFile(name, share, kAccessRead, handle);
}

StatusCode FileOpenUpdate(std::string_view name, int16_t share, FileHandle& handle) {
  return OpenFile(name, share, kAccessReadWrite, handle);
}

void FileClose(FileHandle handle) {
  // Free entries hold 0, so without this test the search below would find one of them and go on to
  // close handle 0.
  if (handle == 0) return;
  FileHandle* entry = std::find(std::begin(openFiles), std::end(openFiles), handle);
  // Only handles from the table are closed here. A second close finds its entry already cleared
  // and never reaches DOS.
  if (entry == std::end(openFiles)) return;
  CallGuarded([&] { return DosClose(static_cast<uint16_t>(handle)); });
  *entry = 0;
}

// count goes in as the bytes wanted and comes back as the bytes read: 512 wanted with 100 left in
// the file gives 100 and kStatusShort. On an error it keeps the value it came with.
StatusCode FileRead(FileHandle handle, uint8_t* buffer, uint16_t& count) {
  uint16_t moved = 0;
  StatusCode status = CallGuarded([&] { return DosRead(static_cast<uint16_t>(handle), buffer, count, moved); });
  if (status != kStatusOk) return status;
  status = moved == count ? kStatusOk : kStatusShort;
  count = moved;
  return status;
}

StatusCode FileWrite(FileHandle handle, const uint8_t* buffer, uint16_t& count) {
  uint16_t moved = 0;
  StatusCode status = CallGuarded([&] { return DosWrite(static_cast<uint16_t>(handle), buffer, count, moved); });
  if (status != kStatusOk) return status;
  // DOS reports a full disk as a success that moved fewer bytes, so only this comparison shows it.
  status = moved == count ? kStatusOk : kStatusShort;
  count = moved;
  return status;
}

StatusCode FileSeek(FileHandle handle, int32_t position) {
  if (handle <= 0) return kStatusBadArgument;
  int32_t at;
  return static_cast<StatusCode>(DosSeek(static_cast<uint16_t>(handle), kSeekStart, position, at));
}

// Failures are negative: -1 for handle 0, otherwise the negated DOS error, such as -6 for error 6.
// Callers should test for below zero, not for -1 alone.
int32_t FileTell(FileHandle handle) {
  if (handle == 0) return -1;
  int32_t at;
  if (uint16_t err = DosSeek(static_cast<uint16_t>(handle), kSeekCurrent, 0, at)) return -err;
  return at;
}

int32_t FileLength(FileHandle handle) {
  if (handle == 0) return -1;
  auto h = static_cast<uint16_t>(handle);
  int32_t here, end, back;
  if (uint16_t err = DosSeek(h, kSeekCurrent, 0, here)) return -err;
  // The length is found by moving to the end, so the seek after this one must put the position
  // back for the caller's next read or write.
  if (uint16_t err = DosSeek(h, kSeekEnd, 0, end)) return -err;
  if (uint16_t err = DosSeek(h, kSeekStart, here, back)) return -err;
  return end;
}

// status is written only on failure, so a caller can clear it once, read several values with this
// and ReadWord, and test it at the end.
int32_t ReadLong(FileHandle handle, StatusCode& status) {
  uint8_t bytes[4] = {};
  if (handle == 0) {
    status = kStatusInvalidHandle;
    return 0;
  }
  uint16_t moved;
  if (StatusCode read = CallGuarded([&] { return DosRead(static_cast<uint16_t>(handle), bytes, 4, moved); }))
    status = read;
  // Low byte first: 78h 56h 34h 12h gives 12345678h. The top byte is widened to unsigned before
  // the shift, since 80h or more shifted by 24 would not fit an int.
  return static_cast<int32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t{bytes[3]} << 24));
}

uint16_t ReadWord(FileHandle handle, StatusCode& status) {
  uint8_t bytes[2] = {};
  if (handle == 0) {
    status = kStatusInvalidHandle;
    return 0;
  }
  uint16_t moved;
  if (StatusCode read = CallGuarded([&] { return DosRead(static_cast<uint16_t>(handle), bytes, 2, moved); }))
    status = read;
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

int16_t FileExists(std::string_view name) { return FindAny(name, kAttrArchive); }

int16_t DirExists(std::string_view name) { return FindAny(name, kAttrDirectory); }

StatusCode FileDelete(std::string_view name) { return NamedRequest(name, DosDelete); }

StatusCode MakeDir(std::string_view path) { return NamedRequest(path, DosMakeDir); }

StatusCode FileRename(std::string_view oldName, std::string_view newName) {
  if (oldName.empty() || newName.empty()) return kStatusBadArgument;
  // The new name goes beside the name buffer, as DOS takes it in ES:DI.
  std::string to(newName);
  return CallGuarded([&] { return DosRename(ToNameBuffer(oldName), to.c_str()); });
}

StatusCode FileReplace(std::string_view oldName, std::string_view newName) {
  if (oldName.empty() || newName.empty()) return kStatusBadArgument;
  std::string to(newName);
  return CallGuarded([&] { return HostReplace(ToNameBuffer(oldName), to.c_str()); });
}

StatusCode FileCommit(FileHandle handle) {
  return CallGuarded([&] { return DosCommit(static_cast<uint16_t>(handle)); });
}

// A comparison that fails answers 0 just like a mismatch, so FileDeleteUnlessHeld keeps the file
// when in doubt.
int16_t FileIsHandle(std::string_view name, FileHandle handle) {
  if (name.empty() || handle <= 0) return 0;
  bool same = false;
  const StatusCode status =
      CallGuarded([&] { return HostSameFile(ToNameBuffer(name), static_cast<uint16_t>(handle), same); });
  return status == kStatusOk && same ? -1 : 0;
}

// Tells a lock that could not be had, kStatusInUse, from a request that failed, which returns its
// own status.
StatusCode FileLock(FileHandle handle, int16_t keep) {
  if (handle <= 0) return kStatusNotZip;
  bool taken = false;
  const StatusCode status = CallGuarded([&] { return HostLockFile(static_cast<uint16_t>(handle), keep != 0, taken); });
  if (status != kStatusOk) return status;
  return taken ? kStatusOk : kStatusInUse;
}

// The file stays if it cannot be opened or locked. The name is compared with the handle only after
// locking, because another file may have taken that name between the open and the lock, and the
// lock would not cover it.
void FileDeleteUnlessHeld(std::string_view name) {
  FileHandle handle = 0;
  if (FileOpenRead(name, 0, handle) != kStatusOk) return;
  // Deleted while locked, so that no run can take it up in between.
  if (FileLock(handle, 0) == kStatusOk && FileIsHandle(name, handle)) FileDelete(name);
  FileClose(handle);
}

// Falls back to the name itself when the request fails or gives no target, so the result is empty
// only for an empty name.
std::string FileFollowLink(std::string_view name) {
  if (name.empty()) return {};
  std::string target;
  const StatusCode status = CallGuarded([&] { return HostLinkTarget(ToNameBuffer(name), target); });
  return status == kStatusOk && !target.empty() ? target : std::string(name);
}

void FileTemporary(FileHandle handle, int16_t on) {
  if (handle > 0) HostDeleteOnSignal(static_cast<uint16_t>(handle), on != 0);
}

StatusCode FileGetTime(FileHandle handle, uint16_t& date, uint16_t& time) {
  return CallGuarded([&] { return DosGetFileTime(static_cast<uint16_t>(handle), date, time); });
}

StatusCode FileSetTime(FileHandle handle, uint16_t date, uint16_t time) {
  return CallGuarded([&] { return DosSetFileTime(static_cast<uint16_t>(handle), date, time); });
}

StatusCode FileSetAttr(std::string_view name, uint16_t& attributes) {
  if (name.empty()) return kStatusBadArgument;
  return CallGuarded([&] { return DosSetAttributes(ToNameBuffer(name), attributes); });
}

StatusCode FileSetOpenAttr(FileHandle handle, uint16_t& attributes) {
  return CallGuarded([&] { return HostSetOpenAttributes(static_cast<uint16_t>(handle), attributes); });
}

void FileHoldStatus(int16_t on) { HostHoldStatus(on != 0); }

int32_t DiskFree(int16_t drive) {
  uint16_t sectorsPerCluster = 0, freeClusters = 0, bytesPerSector = 0;
  const StatusCode status = CallGuarded([&] {
    DosFreeSpace(static_cast<uint8_t>(drive), sectorsPerCluster, freeClusters, bytesPerSector);
    // DosFreeSpace's own outcome is read from its values below, so only a device code caught by
    // the guard can make status an error.
    return kDosOk;
  });
  if (status != kStatusOk) return -status;
  // DOS answers FFFFh sectors per cluster for an invalid drive.
  if (sectorsPerCluster == 0xFFFF) return -1;
  auto cluster = static_cast<uint16_t>(sectorsPerCluster * bytesPerSector);
  // Widened before multiplying: 8 sectors of 512 bytes make a cluster of 4096, and 1000 free
  // clusters make 4096000 bytes.
  return static_cast<int32_t>(uint32_t{cluster} * freeClusters);
}

StatusCode FileFind(std::string_view pattern, std::span<FindName> names, int16_t& found) {
  if (pattern.empty()) return kStatusShort;
  // Blanked beforehand, so that names shorter than 12 characters end in spaces and the entries
  // past found are blank.
  for (FindName& n : names) n.fill(' ');
  int16_t count = 0;
  InstallGuard();
  DosDta* callers = DosGetDta();
  // Stays in place for the whole loop, because DosFindNext goes on from the search state that
  // DosFindFirst left in the transfer area.
  DosSetDta(&engineDta);
  StatusCode status = TakeStatus(DosFindFirst(ToNameBuffer(pattern), kAttrArchive));
  while (status == kStatusOk && static_cast<size_t>(count) < names.size()) {
    size_t length = strnlen(engineDta.name, sizeof engineDta.name);
    std::memcpy(names[count].data(), engineDta.name, std::min<size_t>(length, 12));
    ++count;
    // No search is made once names is full, so the loop ends with a good status even if more files
    // match.
    if (static_cast<size_t>(count) < names.size()) status = TakeStatus(DosFindNext());
  }
  DosSetDta(callers);
  RemoveGuard();
  found = count;
  // Running out of files is the normal end, so a pattern without a match succeeds with found at 0.
  // After another error, found still counts the names already stored.
  return status == kStatusNoMoreFiles || status == kStatusFileNotFound ? StatusCode{kStatusOk} : status;
}

const uint8_t* StringAddress(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

void FarCopy(const uint8_t* source, uint8_t* target, uint16_t& count) { std::memcpy(target, source, count); }

// Returns a block number for MemMap and MemFree, or 0. Unless kind is MemConventional, expanded
// memory is tried first, and only MemExpanded rules out falling back to conventional memory.
int16_t MemAlloc(int32_t& size, MemKind& kind) {
  if (!emsProbed) ProbeExpandedMemory();
  if (!freeMemorySlot) freeMemorySlot = MemFreeAll;
  auto free = std::find_if(std::begin(memBlocks), std::end(memBlocks), [](const MemBlock& b) { return b.number == 0; });
  if (free == std::end(memBlocks)) return 0;
  auto bytes = static_cast<uint16_t>(size);
  if (bytes == 0) return 0;
  MemBlock block = {static_cast<uint8_t>(free - memBlocks + 1), 0, 0, 0, nullptr};
  if (kind != MemConventional) {
    if (!pageFrame && kind == MemExpanded) {
      size = 0;
      return 0;
    }
    if (pageFrame && AllocateExpanded(block, bytes, kind, size)) {
      *free = block;
      return block.number;
    }
    if (kind == MemExpanded) return 0;
  }
  // Rounded up to whole paragraphs: 100 bytes take 7, which is 112 bytes.
  auto paragraphs = static_cast<uint16_t>((bytes + 15) / 16);
  uint16_t largest = 0;
  if (AllocateConventional(paragraphs, block.address, largest) != 0) {
    // Before the single retry, the heap hook gets the block's bytes plus 64 as a negative amount:
    // -176 for 7 paragraphs.
    HostHeapHook(-(int32_t{paragraphs} * 16 + 64));
    if (AllocateConventional(paragraphs, block.address, largest) != 0) {
      // Hands back the largest free block in bytes, so that the caller can ask again for less.
      size = static_cast<uint16_t>(largest * 16);
      return 0;
    }
  }
  block.kind = kKindConventional;
  block.size = paragraphs;
  *free = block;
  return block.number;
}

// A conventional block has a fixed address, but expanded blocks all map from the start of the one
// page frame. Mapping another expanded block therefore replaces what an earlier pointer showed,
// and a null result may leave some pages already switched.
uint8_t* MemMap(int16_t block) {
  if (block < 1 || block > kMemBlocks || memBlocks[block - 1].number == 0) return nullptr;
  const MemBlock& b = memBlocks[block - 1];
  if (b.kind == kKindConventional) return b.address;
  for (uint16_t page = 0; page < b.size; ++page) {
    if (EmsMapPage(static_cast<uint8_t>(page), page, b.emsHandle) != 0) return nullptr;
  }
  return pageFrame;
}

StatusCode MemFree(int16_t block) {
  if (block < 1 || block > kMemBlocks || memBlocks[block - 1].number == 0) return kStatusBadArgument;
  MemBlock& b = memBlocks[block - 1];
  if (b.kind == kKindExpanded) {
    EmsRelease(b.emsHandle);
  } else {
    DosFreeMemory(b.address);
    if (cleanUpMode != CleanUp::Termination) HostHeapHook(655360);
  }
  // Clearing the number frees the entry for MemAlloc and makes a second MemFree of the same block
  // return kStatusBadArgument.
  b = MemBlock{};
  return kStatusOk;
}

}  // namespace qv
