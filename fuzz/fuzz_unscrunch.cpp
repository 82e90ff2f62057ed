// Unscrunch on arbitrary data, with the input and output split at chosen points.
#include "engine/codecs/scrunch_decoder.h"
#include "fuzz/fuzz_codec.h"

using namespace qv;

QV_FUZZ_TARGET(unscrunch) {
  qvfuzz::FuzzDecoder(data, size, UnscrunchWorkSize, UnscrunchInit, UnscrunchDecode);
  return 0;
}
