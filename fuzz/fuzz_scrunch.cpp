// Scrunch round trip through Unscrunch, split at chosen points.
#include "engine/codecs/scrunch_encoder.h"
#include "engine/codecs/scrunch_decoder.h"
#include "fuzz/fuzz_codec.h"

using namespace qv;

QV_FUZZ_TARGET(scrunch) {
  qvfuzz::FuzzEncoder(data, size, ScrunchWorkSize, ScrunchInit, {{ScrunchEncode, 4}}, UnscrunchWorkSize,
                      UnscrunchInit, UnscrunchDecode);
  return 0;
}
