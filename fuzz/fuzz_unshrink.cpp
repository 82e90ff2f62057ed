// Unshrink on arbitrary data, with the input and output split at chosen points.
#include "engine/codecs/shrink_decoder.h"
#include "fuzz/fuzz_codec.h"

using namespace qv;

QV_FUZZ_TARGET(unshrink) {
  qvfuzz::FuzzDecoder(data, size, UnshrinkWorkSize, UnshrinkInit, UnshrinkDecode);
  return 0;
}
