// Shrink round trip through Unshrink, split at chosen points.
#include "engine/SHRINK.h"
#include "engine/UNSHRINK.h"
#include "fuzz/fuzz_codec.h"

QV_FUZZ_TARGET(shrink) {
  qvfuzz::FuzzEncoder(data, size, ShrinkWorkSize, ShrinkInit, {{ShrinkEncode, 7}}, UnshrinkWorkSize,
                      UnshrinkInit, UnshrinkDecode);
  return 0;
}
