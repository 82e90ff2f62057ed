#include "lib/qvcodec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/codec.h"
#include "engine/codecs/codec_tables.h"

using namespace qv;

namespace {

constexpr uint32_t kMostPerCall = 0xFFFF;  // a chunk call sees 16-bit counts
// Output goes through a buffer of our own, so that the caller's room may be
// any size while every codec gets the room it is promised.
constexpr uint32_t kStageSize = 32768;

}  // namespace

struct qv_state {
  bool encoding = false;
  CodecChunk pass = nullptr;
  CodecChunk secondPass = nullptr;  // the token stream read back, for the two-pass encoders
  std::unique_ptr<uint8_t[]> work;
  uint64_t limit = QV_SIZE_UNKNOWN;  // output that ends a decoder
  uint64_t produced = 0;
  std::vector<uint8_t> tokens;  // the first pass's output, for the second
  size_t tokensEnd = 0, tokensRead = 0;
  bool inSecondPass = false;
  bool finished = false;
  bool failed = false;
  uint32_t stageAt = 0, stageEnd = 0;
  uint8_t stage[kStageSize];
};

namespace {

// The stream of the method in one direction; a decoder's set-up takes the
// Imploded options.
int SetUp(qv_stream* stream, int method, bool encoding, uint16_t literalTree = 0, uint16_t largeWindow = 0) {
  if (!stream) return QV_ERR_ARGUMENT;
  *stream = qv_stream{};
  if (method < 0 || method > 0xFF) return QV_ERR_METHOD;
  const MethodEncoder* encoder = encoding ? FindEncoder(static_cast<MethodId>(method)) : nullptr;
  const MethodDecoder* decoder = encoding ? nullptr : FindDecoder(static_cast<MethodId>(method));
  if (!encoder && !decoder) return QV_ERR_METHOD;
  std::unique_ptr<qv_state> state(new (std::nothrow) qv_state);
  if (!state) return QV_ERR_MEMORY;
  state->encoding = encoding;
  state->pass = encoder ? encoder->firstPass : decoder->decode;
  state->secondPass = encoder ? encoder->secondPass : nullptr;
  if (const CodecWorkSize workSize = encoder ? encoder->workSize : decoder->workSize) {
    // Zeroed, so that a stream never depends on what the heap held before.
    state->work.reset(new (std::nothrow) uint8_t[workSize()]());
    if (!state->work) return QV_ERR_MEMORY;
  }
  if (encoder && encoder->init) encoder->init(state->work.get());
  if (decoder && decoder->init) decoder->init(state->work.get(), literalTree, largeWindow);
  stream->state = state.release();
  return QV_OK;
}

// The bytes a decoder may still hand out; what it makes beyond them is not
// part of the stream.
void ApplyLimit(qv_state& st, uint32_t& produced, int& done) {
  if (st.limit == QV_SIZE_UNKNOWN) return;
  const uint64_t left = st.limit - st.produced;
  if (produced >= left) {
    produced = static_cast<uint32_t>(left);
    done = 1;
  } else if (done) {
    done = QV_ERR_DATA;
  }
}

// One chunk call of the current pass: 0 when it moved, else the result to return.
int Step(qv_stream& s, qv_state& st, int finish) {
  const bool intoTokens = st.secondPass && !st.inSecondPass;
  const uint8_t* in = s.next_in;
  size_t available = s.avail_in;
  bool last = finish != 0;
  if (st.inSecondPass) {
    in = st.tokens.data() + st.tokensRead;
    available = st.tokensEnd - st.tokensRead;
    last = true;
  }
  uint32_t inCount = static_cast<uint32_t>(std::min<size_t>(available, kMostPerCall));
  const int final = last && inCount == available;
  if (!final && inCount == 0) return QV_NEED_INPUT;

  uint8_t* out = st.stage;
  if (intoTokens) {
    // Grown by doubling, so that small pieces of input cost no more than large ones.
    if (st.tokens.size() < st.tokensEnd + kStageSize) st.tokens.resize(2 * st.tokens.size() + kStageSize);
    out = st.tokens.data() + st.tokensEnd;
  }
  uint32_t produced = kStageSize;
  const CodecChunk call = st.inSecondPass ? st.secondPass : st.pass;
  int done = call(in, 0, inCount, out, 0, produced, st.work.get(), final);
  const bool moved = inCount > 0 || produced > 0;
  if (!st.encoding) ApplyLimit(st, produced, done);
  if (done < 0) return done;

  if (st.inSecondPass) {
    st.tokensRead += inCount;
  } else {
    s.next_in += inCount;
    s.avail_in -= inCount;
    s.total_in += inCount;
  }
  if (intoTokens) {
    st.tokensEnd += produced;
  } else {
    st.stageAt = 0;
    st.stageEnd = produced;
    st.produced += produced;
  }
  if (done) {
    if (intoTokens) {
      st.inSecondPass = true;
    } else {
      st.finished = true;
    }
    return 0;
  }
  // The same call would not move again: the data end before the stream does.
  if (!moved) return final ? QV_ERR_TRUNCATED : QV_ERR_DATA;
  return 0;
}

int Run(qv_stream* stream, int finish, bool encoding) {
  if (!stream || !stream->state) return QV_ERR_ARGUMENT;
  qv_state& st = *stream->state;
  if (st.encoding != encoding || st.failed) return QV_ERR_SEQUENCE;
  if ((stream->avail_in && !stream->next_in) || (stream->avail_out && !stream->next_out)) {
    return QV_ERR_ARGUMENT;
  }
  for (;;) {
    const size_t n = std::min<size_t>(st.stageEnd - st.stageAt, stream->avail_out);
    if (n > 0) {
      std::memcpy(stream->next_out, st.stage + st.stageAt, n);
      stream->next_out += n;
      stream->avail_out -= n;
      stream->total_out += n;
      st.stageAt += static_cast<uint32_t>(n);
    }
    if (st.stageAt < st.stageEnd) return QV_OUTPUT_FULL;
    if (st.finished) return QV_DONE;
    int result;
    try {
      result = Step(*stream, st, finish);
    } catch (const std::bad_alloc&) {
      result = QV_ERR_MEMORY;
    }
    if (result < 0) st.failed = true;
    if (result != 0) return result;
  }
}

int OneShot(qv_stream& s, int setUp, const uint8_t* src, size_t srcLen, uint8_t* dst, size_t* dstLen,
            bool encoding) {
  if (setUp != QV_OK) return setUp;
  s.next_in = src;
  s.avail_in = srcLen;
  s.next_out = dst;
  s.avail_out = *dstLen;
  int result = Run(&s, 1, encoding);
  *dstLen = static_cast<size_t>(s.total_out);
  qv_end(&s);
  if (result == QV_DONE) return QV_OK;
  return result == QV_OUTPUT_FULL ? QV_ERR_SPACE : result;
}

}  // namespace

extern "C" {

const char* qv_version(void) { return QVCODEC_VERSION; }

const char* qv_strerror(int result) {
  switch (result) {
    case QV_OK: return "ok";
    case QV_DONE: return "stream complete";
    case QV_NEED_INPUT: return "more input needed";
    case QV_OUTPUT_FULL: return "output buffer full";
    case QV_ERR_ARGUMENT: return "invalid argument";
    case QV_ERR_METHOD: return "unknown compression method";
    case QV_ERR_MEMORY: return "out of memory";
    case QV_ERR_DATA: return "damaged compressed data";
    case QV_ERR_TRUNCATED: return "compressed data cut short";
    case QV_ERR_SPACE: return "destination buffer too small";
    case QV_ERR_SEQUENCE: return "call out of sequence";
    default: return "unknown result";
  }
}

int qv_decode_init(qv_stream* stream, int method, const qv_params* params) {
  static constexpr qv_params kDefaults = QV_PARAMS_INIT;
  if (!params) params = &kDefaults;
  const int result = SetUp(stream, method, false, params->implode_flags & QV_IMPLODE_LITERAL_TREE,
                           params->implode_flags & QV_IMPLODE_LARGE_WINDOW);
  if (result != QV_OK) return result;
  qv_state& st = *stream->state;
  st.limit = params->size;
  st.finished = st.limit == 0;
  return QV_OK;
}

int qv_encode_init(qv_stream* stream, int method) { return SetUp(stream, method, true); }

int qv_decode(qv_stream* stream, int finish) { return Run(stream, finish, false); }

int qv_encode(qv_stream* stream, int finish) { return Run(stream, finish, true); }

void qv_end(qv_stream* stream) {
  if (!stream) return;
  delete stream->state;
  stream->state = nullptr;
}

int qv_decode_buffer(int method, const qv_params* params, const uint8_t* src, size_t src_len, uint8_t* dst,
                     size_t* dst_len) {
  if (!dst_len) return QV_ERR_ARGUMENT;
  qv_stream s;
  return OneShot(s, qv_decode_init(&s, method, params), src, src_len, dst, dst_len, false);
}

int qv_encode_buffer(int method, const uint8_t* src, size_t src_len, uint8_t* dst, size_t* dst_len) {
  if (!dst_len) return QV_ERR_ARGUMENT;
  qv_stream s;
  return OneShot(s, qv_encode_init(&s, method), src, src_len, dst, dst_len, true);
}

size_t qv_encode_bound(size_t src_len) { return src_len + src_len + src_len / 4 + 1024; }

}  // extern "C"
