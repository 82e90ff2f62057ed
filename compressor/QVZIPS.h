// The qvzip rebuild: one entry compressed by its encoder through the shared
// I/O buffer, and the whole archive written anew with files added or
// replaced or entries deleted.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "catalogue/QVCPRINT.h"
#include "engine/QVENGINE.h"

namespace qvzip {

constexpr std::string_view kTempArchiveName = "QVZIPBAK.$$$";
constexpr std::string_view kWorkFileName = "QVCMPRS.$$$";

constexpr StatusCode kStatusNotRegistered = 106;
constexpr StatusCode kStatusNoMemory = 108;
// A job the format can't describe (too many entries, too long a comment);
// refused before anything is written, after a line that says why.
constexpr StatusCode kStatusBeyondFormat = -9;

constexpr size_t kMaxCollected = 1000;
constexpr int32_t kMaxEntries = 32767;

// The progress line that the rebuild and the entry driver share.
ProgressRecord& EntryProgress();

// Compresses size bytes from the input's position to the output's position
// with the method, falling back to Stored when that would be larger. Gives
// back the method used, the bytes written, the CRC-32 and, in size, the
// bytes read (a file that shrank ends early; the CRC covers what was read).
StatusCode CompressEntry(FileHandle input, FileHandle output, int32_t& size, MethodId& method,
                         int32_t& compressed, uint32_t& crc);

// Adds the files that the specs find (replacing entries of the same stored
// name), or deletes the entries they match with switch D, writing the whole
// archive anew. The handle must be registered in the open-archive table; the
// handle of the rebuilt archive comes back in it.
StatusCode UpdateArchive(FileHandle& handle, std::span<const std::string> specs, std::string_view switches);

}  // namespace qvzip
