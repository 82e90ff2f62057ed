// The search for the first header of an ARJ or LHA archive that passes its
// format's own check, so that a program in front of the archive (a
// self-extractor) or stray signature bytes neither hide it nor make rows.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/services.h"

namespace qv {

// Searches forward from the start of the file for the signature; each hit at
// p names a candidate header at p - before (skipped when that is below 0),
// which accept may read at will. The first accepted candidate is the result.
// -1 when none is, else the status of a failing read.
StatusCode FindCheckedHeader(FileHandle handle, std::string_view signature, int32_t before,
                             const std::function<bool(int32_t candidate)>& accept, int32_t& start);

}  // namespace qv
