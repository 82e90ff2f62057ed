// One entry compressed by its encoder through the shared I/O buffer, with the
// progress line that the rebuild and the driver share.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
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

// What goes out in front of an entry's data: its local header and name.
// When the whole entry is known before anything of it is written, fill may
// put the final values into the bytes (the method used, the CRC, the bytes
// written and read) and say so; final then tells that no later fill-in is due.
struct EntryLead {
  std::string bytes;
  std::function<bool(std::string& bytes, MethodId method, uint32_t crc, int32_t compressed, int32_t size)> fill;
  bool final = false;
};

// Compresses size bytes from the input's position to the output's position
// (behind the lead, when there is one) with the method, falling back to
// Stored when that would be larger. Gives back the method used, the bytes
// written, the CRC-32 and, in size, the bytes read (a file that shrank ends
// early; the CRC covers what was read).
StatusCode CompressEntry(FileHandle input, FileHandle output, int32_t& size, MethodId& method, int32_t& compressed,
                         uint32_t& crc, EntryLead* lead = nullptr);

}  // namespace qvzip
