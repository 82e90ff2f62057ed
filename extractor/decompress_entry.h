// One entry decoded by its method's decoder through the shared I/O buffer,
// with the progress line that the spec walk and the driver share.
#pragma once
#include <cstdint>
#include <string_view>

#include "catalogue/progress.h"
#include "engine/services.h"

namespace qvunzip {

using namespace qv;

// The progress line of the entry being extracted.
ProgressRecord& EntryProgress();

// Prints the entry's line, with the message in place of the method word.
void ReportEntry(std::string_view message = {});

// Whether the method has a decoder (Stored included).
bool HasDecoder(MethodId method);

// Decodes compressedSize bytes from the archive's position into the output
// through the shared I/O buffer, and gives the CRC-32 of what was written.
// -3 for a method without a decoder, 108 without memory for the work area,
// -2 for a short read or a stream that stops before its end.
StatusCode DecompressEntry(FileHandle archive, FileHandle output, int32_t compressedSize,
                           MethodId method, uint16_t flags, uint32_t& crc);

}  // namespace qvunzip
