// The DOS requests the engine makes, answered on Linux. Each gives 0 or a DOS
// error number; names are NUL-terminated code page 437 paths with "\" or "/".
// A device error (EIO, a read-only file system) first goes to the
// critical-error handler with its device code, then the request fails with
// DOS error 83, as DOS does after the answer "fail".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

constexpr uint16_t kDosOk = 0;
constexpr uint16_t kDosInvalidFunction = 1;
constexpr uint16_t kDosFileNotFound = 2;
constexpr uint16_t kDosPathNotFound = 3;
constexpr uint16_t kDosTooManyOpen = 4;
constexpr uint16_t kDosAccessDenied = 5;
constexpr uint16_t kDosInvalidHandle = 6;
constexpr uint16_t kDosNoMemory = 8;
constexpr uint16_t kDosInvalidBlock = 9;
constexpr uint16_t kDosInvalidAccess = 12;
constexpr uint16_t kDosNotSameDevice = 17;
constexpr uint16_t kDosNoMoreFiles = 18;
constexpr uint16_t kDosFailOnCritical = 83;

constexpr uint16_t kAttrReadOnly = 0x01;
constexpr uint16_t kAttrVolume = 0x08;
constexpr uint16_t kAttrDirectory = 0x10;
constexpr uint16_t kAttrArchive = 0x20;

constexpr uint8_t kSeekStart = 0;
constexpr uint8_t kSeekCurrent = 1;
constexpr uint8_t kSeekEnd = 2;

// Critical-error handler (interrupt 24h): gets the device code (0 write
// protect, 10 write fault, 11 read fault, ...) and answers; the host takes
// every answer as "fail" (3), since it can't retry a failed system call usefully.
using DosCriticalHandler = uint8_t (*)(uint8_t deviceCode);
DosCriticalHandler DosGetCriticalHandler();
void DosSetCriticalHandler(DosCriticalHandler handler);

// Dispatcher (interrupt 21h) as far as a hook needs it: the host passes every
// terminate request (AX = 4Cxxh) through the current dispatcher, at the normal
// end of the process and on SIGINT, SIGTERM, SIGHUP and SIGQUIT. Setting it
// the first time installs those signal handlers.
using DosDispatcher = void (*)(uint16_t ax);
DosDispatcher DosGetDispatcher();
void DosSetDispatcher(DosDispatcher dispatcher);
int32_t DosGetProcessId();  // 51h

// True while a signal handler runs the clean-up: memory is then left to go
// with the process, since the heap can't be touched there.
bool HostInSignal();

uint16_t DosOpen(const char* name, uint8_t mode, uint16_t& handle);          // 3Dh
uint16_t DosCreate(const char* name, uint16_t attributes, uint16_t& handle);  // 3Ch
uint16_t DosClose(uint16_t handle);                                           // 3Eh
uint16_t DosRead(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& moved);         // 3Fh
uint16_t DosWrite(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& moved);  // 40h
uint16_t DosSeek(uint16_t handle, uint8_t origin, int32_t offset, int32_t& position);       // 42h
uint16_t DosDelete(const char* name);                                         // 41h
uint16_t DosRename(const char* oldName, const char* newName);                 // 56h
uint16_t DosGetFileTime(uint16_t handle, uint16_t& date, uint16_t& time);     // 5700h
uint16_t DosSetFileTime(uint16_t handle, uint16_t date, uint16_t time);       // 5701h
uint16_t DosSetAttributes(const char* name, uint16_t attributes);             // 4301h
uint16_t DosMakeDir(const char* name);                                        // 39h
uint16_t DosCommit(uint16_t handle);                                          // 68h
// 4400h: bit 7 a device; the console has bits 0, 1 (its input and output)
// and 4 set. Files and pipes give 0.
uint16_t DosDeviceInfo(uint16_t handle, uint16_t& info);

// Requests of the host that DOS has no number for.
// Opens for reading and writing the file that DosCreate just made under the
// name, as DosOpen would: the handle that made it serves, being open so already.
uint16_t HostOpenMade(uint16_t made, const char* name, uint8_t mode, uint16_t& handle);
// Puts oldName in the place of the existing newName in one step, with
// newName's permissions: newName names the old file until it names the new.
uint16_t HostReplace(const char* oldName, const char* newName);
// 4301h for the file open under handle, whatever name it has now.
uint16_t HostSetOpenAttributes(uint16_t handle, uint16_t attributes);
// Whether name is the file open under handle (the same device and inode).
uint16_t HostSameFile(const char* name, uint16_t handle, bool& same);
// The path of the file a symbolic link leads to, in DOS spelling, relative
// to the current directory when it lies below it; empty when the name is no link.
uint16_t HostLinkTarget(const char* name, std::string& target);
// While marked, the file open under handle is deleted when a signal ends the
// process; closing the handle drops the mark.
void HostDeleteOnSignal(uint16_t handle, bool on);
// The disk starts taking what the handle writes while it is still being
// written, so that a commit at the end waits only for the tail.
void HostWriteBehind(uint16_t handle);

// From on to off, the caller does nothing that others could see but through
// this layer: a status the host takes again with nothing done in between
// (no change, no read, no output) is the one it took before.
void HostHoldStatus(bool on);

// 36h: sectorsPerCluster is FFFFh for an invalid drive.
void DosFreeSpace(uint8_t drive, uint16_t& sectorsPerCluster, uint16_t& freeClusters,
                  uint16_t& bytesPerSector);

// Disk transfer area of a search. The host keeps the rest of the search in it.
struct DosDta {
  uint8_t attribute = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t size = 0;
  char name[13] = {};
  std::vector<DosDta> pending;  // later matches, in the order find next gives them
};
DosDta* DosGetDta();              // 2Fh
void DosSetDta(DosDta* dta);      // 1Ah
uint16_t DosFindFirst(const char* pattern, uint16_t attributes);  // 4Eh
uint16_t DosFindNext();                                           // 4Fh

// Conventional memory from the host heap, in 16-byte paragraphs. A failure
// gives the largest block that could be had instead.
uint16_t DosAllocate(uint16_t paragraphs, uint8_t*& block, uint16_t& largest);  // 48h
uint16_t DosFreeMemory(uint8_t* block);                                          // 49h
// 5801h: the heap has no top or bottom to choose from, so any strategy is taken.
void DosSetStrategy(uint8_t strategy);

}  // namespace qv
