// The qvzip rebuild: the whole archive written anew with files added or
// replaced or entries deleted.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "compressor/compress_entry.h"
#include "engine/services.h"

namespace qvzip {

using namespace qv;

constexpr std::string_view kTempArchiveName = "QVZIPBAK.$$$";

constexpr size_t kMaxCollected = 1000;
constexpr int32_t kMaxEntries = 32767;

// Adds the files that the specs find (replacing entries of the same stored
// name), or deletes the entries they match with switch D, writing the whole
// archive anew. The handle must be registered in the open-archive table; the
// handle of the rebuilt archive comes back in it. leftOut tells that the specs
// found more files than a rebuild takes, so some were not added.
StatusCode UpdateArchive(FileHandle& handle, std::span<const std::string> specs, std::string_view switches,
                         bool& leftOut);

}  // namespace qvzip
