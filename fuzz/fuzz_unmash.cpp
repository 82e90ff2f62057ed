// Unmash on arbitrary data, with the input and output split at chosen points.
#include "engine/codecs/mash_decoder.h"
#include "fuzz/fuzz_codec.h"

using namespace qv;

QV_FUZZ_TARGET(unmash) {
  qvfuzz::FuzzDecoder(data, size, UnmashWorkSize, UnmashInit, UnmashDecode);
  return 0;
}
