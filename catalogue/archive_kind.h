// What kind of archive a file holds, and the signature search and text
// reader that the directory readers share.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/services.h"

namespace qv {

// Searches the file for the signature (1 to 99 bytes) through a window of 100
// bytes, overlapping by the signature's length: forward from the start or
// backward from the end. The earliest occurrence in the first window that has
// one wins. -1 not found; -2 when a window cannot be filled. position is
// written only when found.
StatusCode FindSignature(FileHandle handle, std::string_view signature, int32_t& position, bool forward);

// length bytes from the current position; a short read gives -2 and leaves the
// rest blank. A length of 0 gives the empty text and leaves status alone.
std::string ReadText(FileHandle handle, uint16_t length, StatusCode& status);

enum ArchiveKind : int16_t { kArchiveUnknown = 0, kArchiveZip = 1, kArchiveArj = 2, kArchiveLha = 3 };

// Which kind of archive the file holds, tested as ZIP, ARJ, LHA in that order.
// status holds that of the last call made; only the kind counts.
ArchiveKind DetectArchiveKind(FileHandle handle, StatusCode& status);

}  // namespace qv
