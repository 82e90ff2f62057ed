// Implode round trip, both passes through an in-memory token stream, then
// through Explode with the flags the encoder's entries carry (6).
#include "engine/codecs/implode_decoder.h"
#include "engine/codecs/implode_encoder.h"
#include "fuzz/fuzz_codec.h"

using namespace qv;

QV_FUZZ_TARGET(implode) {
  auto setup = [](uint8_t* work) {
    ExplodeOptions(1, 1);
    ExplodeInit(work);
  };
  qvfuzz::FuzzEncoder(data, size, ImplodeWorkSize, ImplodeInit, {{ImplodeScan, 7}, {ImplodeEncode, 7}},
                      ExplodeWorkSize, setup, ExplodeDecode);
  return 0;
}
