// LHA directory reader, for listing only.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/services.h"

namespace qv {

constexpr std::string_view kLhaMethodPrefix{"-lh"};
constexpr uint16_t kLhaFixedSize = 22;
constexpr uint16_t kLhaRecordSize = 24;

// Header levels 0 and 1 as read (size at 0, method at 2, compressed size at 7,
// original size at 11, DOS time at 15, date at 17, attribute at 19, level at
// 20, name length at 21), and the CRC-16 of the data at 22. A level-2 header
// is given in the same layout: its 16-bit size at 0, its time as DOS words.
using LhaRecord = std::array<uint8_t, kLhaRecordSize>;
using LhaDirectory = std::vector<LhaRecord>;  // header i is element i - 1

// Start of the header after the one at start, from its first 22 bytes; false
// when the header cannot lead on (a level-2 size below its fixed part).
// Whether a header of level 0 to 3 that passes its own check starts at start:
// "-lh" at offset 2, and the checksum byte (levels 0 and 1) or the header's
// CRC-16 where its extended headers carry one (levels 2 and 3). Leaves the
// file at the end of the header's fixed part.
bool LhaHeaderChecks(FileHandle handle, int32_t start);

// The first header in the file that checks, so that a program in front of the
// archive is passed over. -1 when none does.
StatusCode LhaFindFirstHeader(FileHandle handle, int32_t& start);

bool LhaNextHeader(FileHandle handle, const uint8_t* fixed, int32_t start, int64_t& next);

// Number of headers from the first "-lh" on.
int32_t LhaCount(FileHandle handle, StatusCode& status);

// Records and names of every header.
StatusCode ReadLhaDirectory(FileHandle handle, LhaDirectory& records, std::vector<std::string>& names);

}  // namespace qv
