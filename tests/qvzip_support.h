// Helpers of the qvzip tests: runs of the program, a reader of the archives
// it writes, and the entries decoded by the engine's own decoders.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/codecs/implode_decoder.h"
#include "engine/codec.h"
#include "engine/codecs/huff_decoder.h"
#include "engine/codecs/mash_decoder.h"
#include "engine/codecs/scrunch_decoder.h"
#include "engine/codecs/shrink_decoder.h"
#include "tests/support.h"

using namespace qv;

namespace qvtest {

// Low byte first: the bytes 34 12 read as 0x1234. There is no range check, so a caller makes sure
// that at + 1 lies inside b.
inline uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
// The upper half is widened to unsigned before the shift; as a promoted int, a half of 0x8000 or
// more would reach the sign bit.
inline uint32_t Get32(const Bytes& b, size_t at) { return Get16(b, at) | static_cast<uint32_t>(Get16(b, at + 2)) << 16; }

// Tests compare the program's whole output with this text plus their own lines, so each space and
// line break counts.
inline const std::string kBanner =
    "\n"
    "QVZIP v1.00\n"
    "Data Compression Utility\n"
    "Creates, updates and lists ZIP archives.\n"
    "Provided as is, without warranty of any kind.\n"
    "\n";

inline const std::string kUsage =
    "\n"
    "Syntax: QvZip [Switches] ArchiveFile FileSpec [FileSpec...]\n"
    "ie:     QvZip -p Stuff.Zip *.*\n"
    "\n"
    "Valid Switches: -p  Store paths\n"
    "                -d  Delete file from zip\n"
    "                -v  View Zip Directory\n"
    "                -z  Add/Edit Zip Comment\n"
    "                -es Shrink only\n"
    "                -ei Implode only\n"
    "                -ec Scrunch only\n"
    "                -eh Huffman only\n"
    "                -em Mash only\n"
    "                -et Store only\n";

// The arguments come by value, so putting the program's path in front leaves the caller's list as
// it was.
inline ProcessResult RunQvZip(const TempDir& dir, std::vector<std::string> arguments, const std::string& input = "") {
  arguments.insert(arguments.begin(), ProgramPath("qvzip"));
  return RunProcess(arguments, dir.path(), input);
}

// The accessors read the central record alone; a local header that disagrees shows only through
// local and localName.
struct ZipEntryView {
  Bytes central;  // the 46 fixed bytes
  std::string name;
  Bytes tail;     // extra field and entry comment of the central record
  Bytes local;    // the 30 bytes of the local header
  std::string localName;
  Bytes data;     // the compressed bytes
  uint16_t madeBy() const { return Get16(central, 4); }
  uint16_t needed() const { return Get16(central, 6); }
  uint16_t flags() const { return Get16(central, 8); }
  uint16_t method() const { return Get16(central, 10); }
  uint32_t crc() const { return Get32(central, 16); }
  uint32_t compressed() const { return Get32(central, 20); }
  uint32_t size() const { return Get32(central, 24); }
  uint16_t disk() const { return Get16(central, 34); }
  uint32_t offset() const { return Get32(central, 42); }
};

struct ZipView {
  // Turns true only when the walk over the central records stops exactly at the end record;
  // entries read before a failure stay in the list.
  bool valid = false;
  size_t end = 0;  // offset of the end record
  uint16_t thisDisk = 0, centralDisk = 0, entriesHere = 0, entriesAll = 0;
  uint32_t centralSize = 0, centralOffset = 0;
  std::string comment;
  std::vector<ZipEntryView> entries;

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
  }
  // The pointer leads into entries, so the view must outlive it. Names are compared byte for byte,
  // and the first of two equal ones wins.
  const ZipEntryView* Find(const std::string& name) const {
    for (const auto& e : entries) {
      if (e.name == name) return &e;
    }
    return nullptr;
  }
};

// The end record is the one whose comment ends the file.
inline ZipView ReadZip(const Bytes& b) {
  ZipView z;
  if (b.size() < 22) return z;
  bool found = false;
  // The test comes before the decrement, so the start is one too high: a 22-byte file starts at 1,
  // looks at offset 0 and stops. Searching from the back tries the shortest comment first.
  for (size_t at = b.size() - 22 + 1; !found && at-- > 0;) {
    found = b[at] == 'P' && b[at + 1] == 'K' && b[at + 2] == 5 && b[at + 3] == 6 && at + 22 + Get16(b, at + 20) == b.size();
    if (found) z.end = at;
  }
  if (!found) return z;
  z.thisDisk = Get16(b, z.end + 4);
  z.centralDisk = Get16(b, z.end + 6);
  z.entriesHere = Get16(b, z.end + 8);
  z.entriesAll = Get16(b, z.end + 10);
  z.centralSize = Get32(b, z.end + 12);
  z.centralOffset = Get32(b, z.end + 16);
  z.comment.assign(b.begin() + static_cast<long>(z.end) + 22, b.end());
  size_t at = z.centralOffset;
  // The count steers the walk, not centralSize: a count of 1 over three entries reads one and
  // leaves valid false.
  for (int i = 0; i < z.entriesAll; ++i) {
    if (at + 46 > b.size() || Get32(b, at) != 0x02014B50) return z;
    ZipEntryView e;
    e.central.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 46);
    const size_t n = Get16(b, at + 28), tail = Get16(b, at + 30) + Get16(b, at + 32);
    e.name.assign(b.begin() + static_cast<long>(at) + 46, b.begin() + static_cast<long>(at + 46 + n));
    e.tail.assign(b.begin() + static_cast<long>(at + 46 + n), b.begin() + static_cast<long>(at + 46 + n + tail));
    at += 46 + n + tail;
    const size_t local = e.offset();
    if (local + 30 > b.size() || Get32(b, local) != 0x04034B50) return z;
    e.local.assign(b.begin() + static_cast<long>(local), b.begin() + static_cast<long>(local) + 30);
    // The local header has its own name and extra lengths, which may differ from the central ones,
    // so the data is found through them: header at 0, a name of 5 and no extra field give 35.
    const size_t localName = Get16(b, local + 26), start = local + 30 + localName + Get16(b, local + 28);
    e.localName.assign(b.begin() + static_cast<long>(local) + 30, b.begin() + static_cast<long>(local + 30 + localName));
    if (start + e.compressed() > b.size()) return z;
    e.data.assign(b.begin() + static_cast<long>(start), b.begin() + static_cast<long>(start + e.compressed()));
    z.entries.push_back(std::move(e));
  }
  z.valid = at == z.end;
  return z;
}

inline ZipView ReadZipFile(const TempDir& dir, const std::string& name) { return ReadZip(ReadFileBytes(dir / name)); }

// The disk numbers set to 0, as single-part archives have them.
inline Bytes ZeroDiskNumbers(Bytes b) {
  const ZipView z = ReadZip(b);
  b[z.end + 4] = b[z.end + 5] = b[z.end + 6] = b[z.end + 7] = 0;
  size_t at = z.centralOffset;
  for (const auto& e : z.entries) {
    b[at + 34] = b[at + 35] = 0;
    // The same step as in ReadZip: 46 fixed bytes, the name, then extra field and comment, which
    // tail holds together.
    at += 46 + e.name.size() + e.tail.size();
  }
  return b;
}

// The entry's data decoded by the engine's decoder of its method.
inline Bytes DecodeEntry(const ZipEntryView& e) {
  struct Decoder {
    uint16_t method;
    CodecWorkSize workSize;
    CodecInit init;
    CodecChunk decode;
  };
  static const Decoder decoders[] = {
      {1, UnshrinkWorkSize, UnshrinkInit, UnshrinkDecode},   {6, ExplodeWorkSize, ExplodeInit, ExplodeDecode},
      {10, UnscrunchWorkSize, UnscrunchInit, UnscrunchDecode}, {11, UnhuffWorkSize, UnhuffInit, UnhuffDecode},
      {12, UnmashWorkSize, UnmashInit, UnmashDecode},
  };
  if (e.method() == 0) return e.data;
  const Decoder* d = nullptr;
  for (const auto& candidate : decoders) {
    if (candidate.method == e.method()) d = &candidate;
  }
  // An unknown method gives empty output, which a caller can't tell from an empty entry.
  if (!d) return {};
  // Bit 2 of the flags is the first argument and bit 1 the second: flags of 2 give 0 and 1.
  if (e.method() == 6) ExplodeOptions((e.flags() >> 2) & 1, (e.flags() >> 1) & 1);
  // Words of 64 bits keep the work area aligned for the decoder's state. The 2 covers the rounding
  // down and leaves spare room: 20 bytes become 4 words, or 32 bytes.
  std::vector<uint64_t> area(d->workSize() / 8 + 2);
  auto* work = reinterpret_cast<uint8_t*>(area.data());
  d->init(work);
  Bytes out;
  std::vector<uint8_t> room(32768);
  size_t at = 0;
  // The cap on calls ends the loop even for a decoder that never reports an end.
  for (int calls = 0; calls < 1 << 22; ++calls) {
    uint32_t inCount = static_cast<uint32_t>(std::min<size_t>(16384, e.data.size() - at));
    // Set once the piece offered reaches the end of the data, and again on later calls that offer
    // nothing while output is still being drained.
    const int final = at + inCount == e.data.size();
    uint32_t outCount = static_cast<uint32_t>(room.size());
    const int done = d->decode(e.data.data() + at, 0, inCount, room.data(), 0, outCount, work, final);
    at += inCount;
    out.insert(out.end(), room.begin(), room.begin() + outCount);
    // Result 1 is the regular end. Without it, a last call that neither reads nor writes would
    // repeat unchanged, so what came out so far is returned.
    if (done == 1 || (final && inCount == 0 && outCount == 0)) break;
  }
  return out;
}

}  // namespace qvtest
