// The C library on arbitrary data: method, Imploded flags, size and the cuts
// of input and output chosen by the input. Every decoding must end in a
// result, give the same bytes however it is cut, and stop at its size; with
// the lowest flag bit set the data are encoded instead and must decode back.
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "lib/qvcodec.h"

namespace qvfuzz {

constexpr int kLibraryMethods[] = {QV_STORED, QV_SHRUNK, QV_IMPLODED, QV_SCRUNCHED, QV_HUFFED, QV_MASHED};
constexpr size_t kMostOutput = 1 << 24;

struct Decoded {
  int result;
  Bytes out;
};

inline Decoded InPieces(bool encoding, int method, const qv_params& params, const Bytes& in, size_t inPiece,
                        size_t outPiece) {
  qv_stream s;
  Decoded d{encoding ? qv_encode_init(&s, method) : qv_decode_init(&s, method, &params), {}};
  Check(d.result == QV_OK, "set-up fails");
  std::vector<uint8_t> room(outPiece);
  size_t given = 0;
  while (d.out.size() < kMostOutput) {
    if (s.avail_in == 0) {
      s.next_in = in.data() + given;
      s.avail_in = std::min(inPiece, in.size() - given);
      given += s.avail_in;
    }
    s.next_out = room.data();
    s.avail_out = room.size();
    d.result = encoding ? qv_encode(&s, given == in.size()) : qv_decode(&s, given == in.size());
    d.out.insert(d.out.end(), room.begin(), room.end() - static_cast<ptrdiff_t>(s.avail_out));
    if (d.result != QV_NEED_INPUT && d.result != QV_OUTPUT_FULL) break;
    Check(d.result != QV_NEED_INPUT || given < in.size(), "asks for input after the finish");
  }
  qv_end(&s);
  return d;
}

}  // namespace qvfuzz

QV_FUZZ_TARGET(qvcodec) {
  qvfuzz::Input input(data, size);
  const int method = qvfuzz::kLibraryMethods[input.Byte() % 6];
  qv_params params = QV_PARAMS_INIT;
  const uint8_t flags = input.Byte();
  params.implode_flags = flags & 6;
  const uint16_t sizeWord = input.Word();
  if (sizeWord != 0xFFFF) params.size = sizeWord;
  const size_t inPiece = 1 + input.Byte() % 64, outPiece = 1 + input.Word() % 5000;
  const qvfuzz::Bytes stream = input.Rest();

  if (flags & 1) {
    const qvfuzz::Decoded packed = qvfuzz::InPieces(true, method, params, stream, inPiece, outPiece);
    qvfuzz::Check(packed.result == QV_DONE, "an encoding fails");
    qv_params sized = QV_PARAMS_INIT;
    sized.size = stream.size();
    const qvfuzz::Decoded back = qvfuzz::InPieces(false, method, sized, packed.out, outPiece, inPiece);
    qvfuzz::Check(back.result == QV_DONE && back.out == stream, "an encoding does not decode back");
    return 0;
  }
  const qvfuzz::Decoded cut = qvfuzz::InPieces(false, method, params, stream, inPiece, outPiece);
  if (cut.out.size() >= qvfuzz::kMostOutput) return 0;
  qvfuzz::Check(cut.result == QV_DONE || cut.result < 0, "ends in neither a result nor an error");
  if (cut.result == QV_DONE && params.size != QV_SIZE_UNKNOWN) {
    qvfuzz::Check(cut.out.size() == params.size, "a sized stream ends off its size");
  }
  const qvfuzz::Decoded whole = qvfuzz::InPieces(false, method, params, stream, stream.size() + 1, 1 << 16);
  qvfuzz::Check(whole.result == cut.result, "the cuts change the result");
  if (cut.result == QV_DONE) qvfuzz::Check(whole.out == cut.out, "the cuts change the bytes");
  return 0;
}
