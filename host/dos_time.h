// DOS packed date and time words, in local time as the DOS clock keeps it.
#pragma once
#include <cstdint>

namespace qv {

// The date and time words of a Unix time, clamped to the years a DOS date
// holds (1980 to 2107).
void PackTime(int64_t seconds, uint16_t& date, uint16_t& time);

// The Unix time of a date and time word pair.
int64_t UnpackTime(uint16_t date, uint16_t time);

}  // namespace qv
