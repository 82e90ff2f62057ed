// Entry extraction: the entries of the open archive that one file spec
// selects, decoded into files of the target directory.
#pragma once
#include <cstdint>
#include <string_view>

#include "engine/services.h"

namespace qvunzip {

using namespace qv;

// Extracts every entry that the spec selects into the target path (empty:
// the current directory). Switch "D" re-creates the stored directories, "O"
// overwrites without asking. -8 when an entry was skipped as a failure, -7
// when the spec selected nothing, else the status of the step that ended the
// walk. leftOut is set (never cleared) when a selected entry was not
// extracted (its method, encrypted, failed) or the user ended the spec with Esc.
StatusCode ExtractSpec(FileHandle archive, std::string_view targetPath, std::string_view spec,
                       std::string_view switches, bool& leftOut);

}  // namespace qvunzip
