// Where the local parts of the entries lie (local header, name, extra field
// and data), and the entries whose parts overlap: the way a small archive
// holds many large entries (a zip bomb).
#pragma once
#include <cstdint>
#include <vector>

#include "catalogue/zip_directory.h"

namespace qvunzip {

using namespace qv;

// Where an entry's data start: after its own local header's name and extra
// field, which other programs write longer than the central ones; or why
// its local header could not be read.
struct DataStart {
  StatusCode status = kStatusOk;
  int32_t start = 0;
};

struct LocalParts {
  std::vector<bool> overlapping;  // of every entry, selected or not
  std::vector<DataStart> starts;
};

// Reads every local header once. An entry overlaps when its local part
// overlaps another entry's or the central directory, which runs from
// `directoryOffset` to the end of the archive; a part that runs past the
// end is left to the read that fails on it.
LocalParts ReadLocalParts(FileHandle archive, const ZipDirectory& entries, int32_t directoryOffset);

}  // namespace qvunzip
