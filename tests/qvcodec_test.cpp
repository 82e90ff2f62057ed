/*
 * Runs the codec library through its buffer calls and its streaming calls and holds the two
 * against each other. Encode and Decode do a whole buffer in one call, Stream does the same work
 * in random small pieces, and CodecStream builds the reference bytes straight from the engine's
 * encoders. The tests compare these routes over shared samples, then turn to declared sizes,
 * damaged input, threads, misuse and the version texts. A stream goes through init, repeated calls
 * with fresh input and room, then qv_end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/codecs/huff_encoder.h"
#include "engine/codecs/implode_encoder.h"
#include "engine/codecs/mash_encoder.h"
#include "engine/codecs/scrunch_encoder.h"
#include "engine/codecs/shrink_encoder.h"
#include "lib/qvcodec.h"
#include "tests/codec_driver.h"
#include "tests/support.h"

using namespace qv;

namespace {

using qvtest::Bytes;

// The thread test picks from this list with % 6, so a method added or removed here needs that
// number changed too.
constexpr int kMethods[] = {QV_STORED, QV_SHRUNK, QV_IMPLODED, QV_SCRUNCHED, QV_HUFFED, QV_MASHED};

struct Sample {
  const char* name;
  Bytes data;
};

std::vector<Sample> Samples() {
  return {{"empty", {}},
          {"one byte", {0x90}},
          {"text", qvtest::SampleText(70000, 5)},
          {"binary", qvtest::SampleBinary(30000, 6)},
          {"random", qvtest::SampleRandom(20000, 7)},
          {"zeros", Bytes(100000, 0)},
          {"varied", qvtest::SampleVaried()}};
}

// The size argument works both ways: n goes in as the room in out and comes back as the bytes
// written, to which out is then cut. For the empty sample data.data() may be a null pointer, with
// a size of 0.
Bytes Encode(int method, const Bytes& data) {
  Bytes out(qv_encode_bound(data.size()));
  size_t n = out.size();
  EXPECT_EQ(qv_encode_buffer(method, data.data(), data.size(), out.data(), &n), QV_OK);
  out.resize(n);
  return out;
}

// The room must hold the whole result, since anything but QV_OK fails the calling test. The
// default is 1,048,576 bytes; a caller passes a smaller room to prove that an exact fit is enough.
Bytes Decode(int method, const Bytes& data, qv_params params = QV_PARAMS_INIT, size_t room = 1 << 20) {
  Bytes out(room);
  size_t n = out.size();
  EXPECT_EQ(qv_decode_buffer(method, &params, data.data(), data.size(), out.data(), &n), QV_OK);
  out.resize(n);
  return out;
}

qv_params Sized(uint64_t size) {
  qv_params p = QV_PARAMS_INIT;
  p.size = size;
  return p;
}

// The stream the programs write: the codec's own calls, as their drivers make them.
Bytes CodecStream(int method, const Bytes& data) {
  // Runs init once and then both passes over the same work area, so the encoder finds what the
  // scan left there. The inner DriveChunks call finishes first, and the bytes it returns are the
  // input of the encoding pass.
  auto twoPass = [&](uint32_t size, CodecInit init, CodecChunk scan, CodecChunk encode) {
    std::vector<uint8_t> work(size);
    init(work.data());
    return qvtest::DriveChunks(encode, work.data(), qvtest::DriveChunks(scan, work.data(), data));
  };
  switch (method) {
    case QV_SHRUNK: return qvtest::RunCodec(ShrinkWorkSize, ShrinkInit, ShrinkEncode, data);
    case QV_SCRUNCHED: return qvtest::RunCodec(ScrunchWorkSize, ScrunchInit, ScrunchEncode, data);
    case QV_MASHED: return qvtest::RunCodec(MashWorkSize, MashInit, MashEncode, data);
    case QV_IMPLODED: return twoPass(ImplodeWorkSize(), ImplodeInit, ImplodeScan, ImplodeEncode);
    case QV_HUFFED: return twoPass(HuffWorkSize(), HuffInit, HuffScan, HuffEncode);
    default: return data;
  }
}

// A whole stream through qv_encode or qv_decode in pieces drawn from 1..maxIn
// of input and 1..maxOut of room, checking each result against the buffers.
int Stream(bool encoding, int method, const Bytes& in, Bytes& out, uint32_t seed, size_t maxIn, size_t maxOut,
           qv_params params = QV_PARAMS_INIT) {
  std::mt19937 random(seed);
  // The range starts at 1, so a piece is never empty by chance and each call has some room to
  // write to. The bound given must be at least 1 as well.
  auto draw = [&](size_t most) { return std::uniform_int_distribution<size_t>(1, most)(random); };
  qv_stream s;
  EXPECT_EQ(encoding ? qv_encode_init(&s, method) : qv_decode_init(&s, method, &params), QV_OK);
  out.clear();
  size_t given = 0;
  int result = QV_OK;
  // The limit turns an endless exchange into a failure: the loop then ends with a result other
  // than QV_DONE.
  for (int calls = 0; calls < 10000000; ++calls) {
    // New input is handed over only once the last piece is used up, so unread bytes stay where
    // next_in points. With 5 bytes of input and draws of 3 and 3, the pieces are 3 and then min(3,
    // 2) = 2. The first round relies on init having set avail_in to 0.
    if (s.avail_in == 0) {
      s.next_in = in.data() + given;
      s.avail_in = std::min(draw(maxIn), in.size() - given);
      given += s.avail_in;
    }
    uint8_t room[4096];
    // Kept because the call counts avail_out down: with 70 offered and 20 left over, 50 bytes are
    // appended to out.
    const size_t offered = std::min(draw(maxOut), sizeof room);
    s.next_out = room;
    s.avail_out = offered;
    // Set in the same call that hands over the last piece, and in every later one, because given
    // no longer changes. An empty input has it set from the first call.
    const int finish = given == in.size();
    result = encoding ? qv_encode(&s, finish) : qv_decode(&s, finish);
    out.insert(out.end(), room, room + (offered - s.avail_out));
    // Asking for more is allowed only when all the input given was used, and reporting a full
    // output only when no room is left. A caller that refills on these results would otherwise
    // lose bytes or stall.
    if (result == QV_NEED_INPUT) {
      EXPECT_EQ(s.avail_in, 0u);
    }
    if (result == QV_OUTPUT_FULL) {
      EXPECT_EQ(s.avail_out, 0u);
    }
    if (result != QV_NEED_INPUT && result != QV_OUTPUT_FULL) break;
  }
  // Checked for failed streams too, and before qv_end gives up the stream.
  EXPECT_EQ(s.total_out, out.size());
  qv_end(&s);
  return result;
}

TEST(Qvcodec, EncodesAsTheProgramsAndDecodesBack) {
  for (const Sample& sample : Samples()) {
    for (int method : kMethods) {
      SCOPED_TRACE(std::string(sample.name) + ", method " + std::to_string(method));
      const Bytes packed = Encode(method, sample.data);
      EXPECT_EQ(packed, CodecStream(method, sample.data));
      EXPECT_EQ(Decode(method, packed), sample.data);
      // Telling the decoder the true size must change nothing about the result.
      EXPECT_EQ(Decode(method, packed, Sized(sample.data.size())), sample.data);
    }
  }
}

TEST(Qvcodec, AnySplitOfInputAndOutputGivesTheSameStreams) {
  const Bytes data = qvtest::SampleVaried();
  // The pairs go from single bytes on both sides, through a tight input or a tight output, to
  // large pieces. 4096 is also the size of the room in Stream, so a larger maxOut would gain
  // nothing.
  const struct {
    size_t maxIn, maxOut;
  } splits[] = {{1, 1}, {3, 70}, {5000, 2}, {70000, 4096}};
  for (int method : kMethods) {
    const Bytes packed = Encode(method, data);
    for (const auto& split : splits) {
      SCOPED_TRACE("method " + std::to_string(method) + ", pieces " + std::to_string(split.maxIn) + "/" +
                   std::to_string(split.maxOut));
      Bytes out;
      EXPECT_EQ(Stream(true, method, data, out, 11, split.maxIn, split.maxOut), QV_DONE);
      EXPECT_EQ(out, packed);
      EXPECT_EQ(Stream(false, method, packed, out, 12, split.maxIn, split.maxOut), QV_DONE);
      EXPECT_EQ(out, data);
    }
  }
}

TEST(Qvcodec, TheSizeEndsADecoderAndMustBeReached) {
  const Bytes data = qvtest::SampleText(5000, 3);
  for (int method : kMethods) {
    SCOPED_TRACE("method " + std::to_string(method));
    Bytes packed = Encode(method, data);
    // Taken before the tail is added, because the first decode below is given the stream alone
    // while the later Decode calls get the tail as well.
    const size_t packedSize = packed.size();
    packed.insert(packed.end(), 300, 0xA5);  // what follows the entry in an archive
    Bytes out;
    // The size ends it, and what follows is not read as the stream. Only
    // Mashed waits for the finish, since its last block may be short.
    qv_stream s;
    const qv_params sized = Sized(data.size());
    ASSERT_EQ(qv_decode_init(&s, method, &sized), QV_OK);
    // Ten spare bytes make sure that the decoder stops because of the size and not for want of
    // room.
    out.resize(data.size() + 10);
    s.next_in = packed.data();
    s.avail_in = packedSize;
    s.next_out = out.data();
    s.avail_out = out.size();
    EXPECT_EQ(qv_decode(&s, 0), method == QV_MASHED ? QV_NEED_INPUT : QV_DONE);
    // For the methods that were done already, this also shows that another call after the end
    // repeats QV_DONE and adds nothing to total_out.
    EXPECT_EQ(qv_decode(&s, 1), QV_DONE);
    EXPECT_EQ(s.total_out, data.size());
    qv_end(&s);
    out.resize(data.size());
    EXPECT_EQ(out, data);
    EXPECT_EQ(Decode(method, packed, Sized(data.size())), data);
    // A size smaller than the stream's content is no error: the decoder stops after the first 100
    // of the 5000 bytes.
    EXPECT_EQ(Decode(method, packed, Sized(100)), Bytes(data.begin(), data.begin() + 100));

    // A stream that ends short of its size is an error, never a short success.
    const Bytes cut(packed.begin(), packed.begin() + packedSize / 2);
    out.assign(data.size(), 0);
    size_t n = out.size();
    const int result = qv_decode_buffer(method, &sized, cut.data(), cut.size(), out.data(), &n);
    EXPECT_TRUE(result == QV_ERR_DATA || result == QV_ERR_TRUNCATED) << qv_strerror(result);
  }
}

TEST(Qvcodec, DamagedInputEndsInAResult) {
  std::mt19937 random(99);
  for (int method : kMethods) {
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE("method " + std::to_string(method) + ", round " + std::to_string(round));
      Bytes junk = qvtest::SampleRandom(1 + random() % 3000, random());
      if (round % 2) {
        // A good stream with some bytes changed gets deeper into the decoder.
        junk = Encode(method, qvtest::SampleText(4000, round));
        // The value XORed in is 1 to 255, never 0, so each hit alters the byte it falls on, though
        // two hits may fall on the same one.
        for (int k = 0; k < 5; ++k) junk[random() % junk.size()] ^= static_cast<uint8_t>(1 + random() % 255);
      }
      // Rounds 0, 3, 6 and so on declare 4000 bytes. In the odd ones among them, such as 3 and 9,
      // that is the true length of the text that was encoded before the damage.
      qv_params params = Sized(round % 3 ? QV_SIZE_UNKNOWN : 4000);
      params.implode_flags = round % 7;
      Bytes out;
      // The pieces grow with the round, from 1 and 1 in round 0 to at most 1444 and 3940 in round
      // 39.
      const int result = Stream(false, method, junk, out, round, 1 + round * 37, 1 + round * 101, params);
      EXPECT_TRUE(result == QV_DONE || result < 0) << qv_strerror(result);
      // Damage may go unnoticed and give wrong bytes, but a stream with a declared size may not
      // report success at any other length.
      if (params.size != QV_SIZE_UNKNOWN && result == QV_DONE) {
        EXPECT_EQ(out.size(), params.size);
      }
    }
  }
}

TEST(Qvcodec, StreamsInThreadsNeverMeet) {
  const Bytes data = qvtest::SampleText(40000, 8);
  const Bytes imploded = Encode(QV_IMPLODED, data);
  // The same Imploded stream read with every option: each reading is its own.
  std::vector<Bytes> readings(8);
  // Only the even slots are filled. The readings under 0, 2 and 4 need not equal the data; they
  // serve as references for what a lone decoder makes of the stream, and only 6 is held to the
  // original.
  for (unsigned flags = 0; flags < 8; flags += 2) {
    qv_params p = QV_PARAMS_INIT;
    p.implode_flags = flags;
    readings[flags] = Decode(QV_IMPLODED, imploded, p);
  }
  EXPECT_EQ(readings[6], data);
  std::vector<int> failures(12, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    // t is captured by value because the loop goes on changing it. Each thread adds to its own
    // element of failures, so no lock is needed, and the shared vectors are only read until the
    // joins.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        // In any one round the twelve threads cover each of the six methods twice, so equal and
        // different codecs run side by side.
        const int method = kMethods[(t + round) % 6];
        Bytes packed, back;
        failures[t] += Stream(true, method, data, packed, t, 9000, 3000) != QV_DONE;
        failures[t] += Stream(false, method, packed, back, t, 700, 4096) != QV_DONE || back != data;
        qv_params p = QV_PARAMS_INIT;
        // Gives 0, 2, 4 or 6, the slots filled above: thread 5 in round 2 has 7 % 4 = 3 and so
        // flags 6.
        p.implode_flags = 2u * static_cast<unsigned>((t + round) % 4);
        failures[t] += Stream(false, QV_IMPLODED, imploded, back, t, 500, 4096, p) != QV_DONE ||
                       back != readings[p.implode_flags];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(12, 0));
}

TEST(Qvcodec, MisuseIsAnErrorCode) {
  // Left uninitialised on purpose of the checks below: a refused init must still clear state,
  // because the qv_decode and qv_end calls that follow are made on this same stream.
  qv_stream s;
  EXPECT_EQ(qv_decode_init(&s, 8, nullptr), QV_ERR_METHOD);
  EXPECT_EQ(s.state, nullptr);
  EXPECT_EQ(qv_encode_init(&s, -1), QV_ERR_METHOD);
  EXPECT_EQ(qv_decode_init(nullptr, QV_SHRUNK, nullptr), QV_ERR_ARGUMENT);
  EXPECT_EQ(qv_decode(&s, 1), QV_ERR_ARGUMENT);
  EXPECT_EQ(qv_decode(nullptr, 1), QV_ERR_ARGUMENT);
  qv_end(&s);
  qv_end(nullptr);

  ASSERT_EQ(qv_encode_init(&s, QV_MASHED), QV_OK);
  EXPECT_EQ(qv_decode(&s, 1), QV_ERR_SEQUENCE);
  s.avail_in = 5;  // and no buffer
  EXPECT_EQ(qv_encode(&s, 1), QV_ERR_ARGUMENT);
  qv_end(&s);
  EXPECT_EQ(s.state, nullptr);

  // After an error the stream only says so.
  const Bytes cut = {0x01};
  const qv_params sized = Sized(10);
  ASSERT_EQ(qv_decode_init(&s, QV_STORED, &sized), QV_OK);
  s.next_in = cut.data();
  s.avail_in = cut.size();
  uint8_t room[16];
  s.next_out = room;
  s.avail_out = sizeof room;
  EXPECT_EQ(qv_decode(&s, 1), QV_ERR_DATA);
  EXPECT_EQ(qv_decode(&s, 1), QV_ERR_SEQUENCE);
  qv_end(&s);

  const Bytes data = qvtest::SampleText(3000, 1);
  for (int method : kMethods) {
    SCOPED_TRACE("method " + std::to_string(method));
    const Bytes packed = Encode(method, data);
    // One byte too few must give QV_ERR_SPACE with n equal to the whole room, while the exact size
    // succeeds. An encoder therefore may not insist on the larger room that qv_encode_bound names.
    Bytes small(packed.size() - 1);
    size_t n = small.size();
    EXPECT_EQ(qv_encode_buffer(method, data.data(), data.size(), small.data(), &n), QV_ERR_SPACE);
    EXPECT_EQ(n, small.size());
    Bytes exact(packed.size());
    n = exact.size();
    EXPECT_EQ(qv_encode_buffer(method, data.data(), data.size(), exact.data(), &n), QV_OK);
    EXPECT_EQ(exact, packed);
    EXPECT_EQ(Decode(method, packed, QV_PARAMS_INIT, data.size()), data);
    Bytes shortOfData(data.size() - 1);
    n = shortOfData.size();
    EXPECT_EQ(qv_decode_buffer(method, nullptr, packed.data(), packed.size(), shortOfData.data(), &n), QV_ERR_SPACE);
  }
}

TEST(Qvcodec, VersionAndTexts) {
  EXPECT_STREQ(qv_version(), QVCODEC_VERSION);
  EXPECT_EQ(std::to_string(QVCODEC_VERSION_MAJOR) + "." + std::to_string(QVCODEC_VERSION_MINOR) + "." +
                std::to_string(QVCODEC_VERSION_PATCH),
            QVCODEC_VERSION);
  // Minor and patch have eight bits each, so a value above 255 would run into the field to its
  // left.
  EXPECT_EQ(QVCODEC_VERSION_NUMBER,
            QVCODEC_VERSION_MAJOR << 16 | QVCODEC_VERSION_MINOR << 8 | QVCODEC_VERSION_PATCH);
  std::vector<std::string> texts;
  // Walks the result codes as one unbroken range of integers. Sorting brings equal texts together,
  // which std::unique needs, so two codes sharing a text make the check fail.
  for (int result = QV_ERR_SEQUENCE; result <= QV_OUTPUT_FULL; ++result) texts.push_back(qv_strerror(result));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
  EXPECT_STREQ(qv_strerror(-100), "unknown result");
}

}  // namespace
