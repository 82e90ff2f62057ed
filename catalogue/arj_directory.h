// ARJ directory reader, for listing only.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/services.h"

namespace qv {

constexpr std::string_view kArjHeaderId{"\x60\xEA", 2};
constexpr uint16_t kArjRecordSize = 34;

// The first 34 bytes of a header as read: method at 9, time at 12, date at 14,
// compressed size at 16, original size at 20, CRC-32 at 24.
using ArjRecord = std::array<uint8_t, kArjRecordSize>;
using ArjDirectory = std::vector<ArjRecord>;  // file header i is element i - 1

// Start of the header after the one at start: its basic header, the basic
// header's CRC, the chain of extended headers, then, for a file header, the
// compressed data. The archive's main header (first) carries no data.
// Whether a header with its basic header starts at start: the id, a size ARJ
// can write, and the basic header's CRC-32 that follows it.
bool ArjHeaderChecks(FileHandle handle, int32_t start);

// The archive's main header: the first header in the file that checks, so that
// a self-extractor's program in front of it is passed over. -1 when none does.
StatusCode ArjFindMainHeader(FileHandle handle, int32_t& start);

StatusCode ArjNextHeader(FileHandle handle, int32_t start, const ArjRecord& record, bool first, int32_t& next);

// Number of file headers from the main header to the end-of-archive header.
int32_t ArjCount(FileHandle handle, StatusCode& status);

// Records and names of every file header.
StatusCode ReadArjDirectory(FileHandle handle, ArjDirectory& records, std::vector<std::string>& names);

// The NUL-ended name at the current position (at most 99 characters); leaves
// the file just behind the NUL.
std::string ArjReadName(FileHandle handle, StatusCode& status);

}  // namespace qv
