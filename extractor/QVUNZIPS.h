// Entry extraction: the entries of the open archive that one file spec
// selects, decoded into files of the target directory.
#pragma once
#include <cstdint>
#include <string_view>

#include "engine/QVENGINE.h"

namespace qvunzip {

// Extracts every entry that the spec selects into the target path (empty:
// the current directory). Switch "D" re-creates the stored directories, "O"
// overwrites without asking. -8 when an entry was skipped as a failure, -7
// when the spec selected nothing, else the status of the step that ended the
// walk. leftOut is set (never cleared) when a selected entry was not
// extracted (its method, encrypted, failed) or the user ended the spec with Esc.
StatusCode ExtractSpec(FileHandle archive, std::string_view targetPath, std::string_view spec,
                       std::string_view switches, bool& leftOut);

// Decodes compressedSize bytes from the archive's position into the output
// through the shared I/O buffer, and gives the CRC-32 of what was written.
// -3 for a method without a decoder, 108 without memory for the work area,
// -2 for a short read or a stream that stops before its end.
StatusCode DecompressEntry(FileHandle archive, FileHandle output, int32_t compressedSize,
                           MethodId method, uint16_t flags, uint32_t& crc);

}  // namespace qvunzip
