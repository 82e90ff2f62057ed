// Engine services: the only way the front ends and the catalogue reach the
// operating system. Every file opened and every block handed out is released
// on every way the process ends.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/QVTYPES.h"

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
StatusCode FileGetTime(FileHandle handle, uint16_t& date, uint16_t& time);
StatusCode FileSetTime(FileHandle handle, uint16_t date, uint16_t time);
StatusCode FileSetAttr(std::string_view name, uint16_t& attributes);
StatusCode MakeDir(std::string_view path);
int32_t DiskFree(int16_t drive);
StatusCode FileFind(std::string_view pattern, std::span<FindName> names, int16_t& found);
const uint8_t* StringAddress(std::string_view text);
void FarCopy(const uint8_t* source, uint8_t* target, uint16_t& count);
int16_t MemAlloc(int32_t& size, MemKind& kind);  // block 1..10, or 0
uint8_t* MemMap(int16_t block);                   // block address, or nullptr
StatusCode MemFree(int16_t block);
