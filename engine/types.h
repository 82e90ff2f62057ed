// Types every layer shares.
#pragma once
#include <cstdint>

// Result of every routine that can fail: 0 success, negative the system's own
// codes, 1..12 a device error, 100 + n a DOS error n.
using StatusCode = int16_t;

// ZIP compression method number.
using MethodId = int16_t;

enum : StatusCode {
  kStatusOk = 0,
  kStatusNotZip = -1,        // not a ZIP archive, or a bad argument to a service
  kStatusShort = -2,         // damaged or empty archive, or a short read/write
  kStatusUnknownMethod = -3,
  kStatusEncrypted = -4,
  kStatusCrcError = -5,
  kStatusNoArchive = -6,
  kStatusNothingToDo = -7,
  kStatusSomeErrors = -8,
};

enum : MethodId {
  kMethodStored = 0,
  kMethodShrunk = 1,
  kMethodImploded = 6,
  kMethodScrunched = 10,
  kMethodHuffed = 11,
  kMethodMashed = 12,
};
