/*
 * Maps a method number to the functions that pack or unpack it, from one constant table with a row
 * per method. Both public look-ups go through the same linear search, then hand out a pointer to
 * one half of the row found. The rows are static and constant, so the pointers stay valid and need
 * no freeing.
 */
#include "engine/codecs/codec_tables.h"

#include "engine/codecs/huff_decoder.h"
#include "engine/codecs/huff_encoder.h"
#include "engine/codecs/implode_decoder.h"
#include "engine/codecs/implode_encoder.h"
#include "engine/codecs/mash_decoder.h"
#include "engine/codecs/mash_encoder.h"
#include "engine/codecs/scrunch_decoder.h"
#include "engine/codecs/scrunch_encoder.h"
#include "engine/codecs/shrink_decoder.h"
#include "engine/codecs/shrink_encoder.h"
#include "engine/codecs/stored.h"

namespace qv {

namespace {

// Being a template argument, Init makes each instance a plain function that fits DecoderInit; the
// two options are dropped.
template <CodecInit Init>
void InitWithoutOptions(uint8_t* work, uint16_t, uint16_t) {
  Init(work);
}

struct MethodCodecs {
  MethodId method;
  MethodEncoder encoder;
  MethodDecoder decoder;
};

// Huffed needs one work area, set up once, for both passes: HuffEncode builds its tree from counts
// HuffScan left there.
constexpr MethodCodecs kMethods[] = {
    {kMethodStored, {nullptr, nullptr, CopyStored, nullptr}, {nullptr, nullptr, CopyStored}},
    {kMethodShrunk,
     {ShrinkWorkSize, ShrinkInit, ShrinkEncode, nullptr},
     {UnshrinkWorkSize, InitWithoutOptions<UnshrinkInit>, UnshrinkDecode}},
    {kMethodImploded,
     {ImplodeWorkSize, ImplodeInit, ImplodeScan, ImplodeEncode},
     {ExplodeWorkSize, ExplodeInitWith, ExplodeDecode}},
    {kMethodScrunched,
     {ScrunchWorkSize, ScrunchInit, ScrunchEncode, nullptr},
     {UnscrunchWorkSize, InitWithoutOptions<UnscrunchInit>, UnscrunchDecode}},
    {kMethodHuffed, {HuffWorkSize, HuffInit, HuffScan, HuffEncode}, {UnhuffWorkSize, InitWithoutOptions<UnhuffInit>, UnhuffDecode}},
    {kMethodMashed, {MashWorkSize, MashInit, MashEncode, nullptr}, {UnmashWorkSize, InitWithoutOptions<UnmashInit>, UnmashDecode}},
};

const MethodCodecs* FindMethod(MethodId method) {
  for (const MethodCodecs& codecs : kMethods) {
    if (codecs.method == method) return &codecs;
  }
  return nullptr;
}

}  // namespace

const MethodEncoder* FindEncoder(MethodId method) {
  const MethodCodecs* codecs = FindMethod(method);
  return codecs ? &codecs->encoder : nullptr;
}

const MethodDecoder* FindDecoder(MethodId method) {
  const MethodCodecs* codecs = FindMethod(method);
  // Tested first, since a member's address must not be formed from a null row.
  return codecs ? &codecs->decoder : nullptr;
}

}  // namespace qv
