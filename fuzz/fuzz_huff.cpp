// Huff round trip, both passes through an in-memory token stream, then
// through Unhuff.
#include "engine/codecs/huff_encoder.h"
#include "engine/codecs/huff_decoder.h"
#include "fuzz/fuzz_codec.h"

using namespace qv;

QV_FUZZ_TARGET(huff) {
  qvfuzz::FuzzEncoder(data, size, HuffWorkSize, HuffInit, {{HuffScan, 7}, {HuffEncode, 10}}, UnhuffWorkSize,
                      UnhuffInit, UnhuffDecode);
  return 0;
}
