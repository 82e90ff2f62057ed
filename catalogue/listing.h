// Directory listing of ZIP, ARJ and LHA archives, and the date and time texts
// of its rows.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/types.h"

namespace qv {

// Prints the heading, a row for every entry that one of the specs selects,
// the totals row and, for a ZIP archive, its comment. Every element of specs
// counts, empty ones too (they select directory entries); each is split in
// place, so a "/" in it becomes "\". The archive is opened for update and
// closed again: 102 when it does not exist, the open's status when it cannot
// be opened, -1 for a file of no known kind, else the directory read's status.
StatusCode ViewArchive(std::string_view archiveName, std::span<std::string> specs);

// MM-DD-YY of a DOS date word, fields shown as they are (month 0 gives 00).
std::string DateText(uint16_t date);

// HH:MM of a DOS time word.
std::string TimeText(uint16_t time);

}  // namespace qv
