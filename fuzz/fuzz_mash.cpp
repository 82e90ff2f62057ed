// Mash round trip through Unmash, split at chosen points.
#include "engine/codecs/mash_encoder.h"
#include "engine/codecs/mash_decoder.h"
#include "fuzz/fuzz_codec.h"

using namespace qv;

QV_FUZZ_TARGET(mash) {
  qvfuzz::FuzzEncoder(data, size, MashWorkSize, MashInit, {{MashEncode, 14}}, UnmashWorkSize, UnmashInit,
                      UnmashDecode);
  return 0;
}
