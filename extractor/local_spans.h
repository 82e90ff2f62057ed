// Where the local parts of the entries lie (local header, name, extra field
// and data), and the entries whose parts overlap: the way a small archive
// holds many large entries (a zip bomb).
#pragma once
#include <cstdint>
#include <vector>

#include "catalogue/zip_directory.h"

namespace qvunzip {

using namespace qv;

// Where the entry's data start: after its own local header's name and extra
// field, which other programs write longer than the central ones. -2 when
// there is no local header.
StatusCode LocalDataStart(FileHandle archive, const ZipDirEntry& entry, int32_t& start);

// One flag per entry: its local part overlaps another entry's or the central
// directory, which runs from `directoryOffset` to the end of the archive. A
// part that runs past the end is left to the read that fails on it.
std::vector<bool> OverlappingEntries(FileHandle archive, const ZipDirectory& entries, int32_t directoryOffset);

}  // namespace qvunzip
