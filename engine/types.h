// Types every layer shares.
#pragma once
#include <cstdint>

namespace qv {

// Result of every routine that can fail: 0 success, negative the system's own
// codes, 1..12 a device error, 100 + n a DOS error n.
using StatusCode = int16_t;

// ZIP compression method number.
using MethodId = int16_t;

enum : StatusCode {
  kStatusOk = 0,
  kStatusNotZip = -1,        // not a ZIP archive, or a signature not found
  kStatusBadArgument = -1,   // the same value: a bad argument to a service
  kStatusShort = -2,         // damaged or empty archive, or a short read/write
  kStatusUnknownMethod = -3,
  kStatusEncrypted = -4,
  kStatusCrcError = -5,
  kStatusNoArchive = -6,
  kStatusNothingToDo = -7,
  kStatusSomeErrors = -8,
  // A job the format can't describe (too many entries, too long a comment);
  // refused before anything is written, after a line that says why.
  kStatusBeyondFormat = -9,
  kStatusInUse = -10,  // the file is held by another live run of the programs
  // What the ZIP reader refuses rather than misread: archives beyond these tools.
  kStatusZip64 = -11,           // Zip64 records or markers
  kStatusTooManyEntries = -12,  // 32,768 to 65,535 entries
  kStatusBeyond2GiB = -13,      // an offset or compressed size of 2 GiB or more

  kStatusDosError = 100,  // + the DOS error number
  kStatusFileNotFound = kStatusDosError + 2,
  kStatusTooManyArchives = 104,  // the open-archive table is full
  kStatusAccessDenied = kStatusDosError + 5,
  kStatusInvalidHandle = kStatusDosError + 6,
  kStatusNotRegistered = 106,  // the rebuild's archive is not in the open-archive table
  kStatusNoMemory = kStatusDosError + 8,
  kStatusNoMoreFiles = kStatusDosError + 18,
};

enum : MethodId {
  kMethodStored = 0,
  kMethodShrunk = 1,
  kMethodImploded = 6,
  kMethodScrunched = 10,
  kMethodHuffed = 11,
  kMethodMashed = 12,
};

}  // namespace qv
