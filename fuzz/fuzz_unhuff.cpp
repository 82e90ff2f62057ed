// Unhuff on arbitrary data, with the input and output split at chosen points.
#include "engine/codecs/huff_decoder.h"
#include "fuzz/fuzz_codec.h"

using namespace qv;

QV_FUZZ_TARGET(unhuff) {
  qvfuzz::FuzzDecoder(data, size, UnhuffWorkSize, UnhuffInit, UnhuffDecode);
  return 0;
}
