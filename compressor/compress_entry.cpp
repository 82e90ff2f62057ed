#include "compressor/compress_entry.h"

#include <algorithm>
#include <cstring>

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

// One work file serves every two-pass entry of a rebuild: made when a token
// stream first outgrows the output half, rewound by the entries after, and
// deleted at the rebuild's end. Making and deleting one per entry cost more
// than compressing a small file.
FileHandle workFile = 0;
bool workFileRewind = false;  // an entry wrote tokens to it
bool workFileSought = false;  // the rebuild's first two-pass entry looked for one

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

// Another run's work file in the same directory is never taken over.
StatusCode OpenWorkFile() {
  StatusCode status = FileOpenUpdate(kWorkFileName, 0, workFile);
  if (status != 0) return status;
  status = FileLock(workFile, 0);
  if (status == 0 && !FileIsHandle(kWorkFileName, workFile)) status = kStatusInUse;
  if (status != 0) {
    FileClose(workFile);
    workFile = 0;
    return status;
  }
  FileTemporary(workFile, -1);
  workFileRewind = false;
  // What an earlier run left in it goes. A fresh file is not cut: cutting a
  // file to nothing makes some file systems (ext4) write it out on its close.
  if (FileLength(workFile) == 0) return 0;
  uint16_t nothing = 0;
  const uint8_t none = 0;
  return FileWrite(workFile, &none, nothing);
}

// Where a pass's output goes. A stream that ends before the output half is
// first flushed may stay there (held): a token stream goes to the second pass
// from memory instead of the work file, and an entry's data goes out in one
// write with its lead.
struct PassOutput {
  FileHandle to = 0;     // 0: a token stream whose work file is not made yet
  bool counted = false;  // what is written is the entry's compressed data
  bool mayHold = false;
  EntryLead* lead = nullptr;  // still to go out in front of the data
  int32_t sent = 0;           // bytes written to the file
  bool holding = false;
  uint16_t held = 0;  // bytes left in the output half instead
};

StatusCode WriteAll(FileHandle to, const std::string& bytes) {
  auto count = static_cast<uint16_t>(bytes.size());
  return FileWrite(to, StringAddress(bytes), count);
}

// The lead goes out as it is before the first data that can't wait; a token
// stream with nowhere to go yet gets the work file.
StatusCode Flush(const EntryRun& run, PassOutput& out, uint16_t fill) {
  if (!out.to) {
    const StatusCode status = OpenWorkFile();
    if (status != 0) return status;
    out.to = workFile;
  }
  if (out.lead) {
    const StatusCode status = WriteAll(out.to, out.lead->bytes);
    if (status != 0) return status;
    out.lead = nullptr;
    out.mayHold = false;
  }
  uint16_t count = fill;
  const StatusCode status = FileWrite(out.to, run.outHalf, count);
  out.sent += count;
  return status;
}

// One pass: size bytes read from `from`, through the call, written out. From
// 0, the input half already holds all size bytes. A read that comes up short
// ends the input there; read gives how much came.
StatusCode ChunkLoop(EntryRun& run, CodecChunk call, FileHandle from, PassOutput& out, int32_t size, int32_t& read) {
  int32_t remaining = size;
  int final = size < run.chunk;
  uint16_t fill = 0;
  bool done = false;
  read = 0;
  while (!done) {
    auto n = static_cast<uint16_t>(std::min<int32_t>(run.chunk, remaining));
    StatusCode status = from ? FileRead(from, run.inHalf, n) : 0;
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
      // A token stream read back short or damaged by another hand can end
      // without its end mark, and would be asked for more for ever.
      if (!done && final && left == 0 && written == 0) return kStatusShort;
      if (out.counted) run.compressed += static_cast<int32_t>(written);
      fill = static_cast<uint16_t>(fill + written);
      if (done && fill < run.threshold && out.mayHold && out.sent == 0) {
        out.holding = true;
        out.held = fill;
      } else if (fill >= run.threshold || done) {
        status = Flush(run, out, fill);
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

StatusCode TakeWorkArea(const MethodEncoder& encoder, EntryRun& run, WorkArea& work) {
  if (!encoder.workSize) return 0;
  const StatusCode status = work.Take(encoder.workSize());
  run.work = work.address();
  return status;
}

// Each entry writes its tokens from the start; what a longer stream before
// it left beyond them is never read. A work file that is there when the
// first two-pass entry comes, another run's or one left over, is met at once.
StatusCode ClaimWorkFile() {
  if (!workFile && !workFileSought) {
    workFileSought = true;
    if (FileExists(kWorkFileName)) return OpenWorkFile();
  }
  if (!workFileRewind) return 0;
  workFileRewind = false;
  return FileSeek(workFile, 0);
}

// The token stream of the first pass through the second, from the output
// half where it stayed or else from the work file.
StatusCode SecondPass(EntryRun& run, const MethodEncoder& encoder, const PassOutput& tokens, PassOutput& out) {
  run.crcDone = true;
  int32_t read = 0;
  if (tokens.sent == 0) {
    std::memcpy(run.inHalf, run.outHalf, tokens.held);
    return ChunkLoop(run, encoder.secondPass, 0, out, tokens.held, read);
  }
  workFileRewind = true;
  const StatusCode status = FileSeek(workFile, 0);
  return status == 0 ? ChunkLoop(run, encoder.secondPass, workFile, out, tokens.sent, read) : status;
}

// The file is read again and stored; the CRC is taken again as well, so that
// it covers exactly the bytes stored even when the file changed meanwhile.
// Both files are where the entry's reads and writes left them, so where it
// started is known without asking before each entry; held data never went out.
StatusCode FallBackToStored(EntryRun& run, FileHandle input, PassOutput& out, int32_t& read, MethodId& method) {
  const int32_t outEnd = out.holding ? 0 : FileTell(out.to);
  const int32_t inEnd = FileTell(input);
  if (outEnd < 0 || inEnd < 0) return StatusOfPosition(std::min(outEnd, inEnd));
  StatusCode status = out.holding ? 0 : FileSeek(out.to, outEnd - run.compressed);
  if (status == 0) status = FileSeek(input, inEnd - read);
  if (status != 0) return status;
  out.holding = false;
  method = kMethodStored;
  run.compressed = 0;
  run.crc = kCrcStart;
  run.crcDone = false;
  EntryProgress().method = kMethodStored;
  EntryProgress().done = 0;
  return ChunkLoop(run, CopyStored, input, out, read, read);
}

// An entry whose data all stayed in the output half goes out in one write,
// behind its lead, which is filled in first when it can be.
StatusCode WriteWhole(const EntryRun& run, PassOutput& out, MethodId method, int32_t read) {
  EntryLead& lead = *out.lead;
  lead.final = lead.fill && lead.fill(lead.bytes, method, run.crc, run.compressed, read);
  lead.bytes.append(reinterpret_cast<const char*>(run.outHalf), out.held);
  return WriteAll(out.to, lead.bytes);
}

StatusCode DriveEntry(WorkArea& work, FileHandle input, FileHandle output, EntryLead* lead, int32_t& size,
                      MethodId& method, int32_t& compressed, uint32_t& crc) {
  compressed = 0;
  const MethodEncoder* encoder = FindEncoder(method);
  if (!encoder) return kStatusUnknownMethod;
  EntryRun run;
  if (!MapHalves(run)) return kStatusNoMemory;
  const bool twoPass = encoder->secondPass != nullptr;
  StatusCode status = twoPass ? ClaimWorkFile() : 0;
  if (status == 0) status = TakeWorkArea(*encoder, run, work);
  if (status != 0) return status;
  if (encoder->init) encoder->init(run.work);
  int32_t read = 0;
  PassOutput last{output, true, lead != nullptr, lead};
  if (size < 1) {
    method = kMethodStored;
    run.crc = 0;
    last.holding = lead != nullptr;
  } else {
    PassOutput tokens{workFile, false, true};
    PassOutput& first = twoPass ? tokens : last;
    status = ChunkLoop(run, encoder->firstPass, input, first, size, read);
    if (status == 0 && twoPass) status = SecondPass(run, *encoder, tokens, last);
    if (status == 0 && run.compressed > read) status = FallBackToStored(run, input, last, read, method);
    if (status != 0) return status;
    run.crc ^= kCrcStart;
  }
  if (last.holding) status = WriteWhole(run, last, method, read);
  if (status != 0) return status;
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

void ForgetWorkFileProbe() {
  workFileAsked = false;
  workFileSought = false;
}

void ClearStaleWorkFile() {
  if (!workFileAsked) FileDelete(kWorkFileName);
  workFileAsked = true;
}

ProgressRecord& EntryProgress() {
  static ProgressRecord record;
  return record;
}

StatusCode CompressEntry(FileHandle input, FileHandle output, int32_t& size, MethodId& method, int32_t& compressed,
                         uint32_t& crc, EntryLead* lead) {
  WorkArea work;
  StatusCode status = DriveEntry(work, input, output, lead, size, method, compressed, crc);
  // One left over from elsewhere goes, even when this method needs none.
  if (!workFile && !workFileAsked) FileDeleteUnlessHeld(kWorkFileName);
  workFileAsked = true;
  return status;
}

void ReleaseWorkFile() {
  if (!workFile) return;
  // Deleted while still open, so that no moment is left in which it
  // outlives its mark.
  FileDelete(kWorkFileName);
  FileClose(workFile);
  workFile = 0;
}

}  // namespace qvzip
