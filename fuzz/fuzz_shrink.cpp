// Shrink round trip through Unshrink, split at chosen points.
#include "engine/codecs/shrink_encoder.h"
#include "engine/codecs/shrink_decoder.h"
#include "fuzz/fuzz_codec.h"

using namespace qv;

QV_FUZZ_TARGET(shrink) {
  qvfuzz::FuzzEncoder(data, size, ShrinkWorkSize, ShrinkInit, {{ShrinkEncode, 7}}, UnshrinkWorkSize,
                      UnshrinkInit, UnshrinkDecode);
  return 0;
}
