// Unscrunch on arbitrary data, with the input and output split at chosen points.
#include "engine/UNSCRUNCH.h"
#include "fuzz/fuzz_codec.h"

QV_FUZZ_TARGET(unscrunch) {
  qvfuzz::FuzzDecoder(data, size, UnscrunchWorkSize, UnscrunchInit, UnscrunchDecode);
  return 0;
}
