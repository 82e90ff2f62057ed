// Explode on arbitrary data under all four flag settings, with the input and
// output split at chosen points. The first byte picks the flags.
#include "engine/codecs/implode_decoder.h"
#include "fuzz/fuzz_codec.h"

using namespace qv;

QV_FUZZ_TARGET(explode) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  auto setup = [flags](uint8_t* work) {
    ExplodeOptions(flags & 4, flags & 2);
    ExplodeInit(work);
  };
  qvfuzz::FuzzDecoder(data + 1, size - 1, ExplodeWorkSize, setup, ExplodeDecode);
  return 0;
}
