#include "compressor/compress_entry.h"

#include <algorithm>

#include "catalogue/archive_table.h"
#include "engine/codec.h"
#include "engine/codecs/codec_tables.h"
#include "engine/codecs/stored.h"
#include "engine/crc32.h"
#include "engine/work_area.h"

using namespace qv;

namespace qvzip {
namespace {

constexpr uint16_t kFlushMargin = 100;
constexpr uint32_t kCrcStart = 0xFFFFFFFF;

// Set once a rebuild has had a left-over work file deleted; from then on only
// a two-pass method makes one, and deletes it, so the others need not ask
// again (every asking for a name that isn't there reads the whole directory).
bool workFileAsked = false;

// The two halves of the shared I/O buffer and the running values of a call.
struct EntryRun {
  uint8_t* inHalf = nullptr;
  uint8_t* outHalf = nullptr;
  uint16_t chunk = 0;
  uint16_t threshold = 0;
  uint8_t* work = nullptr;
  uint32_t crc = kCrcStart;
  bool crcDone = false;
  int32_t compressed = 0;
};

// What the driver must give back on every way out.
struct EntryHold {
  WorkArea work;
  FileHandle workFile = 0;
};

bool MapHalves(EntryRun& run) {
  const OpenArchiveTable& table = ArchiveTable();
  uint8_t* buffer = table.bufferBlock ? MemMap(table.bufferBlock) : nullptr;
  if (!buffer) return false;
  run.chunk = static_cast<uint16_t>(table.bufferSize / 2 / 16 * 16);
  run.threshold = static_cast<uint16_t>(run.chunk - kFlushMargin);
  run.inHalf = buffer;
  run.outHalf = buffer + run.chunk;
  return true;
}


// One pass: size bytes read from `from`, through the call, written to `to`.
// A read that comes up short ends the input there; read gives how much came.
StatusCode ChunkLoop(EntryRun& run, CodecChunk call, FileHandle from, FileHandle to, int32_t size, bool counted,
                     int32_t& read) {
  int32_t remaining = size;
  int final = size < run.chunk;
  uint16_t fill = 0;
  bool done = false;
  read = 0;
  while (!done) {
    auto n = static_cast<uint16_t>(std::min<int32_t>(run.chunk, remaining));
    StatusCode status = FileRead(from, run.inHalf, n);
    const bool ended = status == kStatusShort;
    if (ended) {
      final = 1;
    } else if (status != 0) {
      return status;
    }
    if (!run.crcDone) run.crc = Crc32Update(run.inHalf, n, run.crc);
    EntryProgress().done = read;
    ReportEntry();
    uint32_t position = 0;
    uint32_t left = n;
    do {
      uint32_t consumed = left;
      uint32_t written = run.chunk - fill;
      done = call(run.inHalf, position, consumed, run.outHalf, fill, written, run.work, final) == 1;
      if (counted) run.compressed += static_cast<int32_t>(written);
      fill = static_cast<uint16_t>(fill + written);
      if (fill >= run.threshold || done) {
        uint16_t count = fill;
        status = FileWrite(to, run.outHalf, count);
        if (status != 0) return status;
        fill = 0;
      }
      left -= consumed;
      position += consumed;
    } while (left > 0 && !done);
    read += n;
    remaining = ended ? 0 : size - read;
    final = remaining <= run.chunk;
  }
  return 0;
}

StatusCode TakeWorkArea(const MethodEncoder& encoder, EntryRun& run, EntryHold& hold) {
  if (!encoder.workSize) return 0;
  const StatusCode status = hold.work.Take(encoder.workSize());
  run.work = hold.work.address();
  return status;
}

// Another run's work file in the same directory is never taken over.
StatusCode OpenWorkFile(EntryHold& hold) {
  StatusCode status = FileOpenUpdate(kWorkFileName, 0, hold.workFile);
  if (status != 0) return status;
  status = FileLock(hold.workFile, 0);
  if (status == 0 && !FileIsHandle(kWorkFileName, hold.workFile)) status = kStatusInUse;
  if (status != 0) {
    FileClose(hold.workFile);
    hold.workFile = 0;
    return status;
  }
  FileTemporary(hold.workFile, -1);
  // What an earlier run left in it goes. A fresh file is not cut: cutting a
  // file to nothing makes some file systems (ext4) write it out on its close.
  if (FileLength(hold.workFile) == 0) return 0;
  uint16_t nothing = 0;
  const uint8_t none = 0;
  return FileWrite(hold.workFile, &none, nothing);
}

// The file is read again and stored; the CRC is taken again as well, so that
// it covers exactly the bytes stored even when the file changed meanwhile.
StatusCode FallBackToStored(EntryRun& run, FileHandle input, FileHandle output, int32_t inStart, int32_t outStart,
                            int32_t& read, MethodId& method) {
  method = kMethodStored;
  run.compressed = 0;
  run.crc = kCrcStart;
  run.crcDone = false;
  EntryProgress().method = kMethodStored;
  EntryProgress().done = 0;
  StatusCode status = FileSeek(output, outStart);
  if (status == 0) status = FileSeek(input, inStart);
  if (status != 0) return status;
  return ChunkLoop(run, CopyStored, input, output, read, true, read);
}

StatusCode DriveEntry(EntryHold& hold, FileHandle input, FileHandle output, int32_t& size, MethodId& method,
                      int32_t& compressed, uint32_t& crc) {
  compressed = 0;
  const MethodEncoder* encoder = FindEncoder(method);
  if (!encoder) return kStatusUnknownMethod;
  EntryRun run;
  if (!MapHalves(run)) return kStatusNoMemory;
  StatusCode status = encoder->secondPass ? OpenWorkFile(hold) : 0;
  if (status == 0) status = TakeWorkArea(*encoder, run, hold);
  if (status != 0) return status;
  if (encoder->init) encoder->init(run.work);
  int32_t read = 0;
  if (size < 1) {
    method = kMethodStored;
    run.crc = 0;
  } else {
    // The start positions serve the fall-back alone, which Stored never needs.
    const bool stored = method == kMethodStored;
    const int32_t outStart = stored ? 0 : FileTell(output);
    const int32_t inStart = stored ? 0 : FileTell(input);
    if (outStart < 0 || inStart < 0) return StatusOfPosition(std::min(outStart, inStart));
    const bool twoPass = encoder->secondPass != nullptr;
    status = ChunkLoop(run, encoder->firstPass, input, twoPass ? hold.workFile : output, size, !twoPass, read);
    if (status == 0 && twoPass) {
      const int32_t tokens = FileLength(hold.workFile);
      status = tokens < 0 ? StatusOfPosition(tokens) : FileSeek(hold.workFile, 0);
      run.crcDone = true;
      int32_t tokensRead = 0;
      if (status == 0) status = ChunkLoop(run, encoder->secondPass, hold.workFile, output, tokens, true, tokensRead);
    }
    if (status == 0 && run.compressed > read) {
      status = FallBackToStored(run, input, output, inStart, outStart, read, method);
    }
    if (status != 0) return status;
    run.crc ^= kCrcStart;
  }
  size = read;
  compressed = run.compressed;
  crc = run.crc;
  ProgressRecord& progress = EntryProgress();
  progress.done = read;
  progress.compressed = compressed;
  progress.finished = 1;
  ReportEntry();
  return 0;
}

}  // namespace

// A failed position or length is the bare DOS error, as a failed seek gives it.
StatusCode StatusOfPosition(int32_t position) { return static_cast<StatusCode>(position < 0 ? -position : 0); }

void ReportEntry() {
  int16_t answer = 0;
  ReportProgress(EntryProgress(), {}, {}, answer);
}

void ForgetWorkFileProbe() { workFileAsked = false; }

void ClearStaleWorkFile() {
  if (!workFileAsked) FileDelete(kWorkFileName);
  workFileAsked = true;
}

ProgressRecord& EntryProgress() {
  static ProgressRecord record;
  return record;
}

StatusCode CompressEntry(FileHandle input, FileHandle output, int32_t& size, MethodId& method, int32_t& compressed,
                         uint32_t& crc) {
  EntryHold hold;
  StatusCode status = DriveEntry(hold, input, output, size, method, compressed, crc);
  // Deleted while still open, so that no moment is left in which it outlives
  // its mark; one left over from elsewhere goes too, even when this method
  // made none.
  if (hold.workFile) {
    FileDelete(kWorkFileName);
  } else if (!workFileAsked) {
    FileDeleteUnlessHeld(kWorkFileName);
  }
  workFileAsked = true;
  if (hold.workFile) FileClose(hold.workFile);
  return status;
}

}  // namespace qvzip
