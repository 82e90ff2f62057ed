#include "extractor/decompress_entry.h"

#include "catalogue/archive_table.h"
#include "engine/codec.h"
#include "engine/codecs/codec_tables.h"
#include "engine/crc32.h"
#include "engine/work_area.h"
#include "host/console.h"

using namespace qv;

namespace qvunzip {
namespace {

constexpr uint16_t kFlagLargeWindow = 2;
constexpr uint16_t kFlagLiteralTree = 4;

bool lineDrawn = false;  // the entry's line shows a spinner step

void NextChunk(int32_t remaining, uint16_t chunk, uint16_t& n, int& final) {
  final = remaining <= chunk ? 1 : 0;
  n = final ? static_cast<uint16_t>(remaining) : chunk;
}

// The chunk loop: every call's output is written at once, so the whole
// output half is free for the next call.
StatusCode RunChunks(FileHandle archive, FileHandle output, int32_t compressedSize,
                     const MethodDecoder& decoder, uint8_t* work, uint32_t& crc) {
  const OpenArchiveTable& table = ArchiveTable();
  uint8_t* in = table.bufferBlock > 0 ? MemMap(table.bufferBlock) : nullptr;
  if (!in) return kStatusBadArgument;
  const auto chunk = static_cast<uint16_t>(table.bufferSize / 2 / 16 * 16);
  lineDrawn = false;
  uint8_t* out = in + chunk;

  int32_t remaining = compressedSize;
  int32_t read = 0;
  // A first chunk of exactly the chunk size is not yet the last: an empty
  // final call follows it.
  int final = remaining < chunk ? 1 : 0;
  auto n = final ? static_cast<uint16_t>(remaining) : chunk;
  for (int done = 0; !done;) {
    uint16_t count = n;
    if (StatusCode status = FileRead(archive, in, count)) return status;
    EntryProgress().done = read;
    ReportEntry();
    lineDrawn = true;
    uint32_t position = 0;
    uint32_t left = n;
    do {
      uint32_t consumed = left;
      uint32_t produced = chunk;
      done = decoder.decode(in, position, consumed, out, 0, produced, work, final);
      // The same call would make no progress again: the stream is cut short.
      if (!done && consumed == 0 && produced == 0) return kStatusShort;
      auto written = static_cast<uint16_t>(produced);
      crc = Crc32Update(out, written, crc);
      if (StatusCode status = FileWrite(output, out, written)) return status;
      left -= consumed;
      position += consumed;
    } while (!done && left > 0);
    remaining -= n;
    read += n;
    NextChunk(remaining, chunk, n, final);
  }
  return kStatusOk;
}

}  // namespace

ProgressRecord& EntryProgress() {
  static ProgressRecord record;
  return record;
}

void ReportEntry(std::string_view message) {
  int16_t answer = 0;
  ReportProgress(EntryProgress(), message, {}, answer);
}

bool HasDecoder(MethodId method) { return FindDecoder(method) != nullptr; }

StatusCode DecompressEntry(FileHandle archive, FileHandle output, int32_t compressedSize,
                           MethodId method, uint16_t flags, uint32_t& crc) {
  EntryProgress().finished = 0;
  EntryProgress().compressed = compressedSize;
  if (compressedSize < 1) {
    crc = 0;
  } else {
    const MethodDecoder* decoder = FindDecoder(method);
    if (!decoder) return kStatusUnknownMethod;
    WorkArea work;
    if (decoder->workSize) {
      if (StatusCode status = work.Take(decoder->workSize())) return status;
    }
    if (decoder->init) decoder->init(work.address(), flags & kFlagLiteralTree, flags & kFlagLargeWindow);
    uint32_t running = 0xFFFFFFFF;
    if (StatusCode status = RunChunks(archive, output, compressedSize, *decoder, work.address(), running)) {
      // The status message must not overwrite what the line shows.
      if (lineDrawn) ConsolePrintLine();
      return status;
    }
    crc = running ^ 0xFFFFFFFF;
  }
  EntryProgress().finished = 1;
  ReportEntry();
  return kStatusOk;
}

}  // namespace qvunzip
