// One entry compressed by its encoder through the shared I/O buffer, with the
// progress line that the rebuild and the driver share.
#pragma once
#include <cstdint>
#include <string_view>

#include "catalogue/progress.h"
#include "engine/services.h"

namespace qvzip {

using namespace qv;

constexpr std::string_view kWorkFileName = "QVCMPRS.$$$";

// The progress line that the rebuild and the entry driver share.
ProgressRecord& EntryProgress();

// Prints the entry's line as the record holds it.
void ReportEntry();

// A failed position or length is the bare DOS error, as a failed seek gives it.
StatusCode StatusOfPosition(int32_t position);

// A new rebuild must ask again for a work file left over from elsewhere.
void ForgetWorkFileProbe();

// An entry copied as it is clears a work file left over from elsewhere, as
// the first one compressed does.
void ClearStaleWorkFile();

// Deletes the work file that the rebuild's two-pass entries shared; every
// rebuild ends with it.
void ReleaseWorkFile();

// Compresses size bytes from the input's position to the output's position
// with the method, falling back to Stored when that would be larger. Gives
// back the method used, the bytes written, the CRC-32 and, in size, the
// bytes read (a file that shrank ends early; the CRC covers what was read).
StatusCode CompressEntry(FileHandle input, FileHandle output, int32_t& size, MethodId& method,
                         int32_t& compressed, uint32_t& crc);

}  // namespace qvzip
