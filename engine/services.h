// Engine services: the only way the front ends and the catalogue reach the
// operating system. Every file opened and every block handed out is released
// on every way the process ends.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/types.h"

namespace qv {

using FileHandle = int16_t;  // 0 means none
using FindName = std::array<char, 12>;  // 8.3 name as a search gives it, space padded

enum MemKind : int16_t { MemAny = 0, MemExpanded = 1, MemConventional = 2 };

void EngineInit();
int16_t EngineActive();  // -1 when started, else 0
void EngineShutdown();

StatusCode FileOpenRead(std::string_view name, int16_t share, FileHandle& handle);
StatusCode FileOpenUpdate(std::string_view name, int16_t share, FileHandle& handle);
void FileClose(FileHandle handle);
StatusCode FileRead(FileHandle handle, uint8_t* buffer, uint16_t& count);
StatusCode FileWrite(FileHandle handle, const uint8_t* buffer, uint16_t& count);
StatusCode FileSeek(FileHandle handle, int32_t position);
int32_t FileTell(FileHandle handle);
int32_t FileLength(FileHandle handle);
int32_t ReadLong(FileHandle handle, StatusCode& status);
uint16_t ReadWord(FileHandle handle, StatusCode& status);
int16_t FileExists(std::string_view name);  // -1 found, 0 not
int16_t DirExists(std::string_view name);   // -1 found, 0 not
StatusCode FileDelete(std::string_view name);
StatusCode FileRename(std::string_view oldName, std::string_view newName);
// Puts the file oldName in the place of the existing newName in one step:
// whatever happens, newName is either the old file or the new one.
StatusCode FileReplace(std::string_view oldName, std::string_view newName);
// Writes what the file holds through to the disk.
StatusCode FileCommit(FileHandle handle);
// -1 when the name is the very file open under the handle, whatever the
// spelling that reaches it; else 0.
int16_t FileIsHandle(std::string_view name, FileHandle handle);
// The name itself, or for a symbolic link the path of the file it leads to.
std::string FileFollowLink(std::string_view name);
// Marks the file open under the handle as temporary (on -1): it is deleted
// when a signal ends the process before the mark is dropped (on 0) or the
// handle is closed.
void FileTemporary(FileHandle handle, int16_t on);
// Locks the file open under the handle against other runs, without waiting:
// kStatusInUse when another process holds it. The lock goes with the handle
// unless keep is -1, when it holds until every file is closed at the engine's end.
StatusCode FileLock(FileHandle handle, int16_t keep);
// Deletes a file left by an earlier run, but not one that a live run holds.
void FileDeleteUnlessHeld(std::string_view name);
StatusCode FileGetTime(FileHandle handle, uint16_t& date, uint16_t& time);
StatusCode FileSetTime(FileHandle handle, uint16_t date, uint16_t time);
StatusCode FileSetAttr(std::string_view name, uint16_t& attributes);
// The same for the file open under the handle, before it is closed.
StatusCode FileSetOpenAttr(FileHandle handle, uint16_t& attributes);
// From on (-1) to off (0) the caller does nothing that others could see but
// through these services, so a file's status taken again with nothing done
// in between need not be asked for again.
void FileHoldStatus(int16_t on);
StatusCode MakeDir(std::string_view path);
int32_t DiskFree(int16_t drive);
StatusCode FileFind(std::string_view pattern, std::span<FindName> names, int16_t& found);
const uint8_t* StringAddress(std::string_view text);
void FarCopy(const uint8_t* source, uint8_t* target, uint16_t& count);
int16_t MemAlloc(int32_t& size, MemKind& kind);  // block 1..10, or 0
uint8_t* MemMap(int16_t block);                   // block address, or nullptr
StatusCode MemFree(int16_t block);

}  // namespace qv
